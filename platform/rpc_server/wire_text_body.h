#pragma once
// A reply body written straight from the pieces of a WireText: a page of many megabytes is sent
// without being copied into one buffer. A reply whose head says Content-Encoding: zstd is compressed
// while it is written, a slice at a time, and goes out chunked.

#include "platform/codec/codec.h"
#include "platform/codec/zstd_stream.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dimesc::net {

// Replies from this size on are worth compressing for a client that asks for it.
inline constexpr std::size_t CompressedReplyBytes = 64 * 1024;

// Whether an Accept-Encoding header names `coding` (a q of 0 refuses it).
inline bool acceptsEncoding(std::string_view acceptEncoding, std::string_view coding) {
    const auto trim = [](std::string_view text) {
        const std::size_t first = text.find_first_not_of(" \t");
        return first == std::string_view::npos ? std::string_view()
                                               : text.substr(first, text.find_last_not_of(" \t") - first + 1);
    };
    while (!acceptEncoding.empty()) {
        const std::size_t comma = std::min(acceptEncoding.find(','), acceptEncoding.size());
        const std::string_view item = acceptEncoding.substr(0, comma);
        acceptEncoding.remove_prefix(std::min(comma + 1, acceptEncoding.size()));
        const std::size_t semicolon = std::min(item.find(';'), item.size());
        const std::string_view name = trim(item.substr(0, semicolon));
        if (!boost::beast::iequals(boost::beast::string_view(name.data(), name.size()),
                                   boost::beast::string_view(coding.data(), coding.size()))) {
            continue;
        }
        std::string_view weight = trim(item.substr(std::min(semicolon + 1, item.size())));
        if (weight.starts_with("q=") || weight.starts_with("Q=")) {
            weight.remove_prefix(2);
            return weight.find_first_not_of("0.") != std::string_view::npos;
        }
        return true;
    }
    return false;
}

struct WireTextBody {
    using value_type = WireText;
    static std::uint64_t size(const value_type& body) { return body.size(); }

    class writer {
      public:
        using const_buffers_type = boost::asio::const_buffer;
        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>& head, const value_type& body)
            : body_(body) {
            if (head[boost::beast::http::field::content_encoding] == "zstd") {
                encoder_.emplace();
            }
        }
        void init(boost::beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
            ec = {};
            return encoder_ ? compressed() : plain();
        }

      private:
        // Input taken at a time while compressing: the output in hand stays small.
        static constexpr std::size_t SliceBytes = 1024 * 1024;

        boost::optional<std::pair<const_buffers_type, bool>> plain() {
            const auto& pieces = body_.pieces();
            while (next_ < pieces.size() && pieces[next_].empty()) {
                ++next_;
            }
            if (next_ == pieces.size()) {
                return boost::none;
            }
            const std::string_view piece = pieces[next_++];
            return std::make_pair(const_buffers_type(piece.data(), piece.size()), next_ < pieces.size());
        }

        // The next run of compressed bytes, once there are some worth sending, or the end of the frame.
        boost::optional<std::pair<const_buffers_type, bool>> compressed() {
            out_.clear();
            const ByteSink sink = [this](const char* data, std::size_t size) { out_.append(data, size); };
            const auto& pieces = body_.pieces();
            while (out_.size() < CompressedReplyBytes && next_ < pieces.size()) {
                const std::string_view slice = pieces[next_].substr(offset_, SliceBytes);
                encoder_->write(slice, sink);
                offset_ += slice.size();
                if (offset_ == pieces[next_].size()) {
                    ++next_;
                    offset_ = 0;
                }
            }
            if (next_ == pieces.size() && !finished_) {
                encoder_->finish(sink);
                finished_ = true;
            }
            if (out_.empty()) {
                return boost::none;
            }
            return std::make_pair(const_buffers_type(out_.data(), out_.size()), !finished_);
        }

        const value_type& body_;
        std::size_t next_ = 0;
        std::size_t offset_ = 0; // within pieces[next_], while compressing
        std::optional<ZstdEncoder> encoder_;
        std::string out_;
        bool finished_ = false;
    };
};

} // namespace dimesc::net
