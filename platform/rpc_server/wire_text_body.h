#pragma once
// A reply body written straight from the pieces of a WireText: a page of many megabytes is sent
// without being copied into one buffer.

#include "platform/codec/codec.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <string_view>
#include <utility>

namespace dimesc::net {

struct WireTextBody {
    using value_type = WireText;
    static std::uint64_t size(const value_type& body) { return body.size(); }

    class writer {
      public:
        using const_buffers_type = boost::asio::const_buffer;
        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
        void init(boost::beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
            ec = {};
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

      private:
        const value_type& body_;
        std::size_t next_ = 0;
    };
};

} // namespace dimesc::net
