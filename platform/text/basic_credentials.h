#pragma once
// HTTP Basic credentials ("Authorization: Basic BASE64"): one reading for every layer that needs them,
// so that the name the transport charges a try to is the name the check then verifies.

#include <optional>
#include <string>
#include <string_view>

namespace dimesc::text {

// The decoded "user:password": the scheme in any case, blanks before the code, standard base64 with its
// padding and nothing after it. Nothing when the value is not that.
std::optional<std::string> decodeBasicCredentials(std::string_view authorization);

} // namespace dimesc::text
