/*
 * Counts the bytes taken under a mutex; used_ never passes limit_, so the subtraction in tryTake
 * cannot wrap, while adding a huge request to used_ could.
 */
#include "platform/rpc_server/body_allowance.h"

namespace dimesc::net {

std::optional<BodyAllowance::Share> BodyAllowance::tryTake(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > limit_ - used_) {
        return std::nullopt;
    }
    used_ += bytes;
    return Share(this, bytes);
}

std::size_t BodyAllowance::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

void BodyAllowance::giveBack(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
}

} // namespace dimesc::net
