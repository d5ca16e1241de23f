#pragma once
// A text of a known length that arrives in pieces, read while it arrives.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

namespace dimesc::net {

// One buffer of the announced length that does not move while the text arrives: what has arrived stays
// readable while the rest comes. One side appends, the other reads and waits at the end of what came.
class ArrivingText {
  public:
    ArrivingText() = default;
    explicit ArrivingText(std::size_t length) { restart(length); }
    ArrivingText(const ArrivingText&) = delete;
    ArrivingText& operator=(const ArrivingText&) = delete;

    // Empties the text for one of `length` bytes, keeping the buffer when it is large enough. Not while
    // a reader reads it.
    void restart(std::size_t length);

    // The receiving side. append() refuses (false) bytes beyond the announced length.
    bool append(const char* data, std::size_t length);
    // No more bytes will come: all of them arrived, or the transfer broke off.
    void end();

    const char* data() const { return data_.get(); }
    // The reading side: every byte arrived so far, after waiting until there are more than `known` or
    // the text has ended.
    std::string_view waitBeyond(std::size_t known);

  private:
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0; // the buffer's size
    std::size_t length_ = 0;   // the text's announced length
    // The receiving side takes the lock only to wake a waiting reader: a page arrives in thousands of
    // pieces. Each side stores its own figure before it reads the other's, so that a wake is not lost.
    std::atomic<std::size_t> size_ = 0;   // bytes arrived
    std::atomic<std::size_t> wanted_ = 0; // the reader waits for this many bytes; 0 when it is not waiting
    std::mutex mutex_;
    std::condition_variable arrived_;
    bool ended_ = false; // guarded by mutex_
};

} // namespace dimesc::net
