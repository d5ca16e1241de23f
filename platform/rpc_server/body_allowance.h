#pragma once
// The memory of large request bodies being read or served, shared by every connection. A share is
// given back when its guard goes, on every way out of a request.

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace dimesc::net {

class BodyAllowance {
  public:
    explicit BodyAllowance(std::size_t limit) : limit_(limit) {}
    BodyAllowance(const BodyAllowance&) = delete;
    BodyAllowance& operator=(const BodyAllowance&) = delete;

    class Share {
      public:
        Share() = default;
        Share(BodyAllowance* owner, std::size_t bytes) : owner_(owner), bytes_(bytes) {}
        Share(Share&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
        Share& operator=(Share&& other) noexcept {
            std::swap(owner_, other.owner_);
            std::swap(bytes_, other.bytes_);
            return *this;
        }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share() {
            if (owner_ != nullptr) {
                owner_->giveBack(bytes_);
            }
        }

      private:
        BodyAllowance* owner_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // Nothing when the bytes do not fit beside the shares taken.
    std::optional<Share> tryTake(std::size_t bytes);
    std::size_t used() const;

  private:
    void giveBack(std::size_t bytes);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::size_t used_ = 0;
};

} // namespace dimesc::net
