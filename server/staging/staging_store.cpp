/*
 * Keeps export runs under random continuation texts so that later calls page through the same
 * declaration, and picks which run gives way when there are too many or memory is short. The calls
 * share one map under mutex_, and each use stamps an entry with a time, for expiry, and a running
 * number, for order. Runs leaving the map go through drop, which stops their build and collects
 * them in the caller's list; release passes that list on only once the lock is gone.
 */
#include "server/staging/staging_store.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace dimesc::server {

namespace {

std::string randomToken() {
    std::random_device device;
    std::string token;
    // Four 32-bit draws give 32 hex digits; %08x pads each to eight, so 0x1f becomes 0000001f, and
    // the ninth char is the terminator.
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        token += part;
    }
    return token;
}

} // namespace

StagingStore::StagingStore(StagingLimits limits, Now now, Release release)
    : limits_(limits), now_(std::move(now)), release_(std::move(release)) {}

std::string StagingStore::add(std::shared_ptr<StagedDeclaration> declaration, RunOwner owner) {
    std::string continuation = std::to_string(declaration->sequence()) + "-" + randomToken();
    Runs dropped;
    {
        const std::lock_guard lock(mutex_);
        const Clock::time_point now = now_();
        // Expired runs go first so that they don't cost a live one its place: with maxRuns at 16
        // and one of 16 runs expired, the new run fits without a further eviction.
        evictIdle(now, dropped);
        entries_[continuation] = Entry{std::move(declaration), now, ++uses_, std::move(owner)};
        while (entries_.size() > limits_.maxRuns) {
            evictLeastRecent(dropped);
        }
    }
    release(std::move(dropped));
    return continuation;
}

std::shared_ptr<StagedDeclaration> StagingStore::find(const std::string& continuation) {
    return lease(continuation).declaration;
}

StagingStore::Leased StagingStore::lease(const std::string& continuation, const RunOwner* asker) {
    Runs dropped;
    Leased leased;
    {
        const std::lock_guard lock(mutex_);
        const Clock::time_point now = now_();
        evictIdle(now, dropped);
        const auto it = entries_.find(continuation);
        if (it != entries_.end() && asker != nullptr && !(it->second.owner == *asker)) {
            leased.foreign = true;
        } else if (it != entries_.end()) {
            it->second.lastUse = now;
            it->second.useOrder = ++uses_;
            leased.declaration = it->second.declaration;
            // Counted while mutex_ is still held: dropIdleRun and makeRoom test beingPaged under
            // the same mutex, so neither can pick this run between the lookup and the lease.
            leased.lease.emplace(*leased.declaration);
        }
    }
    release(std::move(dropped));
    return leased;
}

bool StagingStore::dropIdleRun() {
    Runs dropped;
    {
        const std::lock_guard lock(mutex_);
        const Clock::time_point now = now_();
        const auto idle = leastRecent([&](const Entry& e) {
            return !e.declaration->beingPaged() &&
                   (e.declaration->delivered() || now - e.lastUse > limits_.idleUnderPressure);
        });
        if (idle == entries_.end()) {
            return false;
        }
        drop(idle, dropped);
    }
    release(std::move(dropped));
    return true;
}

bool StagingStore::makeRoom(Clock::duration unusedFor) {
    if (dropIdleRun()) {
        return true;
    }
    // Holding the pointer keeps the run alive after the lock is released, so its pages are written
    // out without blocking the store's other calls.
    std::shared_ptr<StagedDeclaration> run;
    {
        const std::lock_guard lock(mutex_);
        const Clock::time_point now = now_();
        const auto found = leastRecent([&](const Entry& e) {
            return !e.declaration->beingPaged() && now - e.lastUse >= unusedFor &&
                   e.declaration->bytesInMemory() > 0;
        });
        if (found == entries_.end()) {
            return false;
        }
        run = found->second.declaration;
    }
    return run->movePagesToFile() > 0;
}

std::size_t StagingStore::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

void StagingStore::evictIdle(Clock::time_point now, Runs& dropped) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Taken before drop erases the entry; erasing from a map leaves iterators to other entries
        // valid.
        const auto next = std::next(it);
        if (now - it->second.lastUse > limits_.maxIdle) {
            drop(it, dropped);
        }
        it = next;
    }
}

// Too many runs: the least recently used goes, one not being paged if there is one.
void StagingStore::evictLeastRecent(Runs& dropped) {
    auto oldest = leastRecent([](const Entry& e) { return !e.declaration->beingPaged(); });
    // With every run being paged the limit still holds, and the least recently used one goes.
    if (oldest == entries_.end()) {
        oldest = leastRecent([](const Entry&) { return true; });
    }
    drop(oldest, dropped);
}

StagingStore::Entries::iterator StagingStore::leastRecent(const std::function<bool(const Entry&)>& may) {
    auto found = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (may(it->second) && (found == entries_.end() || it->second.useOrder < found->second.useOrder)) {
            found = it;
        }
    }
    return found;
}

void StagingStore::drop(Entries::iterator it, Runs& dropped) {
    // Must come before the move, which leaves the entry's pointer null.
    it->second.declaration->abandon();
    dropped.push_back(std::move(it->second.declaration));
    entries_.erase(it);
}

void StagingStore::release(Runs&& dropped) {
    if (!dropped.empty() && release_) {
        release_(std::move(dropped));
    }
}

} // namespace dimesc::server
