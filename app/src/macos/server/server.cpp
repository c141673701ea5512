/*
 * Runs the MCP server over HTTP, from an already bound listener to the report of how it ended.
 * serve_thread starts serve on the runtime and blocks; serve supplies the hooks, session factory
 * and limits to serve_sessions, which builds the router and waits for the server to finish. A
 * request under /mcp has to pass the key check before it reaches the session transport, while
 * /health is answered without one. Shutdown stops the server first, then ends the standalone
 * streams, and closes the remaining sessions once the run has returned.
 */
#include "app/macos/server/server.h"

#include "app/access.h"
#include "app/data_folder.h"
#include "app/fileio.h"
#include "app/macos/core/status.h"
#include "app/macos/server/handler.h"
#include "app/net/memory.h"
#include "app/transport/streamable_http.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <openssl/crypto.h>

namespace app::macos {

namespace asio = boost::asio;
namespace http = net::http;
using tcp = asio::ip::tcp;

// Accepts only "Bearer " plus the key, after blanks around the header value are trimmed. The
// scheme is compared with its case, so "bearer abc" is refused for the key "abc".
bool key_matches(std::optional<std::string_view> authorization, std::string_view key) {
    if (!authorization) return false;
    for (unsigned char c : *authorization) {
        // Only tab and printable ASCII pass. Reading the bytes as unsigned makes those from 128 up
        // exceed 126 instead of turning negative.
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    auto value = *authorization;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    std::string expected = "Bearer ";
    expected += key;
    // CRYPTO_memcmp reads the same number of bytes from both sides, so lengths must agree first.
    // For the key "abc" both have to be 10 bytes: 7 for the prefix and 3 for the key.
    if (value.size() != expected.size()) return false;
    // Every byte is looked at, so a refusal takes as long whatever prefix matched.
    return CRYPTO_memcmp(value.data(), expected.data(), value.size()) == 0;
}

net::Reply unauthorized() {
    net::Reply r;
    r.status = http::status::unauthorized;
    r.fields.set(http::field::www_authenticate, "Bearer realm=\"pavonix\"");
    return r;
}

asio::awaitable<net::Reply>
authenticate(net::Exchange& exchange, const ServeHooks& hooks,
             const std::function<asio::awaitable<net::Reply>(net::Exchange&)>& next) {
    // Stays empty when the request has no Authorization field, which key_matches refuses.
    // Otherwise it is a view into the exchange's header and is used only while that exchange is
    // alive.
    std::optional<std::string_view> value;
    auto& h = exchange.header();
    if (auto it = h.find(http::field::authorization); it != h.end())
        value = std::string_view(it->value().data(), it->value().size());
    // The key is asked of the hook for each request, not remembered here. A refusal returns before
    // trust() and next are reached.
    if (!key_matches(value, hooks.key())) co_return unauthorized();
    exchange.trust();
    co_return co_await next(exchange);
}

net::Reply health(const net::Exchange& exchange, const ServeHooks& hooks) {
    auto method = exchange.header().method();
    if (method != http::verb::get && method != http::verb::head) {
        net::Reply r;
        r.status = http::status::method_not_allowed;
        r.fields.set(http::field::allow, "GET, HEAD");
        return r;
    }
    net::Reply r;
    try {
        r.body = hooks.health().dump();
        r.fields.set(http::field::content_type, "application/json");
    } catch (const std::exception& e) {
        // Replaces the whole reply, so the JSON content type and any body already set do not leak
        // into the error text.
        r = net::Reply::text(http::status::internal_server_error, e.what());
    }
    // Set after the try block so that it also applies to the error reply. A HEAD request still
    // runs the health hook and gets the status a GET would get.
    r.head_only = method == http::verb::head;
    return r;
}

transport::Limits session_limits() {
    transport::Limits limits;
    if (const char* idle = std::getenv("PAVONIX_TEST_IDLE_MS")) {
        char* end = nullptr;
        long ms = std::strtol(idle, &end, 10);
        // The override counts only if the entire text is a positive number: "250" sets 250 ms,
        // while "250ms", "0" and "-5" leave the default idle limit.
        if (end != idle && *end == '\0' && ms > 0) limits.idle = std::chrono::milliseconds(ms);
    }
    return limits;
}

namespace {

// The slash keeps lookalike paths out: "/mcp" and "/mcp/x" match, "/mcpx" does not and ends as
// 404.
bool below_mcp(std::string_view path) {
    return path == "/mcp" || path.starts_with("/mcp/");
}

} // namespace

net::Server::Handler make_router(std::shared_ptr<transport::StreamableHttpService> transport,
                                 ServeHooks hooks) {
    // Copies of the handler share one set of hooks, and the coroutines below take them by
    // reference.
    auto shared_hooks = std::make_shared<ServeHooks>(std::move(hooks));
    std::function<asio::awaitable<net::Reply>(net::Exchange&)> mcp_route =
        [transport](net::Exchange& ex) { return transport->handle(ex); };
    // A coroutine lambda reads its captures from the lambda object, so the returned handler has to
    // outlive every request coroutine it started.
    return [shared_hooks, mcp_route](net::Exchange& ex) -> asio::awaitable<net::Reply> {
        auto path = ex.path();
        if (below_mcp(path)) co_return co_await authenticate(ex, *shared_hooks, mcp_route);
        if (path == "/health") co_return health(ex, *shared_hooks);
        net::Reply r;
        r.status = http::status::not_found;
        co_return r;
    };
}

asio::awaitable<base::Result<>> serve_sessions(net::Runtime& runtime, tcp::acceptor listener,
                                               SessionFactory factory, ShutdownTrigger shutdown,
                                               ServeHooks hooks, transport::Limits limits) {
    // Holds the runtime by reference, so the runtime must outlive the session manager that
    // receives this function.
    auto spawn_blocking = [&runtime](std::move_only_function<void()> task) {
        return runtime.blocking().spawn(std::move(task));
    };
    auto sessions = std::make_shared<transport::SessionManager>(
        runtime.io().get_executor(), std::move(factory), limits, spawn_blocking);
    auto transport =
        std::make_shared<transport::StreamableHttpService>(sessions, transport::TransportConfig{});

    auto router = make_router(transport, std::move(hooks));

    boost::system::error_code ec;
    // The address has to be read before the listener is moved into the server. It also gives the
    // real port if the listener was bound to port 0.
    auto local = listener.local_endpoint(ec);
    if (ec) co_return base::err(fileio::os_text(ec.value()));
    std::fprintf(stderr, "Pavonix is serving MCP at http://%s/mcp\n",
                 fmt::format("{}:{}",
                             local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                                     : local.address().to_string(),
                             local.port())
                     .c_str());
    std::fflush(stderr);

    auto server = std::make_shared<net::Server>(
        runtime.io(), std::move(listener), std::move(router), net::Limits{},
        [&runtime]() -> asio::io_context& { return runtime.next_io(); });
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, sessions->sweeper(), asio::detached);
    asio::co_spawn(ex,
                   net::trim_freed_memory([server] { return server->exchanges(); },
                                          [server] { return server->stopping(); }),
                   asio::detached);
    // Waits for the shutdown trigger beside the running server. The captured shared pointers keep
    // the server and sessions alive until this coroutine is finished.
    asio::co_spawn(
        ex,
        [shutdown, server, sessions]() -> asio::awaitable<void> {
            co_await shutdown();
            server->stop();
            // Standalone event streams never end by themselves; request streams answer first.
            sessions->end_standalone_streams();
        },
        asio::detached);
    // Suspends here for the server's whole life. Sessions are closed only after run() has
    // returned, so the answers it waits for can still use them.
    co_await server->run();
    sessions->close_all();
    co_return base::Result<>{};
}

asio::awaitable<void> ctrl_c_shutdown() {
    auto ex = co_await asio::this_coro::executor;
    asio::signal_set signals(ex);
    boost::system::error_code ec;
    signals.add(SIGINT, ec);
    if (ec) co_return;
    // The system's own request to end (a logout, launchctl, kill) ends the server as cleanly.
    signals.add(SIGTERM, ec);
    if (ec) co_return;
    // A cancelled wait throws; catching it lets the coroutine complete normally, just as it does
    // after a signal.
    try {
        co_await signals.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
    }
}

SessionFactory session_factory(feedback::Feedback feedback,
                               std::shared_ptr<engine::macos::RecentLocators> recent) {
    // Each call makes a new desktop and a new Pavonix for one session. The captured feedback is
    // copied into each, while the locator cache stays common to them.
    return [feedback, recent]() -> std::shared_ptr<transport::Server> {
        // Icons found in pixels are named from the apps' icon-label files.
        auto icons = data_folder::root() / "apps";
        auto desktop = std::make_shared<SessionDesktop>(recent, std::move(icons));
        return std::make_shared<SessionServer>(std::make_shared<Pavonix>(feedback, desktop));
    };
}

asio::awaitable<base::Result<>> serve(net::Runtime& runtime, tcp::acceptor listener,
                                      feedback::Feedback feedback) {
    ServeHooks hooks{[] { return app::access::key(); }, [] { return status::health(); }};
    // One cache of issued element IDs per server run, shared by every session.
    auto recent = std::make_shared<engine::macos::RecentLocators>();
    co_return co_await serve_sessions(runtime, std::move(listener),
                                      session_factory(std::move(feedback), recent), ctrl_c_shutdown,
                                      std::move(hooks), session_limits());
}

void serve_thread(std::unique_ptr<net::Runtime> runtime, tcp::acceptor listener,
                  feedback::Feedback feedback, channel::Sender<ExitReport> server_exit) {
    std::promise<std::optional<ExitReport>> done;
    asio::co_spawn(runtime->io(), serve(*runtime, std::move(listener), std::move(feedback)),
                   [&done](std::exception_ptr failure, base::Result<> result) {
                       if (failure)
                           done.set_value(std::nullopt);
                       else
                           done.set_value(std::move(result));
                   });
    // Blocks this thread until the completion handler has set the promise, which is why the
    // handler may refer to the local by reference. The runtime's io context must be run by other
    // threads meanwhile.
    auto report = done.get_future().get();
    // A receiver that is gone already drops the report.
    if (report) server_exit.try_send(std::move(*report));
    // The sender is let go before the runtime is torn down, so the receiving end does not depend
    // on how long the teardown takes.
    server_exit = {};
    runtime.reset();
}

} // namespace app::macos
