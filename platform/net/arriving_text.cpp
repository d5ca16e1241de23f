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
    size_ = 0;
    wanted_ = 0;
    ended_ = false;
}

bool ArrivingText::append(const char* data, std::size_t length) {
    // Only this side changes size_ and writes past it, and the reader never reads there.
    const std::size_t size = size_;
    if (length > length_ - size) {
        return false;
    }
    std::memcpy(data_.get() + size, data, length);
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        size_ = size + length;
        wake = wanted_ != 0 && size_ >= wanted_;
    }
    if (wake) {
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
    if (size_ <= known && !ended_) {
        wanted_ = std::min(length_, known + WakeStepBytes);
        arrived_.wait(lock, [&] { return size_ >= wanted_ || ended_; });
        wanted_ = 0;
    }
    return {data_.get(), size_};
}

} // namespace dimesc::net
