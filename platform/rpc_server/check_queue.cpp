#include "platform/rpc_server/check_queue.h"

#include <algorithm>
#include <utility>

namespace dimesc::net {

void CheckQueue::push(std::string address, std::string name, Check check) {
    std::lock_guard lock(mutex_);
    waiting_.push_back({std::move(address), std::move(name), std::move(check)});
}

void CheckQueue::runNext() {
    if (Check check = takeNext()) {
        check();
    }
}

// Failures are looked at when a thread is free, not when the check came: by then the flood's first
// guesses have failed and its later ones no longer pass for clean.
CheckQueue::Check CheckQueue::takeNext() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
        return {};
    }
    auto next = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) {
        return throttle_.failuresOfAddress(w.address) == 0 &&
               (w.name.empty() || throttle_.failuresOfName(w.name) == 0);
    });
    if (next == waiting_.end()) {
        next = waiting_.begin();
    }
    Check check = std::move(next->check);
    waiting_.erase(next);
    return check;
}

} // namespace dimesc::net
