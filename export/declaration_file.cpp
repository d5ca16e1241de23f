#include "export/declaration_file.h"

#include "platform/text/system_error_text.h"
#include "platform/text/utf8.h"
#include "platform/text/windows1252.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/library/interruption.h"
#include "platform/ui/application.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dimesc {

namespace {

// Large writes keep the export at disk speed. Buffers of this size filled while the ones before are
// written, up to this many waiting: enough that the kernel's copying of a page of lines goes on while the
// next page is fetched, rather than holding up its last lines. They are all the memory the file takes.
constexpr std::size_t BufferBytes = 512 * 1024;
constexpr std::size_t QueuedBuffers = 4;

std::string lineName(std::int64_t lineNumber) {
    return "A linha " + std::to_string(lineNumber) + " da declaração";
}

[[noreturn]] void refuseLength(std::size_t chars, std::int64_t lineNumber) {
    throw std::runtime_error(lineName(lineNumber) + " tem " + std::to_string(chars) +
                             " caracteres; o máximo é " + std::to_string(MaxDeclarationLineChars) + ".");
}

[[noreturn]] void refuseUtf8(std::int64_t lineNumber) {
    throw std::runtime_error(lineName(lineNumber) + " não é um texto UTF-8 válido.");
}

[[noreturn]] void refuseCharacter(char32_t ch, std::int64_t lineNumber) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(ch));
    throw std::runtime_error(lineName(lineNumber) + " contém o caractere " + code +
                             ", que a codificação Windows-1252 não representa.");
}

[[noreturn]] void refuseLineBreak(std::int64_t lineNumber) {
    throw std::runtime_error(lineName(lineNumber) + " contém uma quebra de linha, que a dividiria em duas.");
}

// What one pass over a line finds: a line break, and whether every byte is ASCII. A declaration is mostly
// plain ASCII, and this runs on every line.
struct LineScan {
    bool lineBreak = false;
    bool ascii = true;
};

LineScan scanLine(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    unsigned high = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf))) != 0) {
            return {true, false};
        }
        high |= static_cast<unsigned>(_mm_movemask_epi8(chunk));
    }
#endif
    for (; p != end; ++p) {
        if (*p == '\r' || *p == '\n') {
            return {true, false};
        }
        high |= *p & 0x80u;
    }
    return {false, high == 0};
}

constexpr char SuffixDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// With it a temporary name is at least 23 characters, longer than any file name the export accepts (16),
// so that the sweep of abandoned temporary files never takes a declaration for one.
constexpr std::size_t SuffixLength = 16;
constexpr std::string_view TemporaryExtension = ".tmp";

std::string randomSuffix() {
    const std::string_view Digits = SuffixDigits;
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, Digits.size() - 1);
    std::string suffix(SuffixLength, '0');
    for (char& c : suffix) {
        c = Digits[pick(device)];
    }
    return suffix;
}

// The path names the file open at `fd` (nobody removed or replaced it since it was opened).
bool sameFile(int fd, const std::filesystem::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// A temporary file nobody writes: its lock can be taken. Removed while the lock is held, so a writer
// cannot take it up in between.
bool removeIfAbandoned(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool removed = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        sameFile(fd, path)) {
        removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

} // namespace

bool isTemporaryFileName(std::string_view name) {
    // "." + NAME + "." + suffix + ".tmp", NAME not empty
    constexpr std::size_t Tail = 1 + SuffixLength + TemporaryExtension.size();
    if (name.size() < 2 + Tail || name.front() != '.' || !name.ends_with(TemporaryExtension)) {
        return false;
    }
    const std::string_view suffix = name.substr(name.size() - Tail + 1, SuffixLength);
    return name[name.size() - Tail] == '.' &&
           suffix.find_first_not_of(SuffixDigits) == std::string_view::npos;
}

int removeAbandonedTemporaryFiles(const std::filesystem::path& directory) {
    int removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        if (isTemporaryFileName(it->path().filename().string()) && removeIfAbandoned(it->path())) {
            ++removed;
        }
    }
    return removed;
}

void appendWindows1252Line(std::string& out, std::string_view utf8, std::int64_t lineNumber) {
    const LineScan scan = scanLine(utf8);
    // A record is one line: a line break inside it would turn it into two.
    if (scan.lineBreak) {
        refuseLineBreak(lineNumber);
    }
    if (scan.ascii) {
        if (utf8.size() > MaxDeclarationLineChars) {
            refuseLength(utf8.size(), lineNumber);
        }
        out.append(utf8);
        return;
    }
    // One byte per character: never more bytes than the UTF-8 text has.
    const std::size_t before = out.size();
    out.resize(before + utf8.size());
    char* next = out.data() + before;
    std::size_t chars = 0;
    try {
        for (std::size_t i = 0; i < utf8.size(); ++chars) {
            const auto ch = text::decodeAt(utf8, i);
            if (!ch) {
                refuseUtf8(lineNumber);
            }
            const auto encoded = text::windows1252Byte(*ch);
            if (!encoded) {
                refuseCharacter(*ch, lineNumber);
            }
            *next++ = static_cast<char>(*encoded);
        }
        if (chars > MaxDeclarationLineChars) {
            refuseLength(chars, lineNumber);
        }
    } catch (...) {
        out.resize(before);
        throw;
    }
    out.resize(static_cast<std::size_t>(next - out.data()));
}

BackgroundWriteback::BackgroundWriteback(int fd)
    : fd_(fd), thread_([this](std::stop_token stop) { run(stop); }) {}

BackgroundWriteback::~BackgroundWriteback() {
    stop();
}

void BackgroundWriteback::request(std::int64_t from, std::int64_t to) {
    {
        const std::lock_guard lock(mutex_);
        if (from_ == to_) {
            from_ = from;
        }
        to_ = to;
    }
    wake_.notify_one();
}

int BackgroundWriteback::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    return error_;
}

void BackgroundWriteback::syncSoFar() {
    {
        const std::lock_guard lock(mutex_);
        syncAsked_ = true;
    }
    wake_.notify_one();
}

void BackgroundWriteback::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [this] { return from_ != to_ || syncAsked_; })) {
        const std::int64_t from = std::exchange(from_, to_);
        const std::int64_t to = to_;
        const bool sync = from == to && std::exchange(syncAsked_, false);
        lock.unlock();
        int error = 0;
        if (sync) {
            error = ::fdatasync(fd_) == 0 ? 0 : errno;
            if (error == EINVAL) {
                error = 0; // a file that cannot be flushed early: the commit's flush does it all
            }
        } else {
            error = ::sync_file_range(fd_, from, to - from, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno;
            if (error == EINVAL || error == ESPIPE) {
                error = 0; // a file that cannot start its writeback early: the commit's flush does it all
            }
        }
        lock.lock();
        if (error_ == 0) {
            error_ = error;
        }
    }
}

BackgroundWriter::BackgroundWriter(int fd, BackgroundWriteback& writeback, std::size_t queued)
    : fd_(fd), writeback_(writeback), queued_(std::max<std::size_t>(queued, 1)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

BackgroundWriter::~BackgroundWriter() {
    thread_.request_stop();
    thread_.join();
}

int BackgroundWriter::write(std::string& buffer) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < queued_ || error_ != 0; });
    const int error = error_;
    if (error == 0) {
        waiting_.push_back(std::move(buffer));
        buffer = std::string();
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        changed_.notify_all();
    }
    buffer.clear();
    return error;
}

int BackgroundWriter::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (waiting_.empty() && !busy_) || error_ != 0; });
    return error_;
}

void BackgroundWriter::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (changed_.wait(lock, stop, [this] { return !waiting_.empty(); })) {
        std::string bytes = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        lock.unlock();
        const int error = writeAll(bytes);
        if (error == 0) {
            const auto from = written_;
            written_ += static_cast<std::int64_t>(bytes.size());
            writeback_.request(from, written_);
        }
        lock.lock();
        busy_ = false;
        if (error != 0) {
            error_ = error;
            waiting_.clear(); // nothing after a failed write
        }
        spare_.push_back(std::move(bytes));
        changed_.notify_all();
    }
}

int BackgroundWriter::writeAll(const std::string& bytes) const {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : ENOSPC;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

DeclarationFile::DeclarationFile(std::filesystem::path target) : target_(std::move(target)) {
    if (isTemporaryFileName(target_.filename().string())) {
        throw std::runtime_error("O nome de arquivo " + target_.filename().string() +
                                 " tem a forma dos arquivos temporários da exportação; escolha outro nome.");
    }
    removeAbandonedTemporaryFiles(target_.parent_path());
    const std::string prefix = "." + target_.filename().string() + ".";
    for (int attempt = 0; !createTemporary(prefix); ++attempt) {
        if (attempt == 100) {
            fail("criar", EEXIST);
        }
    }
    buffer_.reserve(BufferBytes + MaxDeclarationLineChars + 2);
    writeback_.emplace(fd_);
    writer_.emplace(fd_, *writeback_, QueuedBuffers);
}

// A fresh name of our own, never an existing file: another export or a stray file is left alone. The
// lock is taken at once; should a sweep by another writer have removed the file before that, the name
// is given up and another one tried.
bool DeclarationFile::createTemporary(const std::string& prefix) {
    temporary_ = target_.parent_path() / (prefix + randomSuffix() + std::string(TemporaryExtension));
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        if (errno != EEXIST) {
            fail("criar", errno);
        }
        return false;
    }
    if (::flock(fd_, LOCK_EX) != 0) {
        const int error = errno;
        ::close(fd_);
        ::unlink(temporary_.c_str());
        fail("criar", error);
    }
    if (!sameFile(fd_, temporary_)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

DeclarationFile::~DeclarationFile() {
    writer_.reset();
    writeback_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

void DeclarationFile::writeLine(std::string_view utf8) {
    if (const int signal = lib::interruptionSignal(); signal != 0) {
        interrupted(signal);
    }
    appendWindows1252Line(buffer_, utf8, lines_ + 1);
    buffer_.append("\r\n");
    ++lines_;
    if (buffer_.size() >= BufferBytes) {
        flush();
    }
}

void DeclarationFile::lastLinesFollow() {
    writeback_->syncSoFar();
}

void DeclarationFile::flush() {
    if (const int error = writer_->write(buffer_); error != 0) {
        fail("gravar", error);
    }
    buffer_.reserve(BufferBytes + MaxDeclarationLineChars + 2);
}

void DeclarationFile::closeFile() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail("fechar", errno);
    }
}

void DeclarationFile::commit() {
    flush();
    if (const int error = writer_->wait(); error != 0) {
        fail("gravar", error);
    }
    // The lines must be on disk before the rename replaces an earlier declaration.
    if (const int error = writeback_->stop(); error != 0) {
        fail("gravar", error);
    }
    if (::fsync(fd_) != 0) {
        fail("gravar", errno);
    }
    // Renamed while still open and locked, so that no sweep by another export can take it in between.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail("substituir", errno);
    }
    committed_ = true;
    closeFile();
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(target_, error);
    ui::Application().services().fileWritten((error ? target_ : full).lexically_normal().string());
}

void DeclarationFile::interrupted(int signal) const {
    throw lib::EInterrupted(signal, "A exportação foi interrompida (" + lib::signalName(signal) +
                                        "): o arquivo " + target_.string() +
                                        " não foi gravado; um arquivo anterior fica como estava.");
}

void DeclarationFile::fail(const std::string& what, int error) const {
    throw std::runtime_error("Não foi possível " + what + " o arquivo " + target_.string() + ": " +
                             text::systemErrorText(error) + ".");
}

} // namespace dimesc
