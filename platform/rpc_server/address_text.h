#pragma once
// How the server writes a client's address, wherever it learnt it (the socket, a PROXY header, a
// forwarded-for): one client has one name for the throttle, the per-address bounds and the log.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>

namespace dimesc::net {

// "10.0.0.5", "::1"; an IPv4 address reached over IPv6 ("::ffff:10.0.0.5") as IPv4.
std::string addressText(const boost::asio::ip::address& address);

// The text of an address as a log names it: "10.0.0.5", "[::1]"; with its port, "[::1]:8080".
std::string peerText(const std::string& address);
std::string peerText(const std::string& address, std::uint16_t port);

} // namespace dimesc::net
