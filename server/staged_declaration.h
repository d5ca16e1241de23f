#pragma once
// One declaration being built or built, as the pages of GetRegistro serve it. A background builder adds
// the lines while the first pages are already being answered; readers wait only for the lines their
// window needs. Lines go straight into page packets of one window each in the wire's form, written while the
// earlier pages are being sent, so that a window equal to a page is answered without building or
// encoding anything; any other window is cut from the pages it spans.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/rdm_dime_sc.h"
#include "platform/data/variant.h"
#include "platform/net/codec.h"

namespace dimesc::server {

class StagedDeclaration {
  public:
    explicit StagedDeclaration(std::int64_t sequence);

    std::int64_t sequence() const { return sequence_; }

    // Builder side, one thread.
    void addLine(std::string_view line);
    void finish();
    void fail(std::exception_ptr error);

    struct Window {
        data::Variant packet; // NRSEQARQMAG, NRORDREGARQ, DSREGARQMAG of lines start..end
        bool more = false;    // a line exists after end
    };

    // Lines are numbered from 1 and the window is inclusive; a start of 0 reads as 1. Waits until the
    // builder has got past the window (or finished); rethrows the builder's failure.
    Window window(std::int64_t start, std::int64_t end) const;

    static std::vector<data::FieldDef> fields();

  private:
    static constexpr auto PageLines = static_cast<std::int64_t>(contract::registro::WindowSize);

    // A page is published when it is full and the next line exists, or when the build ends.
    void publishOpenPage(bool lineFollows);
    static data::DataPacket cut(const std::vector<data::Variant>& pages, std::int64_t before,
                                std::int64_t first, std::int64_t last);

    const std::int64_t sequence_;
    const std::string sequenceText_;

    // Builder only: the page being filled.
    std::optional<net::PacketEncoder> open_;
    std::int64_t openLines_ = 0;
    std::size_t lastPageBytes_ = 0;
    std::int64_t built_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<data::Variant> pages_; // encoded packets of PageLines lines, the last one possibly fewer
    std::int64_t published_ = 0;       // lines in pages_
    std::int64_t known_ = 0;           // lines known to exist: published_, or one more while building
    bool done_ = false;
    std::exception_ptr error_;
};

} // namespace dimesc::server
