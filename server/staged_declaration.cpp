#include "server/staged_declaration.h"

#include <algorithm>

#include "contracts/rdm_dime_sc.h"

namespace dimesc::server {

namespace registro = contract::registro;

StagedDeclaration::StagedDeclaration(std::int64_t sequence)
    : sequence_(sequence), sequenceText_(std::to_string(sequence)) {}

std::vector<data::FieldDef> StagedDeclaration::fields() {
    return {{std::string(registro::NRSEQARQMAG), data::FieldType::String, registro::NRSEQARQMAGSize},
            {std::string(registro::NRORDREGARQ), data::FieldType::String, registro::NRORDREGARQSize},
            {std::string(registro::DSREGARQMAG), data::FieldType::String, registro::DSREGARQMAGSize}};
}

void StagedDeclaration::addLine(std::string line) {
    // A full page is published only when the next line exists, so a reader of that page also learns
    // that more lines follow.
    if (static_cast<std::int64_t>(open_.rows.size()) == PageLines) {
        const std::lock_guard lock(mutex_);
        publishOpenPage();
        changed_.notify_all();
    }
    if (open_.rows.empty()) {
        open_.fields = fields();
        open_.rows.reserve(PageLines);
    }
    ++built_;
    data::Row row;
    row.reserve(3);
    row.emplace_back(sequenceText_);
    row.emplace_back(std::to_string(built_));
    row.emplace_back(std::move(line));
    open_.rows.push_back(std::move(row));
}

void StagedDeclaration::finish() {
    const std::lock_guard lock(mutex_);
    if (!open_.rows.empty()) {
        publishOpenPage();
    }
    done_ = true;
    changed_.notify_all();
}

void StagedDeclaration::fail(std::exception_ptr error) {
    const std::lock_guard lock(mutex_);
    error_ = std::move(error);
    done_ = true;
    changed_.notify_all();
}

void StagedDeclaration::publishOpenPage() {
    published_ += static_cast<std::int64_t>(open_.rows.size());
    pages_.emplace_back(std::move(open_));
    open_ = {};
}

StagedDeclaration::Window StagedDeclaration::window(std::int64_t start, std::int64_t end) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ || published_ > end; });
    if (error_) {
        std::rethrow_exception(error_);
    }
    const std::int64_t first = std::max<std::int64_t>(start, 1);
    const std::int64_t last = std::min(end, published_);
    Window result{data::DataPacket{fields(), {}}, published_ > end};
    if (first > last) {
        return result;
    }
    const std::int64_t page = (first - 1) / PageLines;
    const std::int64_t pageLast = std::min((page + 1) * PageLines, published_);
    if ((first - 1) % PageLines == 0 && last == pageLast) {
        result.packet = pages_[static_cast<std::size_t>(page)];
        return result;
    }
    data::DataPacket packet{fields(), {}};
    packet.rows.reserve(static_cast<std::size_t>(last - first + 1));
    for (std::int64_t number = first; number <= last; ++number) {
        const auto& rows = pages_[static_cast<std::size_t>((number - 1) / PageLines)].asPacket().rows;
        packet.rows.push_back(rows[static_cast<std::size_t>((number - 1) % PageLines)]);
    }
    result.packet = std::move(packet);
    return result;
}

} // namespace dimesc::server
