#pragma once
// A reply body decoded while it arrives: the receiving side appends the bytes as the socket gives them,
// and a thread of its own parses what has arrived, waiting at its end for more. A page of many megabytes
// is then decoded by the time its last byte is in, and never held whole: it passes through a window of
// a fixed size (arriving_text.h), the receiving side waiting while the window is full.

#include "platform/codec/arriving_text.h"
#include "platform/codec/rpc_envelope.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace dimesc::net {

// Decodes JSON-RPC replies, one at a time, on a thread of its own while their bytes are appended. The
// thread and the buffer last from one reply to the next, so that each page costs neither.
class ReplyStream {
  public:
    explicit ReplyStream(std::size_t windowBytes = ArrivingText::DefaultWindowBytes);
    ~ReplyStream();
    ReplyStream(const ReplyStream&) = delete;
    ReplyStream& operator=(const ReplyStream&) = delete;

    // A new reply of `length` bytes; the one before must be finished.
    void begin(std::size_t length);
    // Waits while the window is full; once the decoding has failed, takes the rest in and drops it.
    bool append(const char* data, std::size_t length) { return text_.append(data, length); }
    // Ends the text and gives the decoded reply. Raises what decodeResponse raises, EWireError for a
    // reply cut short.
    Response finish();

  private:
    void run(std::stop_token stop);

    ArrivingText text_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool started_ = false; // a reply to decode has begun; guarded by mutex_
    bool decoded_ = false; // and is decoded; guarded by mutex_
    std::optional<Response> response_;
    std::exception_ptr error_;
    std::jthread decoder_;
};

} // namespace dimesc::net
