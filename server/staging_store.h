#pragma once
// Declarations built by the first call of an export run, kept so that the later calls of the same run
// page through one snapshot. Bounded: only the most recently used runs stay, and idle runs expire.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/staged_declaration.h"

namespace dimesc::server {

struct StagingLimits {
    std::size_t maxRuns = 4;
    std::chrono::steady_clock::duration maxIdle = std::chrono::hours(1);
};

class StagingStore {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Runs = std::vector<std::shared_ptr<const StagedDeclaration>>;
    // Receives the runs that were dropped, outside the store's lock: freeing a large run takes a while.
    using Release = std::function<void(Runs&& dropped)>;

    explicit StagingStore(StagingLimits limits = {}, Now now = &Clock::now, Release release = {});

    // Keeps the declaration and returns its continuation text: the sequence number and a random token,
    // so that a text from an older server process or another run is never mistaken for this one.
    std::string add(std::shared_ptr<const StagedDeclaration> declaration);

    // The declaration named by the continuation text, or null when unknown or expired.
    std::shared_ptr<const StagedDeclaration> find(const std::string& continuation);

    std::size_t size() const;

  private:
    struct Entry {
        std::shared_ptr<const StagedDeclaration> declaration;
        Clock::time_point lastUse;
        std::uint64_t useOrder = 0; // orders uses even when the clock shows the same time
    };

    void evictIdle(Clock::time_point now, Runs& dropped);
    void evictLeastRecent(Runs& dropped);
    void release(Runs&& dropped);

    StagingLimits limits_;
    Now now_;
    Release release_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::uint64_t uses_ = 0;
};

} // namespace dimesc::server
