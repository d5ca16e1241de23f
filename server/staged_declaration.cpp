/*
 * Numbers incoming lines, encodes them into pages of PageLines rows and hands finished pages to
 * readers blocked in window(). The builder thread fills open_ without the mutex; what readers see
 * changes under mutex_ and is followed by a notify on changed_. The builder calls addLine per
 * line, then finish or fail; readers may call window before, during or after that.
 */
#include "server/staged_declaration.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "contracts/rdm_dime_sc.h"
#include "platform/net/codec.h"

namespace dimesc::server {

namespace registro = contract::registro;

StagedDeclaration::StagedDeclaration(std::int64_t sequence)
    : sequence_(sequence), sequenceText_(std::to_string(sequence)) {}

std::vector<data::FieldDef> StagedDeclaration::fields() {
    return {{std::string(registro::NRSEQARQMAG), data::FieldType::String, registro::NRSEQARQMAGSize},
            {std::string(registro::NRORDREGARQ), data::FieldType::String, registro::NRORDREGARQSize},
            {std::string(registro::DSREGARQMAG), data::FieldType::String, registro::DSREGARQMAGSize}};
}

void StagedDeclaration::addLine(std::string_view line) {
    // A full page is published only when the next line exists, so a reader of that page also learns
    // that more lines follow.
    if (openLines_ == PageLines) {
        publishOpenPage(true);
    }
    if (!open_) {
        // Pages are alike in size: the last one tells how much room the next will need.
        open_.emplace(fields(), lastPageBytes_ + lastPageBytes_ / 8);
    }
    ++built_;
    char number[24];
    const auto numberEnd = std::to_chars(number, number + sizeof number, built_).ptr;
    open_->addRow(
        {sequenceText_, std::string_view(number, static_cast<std::size_t>(numberEnd - number)), line});
    ++openLines_;
}

// The last page is still open here even when it is full, since no further line came to publish it.
// Without lines nothing is published and readers get an empty packet.
void StagedDeclaration::finish() {
    if (open_) {
        publishOpenPage(false);
    }
    const std::lock_guard lock(mutex_);
    known_ = published_;
    done_ = true;
    changed_.notify_all();
}

// Pages already published stay, but window checks error_ first, so waiting and later readers get
// the error instead of lines.
void StagedDeclaration::fail(std::exception_ptr error) {
    const std::lock_guard lock(mutex_);
    error_ = std::move(error);
    done_ = true;
    changed_.notify_all();
}

void StagedDeclaration::publishOpenPage(bool lineFollows) {
    data::Variant page = std::move(*open_).finish();
    open_.reset();
    lastPageBytes_ = page.asEncoded().text.size();
    const std::lock_guard lock(mutex_);
    pages_.push_back(std::move(page));
    published_ += std::exchange(openLines_, 0);
    known_ = published_ + (lineFollows ? 1 : 0);
    changed_.notify_all();
}

StagedDeclaration::Window StagedDeclaration::window(std::int64_t start, std::int64_t end) const {
    std::unique_lock lock(mutex_);
    // known_ is at most published_ + 1, so known_ > end means that the lines up to end are in
    // pages_. known_ == end would not be enough, as line end may still be in the open page.
    changed_.wait(lock, [&] { return done_ || known_ > end; });
    if (error_) {
        std::rethrow_exception(error_);
    }
    const std::int64_t first = std::max<std::int64_t>(start, 1);
    const std::int64_t last = std::min(end, published_);
    Window result{data::DataPacket{fields(), {}}, known_ > end};
    if (first > last) {
        return result;
    }
    const auto firstPage = static_cast<std::size_t>((first - 1) / PageLines);
    const auto lastPage = static_cast<std::size_t>((last - 1) / PageLines);
    // A short last page counts as whole too: with 250 lines in pages of 100, 201..300 is clipped
    // to 201..250 and matches.
    const bool wholePage = (first - 1) % PageLines == 0 &&
                           last == std::min(static_cast<std::int64_t>(firstPage + 1) * PageLines, published_);
    if (wholePage) {
        result.packet = pages_[firstPage];
        return result;
    }
    // Any other window is cut outside the lock, from the pages it spans.
    const std::vector<data::Variant> spanned(pages_.begin() + static_cast<std::ptrdiff_t>(firstPage),
                                             pages_.begin() + static_cast<std::ptrdiff_t>(lastPage) + 1);
    // spanned holds its own Variants, so the builder may append to pages_, and reallocate it,
    // during the decoding.
    lock.unlock();
    result.packet = cut(spanned, static_cast<std::int64_t>(firstPage) * PageLines, first, last);
    return result;
}

// Lines first..last out of consecutive encoded pages whose first line follows line `before`.
data::DataPacket StagedDeclaration::cut(const std::vector<data::Variant>& pages, std::int64_t before,
                                        std::int64_t first, std::int64_t last) {
    data::DataPacket packet{fields(), {}};
    packet.rows.reserve(static_cast<std::size_t>(last - first + 1));
    std::int64_t number = first;
    for (const data::Variant& page : pages) {
        data::DataPacket rows = net::decodeValue(page.asEncoded().text).takePacket();
        const std::int64_t pageLast = std::min(last, before + PageLines);
        for (; number <= pageLast; ++number) {
            packet.rows.push_back(std::move(rows.rows[static_cast<std::size_t>(number - before - 1)]));
        }
        before += PageLines;
    }
    return packet;
}

} // namespace dimesc::server
