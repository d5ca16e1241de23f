/*
 * Keeps finished declarations in a map under random continuation texts, so that later calls can
 * fetch the same one again. Both add and find first clear out entries idle for longer than
 * maxIdle, then stamp the entry they touch with the time and the next use number. Erasing an entry
 * gives up only the store's own reference, so a caller still holding the pointer can go on
 * reading.
 */
#include "server/staging_store.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace dimesc::server {

namespace {

std::string randomToken() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        token += part;
    }
    return token;
}

} // namespace

StagingStore::StagingStore(StagingLimits limits, Now now) : limits_(limits), now_(std::move(now)) {}

std::string StagingStore::add(std::shared_ptr<const StagedDeclaration> declaration) {
    std::string continuation = std::to_string(declaration->sequence()) + "-" + randomToken();
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    evictIdle(now);
    entries_[continuation] = Entry{std::move(declaration), now, ++uses_};
    // Runs after the insert, so the new entry counts: with maxRuns at 4, a fifth run pushes out
    // the one with the lowest useOrder.
    while (entries_.size() > limits_.maxRuns) {
        evictLeastRecent();
    }
    return continuation;
}

std::shared_ptr<const StagedDeclaration> StagingStore::find(const std::string& continuation) {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    evictIdle(now);
    const auto it = entries_.find(continuation);
    if (it == entries_.end()) {
        return nullptr;
    }
    it->second.lastUse = now;
    it->second.useOrder = ++uses_;
    return it->second.declaration;
}

std::size_t StagingStore::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

void StagingStore::evictIdle(Clock::time_point now) {
    std::erase_if(entries_, [&](const auto& item) { return now - item.second.lastUse > limits_.maxIdle; });
}

// Needs mutex_ held and at least one entry, since erasing end() is undefined.
void StagingStore::evictLeastRecent() {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.useOrder < b.second.useOrder;
    });
    entries_.erase(oldest);
}

} // namespace dimesc::server
