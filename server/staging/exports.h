#pragma once
// The exports under way and everything they share, sized together from one budget: the memory the
// declarations may hold, the staged runs, the threads that build them and the threads their builds read
// the movements with.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "server/staging/background_threads.h"
#include "server/staging/memory_budget.h"
#include "server/staging/staged_declaration.h"
#include "server/staging/staging_store.h"

namespace dimesc::server {

class ExportService {
  public:
    ExportService(const StagingLimits& limits, const BudgetShares& shares);
    ExportService(const ExportService&) = delete;
    ExportService& operator=(const ExportService&) = delete;

    // Room for a new run: its first page, taken from idle runs if need be. Throws ServerBusy.
    StagedDeclaration::Memory roomForRun();

    // Keeps the run for the later calls of its export; returns its continuation text.
    std::string stage(std::shared_ptr<StagedDeclaration> run, RunOwner owner) {
        return store_.add(std::move(run), std::move(owner));
    }
    // A run of another owner than `asker` is not leased (StagingStore::lease).
    StagingStore::Leased lease(const std::string& continuation, const RunOwner& asker) {
        return store_.lease(continuation, &asker);
    }

    // Runs a build in one of the build threads; it is asked to stop when the service goes.
    void build(std::function<void(std::stop_token)> work) { builders_.launch(std::move(work)); }
    // The threads a build reads its movements with, `readersPerBuild` for each build at once.
    BackgroundThreads& readers() { return readers_; }
    std::size_t readersPerBuild() const { return readersPerBuild_; }

    StagingStore& store() { return store_; }
    const MemoryBudget& memory() const { return memory_; }

  private:
    MemoryBudget::Reservation reserveFirstPage();

    std::chrono::milliseconds builderPatience_;
    std::size_t readersPerBuild_;
    MemoryBudget memory_; // before the runs that count against it
    StagingStore store_;
    BackgroundThreads readers_;
    BackgroundThreads builders_; // last: its builds stop, and wait for their readers, before anything goes
};

} // namespace dimesc::server
