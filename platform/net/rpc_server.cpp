#include "platform/net/rpc_server.h"

#include "platform/net/codec.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace dimesc::net {

namespace {

constexpr std::size_t ThreadCount = 32; // one per client connection at a time, idle ones included
constexpr std::size_t KeepAliveRequests = 1'000'000; // an export is many calls on one connection
constexpr int ReadTimeoutSeconds = 60;               // a large request body may come slowly
constexpr int WriteTimeoutSeconds = 600;             // a large reply may be read slowly

std::string tooLarge(std::size_t limit) {
    return encodeError({}, rpc_code::InvalidRequest,
                       "Requisição maior que o limite de " + std::to_string(limit) + " bytes.");
}

void sendJson(httplib::Response& res, WireText body) {
    // Served from the pieces themselves: a reply page is many megabytes, often encoded ahead of the call.
    auto shared = std::make_shared<WireText>(std::move(body));
    res.status = 200;
    res.set_content_provider(shared->size(), "application/json",
                             [shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 const std::string_view rest = shared->from(offset);
                                 return sink.write(rest.data(), rest.size());
                             });
}

void sendJson(httplib::Response& res, std::string body) {
    sendJson(res, WireText(std::move(body)));
}

} // namespace

struct RpcServer::Http {
    httplib::Server server;
    std::mutex mutex;
    std::condition_variable changed;
    int busy = 0; // calls in progress
    bool stopping = false;
    bool bound = false;
    bool started = false;
    bool finished = false; // the serving thread has returned from its loop

    // Runs the serving loop in a thread of its own, which holds this HTTP side alive: an idle keep-alive
    // connection keeps its worker until the keep-alive timeout, and stop() must not wait for that.
    static void launch(const std::shared_ptr<Http>& http) {
        std::thread([http] {
            http->server.listen_after_bind();
            std::lock_guard lock(http->mutex);
            http->finished = true;
            http->changed.notify_all();
        }).detach();
        // Serving before returning, so that a stop finds a running loop to end.
        std::unique_lock lock(http->mutex);
        while (!http->server.is_running() && !http->finished) {
            http->changed.wait_for(lock, std::chrono::milliseconds(1));
        }
    }
};

RpcServer::RpcServer() : http_(std::make_shared<Http>()) {}

RpcServer::~RpcServer() {
    stop();
}

void RpcServer::addMethod(const std::string& object, const std::string& method, int argCount, Method fn) {
    addMethod(
        object, method, argCount,
        [fn = std::move(fn)](std::vector<data::Variant>& args, const CallContext&) { return fn(args); });
}

void RpcServer::addMethod(const std::string& object, const std::string& method, int argCount,
                          ContextMethod fn) {
    objects_[object][method] = Entry{argCount, std::move(fn)};
}

void RpcServer::setAuthenticator(Authenticator authenticator) {
    authenticator_ = std::move(authenticator);
}

void RpcServer::setMaxBodyBytes(std::size_t bytes) {
    maxBodyBytes_ = bytes;
}

int RpcServer::listen(const std::string& host, int port) {
    httplib::Server& server = http_->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(ThreadCount); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(KeepAliveRequests);
    server.set_read_timeout(ReadTimeoutSeconds);
    server.set_write_timeout(WriteTimeoutSeconds);
    server.set_payload_max_length(maxBodyBytes_);

    const std::size_t limit = maxBodyBytes_;
    Http* http = http_.get();
    server.Post(R"(/rpc/([^/]+))", [this, http, limit](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(http->mutex);
            if (http->stopping) {
                // A request on an idle connection that outlived stop(): this object may be gone.
                res.set_header("Connection", "close");
                sendJson(res, encodeError({}, rpc_code::ApplicationFailure,
                                          "O servidor de aplicação está sendo encerrado."));
                return;
            }
            ++http->busy;
        }
        // Only chunked bodies get here unchecked; a declared length over the limit never does.
        CallContext call;
        call.peer = req.remote_addr + ":" + std::to_string(req.remote_port);
        std::optional<std::string> user = std::string();
        if (authenticator_) {
            user = authenticator_(req.get_header_value("Authorization"), call.peer);
        }
        if (!user) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"dimesc\"");
        } else {
            call.user = *user;
            WireText reply =
                req.body.size() > limit ? WireText(tooLarge(limit)) : handle(req.matches[1], req.body, call);
            if (reply.size() == 0) {
                res.status = 204;
            } else {
                sendJson(res, std::move(reply));
            }
        }
        std::lock_guard lock(http->mutex);
        --http->busy;
        http->changed.notify_all();
    });
    // An over-long body was skipped by the HTTP layer with 413; answer it as a JSON-RPC error.
    server.set_error_handler([limit](const httplib::Request&, httplib::Response& res) {
        if (res.status == 413) {
            sendJson(res, tooLarge(limit));
        }
    });

    const bool bound =
        port == 0 ? (port = server.bind_to_any_port(host)) > 0 : server.bind_to_port(host, port);
    if (!bound) {
        throw std::runtime_error("Não foi possível escutar em " + host + ":" + std::to_string(port) + ".");
    }
    http_->bound = true;
    return port;
}

void RpcServer::start() {
    {
        std::lock_guard lock(http_->mutex);
        if (http_->started || http_->stopping) {
            return;
        }
        http_->started = true;
    }
    Http::launch(http_);
}

void RpcServer::stop() {
    Http& http = *http_;
    bool mustLaunch = false;
    {
        std::lock_guard lock(http.mutex);
        if (http.stopping) {
            return;
        }
        http.stopping = true;
        mustLaunch = http.bound && !http.started;
    }
    if (mustLaunch) {
        // Bound but never served: the loop must run once for the listening socket to be closed. With
        // stopping set it answers nothing.
        Http::launch(http_);
    }
    http.server.stop();
    std::unique_lock lock(http.mutex);
    http.changed.wait(lock, [&http] { return http.busy == 0; });
}

} // namespace dimesc::net
