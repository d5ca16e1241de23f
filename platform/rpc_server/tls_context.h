#pragma once
// The server's TLS settings in one place: TLS 1.2 or 1.3, forward-secret AEAD suites only.

#include "platform/rpc_server/http_server.h"

#include <boost/asio/ssl/context.hpp>

namespace dimesc::net {

// Raises an error naming the files when the certificate or the key cannot be used.
boost::asio::ssl::context makeTlsContext(const HttpTls& tls);

} // namespace dimesc::net
