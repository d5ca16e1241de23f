/*
 * Keeps one running total, used_, under mutex_, which Reservations raise and lower as they are
 * made, grown, shrunk and destroyed; giving bytes back wakes those waiting in reserveWithin. A
 * Reservation's own bytes_ is not guarded by that mutex, so its users must take turns, and the
 * budget must outlive it. The free functions tune glibc's allocator and split the overall budget.
 */
#include "server/staging/memory_budget.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace dimesc::server {

MemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Reservation& MemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryBudget::Reservation::~Reservation() {
    release();
}

bool MemoryBudget::Reservation::tryGrow(std::size_t more) {
    if (budget_ == nullptr) {
        return false;
    }
    const std::lock_guard lock(budget_->mutex_);
    if (!budget_->fits(more)) {
        return false;
    }
    budget_->take(more);
    bytes_ += more;
    return true;
}

void MemoryBudget::Reservation::grow(std::size_t more) {
    if (budget_ == nullptr) {
        return;
    }
    const std::lock_guard lock(budget_->mutex_);
    budget_->take(more);
    bytes_ += more;
}

void MemoryBudget::Reservation::shrinkTo(std::size_t bytes) {
    // A larger size is ignored, and a second release finds bytes_ at 0 and does nothing.
    if (budget_ == nullptr || bytes >= bytes_) {
        return;
    }
    {
        const std::lock_guard lock(budget_->mutex_);
        budget_->giveBack(bytes_ - bytes);
    }
    // Waiters need different amounts, so all are woken: the one picked by notify_one might still
    // not fit.
    budget_->freed_.notify_all();
    bytes_ = bytes;
}

void MemoryBudget::Reservation::moveTo(Reservation& other, std::size_t bytes) {
    // used_ stays as it is, so both reservations must belong to the same budget. Asking for more
    // than is held moves just what is held.
    const std::size_t moved = std::min(bytes, bytes_);
    bytes_ -= moved;
    other.bytes_ += moved;
}

MemoryBudget::MemoryBudget(std::size_t limitBytes) : limit_(limitBytes) {}

std::optional<MemoryBudget::Reservation> MemoryBudget::tryReserve(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    if (!fits(bytes)) {
        return std::nullopt;
    }
    take(bytes);
    return Reservation(this, bytes);
}

std::optional<MemoryBudget::Reservation> MemoryBudget::reserveWithin(std::size_t bytes,
                                                                     std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    // The check and the take share one lock, so no other thread can claim the room in between.
    if (!freed_.wait_for(lock, patience, [&] { return fits(bytes); })) {
        return std::nullopt;
    }
    take(bytes);
    return Reservation(this, bytes);
}

std::size_t MemoryBudget::used() const {
    const std::lock_guard lock(mutex_);
    return used_;
}

std::size_t MemoryBudget::peak() const {
    const std::lock_guard lock(mutex_);
    return peak_;
}

void MemoryBudget::take(std::size_t bytes) {
    used_ += bytes;
    peak_ = std::max(peak_, used_);
}

void MemoryBudget::giveBack(std::size_t bytes) {
    used_ -= std::min(bytes, used_);
}

void tuneAllocator(std::size_t busyThreads) {
    mallopt(M_ARENA_MAX, static_cast<int>(std::max<std::size_t>(busyThreads, 1)));
    // Pages and replies are megabytes each: allocated apart from the heaps, they go back to the system
    // as soon as they are freed, instead of staying in one of the many arenas for its next large job.
    constexpr int LargeBlock = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, LargeBlock);
}

void returnFreedMemory() {
    malloc_trim(0);
}

BudgetShares splitMemoryBudget(std::size_t budgetBytes, std::size_t mostBuilds) {
    constexpr std::size_t PerBuild = std::size_t{64} << 20;
    // A budget of 1 GiB gives 256, 128 and 64 MiB and 16 builds, or 8 if mostBuilds is 8; 32 MiB
    // divides to 0 builds and is raised to 1. The inner max keeps clamp's upper bound from falling
    // below its lower one.
    return {budgetBytes / 4, budgetBytes / 8, budgetBytes / 16,
            std::clamp<std::size_t>(budgetBytes / PerBuild, 1, std::max<std::size_t>(mostBuilds, 1))};
}

} // namespace dimesc::server
