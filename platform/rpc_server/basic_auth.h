#pragma once
// HTTP Basic credentials, as far as the transport needs them: the user name a request claims, for the
// throttle, before anything about the password is known.

#include <optional>
#include <string>
#include <string_view>

namespace dimesc::net {

// The decoded "user:password" of an "Authorization: Basic ..." value of a sane length; nothing when it is
// not one.
std::optional<std::string> decodeBasicCredentials(std::string_view authorization);
// The user name it claims, "" when there is none to read.
std::string claimedUser(std::string_view authorization);

} // namespace dimesc::net
