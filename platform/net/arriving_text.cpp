#include "platform/net/arriving_text.h"

#include <algorithm>
#include <cstring>

namespace dimesc::net {

namespace {

// The reader is woken once this much more has arrived, not for every read of the socket.
constexpr std::size_t WakeStepBytes = 256 * 1024;

} // namespace

void ArrivingText::restart(std::size_t length) {
    if (length > capacity_) {
        data_.reset();
        data_ = std::make_unique_for_overwrite<char[]>(length);
        capacity_ = length;
    }
    const std::lock_guard lock(mutex_);
    length_ = length;
    size_.store(0);
    wanted_.store(0);
    ended_ = false;
}

bool ArrivingText::append(const char* data, std::size_t length) {
    // Only this side changes size_ and writes past it, and the reader never reads there.
    const std::size_t size = size_.load(std::memory_order_relaxed);
    if (length > length_ - size) {
        return false;
    }
    std::memcpy(data_.get() + size, data, length);
    size_.store(size + length);
    const std::size_t wanted = wanted_.load();
    if (wanted != 0 && size + length >= wanted) {
        // Taken and given back so that a reader between its check and its wait is waiting by now.
        { const std::lock_guard lock(mutex_); }
        arrived_.notify_one();
    }
    return true;
}

void ArrivingText::end() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    arrived_.notify_one();
}

std::string_view ArrivingText::waitBeyond(std::size_t known) {
    std::unique_lock lock(mutex_);
    if (size_.load() <= known && !ended_) {
        const std::size_t wanted = std::min(length_, known + WakeStepBytes);
        wanted_.store(wanted);
        arrived_.wait(lock, [&] { return size_.load() >= wanted || ended_; });
        wanted_.store(0);
    }
    return {data_.get(), size_.load()};
}

} // namespace dimesc::net
