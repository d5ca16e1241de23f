#pragma once
// One declaration being built or built, as the pages of GetRegistro serve it. A background builder adds
// the lines while the first pages are already being answered; readers wait only for the lines their
// window needs. Lines go straight into page packets of one window each in the wire's form, written while the
// earlier pages are being sent, so that a window equal to a page is answered without building or
// encoding anything; any other window is cut from the pages it spans.
//
// A client pages through a run in order, so the builder keeps only a page ahead of the window last asked
// for, and once a later window is asked for, the pages before it are let go: a run holds a few pages
// whatever its size, and memory goes to the runs being exported rather than to pages already sent.
//
// The pages count against the server's memory budget. When the builder cannot get room for its next
// page, even after waiting a while for other runs' clients to read on, the page just finished goes to a
// temporary file of the run instead, and is read back from there when it is asked for: the run goes on
// and the budget holds. A builder whose client does not come back for its pages goes on the same way.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/rdm_dime_sc.h"
#include "platform/codec/value_codec.h"
#include "platform/data/variant.h"
#include "server/staging/memory_budget.h"

namespace dimesc::server {

// A window reaching back into lines that were let go: the client must export again.
class LinesAlreadyDelivered : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An unnamed temporary file that goes with its owner (or with the process).
class SpillFile {
  public:
    SpillFile();
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Appends the text and returns where it starts.
    std::uint64_t write(std::string_view text);
    std::string read(std::uint64_t offset, std::size_t size) const;

  private:
    int fd_ = -1;
    std::uint64_t end_ = 0;
};

class StagedDeclaration {
  public:
    // Room for the pages in memory: the budget, what a page being built may take, and a way to free
    // memory held by others (false when nothing more can be freed).
    struct Memory {
        MemoryBudget* budget = nullptr;
        MemoryBudget::Reservation building;
        std::size_t pageBytes = 0;
        std::function<bool()> makeRoom;
        // As makeRoom, from runs whose clients have not come back for a while only: those are not
        // about to ask for the pages they hold.
        std::function<bool()> makeRoomFromIdle;
        // How long the builder waits for its client to ask for the next window, or for other runs'
        // clients to free room, before it goes on and its pages go to the run's file.
        std::chrono::milliseconds patience{2000};
    };

    explicit StagedDeclaration(std::int64_t sequence);
    StagedDeclaration(std::int64_t sequence, Memory memory);

    std::int64_t sequence() const { return sequence_; }

    // Builder side, one thread.
    void addLine(std::string_view line);
    void finish();
    void fail(std::exception_ptr error);

    struct Window {
        // NRSEQARQMAG, NRORDREGARQ, DSREGARQMAG of lines start..end, encoded. The memory it took to read
        // back or cut stays counted as long as the packet is held: until its reply has been sent.
        data::Variant packet;
        bool more = false; // a line exists after end
    };

    // Lines are numbered from 1 and the window is inclusive; a start of 0 reads as 1. Waits until the
    // builder has got past the window (or finished); rethrows the builder's failure. Pages read back
    // from the file, or cut, wait a while for room in the budget. The pages wholly before the window are
    // let go; a window that reaches back into them is refused (LinesAlreadyDelivered).
    Window window(std::int64_t start, std::int64_t end);

    static std::vector<data::FieldDef> fields();

    // The run is no longer wanted: its build stops at the next check. Const, because holders of a
    // staged run only read it; this is a request to its builder, not a change of the declaration.
    void abandon() const;
    bool abandoned() const { return abandoned_; }

    // True once the last line of the run has been sent: nobody is going to ask for more.
    bool delivered() const { return delivered_; }

    // Held by every call paging through the run, so that the run is not dropped under it.
    class Lease {
      public:
        explicit Lease(const StagedDeclaration& run) : run_(&run) { ++run.readers_; }
        ~Lease() {
            if (run_ != nullptr) {
                --run_->readers_;
            }
        }
        Lease(Lease&& other) noexcept : run_(std::exchange(other.run_, nullptr)) {}
        Lease& operator=(Lease&& other) noexcept {
            std::swap(run_, other.run_);
            return *this;
        }

      private:
        const StagedDeclaration* run_ = nullptr;
    };
    bool beingPaged() const { return readers_ > 0; }

    // Pages that went to the run's file rather than staying in memory.
    std::size_t pagesInFile() const;
    // Pages let go because a later window was asked for.
    std::size_t pagesLetGo() const;
    std::size_t bytesInMemory() const;
    // Moves every page held in memory to the run's file, to make room for others; the bytes freed.
    std::size_t movePagesToFile();

  private:
    static constexpr auto PageLines = static_cast<std::int64_t>(contract::registro::WindowSize);
    // JSON of one row besides its line: brackets, quotes, commas, the two numbers.
    static constexpr std::size_t RowOverhead = 32;
    static constexpr std::size_t GrowthStep = 1u << 20;
    // A window cut from pages decodes them: about this many bytes for each byte of their text.
    static constexpr std::size_t CutFactor = 3;
    // How long a window waits for memory to read pages back before the call is refused.
    static constexpr std::chrono::seconds ReadPatience{2};
    // Pages the builder keeps ready beyond the window last asked for; that window's page stays too, for
    // a client that asks it again after a lost reply.
    static constexpr std::size_t PagesAhead = 1;

    struct Page {
        data::Variant encoded; // null once spilled or let go
        std::uint64_t offset = 0;
        std::size_t bytes = 0;
        bool spilled = false;
    };

    // A page is published when it is full and the next line exists, or when the build ends.
    void publishOpenPage(bool lineFollows);
    bool roomForNextPage();
    std::size_t nextPageBytes() const;
    void waitForClient();
    // With mutex_ held; the page's memory goes back to the budget, or to `freedTo`.
    void spill(Page& page, MemoryBudget::Reservation* freedTo = nullptr);
    void dropFromMemory(Page& page, MemoryBudget::Reservation* freedTo = nullptr);
    void letGoBefore(std::size_t page); // with mutex_ held
    // Room in the budget for memory about to be used, made by others if need be; false if none.
    bool room(MemoryBudget::Reservation& into, std::size_t bytes) const;
    data::Variant pageText(const Page& page) const;
    MemoryBudget::Reservation readingRoom(std::size_t need) const;
    static data::DataPacket cut(const std::vector<data::Variant>& pages, std::int64_t before,
                                std::int64_t first, std::int64_t last);

    const std::int64_t sequence_;
    const std::string sequenceText_;

    // Builder only: the page being filled, and the memory counted for it.
    std::optional<net::PacketEncoder> open_;
    std::int64_t openLines_ = 0;
    std::size_t openReserve_ = 0; // set aside in the encoder when the page was begun
    std::size_t openFilled_ = 0;  // written into it so far, about
    std::size_t lastPageBytes_ = 0;
    std::int64_t built_ = 0;
    bool paced_ = true; // the builder waits for its client; no more once the client has kept it waiting
    bool waitsForRoom_ = true; // the same for room that other runs' clients free
    Memory memory_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Page> pages_;          // of PageLines lines, the last one possibly fewer
    MemoryBudget::Reservation staged_; // the pages kept in memory
    std::optional<SpillFile> spilled_; // written with mutex_ held
    std::int64_t published_ = 0;       // lines in pages_
    std::int64_t known_ = 0;           // lines known to exist: published_, or one more while building
    std::size_t asked_ = 0;            // the first page of the window last asked for; those before are let go
    bool done_ = false;
    std::exception_ptr error_;

    mutable std::atomic<bool> abandoned_{false};
    mutable std::atomic<bool> delivered_{false};
    mutable std::atomic<int> readers_{0};
};

} // namespace dimesc::server
