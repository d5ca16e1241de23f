/*
 * Decides how long a login check must wait, from one record per user name and one per client
 * address, both maps under one mutex. takeTurn asks both records, books a turn in each and returns
 * the later of the two; endTurn takes the check off both again, so a granted turn needs one
 * endTurn with the same address and name. noteFailure and noteSuccess change the failures from
 * which later turns are worked out. The public methods lock and the private helpers do not: a
 * helper that called a public method would lock the mutex twice.
 */
#include "platform/rpc_server/failure_throttle.h"

#include <algorithm>

namespace dimesc::net {

void FailureThrottle::noteFailure(const std::string& address, const std::string& name,
                                  Clock::time_point now) {
    if (settings_.failuresBeforeSlowdown <= 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (!name.empty()) {
        add(names_, name, address, now);
    }
    add(addresses_, address, name, now);
}

void FailureThrottle::noteSuccess(const std::string& address, const std::string& name) {
    std::lock_guard lock(mutex_);
    // If a name failed twice from this address and once from another, one failure stays: the other
    // address's still counts against the name.
    forget(names_, name, address);
    forget(addresses_, address, name);
}

std::optional<std::chrono::milliseconds>
FailureThrottle::takeTurn(const std::string& address, const std::string& name, Clock::time_point now) {
    if (settings_.failuresBeforeSlowdown <= 0) {
        return std::chrono::milliseconds{};
    }
    std::lock_guard lock(mutex_);
    // Both keys are asked before either is booked: a turn one of them refuses reserves nothing.
    const std::optional<Turn> ofAddress = turnOf(addresses_, address, now);
    // A check with no name stands as a free turn at now, so the address alone decides.
    const std::optional<Turn> ofName =
        name.empty() ? std::optional<Turn>(Turn{now, false}) : turnOf(names_, name, now);
    if (!ofAddress || !ofName) {
        return std::nullopt;
    }
    book(addresses_, address, *ofAddress);
    if (!name.empty()) {
        book(names_, name, *ofName);
    }
    // Each key was booked at its own time and the caller waits for the later one: turns 2 s and 5
    // s away give 5000 ms.
    const Clock::time_point turn = std::max({now, ofAddress->at, ofName->at});
    return std::chrono::duration_cast<std::chrono::milliseconds>(turn - now);
}

void FailureThrottle::endTurn(const std::string& address, const std::string& name) {
    if (settings_.failuresBeforeSlowdown <= 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    leave(addresses_, address);
    if (!name.empty()) {
        leave(names_, name);
    }
}

void FailureThrottle::leave(Records& records, const std::string& key) {
    const auto found = records.find(key);
    // makeRoom may have dropped the record since the turn was taken; the zero test keeps the
    // unsigned count from wrapping.
    if (found == records.end() || found->second.checking == 0) {
        return;
    }
    Record& record = found->second;
    // A booked turn still ahead keeps the record, or the key's next check would skip its spacing.
    if (--record.checking == 0 && record.failures.empty() && record.nextTurn <= Clock::now()) {
        records.erase(found);
    }
}

std::size_t FailureThrottle::failuresOfName(const std::string& name, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return count(names_, name, now);
}

std::size_t FailureThrottle::failuresOfAddress(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return count(addresses_, address, now);
}

void FailureThrottle::add(Records& records, const std::string& key, const std::string& other,
                          Clock::time_point now) {
    if (records.size() >= MaxKeys && !records.contains(key)) {
        makeRoom(records, now);
    }
    auto& failures = records[key].failures;
    failures.push_back({now, other});
    if (failures.size() > MaxFailuresKept) {
        failures.pop_front();
    }
}

void FailureThrottle::forget(Records& records, const std::string& key, const std::string& other) {
    const auto found = records.find(key);
    if (found == records.end()) {
        return;
    }
    std::erase_if(found->second.failures, [&](const Failure& failure) { return failure.other == other; });
    // With a check under way the record stays, since leave still has to lower its count.
    if (found->second.failures.empty() && found->second.checking == 0) {
        records.erase(found);
    }
}

std::size_t FailureThrottle::count(Records& records, const std::string& key, Clock::time_point now) {
    const auto found = records.find(key);
    if (found == records.end()) {
        return 0;
    }
    dropOld(found->second.failures, now);
    return found->second.failures.size();
}

std::chrono::milliseconds FailureThrottle::delayAfter(std::size_t failures) const {
    const auto threshold = static_cast<std::size_t>(settings_.failuresBeforeSlowdown);
    if (failures < threshold) {
        return {};
    }
    // With the default settings 5 failures give 1 s, 6 give 2 s, 9 give 16 s, and 10 would give 32
    // s, cut to 30 s. Ending the loop at maxDelay also keeps a long run of failures from doubling
    // into an overflow.
    std::chrono::milliseconds delay = settings_.firstDelay;
    for (std::size_t over = failures - threshold; over > 0 && delay < settings_.maxDelay; --over) {
        delay *= 2;
    }
    return std::min(delay, settings_.maxDelay);
}

std::size_t FailureThrottle::checkingOf(const Records& records, const std::string& key) {
    const auto found = records.find(key);
    return found == records.end() ? 0 : found->second.checking;
}

// A key under its threshold takes no turn: an honest user's first mistakes cost nothing. Checks under
// way count towards the threshold, not towards the delay: past it they are spaced.
std::optional<FailureThrottle::Turn> FailureThrottle::turnOf(Records& records, const std::string& key,
                                                             Clock::time_point now) {
    const std::size_t failures = count(records, key, now);
    if (failures + checkingOf(records, key) < static_cast<std::size_t>(settings_.failuresBeforeSlowdown)) {
        return Turn{now, false};
    }
    const auto found = records.find(key);
    const Clock::time_point booked = found == records.end() ? Clock::time_point{} : found->second.nextTurn;
    // With a threshold of 5, 3 failures and 2 checks under way reach it, yet the delay for 3
    // failures is zero: the turn is then now, or the booked one if that is later.
    const Clock::time_point turn = std::max(now + delayAfter(failures), booked);
    if (turn - now > settings_.longestWait) {
        return std::nullopt;
    }
    return Turn{turn, true};
}

// The check is counted under way; a spaced turn keeps the key's next one a spacing after it.
void FailureThrottle::book(Records& records, const std::string& key, const Turn& turn) {
    Record& record = records[key];
    ++record.checking;
    if (turn.spaced) {
        // With the defaults, two checks taken at once after 5 failures wait 1 s and 2 s: the first
        // one books the key's next turn at 2 s.
        record.nextTurn = turn.at + settings_.spacing;
    }
}

void FailureThrottle::dropOld(std::deque<Failure>& failures, Clock::time_point now) const {
    // Relies on the oldest failure being in front, as add appends; one exactly as old as memory
    // still counts.
    while (!failures.empty() && now - failures.front().at > settings_.memory) {
        failures.pop_front();
    }
}

// Too many names or addresses at once: the expired go, then the one whose last failure is oldest.
void FailureThrottle::makeRoom(Records& records, Clock::time_point now) {
    for (auto it = records.begin(); it != records.end();) {
        dropOld(it->second.failures, now);
        const bool spent =
            it->second.failures.empty() && it->second.nextTurn <= now && it->second.checking == 0;
        it = spent ? records.erase(it) : std::next(it);
    }
    if (records.size() < MaxKeys) {
        return;
    }
    // A record without failures compares as the earliest time, so it goes before those that have
    // some.
    const auto oldest = std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
        const auto last = [](const Record& r) {
            return r.failures.empty() ? Clock::time_point{} : r.failures.back().at;
        };
        return last(a.second) < last(b.second);
    });
    records.erase(oldest);
}

} // namespace dimesc::net
