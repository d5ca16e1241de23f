/*
 * Builds the server-side TLS context from a certificate chain file and a PEM key file, with TLS
 * 1.2 as the lowest version. Protocol and cipher rules are set first, then the files are loaded; a
 * failure at either stage is thrown as std::runtime_error.
 */
#include "platform/rpc_server/tls_context.h"

#include <openssl/ssl.h>

#include <stdexcept>

namespace dimesc::net {

namespace {

namespace ssl = boost::asio::ssl;

// TLS 1.2: ephemeral key exchange with an AEAD cipher. TLS 1.3's suites are all of that kind already.
constexpr const char* Tls12Suites = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

} // namespace

ssl::context makeTlsContext(const HttpTls& tls) {
    ssl::context context(ssl::context::tls_server);
    SSL_CTX* const native = context.native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(native, Tls12Suites) != 1) {
        throw std::runtime_error("TLS cannot be set up with the required protocol versions and suites");
    }
    // The server's order of suites decides, not the client's. The set_options() call below adds to
    // these flags and does not clear them.
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    try {
        context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                            ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        context.use_certificate_chain_file(tls.certFile);
        // Loaded after the certificate, so that OpenSSL reports a key that does not belong to it
        // here and not at a handshake.
        context.use_private_key_file(tls.keyFile, ssl::context::pem);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error("TLS certificate '" + tls.certFile + "' or key '" + tls.keyFile +
                                 "' cannot be used: " + e.code().message());
    }
    return context;
}

} // namespace dimesc::net
