/*
 * Counts answered requests and probes the database, then renders both as HTTP replies.
 * RequestMetrics gathers counters and histograms as requests are recorded, and metricsReply prints
 * them with gauges read at that moment. HealthCheck runs its probe on a detached thread, and
 * waiting requests follow it through a shared Pending that lives until the last side lets go. The
 * mutex of HealthCheck guards which check is current, while the one in Pending guards that check's
 * result.
 */
#include "server/operations.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "platform/codec/json_text.h"
#include "server/storage/storage.h"

namespace dimesc::server {

namespace {

// A label value of the text format: backslash, quote and line break escaped.
std::string labelValue(std::string_view text) {
    // For example, a"b becomes a\"b, and a line break becomes a backslash followed by n, so a
    // value can end neither its quotes nor its line.
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string number(double value) {
    char text[32];
    // Nine significant digits without padding: 0.005 prints as "0.005" and 60 as "60", where
    // std::to_string would give "60.000000".
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
    // The help text is written unescaped, so callers must pass one without line breaks or
    // backslashes.
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void gauge(std::string& out, std::string_view name, std::string_view help, std::size_t value) {
    family(out, name, "gauge", help);
    out.append(name).append(" ").append(std::to_string(value)).append("\n");
}

std::size_t valueOf(const std::function<std::size_t()>& read) {
    // Calling an empty std::function throws, so a gauge that was never set reports 0 instead.
    return read ? read() : 0;
}

net::HttpReply jsonReply(int status, const std::string& body) {
    net::HttpReply reply;
    reply.status = status;
    reply.body = net::WireText(body);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

std::string statusBody(std::string_view status, std::string_view key, std::string_view value) {
    std::string body;
    net::json::Writer json(body);
    json.raw("{\"status\":");
    json.string(status);
    json.raw(',');
    json.string(key);
    json.raw(':');
    json.string(value);
    json.raw('}');
    return body;
}

net::HttpReply unavailable(const std::string& reason) {
    return jsonReply(503, statusBody("unavailable", "reason", reason));
}

} // namespace

RequestMetrics::RequestMetrics(std::vector<std::string> known) : known_(std::move(known)) {}

std::string RequestMetrics::labelOf(const std::string& method) const {
    // Reads known_ without the mutex, which holds as long as the list stays unchanged after
    // construction.
    return std::find(known_.begin(), known_.end(), method) != known_.end() ? method : "other";
}

void RequestMetrics::record(const net::CallContext& call, std::chrono::steady_clock::duration took) {
    // Counted outside the mutex: the counter is atomic, so failedLogins() can read it without
    // locking.
    if (call.outcome == "unauthorized") {
        ++failedLogins_;
    }
    const double seconds = std::chrono::duration<double>(took).count();
    // A request that named no method (refused before its body was read, or not a call) counts as "-".
    std::vector<std::string> methods;
    for (const std::string& method : call.methods) {
        methods.push_back(labelOf(method));
    }
    if (methods.empty()) {
        methods.emplace_back("-");
    }
    // The outcome is one of the few the endpoint writes; an error's code keeps the set small too.
    const std::string outcome = call.outcome.empty() ? "-" : call.outcome;
    const std::lock_guard lock(mutex_);
    // Every entry of a batch counts, repeats included, and each is charged the whole duration. A
    // 0.2 s batch naming one known method twice adds 2 to its count and 0.4 to its sum.
    for (const std::string& method : methods) {
        ++requests_[{method, outcome}];
        Histogram& histogram = durations_[method];
        // Buckets are cumulative, as the text format expects: 0.03 s skips the bounds 0.005, 0.01
        // and 0.025 and raises the nine from 0.05 up. write() can therefore print the counts
        // without adding them up.
        for (std::size_t i = 0; i < Buckets.size(); ++i) {
            if (seconds <= Buckets[i]) {
                ++histogram.counts[i];
            }
        }
        ++histogram.count;
        histogram.sum += seconds;
    }
}

void RequestMetrics::write(std::string& out) const {
    // Held for the whole output, so that a method's buckets, sum and count agree with each other
    // even while requests are being recorded.
    const std::lock_guard lock(mutex_);
    family(out, "dimesc_requests_total", "counter", "Requests answered, by method and outcome.");
    for (const auto& [key, count] : requests_) {
        out += "dimesc_requests_total{method=\"" + labelValue(key.first) + "\",outcome=\"" +
               labelValue(key.second) + "\"} " + std::to_string(count) + "\n";
    }
    family(out, "dimesc_request_duration_seconds", "histogram", "Time to answer a request, by method.");
    for (const auto& [method, histogram] : durations_) {
        const std::string label = "method=\"" + labelValue(method) + "\"";
        for (std::size_t i = 0; i < Buckets.size(); ++i) {
            out += "dimesc_request_duration_seconds_bucket{" + label + ",le=\"" + number(Buckets[i]) +
                   "\"} " + std::to_string(histogram.counts[i]) + "\n";
        }
        // The total serves as the +Inf bucket; a request that took longer than 60 s shows up in
        // this bucket alone.
        out += "dimesc_request_duration_seconds_bucket{" + label + ",le=\"+Inf\"} " +
               std::to_string(histogram.count) + "\n";
        out += "dimesc_request_duration_seconds_sum{" + label + "} " + number(histogram.sum) + "\n";
        out +=
            "dimesc_request_duration_seconds_count{" + label + "} " + std::to_string(histogram.count) + "\n";
    }
    family(out, "dimesc_failed_logins_total", "counter",
           "Requests refused for missing or wrong credentials.");
    out += "dimesc_failed_logins_total " + std::to_string(failedLogins_.load()) + "\n";
}

std::string metricsText(const RequestMetrics& requests, const ServerGauges& gauges) {
    std::string out;
    // The lock taken in write() is released before the gauges are read, so counters and gauges are
    // not one snapshot, and a slow gauge does not hold up record().
    requests.write(out);
    gauge(out, "dimesc_connections_open", "Client connections open.", valueOf(gauges.connectionsOpen));
    gauge(out, "dimesc_runs_staged", "Declaration runs staged for paging.", valueOf(gauges.runsStaged));
    gauge(out, "dimesc_memory_budget_used_bytes", "Memory of the declarations' budget in use.",
          valueOf(gauges.memoryUsedBytes));
    gauge(out, "dimesc_memory_budget_limit_bytes", "The declarations' share of --memory-budget.",
          gauges.memoryLimitBytes);
    gauge(out, "dimesc_database_pool_in_use", "PostgreSQL connections taken by a call.",
          valueOf(gauges.databasePoolInUse));
    gauge(out, "dimesc_database_pool_size", "Most PostgreSQL connections open at once (--db-pool).",
          gauges.databasePoolSize);
    return out;
}

net::HttpReply metricsReply(const RequestMetrics& requests, const ServerGauges& gauges) {
    net::HttpReply reply;
    reply.body = net::WireText(metricsText(requests, gauges));
    reply.headers.emplace_back("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

// State of one check, shared by its thread and the requests waiting on it. The deadline is set
// before the thread starts and never changes, so it may be read without the mutex; done and
// failure need it.
struct HealthCheck::Pending {
    std::mutex mutex;
    std::condition_variable finished;
    std::chrono::steady_clock::time_point deadline;
    bool done = false;
    std::string failure; // empty: the database answered
};

HealthCheck::HealthCheck(std::string dbPath) : dbPath_(std::move(dbPath)) {}

net::HttpReply HealthCheck::operator()() {
    // The local shared_ptr keeps this check alive even if another request replaces pending_ during
    // the wait.
    const std::shared_ptr<Pending> pending = joinOrStart();
    if (!pending) {
        return unavailable("o banco de dados não respondeu à verificação anterior");
    }
    std::unique_lock lock(pending->mutex);
    // The deadline belongs to the check, not to the request: one that joins 1.5 s after the start
    // waits at most 0.5 s more. The predicate covers spurious wakeups and a result that was ready
    // before the wait began.
    if (!pending->finished.wait_until(lock, pending->deadline, [&pending] { return pending->done; })) {
        return unavailable("o banco de dados não respondeu em " + std::to_string(Patience.count()) + " s");
    }
    if (!pending->failure.empty()) {
        return unavailable(pending->failure);
    }
    return jsonReply(200, statusBody("ok", "version", DIMESC_VERSION));
}

// The check in flight while it is within its deadline: requests that come meanwhile share its answer
// rather than each opening the database. One past its deadline is hung; none is started beside it.
std::shared_ptr<HealthCheck::Pending> HealthCheck::joinOrStart() {
    const auto now = std::chrono::steady_clock::now();
    // Lock order is this mutex first, then the one in Pending. The probe thread and the waiting
    // requests take only the second, so they cannot deadlock with this function.
    const std::lock_guard lock(mutex_);
    if (pending_) {
        // Released at the end of this block, before pending_ is replaced below; that assignment
        // may destroy the old Pending along with its mutex.
        const std::lock_guard still(pending_->mutex);
        if (!pending_->done) {
            return now < pending_->deadline ? pending_ : nullptr;
        }
    }
    // Reached on the first request and whenever the last check has ended, even one that ended
    // late: a finished result is not kept for later requests.
    auto started = std::make_shared<Pending>();
    started->deadline = now + Patience;
    probe(started, dbPath_); // a thread that cannot start leaves no check behind that never ends
    pending_ = started;
    return pending_;
}

// On a thread of its own, so that a database that hangs costs no request more than Patience.
void HealthCheck::probe(std::shared_ptr<Pending> pending, std::string dbPath) {
    // The thread owns its copies of the path and the shared state and touches no HealthCheck
    // member, so it may outlive the object that started it.
    std::thread([pending = std::move(pending), dbPath = std::move(dbPath)] {
        std::string failure;
        try {
            Database db(dbPath);
            Statement select(db, "SELECT 1");
            select.step();
        } catch (const std::exception& e) {
            failure = e.what();
            // An empty failure means success to the waiting requests, so an exception without a
            // message needs a text of its own.
            if (failure.empty()) {
                failure = "falha sem descrição";
            }
        }
        // The statement and the connection are already destroyed here, so a close that hangs also
        // counts against the deadline. The failure is stored under the same lock as done, so a
        // waiter that sees done sees its result too.
        const std::lock_guard lock(pending->mutex);
        pending->failure = std::move(failure);
        pending->done = true;
        pending->finished.notify_all();
    }).detach();
}

} // namespace dimesc::server
