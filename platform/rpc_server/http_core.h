#pragma once
// What the listener and every session of one HttpServer share: the handlers, the limits, the policies,
// the registry of live sessions and the threads. Internal to the HTTP side.

#include "platform/rpc_server/body_allowance.h"
#include "platform/rpc_server/check_queue.h"
#include "platform/rpc_server/failure_throttle.h"
#include "platform/rpc_server/http_server.h"
#include "platform/rpc_server/session_registry.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <unordered_set>

namespace dimesc::net {

struct HttpCore {
    HttpCore(HttpServer::Handlers h, HttpLimits l, HttpServer::Log lg)
        : handlers(std::move(h)), limits(l), log(std::move(lg)),
          throttle(ThrottleSettings{.failuresBeforeSlowdown = l.failuresBeforeSlowdown}),
          bodies(std::max(l.maxBodyBytesInFlight, l.maxBodyBytes)),
          sessions(RoomLimits{l.maxConnections, l.maxWaitingPerAddress}), checkQueue(throttle),
          workers(static_cast<std::size_t>(std::max(1, l.workerThreads))),
          checks(static_cast<std::size_t>(std::max(1, l.checkThreads))) {}

    void write(const std::string& line) const {
        if (log) {
            log(line);
        }
    }

    // Declared before the IO context: sessions destroyed with its pending handlers still reach these.
    HttpServer::Handlers handlers;
    HttpLimits limits;
    HttpServer::Log log;
    FailureThrottle throttle;
    BodyAllowance bodies;
    SessionRegistry sessions;
    std::optional<boost::asio::ssl::context> tls;   // HTTPS only, when set
    std::unordered_set<std::string> trustedProxies; // addresses as the listener writes them
    bool proxyProtocol = false;
    std::atomic<bool> stopping{false};

    // Sessions' sockets belong to the IO context, so it outlives whatever still holds a session: the
    // waiting checks and the handlers left in the pools go first.
    boost::asio::io_context io;
    CheckQueue checkQueue;
    boost::asio::thread_pool workers;
    boost::asio::thread_pool checks; // after the queue, which its handlers reach
};

} // namespace dimesc::net
