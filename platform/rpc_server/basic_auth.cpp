#include "platform/rpc_server/basic_auth.h"

#include <openssl/crypto.h>

#include "platform/text/basic_credentials.h"

namespace dimesc::net {

namespace {
constexpr std::size_t MaxHeaderBytes = 4096;
} // namespace

std::optional<std::string> decodeBasicCredentials(std::string_view authorization) {
    if (authorization.size() > MaxHeaderBytes) {
        return std::nullopt;
    }
    return text::decodeBasicCredentials(authorization);
}

std::string claimedUser(std::string_view authorization) {
    std::optional<std::string> credentials = decodeBasicCredentials(authorization);
    if (!credentials) {
        return {};
    }
    std::string user = credentials->substr(0, credentials->find(':'));
    // The password goes no further than this: its copy is wiped before the memory is let go.
    OPENSSL_cleanse(credentials->data(), credentials->size());
    return user;
}

} // namespace dimesc::net
