#pragma once
// Failed logins, counted per user name (whatever the address) and per client address. Past a few
// failures a password check for that name or from that address waits its turn: the wait grows with the
// failures, and the turns of one name or address are spaced apart, so that guessing one account stays
// near one guess a second however many connections and addresses it comes from. A failure is forgotten
// after a while; only the user's own success at that address clears what that address did to that name.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace dimesc::net {

struct ThrottleSettings {
    int failuresBeforeSlowdown = 5; // failures that cost nothing; 0 = no throttle
    std::chrono::milliseconds firstDelay{std::chrono::seconds(1)};   // doubled with each failure after
    std::chrono::milliseconds maxDelay{std::chrono::seconds(30)};    // and never more
    std::chrono::milliseconds spacing{std::chrono::seconds(1)};      // between two checks of one name
    std::chrono::milliseconds memory{std::chrono::minutes(15)};      // how long a failure counts
    std::chrono::milliseconds longestWait{std::chrono::seconds(60)}; // past it a check is not queued
};

class FailureThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    explicit FailureThrottle(ThrottleSettings settings = {}) : settings_(settings) {}
    FailureThrottle(const FailureThrottle&) = delete;
    FailureThrottle& operator=(const FailureThrottle&) = delete;

    // A refused login of `name` (empty when none could be read) from `address`.
    void noteFailure(const std::string& address, const std::string& name,
                     Clock::time_point now = Clock::now());
    // `name` logged in from `address`: the failures that address gave that name are forgotten.
    void noteSuccess(const std::string& address, const std::string& name);

    // Takes the turn of a password check for `name` from `address` and says how long it must wait for
    // it; nothing when the turn lies further than longestWait (the check is then not to be made).
    // A check that has its turn counts as a failure until it ends, so that many at once cannot all pass
    // as first mistakes.
    std::optional<std::chrono::milliseconds> takeTurn(const std::string& address, const std::string& name,
                                                      Clock::time_point now = Clock::now());
    // The check that took that turn ended (or was not made); its outcome is noted apart.
    void endTurn(const std::string& address, const std::string& name);

    // Failures that count now, for the name or for the address.
    std::size_t failuresOfName(const std::string& name, Clock::time_point now = Clock::now());
    std::size_t failuresOfAddress(const std::string& address, Clock::time_point now = Clock::now());

  private:
    struct Failure {
        Clock::time_point at;
        std::string other; // the address of a name's failure, the name of an address's
    };
    struct Record {
        std::deque<Failure> failures;
        Clock::time_point nextTurn{};
        std::size_t checking = 0; // turns taken whose check has not ended
    };
    using Records = std::unordered_map<std::string, Record>;

    static constexpr std::size_t MaxKeys = 10000;
    static constexpr std::size_t MaxFailuresKept = 64; // far past the longest delay

    void add(Records& records, const std::string& key, const std::string& other, Clock::time_point now);
    void forget(Records& records, const std::string& key, const std::string& other);
    std::size_t count(Records& records, const std::string& key, Clock::time_point now);
    std::chrono::milliseconds delayAfter(std::size_t failures) const;
    struct Turn {
        Clock::time_point at;
        bool spaced = false; // past the threshold: the key's turns after it are spaced from it
    };
    std::optional<Turn> turnOf(Records& records, const std::string& key, Clock::time_point now);
    void book(Records& records, const std::string& key, const Turn& turn);
    void leave(Records& records, const std::string& key);
    static std::size_t checkingOf(const Records& records, const std::string& key);
    void dropOld(std::deque<Failure>& failures, Clock::time_point now) const;
    void makeRoom(Records& records, Clock::time_point now);

    const ThrottleSettings settings_;
    std::mutex mutex_;
    Records names_;
    Records addresses_;
};

} // namespace dimesc::net
