#include "platform/codec/arriving_text.h"

#include <algorithm>
#include <cstring>

namespace dimesc::net {

namespace {

// The reader is woken once this much more has arrived, not for every read of the socket.
constexpr std::size_t WakeStepBytes = 256 * 1024;

} // namespace

ArrivingText::ArrivingText(std::size_t windowBytes)
    : windowBytes_(std::max<std::size_t>(windowBytes, 16)),
      data_(std::make_unique_for_overwrite<char[]>(windowBytes_)), capacity_(windowBytes_) {}

void ArrivingText::restart(std::size_t length) {
    const std::lock_guard lock(mutex_);
    if (capacity_ != windowBytes_) {
        // Grown for one long token of the text before: back to the window's own size.
        data_.reset();
        data_ = std::make_unique_for_overwrite<char[]>(windowBytes_);
        capacity_ = windowBytes_;
    }
    length_ = length;
    base_ = 0;
    size_ = 0;
    wanted_ = 0;
    ended_ = false;
    reading_ = true;
    receiverWaits_ = false;
}

bool ArrivingText::append(const char* data, std::size_t length) {
    std::unique_lock lock(mutex_);
    if (length > length_ - size_) {
        return false;
    }
    while (length > 0) {
        if (!reading_) {
            size_ += length;
            base_ = size_;
            return true;
        }
        const std::size_t room = capacity_ - (size_ - base_);
        if (room == 0) {
            receiverWaits_ = true;
            room_.wait(lock, [this] { return size_ - base_ < capacity_ || !reading_; });
            receiverWaits_ = false;
            continue;
        }
        const std::size_t taken = std::min(room, length);
        std::memcpy(data_.get() + (size_ - base_), data, taken);
        size_ += taken;
        data += taken;
        length -= taken;
        if (wanted_ != 0 && size_ >= wanted_) {
            arrived_.notify_one();
        }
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

void ArrivingText::stopReading() {
    {
        const std::lock_guard lock(mutex_);
        reading_ = false;
        base_ = size_;
    }
    room_.notify_one();
}

void ArrivingText::makeRoom(std::size_t keep, std::size_t known) {
    keep = std::clamp(keep, base_, size_);
    const std::size_t dropped = keep - base_;
    const bool full = size_ - base_ == capacity_;
    // A move is worth it once half the window is given up, and needed when the window is full and the
    // reader is at the end of it; what is moved is then only what the reader still needs.
    const bool needed = full && known >= size_;
    if (dropped >= capacity_ / 2 || (needed && dropped > 0)) {
        std::memmove(data_.get(), data_.get() + dropped, size_ - keep);
        base_ = keep;
    } else if (needed) {
        // One token fills the whole window: it is read whole, in a window twice the size.
        auto larger = std::make_unique_for_overwrite<char[]>(capacity_ * 2);
        std::memcpy(larger.get(), data_.get(), capacity_);
        data_ = std::move(larger);
        capacity_ *= 2;
    } else {
        return;
    }
    if (receiverWaits_) {
        room_.notify_one();
    }
}

ArrivingText::Span ArrivingText::waitBeyond(std::size_t keep, std::size_t known) {
    std::unique_lock lock(mutex_);
    makeRoom(keep, known);
    if (size_ <= known && !ended_) {
        // Never beyond the window's end: the receiver stops there until the reader makes room.
        wanted_ = std::min({length_, known + WakeStepBytes, base_ + capacity_});
        arrived_.wait(lock, [this] { return size_ >= wanted_ || ended_; });
        wanted_ = 0;
    }
    return {base_, data_.get(), size_ - base_};
}

} // namespace dimesc::net
