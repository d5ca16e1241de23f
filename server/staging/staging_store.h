#pragma once
// Declarations built by the first call of an export run, kept so that the later calls of the same run
// page through one snapshot. Bounded: only the most recently used runs stay, idle runs expire, and when
// memory is needed the least recently used run that has been idle a short while (or was sent whole)
// goes first, and the pages of the others may be moved to their files. A run being paged right now is
// never dropped nor moved. A dropped run's build stops.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/staging/staged_declaration.h"

namespace dimesc::server {

struct StagingLimits {
    std::size_t maxRuns = 16;
    std::chrono::steady_clock::duration maxIdle = std::chrono::hours(1);
    // Idle this long, a run may be dropped to make room for another.
    std::chrono::steady_clock::duration idleUnderPressure = std::chrono::seconds(30);
    // A build keeps only a page ahead of its client, so it lasts as long as its export: as many builds
    // as runs may go on at once, or a run would wait for another's export to end before its first page.
    // The most; fewer when the budget is small (splitMemoryBudget).
    std::size_t buildsAtOnce = 16;
    // Threads each build reads its movements with, one connection each. A build waits for its client,
    // and its readers with it, so every build that may go on at once has readers of its own. On
    // PostgreSQL a reader waits for its backend for most of its rows, and three keep ahead of a client
    // where two did not; more only compete with each other, and with the export itself, for the memory
    // the first page needs.
    std::size_t readersPerBuild = 3;
    // How long a build waits for its client to ask for the next window, or for room that other runs'
    // clients free as they read on, before it goes on and its pages go to the run's file.
    std::chrono::milliseconds builderPatience = std::chrono::seconds(2);
};

// Whose a run is: only the user who started it, asking about the same company and registration, may page
// through it.
struct RunOwner {
    std::string user;
    std::string empresa;
    std::string inscricao;
    bool operator==(const RunOwner&) const = default;
};

class StagingStore {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Runs = std::vector<std::shared_ptr<StagedDeclaration>>;
    // Receives the runs that were dropped, outside the store's lock: freeing a large run takes a while.
    using Release = std::function<void(Runs&& dropped)>;

    explicit StagingStore(StagingLimits limits = {}, Now now = &Clock::now, Release release = {});

    // Keeps the declaration and returns its continuation text: the sequence number and a random token,
    // so that a text from an older server process or another run is never mistaken for this one.
    std::string add(std::shared_ptr<StagedDeclaration> declaration, RunOwner owner = {});

    // The declaration named by the continuation text, or null when unknown or expired.
    std::shared_ptr<StagedDeclaration> find(const std::string& continuation);

    // As find, with the run leased to the caller in the same step, so it cannot be dropped in between.
    // With an asker, a run of another owner is neither leased nor touched: `foreign` says so.
    struct Leased {
        std::shared_ptr<StagedDeclaration> declaration;
        std::optional<StagedDeclaration::Lease> lease;
        bool foreign = false;
    };
    Leased lease(const std::string& continuation, const RunOwner* asker = nullptr);

    // Drops the least recently used run that is not being paged and has been idle for
    // idleUnderPressure or was sent whole; false when there is none.
    bool dropIdleRun();

    // Frees memory for others: drops an idle run, or else moves the pages of the least recently used
    // run not being paged, and not used for `unusedFor`, to its file. False when neither is possible.
    bool makeRoom(Clock::duration unusedFor = Clock::duration::zero());

    std::size_t size() const;

  private:
    struct Entry {
        std::shared_ptr<StagedDeclaration> declaration;
        Clock::time_point lastUse;
        std::uint64_t useOrder = 0; // orders uses even when the clock shows the same time
        RunOwner owner;
    };

    void evictIdle(Clock::time_point now, Runs& dropped);
    void evictLeastRecent(Runs& dropped);
    using Entries = std::map<std::string, Entry>;
    // The least recently used entry that `may` allows, or end().
    Entries::iterator leastRecent(const std::function<bool(const Entry&)>& may);
    void drop(Entries::iterator it, Runs& dropped);
    void release(Runs&& dropped);

    StagingLimits limits_;
    Now now_;
    Release release_;
    mutable std::mutex mutex_;
    Entries entries_;
    std::uint64_t uses_ = 0;
};

} // namespace dimesc::server
