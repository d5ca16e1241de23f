/*
 * Writes addresses as text for keys and logs: a mapped IPv4 address is unwrapped first, and a
 * colon marks IPv6, whose brackets keep an added port readable.
 */
#include "platform/rpc_server/address_text.h"

namespace dimesc::net {

std::string addressText(const boost::asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return address.to_v6().to_v4().to_string();
    }
    return address.to_string();
}

std::string peerText(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

std::string peerText(const std::string& address, std::uint16_t port) {
    return peerText(address) + ":" + std::to_string(port);
}

} // namespace dimesc::net
