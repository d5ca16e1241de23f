/*
 * Keeps a message as views into strings held through shared pointers, so joining two texts copies
 * pointers and views, not bytes.
 */
#include "platform/codec/wire_text.h"

namespace dimesc::net {

void WireText::append(std::string text) {
    if (text.empty()) {
        return;
    }
    // The string object sits on the heap, so its view stays valid when owned_ reallocates or
    // another text shares it.
    owned_.push_back(std::make_shared<const std::string>(std::move(text)));
    pieces_.push_back(*owned_.back());
    size_ += owned_.back()->size();
}

void WireText::append(const WireText& other) {
    owned_.insert(owned_.end(), other.owned_.begin(), other.owned_.end());
    shared_.insert(shared_.end(), other.shared_.begin(), other.shared_.end());
    pieces_.insert(pieces_.end(), other.pieces_.begin(), other.pieces_.end());
    size_ += other.size_;
}

void WireText::share(const data::Variant& encoded) {
    const std::string& text = encoded.asEncoded().text;
    shared_.push_back(encoded);
    pieces_.push_back(text);
    size_ += text.size();
}

std::string_view WireText::from(std::size_t offset) const {
    // With pieces of 3 and 5 bytes, offset 4 becomes 1 in the second and yields its last 4 bytes.
    for (const std::string_view piece : pieces_) {
        if (offset < piece.size()) {
            return piece.substr(offset);
        }
        offset -= piece.size();
    }
    return {};
}

std::string WireText::str() const {
    std::string text;
    text.reserve(size_);
    for (const std::string_view piece : pieces_) {
        text += piece;
    }
    return text;
}

} // namespace dimesc::net
