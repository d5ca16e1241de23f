/*
 * Keeps the table of live connections and picks which one to close when a newcomer needs a slot. A
 * member is in members_ until remove(); while it waits, it is also in waiting_ and in the map of
 * its address, both keyed by an age that grows with each add(), so begin() is the oldest. mutex_
 * guards these tables, but calls into sessions and onLeave_ are made after its release, because
 * they may come back here.
 */
#include "platform/rpc_server/session_registry.h"

namespace dimesc::net {

bool SessionRegistry::hasRoom() const {
    std::lock_guard lock(mutex_);
    return holding() < limits_.maxConnections || !waiting_.empty();
}

void SessionRegistry::add(RegisteredSession* session, std::weak_ptr<RegisteredSession> self,
                          const std::string& address, bool exempt) {
    std::vector<std::shared_ptr<RegisteredSession>> closing;
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t age = nextAge_++;
        if (!exempt) {
            auto& own = waitingByAddress_[address];
            if (own.size() >= limits_.maxWaitingPerAddress) {
                evict(own, closing);
            }
        }
        // An eviction just above has already raised leaving_: with 1024 of 1024 slots held,
        // holding() is then 1023 and no second connection is closed.
        if (holding() >= limits_.maxConnections && !waiting_.empty()) {
            evict(waiting_, closing);
        }
        members_.emplace(session, Member{std::move(self), address, age, true, exempt, false});
        waiting_.emplace(age, session);
        // Looked up again, not reached through own: evicting the last waiting member of the
        // address erases that map.
        waitingByAddress_[address].emplace(age, session);
    }
    // Outside the lock: a member's close may end it, and its end comes back here.
    for (const auto& member : closing) {
        member->closeForRoom();
    }
}

void SessionRegistry::evict(std::map<std::uint64_t, RegisteredSession*>& from,
                            std::vector<std::shared_ptr<RegisteredSession>>& closing) {
    // from must not be empty. stopWaiting() may erase the very map it refers to, so it is not used
    // after this line.
    RegisteredSession* const oldest = from.begin()->second;
    Member& member = members_.at(oldest);
    stopWaiting(member);
    // The member stays in the table until remove(), but leaving_ takes it off holding(), so its
    // slot counts as free at once.
    member.leaving = true;
    ++leaving_;
    if (auto alive = member.self.lock()) {
        closing.push_back(std::move(alive));
    }
}

void SessionRegistry::stopWaiting(Member& member) {
    if (!member.waiting) {
        return;
    }
    member.waiting = false;
    waiting_.erase(member.age);
    const auto own = waitingByAddress_.find(member.address);
    if (own != waitingByAddress_.end()) {
        own->second.erase(member.age);
        if (own->second.empty()) {
            waitingByAddress_.erase(own);
        }
    }
}

void SessionRegistry::requested(RegisteredSession* session) {
    std::lock_guard lock(mutex_);
    const auto found = members_.find(session);
    if (found != members_.end()) {
        stopWaiting(found->second);
    }
}

void SessionRegistry::remove(RegisteredSession* session) {
    {
        std::lock_guard lock(mutex_);
        const auto found = members_.find(session);
        if (found == members_.end()) {
            // A repeated call ends here, so leaving_ is lowered and onLeave_ run at most once per
            // member.
            return;
        }
        stopWaiting(found->second);
        if (found->second.leaving) {
            --leaving_;
        }
        members_.erase(found);
        changed_.notify_all();
    }
    if (onLeave_) {
        onLeave_();
    }
}

std::size_t SessionRegistry::size() const {
    std::lock_guard lock(mutex_);
    return members_.size();
}

std::size_t SessionRegistry::waitingOf(const std::string& address) const {
    std::lock_guard lock(mutex_);
    const auto found = waitingByAddress_.find(address);
    return found == waitingByAddress_.end() ? 0 : found->second.size();
}

void SessionRegistry::each(void (RegisteredSession::*action)()) {
    std::vector<std::shared_ptr<RegisteredSession>> alive;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [raw, member] : members_) {
            if (auto session = member.self.lock()) {
                alive.push_back(std::move(session));
            }
        }
    }
    for (const auto& session : alive) {
        ((*session).*action)();
    }
}

bool SessionRegistry::waitEmpty(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    // Members closed for room still count here until remove() drops them.
    return changed_.wait_for(lock, patience, [this] { return members_.empty(); });
}

} // namespace dimesc::net
