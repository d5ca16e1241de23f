#pragma once
// A text of a known length that arrives in pieces, read while it arrives, through a window of bounded
// size: a reply of many megabytes costs the memory of the window, not of the reply.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace dimesc::net {

// One side appends, the other reads and waits at the end of what came. The bytes the reader still
// needs stay together at the start of the window; bytes before the point it gives up are dropped, the
// rest moved to the front, to make room for more. The receiving side waits while the window is full.
// The window grows only for a single token longer than it is.
class ArrivingText {
  public:
    // The window a reply page gets: a few hundred reads of the socket.
    static constexpr std::size_t DefaultWindowBytes = 1024 * 1024;

    explicit ArrivingText(std::size_t windowBytes = DefaultWindowBytes);
    ArrivingText(const ArrivingText&) = delete;
    ArrivingText& operator=(const ArrivingText&) = delete;

    // Empties the text for one of `length` bytes, keeping the window. Not while a reader reads it.
    void restart(std::size_t length);

    // The receiving side. append() refuses (false) bytes beyond the announced length; it waits for room
    // while the window is full, and takes bytes in and drops them once the reader has stopped reading.
    bool append(const char* data, std::size_t length);
    // No more bytes will come: all of them arrived, or the transfer broke off.
    void end();

    // The reading side. What has arrived from the text position `keep` on, after waiting until the text
    // has arrived beyond the position `known` or has ended. Bytes before `keep` are given up: only the
    // returned span stays readable, until the next call. `keep` never goes back, nor passes `known`.
    struct Span {
        std::size_t offset; // the text position of data[0]
        const char* data;
        std::size_t size;
    };
    Span waitBeyond(std::size_t keep, std::size_t known);
    // The reader reads no more (it finished, or failed): the rest of the text is taken in and dropped.
    void stopReading();

  private:
    // Gives up the bytes before `keep` when that makes room worth a move, or grows a full window that
    // cannot give any up. Under mutex_.
    void makeRoom(std::size_t keep, std::size_t known);

    std::size_t windowBytes_;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;   // the window's size now: windowBytes_, more while one token needs it
    std::size_t length_ = 0;     // the text's announced length
    std::size_t base_ = 0;       // the text position of data_[0]
    std::size_t size_ = 0;       // bytes arrived
    std::size_t wanted_ = 0;     // the reader waits for this many bytes; 0 when it is not waiting
    bool ended_ = false;         // no more bytes will come
    bool reading_ = true;        // the reader has not stopped
    bool receiverWaits_ = false; // for room
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable room_;
};

} // namespace dimesc::net
