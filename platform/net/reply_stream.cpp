#include "platform/net/reply_stream.h"

#include <utility>

namespace dimesc::net {

ReplyStream::ReplyStream(std::size_t windowBytes)
    : text_(windowBytes), decoder_([this](std::stop_token stop) { run(stop); }) {}

ReplyStream::~ReplyStream() {
    text_.end();
    decoder_.request_stop();
}

void ReplyStream::begin(std::size_t length) {
    std::unique_lock lock(mutex_);
    if (started_) {
        // The reply before was abandoned: its decoding ends at the end of what came of it.
        lock.unlock();
        text_.end();
        lock.lock();
        changed_.wait(lock, [this] { return decoded_; });
    }
    text_.restart(length);
    response_.reset();
    error_ = nullptr;
    decoded_ = false;
    started_ = true;
    lock.unlock();
    changed_.notify_all();
}

Response ReplyStream::finish() {
    text_.end();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return decoded_; });
    started_ = false;
    if (error_) {
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
    return std::move(*response_);
}

void ReplyStream::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (changed_.wait(lock, stop, [this] { return started_ && !decoded_; })) {
        lock.unlock();
        std::optional<Response> response;
        std::exception_ptr error;
        try {
            response = decodeResponse(text_);
        } catch (...) {
            error = std::current_exception();
        }
        // What comes after a fault, or after the end, must not wait for room no one makes.
        text_.stopReading();
        lock.lock();
        response_ = std::move(response);
        error_ = error;
        decoded_ = true;
        changed_.notify_all();
    }
}

} // namespace dimesc::net
