#pragma once
// The memory the server's declarations may hold, in one account: pages of staged runs, builds in
// flight and windows being read. A Reservation is a guard over part of it: it gives its bytes back
// when it goes, so every way out of a call or a build returns what it took.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "server/texts/texts.h"

namespace dimesc::server {

class MemoryBudget {
  public:
    class Reservation {
      public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();

        std::size_t bytes() const { return bytes_; }
        // More bytes only when they fit in the budget.
        bool tryGrow(std::size_t more);
        // More bytes that are already in use: counted even past the limit, so the others see less room.
        void grow(std::size_t more);
        void shrinkTo(std::size_t bytes);
        // Hands the bytes to `other`: one piece of memory changing owners, so the total does not move.
        void moveTo(Reservation& other, std::size_t bytes);
        void release() { shrinkTo(0); }

      private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}

        MemoryBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    explicit MemoryBudget(std::size_t limitBytes);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::optional<Reservation> tryReserve(std::size_t bytes);
    // Waits up to `patience` for others to give back enough.
    std::optional<Reservation> reserveWithin(std::size_t bytes, std::chrono::milliseconds patience);
    // An empty reservation of this budget, to grow later.
    Reservation none() { return {this, 0}; }

    std::size_t limit() const { return limit_; }
    std::size_t used() const;
    std::size_t peak() const;

  private:
    bool fits(std::size_t bytes) const { return used_ + bytes <= limit_; }
    void take(std::size_t bytes);
    void giveBack(std::size_t bytes);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t used_ = 0;
    std::size_t peak_ = 0;
};

// How the server's whole memory budget is shared out.
struct BudgetShares {
    // Staged pages, builds in flight and windows being read. The rest is for what is not counted: the
    // connections, the bodies being read and written, the database, the allocator's own slack and the
    // program itself (measured: about three quarters under eight exports at once).
    std::size_t declarations = 0;
    // Request bodies of all connections together.
    std::size_t requestBodies = 0;
    // The decoded arguments of the calls being served, apart from the declarations so that large
    // requests cannot starve the exports.
    std::size_t decodedArguments = 0;
    // Builds that may go on at once: besides its pages, a build holds up to about 30 MiB that is not
    // counted (its readers' lines not yet taken, its database connections' caches, its threads), so one
    // for every 64 MiB of budget, at least one and at most `mostBuilds`.
    std::size_t buildsAtOnce = 1;
};
BudgetShares splitMemoryBudget(std::size_t budgetBytes, std::size_t mostBuilds);

// Gives glibc about an arena for each thread that allocates at once: with fewer, busy threads queue on
// the arenas' locks; with one for every thread that ever ran, each would keep the memory of its largest
// job after the job is gone.
void tuneAllocator(std::size_t busyThreads);

// Returns freed memory at the top of the heaps to the system, after a large run is let go.
void returnFreedMemory();

// The server cannot take on this work within its budget now; the client may try again shortly.
class ServerBusy : public std::runtime_error {
  public:
    ServerBusy() : std::runtime_error(texts::busyMemory()) {}
};

} // namespace dimesc::server
