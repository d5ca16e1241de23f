#include "server/staging/staged_declaration.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "contracts/rdm_dime_sc.h"
#include "platform/codec/value_codec.h"
#include "server/texts/texts.h"

namespace dimesc::server {

namespace registro = contract::registro;

namespace {

std::runtime_error fileError(const std::string& what) {
    return std::runtime_error("staging file: " + what + ": " + std::strerror(errno));
}

} // namespace

SpillFile::SpillFile() {
    const std::string dir = std::filesystem::temp_directory_path().string();
    // Unnamed: the pages of a run are never seen by anyone else and vanish with the process.
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        throw fileError("cannot create a temporary file in " + dir);
    }
}

SpillFile::~SpillFile() {
    ::close(fd_);
}

std::uint64_t SpillFile::write(std::string_view text) {
    const std::uint64_t offset = end_;
    while (!text.empty()) {
        const ssize_t n = ::pwrite(fd_, text.data(), text.size(), static_cast<off_t>(end_));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw fileError("cannot write");
        }
        text.remove_prefix(static_cast<std::size_t>(n));
        end_ += static_cast<std::uint64_t>(n);
    }
    return offset;
}

std::string SpillFile::read(std::uint64_t offset, std::size_t size) const {
    std::string text(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd_, text.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw fileError("cannot read");
        }
        got += static_cast<std::size_t>(n);
    }
    return text;
}

StagedDeclaration::StagedDeclaration(std::int64_t sequence) : StagedDeclaration(sequence, Memory{}) {}

StagedDeclaration::StagedDeclaration(std::int64_t sequence, Memory memory)
    : sequence_(sequence), sequenceText_(std::to_string(sequence)), memory_(std::move(memory)),
      staged_(memory_.budget != nullptr ? memory_.budget->none() : MemoryBudget::Reservation{}) {}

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
        openReserve_ = lastPageBytes_ + lastPageBytes_ / 8;
        open_.emplace(fields(), openReserve_);
        openFilled_ = 0;
    }
    ++built_;
    char number[24];
    const auto numberEnd = std::to_chars(number, number + sizeof number, built_).ptr;
    open_->addRow(
        {sequenceText_, std::string_view(number, static_cast<std::size_t>(numberEnd - number)), line});
    ++openLines_;
    // The page being filled is counted as it grows past what was set aside for it, in steps.
    openFilled_ += line.size() + RowOverhead;
    const std::size_t inUse = std::max(openReserve_, openFilled_);
    if (inUse > memory_.building.bytes()) {
        memory_.building.grow(inUse - memory_.building.bytes() + GrowthStep);
    }
}

std::size_t StagedDeclaration::nextPageBytes() const {
    return lastPageBytes_ == 0 ? memory_.pageBytes : lastPageBytes_ + lastPageBytes_ / 8;
}

void StagedDeclaration::finish() {
    if (open_) {
        publishOpenPage(false);
    }
    memory_.building.release();
    const std::lock_guard lock(mutex_);
    known_ = published_;
    done_ = true;
    changed_.notify_all();
}

void StagedDeclaration::fail(std::exception_ptr error) {
    open_.reset();
    memory_.building.release();
    const std::lock_guard lock(mutex_);
    error_ = std::move(error);
    done_ = true;
    changed_.notify_all();
}

void StagedDeclaration::publishOpenPage(bool lineFollows) {
    data::EncodedValue finished = std::move(*open_).finish();
    open_.reset();
    // The first page grew without knowing its size and may hold up to twice its text.
    if (finished.text.capacity() > finished.text.size() + finished.text.size() / 4) {
        finished.text.shrink_to_fit();
    }
    Page page{std::move(finished), 0, 0};
    const std::string& text = page.encoded.asEncoded().text;
    page.bytes = text.size();
    lastPageBytes_ = text.size();
    {
        // The page's memory changes from the page being built to the staged pages.
        const std::lock_guard lock(mutex_);
        const std::size_t held = text.capacity();
        const std::size_t moved = std::min(held, memory_.building.bytes());
        memory_.building.moveTo(staged_, moved);
        staged_.grow(held - moved);
        pages_.push_back(std::move(page));
        published_ += std::exchange(openLines_, 0);
        known_ = published_ + (lineFollows ? 1 : 0);
        changed_.notify_all();
    }
    if (!lineFollows) {
        return;
    }
    waitForClient();
    if (!roomForNextPage()) {
        // The page just finished makes way for the next: its memory goes to the next page straight,
        // never back to the budget, where a new run could take it first.
        const std::lock_guard lock(mutex_);
        spill(pages_.back(), &memory_.building);
        memory_.building.grow(nextPageBytes() - std::min(nextPageBytes(), memory_.building.bytes()));
    }
}

// The next page is begun once the client has asked for the window before it, so that a run holds the
// page last asked for and the next one. A client that once takes longer than the patience does not hold
// the build up again: the build goes on without waiting for it, its pages going to the file if memory
// is short, and the build thread is free for others.
void StagedDeclaration::waitForClient() {
    if (!paced_) {
        return;
    }
    std::unique_lock lock(mutex_);
    paced_ = changed_.wait_for(lock, memory_.patience,
                               [this] { return pages_.size() <= asked_ + PagesAhead || abandoned_; });
}

// The next page needs its room before it is begun. Other runs' clients free room as they read on, so the
// builder waits a while for it before pages are moved to files.
bool StagedDeclaration::roomForNextPage() {
    if (memory_.budget == nullptr || memory_.building.bytes() >= nextPageBytes()) {
        return true;
    }
    const std::size_t need = nextPageBytes() - memory_.building.bytes();
    while (!memory_.building.tryGrow(need)) {
        if (memory_.makeRoomFromIdle && memory_.makeRoomFromIdle()) {
            continue;
        }
        // Waited for in vain once, room is not going to come from others' clients soon: the build no
        // longer waits for it at every page.
        if (waitsForRoom_) {
            std::optional<MemoryBudget::Reservation> freed =
                memory_.budget->reserveWithin(need, memory_.patience);
            waitsForRoom_ = freed.has_value();
            if (freed) {
                freed->moveTo(memory_.building, need);
                return true;
            }
        }
        return room(memory_.building, need);
    }
    return true;
}

bool StagedDeclaration::room(MemoryBudget::Reservation& into, std::size_t bytes) const {
    while (!into.tryGrow(bytes)) {
        if (!memory_.makeRoom || !memory_.makeRoom()) {
            return false;
        }
    }
    return true;
}

void StagedDeclaration::abandon() const {
    abandoned_ = true;
    const std::lock_guard lock(mutex_);
    changed_.notify_all(); // a builder waiting for its client
}

std::size_t StagedDeclaration::bytesInMemory() const {
    const std::lock_guard lock(mutex_);
    return staged_.bytes();
}

std::size_t StagedDeclaration::movePagesToFile() {
    const std::lock_guard lock(mutex_);
    const std::size_t before = staged_.bytes();
    for (Page& page : pages_) {
        if (!page.encoded.isNull()) {
            spill(page);
        }
    }
    return before - staged_.bytes();
}

void StagedDeclaration::letGoBefore(std::size_t page) {
    for (; asked_ < page; ++asked_) {
        dropFromMemory(pages_[asked_]);
    }
    changed_.notify_all(); // the builder may begin its next page
}

void StagedDeclaration::spill(Page& page, MemoryBudget::Reservation* freedTo) {
    // Making room for others may have moved it to the file already, while its builder was waiting.
    if (page.encoded.isNull()) {
        return;
    }
    if (!spilled_) {
        spilled_.emplace(); // before any reader can see a spilled page
    }
    page.offset = spilled_->write(page.encoded.asEncoded().text);
    page.spilled = true;
    dropFromMemory(page, freedTo);
}

void StagedDeclaration::dropFromMemory(Page& page, MemoryBudget::Reservation* freedTo) {
    if (page.encoded.isNull()) {
        return;
    }
    const std::size_t held = std::min(page.encoded.asEncoded().text.capacity(), staged_.bytes());
    page.encoded = data::Variant();
    if (freedTo != nullptr) {
        staged_.moveTo(*freedTo, held);
    } else {
        staged_.shrinkTo(staged_.bytes() - held);
    }
}

std::size_t StagedDeclaration::pagesInFile() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(pages_.begin(), pages_.end(), [](const Page& p) { return p.spilled; }));
}

std::size_t StagedDeclaration::pagesLetGo() const {
    const std::lock_guard lock(mutex_);
    return asked_;
}

data::Variant StagedDeclaration::pageText(const Page& page) const {
    if (!page.encoded.isNull()) {
        return page.encoded;
    }
    return data::EncodedValue{spilled_->read(page.offset, page.bytes)};
}

StagedDeclaration::Window StagedDeclaration::window(std::int64_t start, std::int64_t end) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ || known_ > end; });
    if (error_) {
        std::rethrow_exception(error_);
    }
    const std::int64_t first = std::max<std::int64_t>(start, 1);
    const std::int64_t last = std::min(end, published_);
    Window result{{}, known_ > end};
    // Without more, the build is done and this window holds the run's last line.
    delivered_ = delivered_ || !result.more;
    if (first > last) {
        lock.unlock();
        result.packet = data::EncodedValue{net::encodeValue(data::DataPacket{fields(), {}})};
        return result;
    }
    const auto firstPage = static_cast<std::size_t>((first - 1) / PageLines);
    const auto lastPage = static_cast<std::size_t>((last - 1) / PageLines);
    if (firstPage < asked_) {
        throw LinesAlreadyDelivered(texts::linesAlreadyDelivered(first, last));
    }
    letGoBefore(firstPage);
    const bool wholePage = (first - 1) % PageLines == 0 &&
                           last == std::min(static_cast<std::int64_t>(firstPage + 1) * PageLines, published_);
    // Pages are read back and any other window is cut outside the lock.
    const std::vector<Page> spanned(pages_.begin() + static_cast<std::ptrdiff_t>(firstPage),
                                    pages_.begin() + static_cast<std::ptrdiff_t>(lastPage) + 1);
    lock.unlock();

    std::size_t need = 0;
    for (const Page& page : spanned) {
        need += (page.encoded.isNull() ? page.bytes : 0) + (wholePage ? 0 : CutFactor * page.bytes);
    }
    MemoryBudget::Reservation reading = readingRoom(need);
    if (wholePage && !spanned.front().encoded.isNull()) {
        result.packet = spanned.front().encoded; // counted with the staged pages
        return result;
    }
    data::EncodedValue text;
    if (wholePage) {
        // In the file, as the page in memory was answered above: read it straight into the reply.
        text.text = spilled_->read(spanned.front().offset, spanned.front().bytes);
    } else {
        std::vector<data::Variant> texts;
        for (const Page& page : spanned) {
            texts.push_back(pageText(page));
        }
        text.text =
            net::encodeValue(cut(texts, static_cast<std::int64_t>(firstPage) * PageLines, first, last));
    }
    if (reading.bytes() > 0) {
        text.holds = std::make_shared<const MemoryBudget::Reservation>(std::move(reading));
    }
    result.packet = std::move(text);
    return result;
}

// The run was taken and must be served: after a wait for room its pages are read all the same, counted
// past the limit so that no new run is taken meanwhile.
MemoryBudget::Reservation StagedDeclaration::readingRoom(std::size_t need) const {
    if (need == 0 || memory_.budget == nullptr) {
        return {};
    }
    MemoryBudget::Reservation reading = memory_.budget->none();
    if (room(reading, need)) {
        return reading;
    }
    std::optional<MemoryBudget::Reservation> waited = memory_.budget->reserveWithin(need, ReadPatience);
    if (waited) {
        return std::move(*waited);
    }
    reading.grow(need);
    return reading;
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
