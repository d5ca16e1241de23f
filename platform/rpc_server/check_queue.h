#pragma once
// The password checks waiting for a check thread. A flood of wrong passwords fills it, so a check of a
// name and an address that have no failed login goes ahead of the others: a user logging in for the
// first time is not made to wait behind an attacker's guesses. Otherwise checks go in their order.

#include "platform/rpc_server/failure_throttle.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace dimesc::net {

class CheckQueue {
  public:
    using Check = std::function<void()>;

    explicit CheckQueue(FailureThrottle& throttle) : throttle_(throttle) {}
    CheckQueue(const CheckQueue&) = delete;
    CheckQueue& operator=(const CheckQueue&) = delete;

    void push(std::string address, std::string name, Check check);
    // Runs the check that is next, if any: called once on a check thread for every push.
    void runNext();

  private:
    struct Waiting {
        std::string address;
        std::string name;
        Check check;
    };

    Check takeNext();

    FailureThrottle& throttle_;
    std::mutex mutex_;
    std::deque<Waiting> waiting_;
};

} // namespace dimesc::net
