#include "server/staging/exports.h"

#include <algorithm>
#include <optional>

namespace dimesc::server {

// A staged run is a few large texts, quick to free; what the allocator keeps of them goes back to the
// system at once.
ExportService::ExportService(const StagingLimits& limits, const BudgetShares& shares)
    : builderPatience_(limits.builderPatience), readersPerBuild_(limits.readersPerBuild),
      memory_(shares.declarations), store_(limits, &StagingStore::Clock::now,
                                           [](StagingStore::Runs&& dropped) {
                                               dropped.clear();
                                               returnFreedMemory();
                                           }),
      readers_(std::max<std::size_t>(shares.buildsAtOnce * limits.readersPerBuild, 1)),
      builders_(shares.buildsAtOnce) {}

StagedDeclaration::Memory ExportService::roomForRun() {
    MemoryBudget::Reservation building = reserveFirstPage();
    const std::size_t pageBytes = building.bytes();
    return {&memory_,
            std::move(building),
            pageBytes,
            [this] { return store_.makeRoom(); },
            [this] { return store_.makeRoom(builderPatience_); },
            builderPatience_};
}

MemoryBudget::Reservation ExportService::reserveFirstPage() {
    // A first page before any is built: a share of the budget, at most what a page of 200-character
    // lines takes while it grows.
    constexpr std::size_t PageEstimate = std::size_t{16} << 20;
    const std::size_t bytes = std::min(PageEstimate, memory_.limit() / 4);
    // Runs sent whole or left idle go first, then the pages of runs whose clients have not come back for
    // a while; then, for a moment, the other runs' clients free room as they read on; only then are the
    // pages of a run being exported moved to its file. A build that is ending, or a dropped one that is
    // stopping, may give back enough meanwhile too.
    constexpr std::chrono::milliseconds Patience{500};
    std::optional<MemoryBudget::Reservation> room = memory_.tryReserve(bytes);
    while (!room && store_.makeRoom(builderPatience_)) {
        room = memory_.tryReserve(bytes);
    }
    if (!room) {
        room = memory_.reserveWithin(bytes, Patience);
    }
    while (!room && store_.makeRoom()) {
        room = memory_.tryReserve(bytes);
    }
    if (!room) {
        room = memory_.reserveWithin(bytes, Patience);
    }
    if (room) {
        return std::move(*room);
    }
    throw ServerBusy();
}

} // namespace dimesc::server
