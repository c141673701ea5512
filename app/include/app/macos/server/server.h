// The MCP server on the loopback listener: `/mcp` behind the bearer key, `/health`, and
// nothing else; one server object per MCP session; graceful stop on an interrupt.
#pragma once

#include "app/channel.h"
#include "app/macos/core/feedback.h"
#include "app/net/http_server.h"
#include "app/net/runtime.h"
#include "app/transport/server.h"
#include "app/transport/session.h"
#include "app/transport/streamable_http.h"
#include "base/result.h"
#include "engine/macos/locators.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace app::macos {

// What the HTTP layer reads from the rest of the program, on every request.
struct ServeHooks {
    std::function<std::string()> key;               // the bearer access key
    std::function<nlohmann::ordered_json()> health; // the health report
};

using SessionFactory = std::function<std::shared_ptr<transport::Server>()>;
// Completes when the server should stop.
using ShutdownTrigger = std::function<boost::asio::awaitable<void>()>;

// The Authorization header value, trimmed, against "Bearer " and the key, in constant time.
bool key_matches(std::optional<std::string_view> authorization, std::string_view key);

// 401 with `www-authenticate: Bearer realm="pavonix"` and an empty body.
net::Reply unauthorized();

// The layer in front of the MCP transport.
boost::asio::awaitable<net::Reply>
authenticate(net::Exchange& exchange, const ServeHooks& hooks,
             const std::function<boost::asio::awaitable<net::Reply>(net::Exchange&)>& next);

// GET and HEAD of `/health`; 405 for other methods.
net::Reply health(const net::Exchange& exchange, const ServeHooks& hooks);

// The routes: `/mcp` (and below) behind authentication to the transport, `/health`, and
// 404 for the rest.
net::Server::Handler make_router(std::shared_ptr<transport::StreamableHttpService> transport,
                                 ServeHooks hooks);

// The session limits in force. PAVONIX_TEST_IDLE_MS, when set, shortens the idle limit for
// tests that watch sessions expire.
transport::Limits session_limits();

// Serves on the listener until `shutdown` completes, then lets open exchanges finish.
// The error is the one that kept the server from serving.
boost::asio::awaitable<base::Result<>> serve_sessions(net::Runtime& runtime,
                                                      boost::asio::ip::tcp::acceptor listener,
                                                      SessionFactory factory,
                                                      ShutdownTrigger shutdown, ServeHooks hooks,
                                                      transport::Limits limits);

// Completes on SIGINT or SIGTERM, or at once when they cannot be watched.
boost::asio::awaitable<void> ctrl_c_shutdown();

// One new server object per MCP session, each with its copy of the feedback handle and a new
// desktop that shares `recent` (the server run's cache of issued element IDs).
SessionFactory session_factory(feedback::Feedback feedback,
                               std::shared_ptr<engine::macos::RecentLocators> recent);

// The server until an interrupt: the real key, health report and session limits.
boost::asio::awaitable<base::Result<>>
serve(net::Runtime& runtime, boost::asio::ip::tcp::acceptor listener, feedback::Feedback feedback);

// How serving ended: success after a graceful stop, or the error's text.
using ExitReport = base::Result<>;

// The body of the thread "pavonix-mcp": serves on the runtime until serving ends, reports
// that end once on `server_exit` (nothing when serving failed by an exception, which closes
// the channel unreported), then releases the runtime.
void serve_thread(std::unique_ptr<net::Runtime> runtime, boost::asio::ip::tcp::acceptor listener,
                  feedback::Feedback feedback, channel::Sender<ExitReport> server_exit);

} // namespace app::macos
