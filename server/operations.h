#pragma once
// What an admin's tools read from a running server without credentials: GET /health (does the database
// answer?) and GET /metrics (Prometheus text format). Neither is written to the request log.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rpc_server/call_context.h"
#include "platform/rpc_server/http_server.h"

namespace dimesc::server {

// The counts of the requests served, by method and outcome, and their durations.
class RequestMetrics {
  public:
    // Upper bounds of the duration histogram, in seconds.
    static constexpr std::array<double, 12> Buckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                    0.5,   1,    2.5,   5,    10,  60};

    // Methods outside `known` are counted as "other": a client cannot make the set grow.
    explicit RequestMetrics(std::vector<std::string> known);

    void record(const net::CallContext& call, std::chrono::steady_clock::duration took);
    std::uint64_t failedLogins() const { return failedLogins_.load(); }
    // The families "dimesc_requests_total", "dimesc_request_duration_seconds" and
    // "dimesc_failed_logins_total", in the text format.
    void write(std::string& out) const;

  private:
    struct Histogram {
        std::array<std::uint64_t, Buckets.size()> counts{};
        std::uint64_t count = 0;
        double sum = 0;
    };
    std::string labelOf(const std::string& method) const;

    std::vector<std::string> known_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::uint64_t> requests_; // (method, outcome)
    std::map<std::string, Histogram> durations_;                            // by method
    std::atomic<std::uint64_t> failedLogins_{0};
};

// The gauges read when /metrics is asked for.
struct ServerGauges {
    std::function<std::size_t()> connectionsOpen;
    std::function<std::size_t()> runsStaged;
    std::function<std::size_t()> memoryUsedBytes;
    std::size_t memoryLimitBytes = 0;
    std::function<std::size_t()> databasePoolInUse;
    std::size_t databasePoolSize = 0;
};

std::string metricsText(const RequestMetrics& requests, const ServerGauges& gauges);
net::HttpReply metricsReply(const RequestMetrics& requests, const ServerGauges& gauges);

// Answers 200 {"status":"ok","version":V} when the database answers within Patience, else 503
// {"status":"unavailable","reason":TEXT}. Requests that come while a check is within Patience of its
// start wait for it and share its answer; once a check has overrun Patience, the next requests are
// answered 503 at once until it ends, so that a hung database does not gather threads.
class HealthCheck {
  public:
    static constexpr auto Patience = std::chrono::seconds(2);

    explicit HealthCheck(std::string dbPath);
    net::HttpReply operator()();

  private:
    struct Pending;
    std::shared_ptr<Pending> joinOrStart();
    static void probe(std::shared_ptr<Pending> pending, std::string dbPath);

    std::string dbPath_;
    std::shared_ptr<Pending> pending_;
    std::mutex mutex_;
};

} // namespace dimesc::server
