#pragma once
// A message of the wire in pieces. An encoded value is shared into it, not copied, so that a large value
// encoded once costs no copy each time it is sent.

#include "platform/data/variant.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dimesc::net {

class WireText {
  public:
    WireText() = default;
    WireText(std::string text) { append(std::move(text)); } // a text of one piece

    void append(std::string text);
    void append(const WireText& other);       // its pieces, shared
    void share(const data::Variant& encoded); // an encoded value, kept alive while this text is
    std::size_t size() const { return size_; }
    const std::vector<std::string_view>& pieces() const { return pieces_; }
    // What is left of the piece that holds byte `offset` (size() > offset), from that byte on.
    std::string_view from(std::size_t offset) const;
    std::string str() const;

  private:
    std::vector<std::shared_ptr<const std::string>> owned_;
    std::vector<data::Variant> shared_;
    std::vector<std::string_view> pieces_;
    std::size_t size_ = 0;
};

} // namespace dimesc::net
