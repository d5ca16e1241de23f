#pragma once
// The declaration file as the export run writes it: one line per record, each line in Windows-1252
// and ended by CR LF. The lines go into a temporary file beside the target, which commit() puts in
// place with one rename; a writer destroyed without commit removes its temporary file, so a failed
// export never destroys an earlier declaration nor leaves a cut one behind. The buffered lines are handed
// to the kernel, and their writing to the disk started, on threads of their own while the next lines
// come, so that neither the lines nor the commit wait for the whole file to reach the disk.
//
// The writer holds an exclusive lock on its temporary file while it writes. A temporary file whose lock
// can be taken was left by a run that died (a kill, a power cut); the next writer into that directory
// removes such files before it starts. A stop asked for by a signal (platform/library/interruption.h) is
// honoured between two lines: the line raises EInterrupted and the temporary file goes with the writer.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "contracts/rdm_dime_sc.h"

namespace dimesc {

// The longest line a declaration record may hold, in characters.
inline constexpr std::size_t MaxDeclarationLineChars = contract::registro::DSREGARQMAGSize;

// Appends one UTF-8 line to `out` in Windows-1252. A character that Windows-1252 cannot hold, a text
// that is not UTF-8 or a line longer than MaxDeclarationLineChars raises std::runtime_error naming
// `lineNumber`; `out` then holds what it held before.
void appendWindows1252Line(std::string& out, std::string_view utf8, std::int64_t lineNumber);

// Starts the kernel's writeback of each range of a file once it is written, on a thread of its own, so
// that the flush that makes the file durable at the end finds little left to write. Unlike a flush, a
// start neither waits for the disk nor commits the file system's journal, which would hold up the
// writes meanwhile. Ranges that come while one is started are started together next.
class BackgroundWriteback {
  public:
    explicit BackgroundWriteback(int fd);
    ~BackgroundWriteback();
    BackgroundWriteback(const BackgroundWriteback&) = delete;
    BackgroundWriteback& operator=(const BackgroundWriteback&) = delete;

    // The bytes from `from` up to `to` are written.
    void request(std::int64_t from, std::int64_t to);
    // Makes what is written so far durable (fdatasync) on the thread, after the starts asked for.
    void syncSoFar();
    // Stops the thread after the start that is running. Gives the error of the first start that failed,
    // 0 when none did.
    int stop();

  private:
    void run(std::stop_token stop);

    int fd_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::int64_t from_ = 0; // the range written and not yet started; empty when from_ == to_
    std::int64_t to_ = 0;
    bool syncAsked_ = false;
    int error_ = 0;
    std::jthread thread_;
};

// Writes whole buffers to a file on a thread of its own, in the order they come, so that the owner fills
// the next buffers while the kernel copies the ones before: up to `queued` wait, and the owner waits
// only when they all do. The writing then goes on while the owner does other work, such as fetching
// the next lines. Asks `writeback` to start writing each buffer to the disk. After a failed write
// nothing more is written.
class BackgroundWriter {
  public:
    BackgroundWriter(int fd, BackgroundWriteback& writeback, std::size_t queued);
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Waits while `queued` buffers wait, then takes `buffer`'s bytes, leaving it empty with the memory of
    // one written before (none at first). Gives the error of the first write that failed, 0 when none
    // did.
    int write(std::string& buffer);
    // Waits until every buffer handed over is written; the same error.
    int wait();

  private:
    void run(std::stop_token stop);
    int writeAll(const std::string& bytes) const;

    int fd_;
    BackgroundWriteback& writeback_;
    std::size_t queued_;
    std::int64_t written_ = 0; // bytes; only the thread uses it
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::string> waiting_; // handed over, not yet being written
    std::vector<std::string> spare_;  // written: their memory goes back to the owner
    bool busy_ = false;               // a buffer is being written
    int error_ = 0;
    std::jthread thread_;
};

// True for a name the writer gives its temporary files: ".NAME.xxxxxxxxxxxxxxxx.tmp", sixteen of [0-9a-z].
bool isTemporaryFileName(std::string_view fileName);

// Removes the temporary files in `directory` that no live writer holds locked; leaves every other file.
// Gives how many it removed. Errors (a file that vanished, a directory that cannot be read) are skipped.
int removeAbandonedTemporaryFiles(const std::filesystem::path& directory);

class DeclarationFile {
  public:
    // Creates the temporary file in the target's directory. Raises std::runtime_error when it cannot, and
    // for a target named like a temporary file (the next writer would sweep it away).
    explicit DeclarationFile(std::filesystem::path target);
    ~DeclarationFile();
    DeclarationFile(const DeclarationFile&) = delete;
    DeclarationFile& operator=(const DeclarationFile&) = delete;

    // Appends one line and its CR LF. Raises std::runtime_error for a line that cannot be written, and
    // lib::EInterrupted when a stop was asked for.
    void writeLine(std::string_view utf8);
    // The lines still to come are the last: what is written so far becomes durable while they are
    // written, so that the commit's flush waits only for them.
    void lastLinesFollow();
    // Writes out what is buffered, makes it durable, closes the file and renames it onto the target,
    // replacing an earlier file of that path. Raises std::runtime_error on any failure.
    void commit();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }
    std::int64_t lineCount() const { return lines_; }

  private:
    void flush();
    void closeFile();
    [[noreturn]] void fail(const std::string& what, int error) const;
    [[noreturn]] void interrupted(int signal) const;
    bool createTemporary(const std::string& prefix);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
    std::string buffer_;
    std::int64_t lines_ = 0;
    std::optional<BackgroundWriteback> writeback_;
    std::optional<BackgroundWriter> writer_;
};

} // namespace dimesc
