/*
 * Exercises the server from its header check up to whole serving runs. The header and
 * session-factory tests call their functions directly, while the route and stop tests talk HTTP
 * over loopback connections. The two serving tests start serve_sessions as a coroutine on a
 * runtime and carry its result back to the test thread through a promise. They take that result
 * before shutting the runtime down, because the completion handler writes to a promise on the
 * test's own stack.
 */
#include "app/macos/server/handler.h"
#include "app/macos/server/server.h"
#include "app/net/signal.h"
#include "mcp_client.h"
#include "temp_home.h"

#include <future>
#include <gtest/gtest.h>

namespace {

using namespace test_mcp;
using test_server::TestServer;

// Trimming applies to the ends of the header only. Inside it the match is exact: the scheme is
// case-sensitive and one space separates it from the key, so two spaces fail although trailing
// ones pass.
TEST(Authenticate, ComparesTheTrimmedHeaderWithTheKey) {
    std::string key = test_server::key;
    struct Case {
        std::optional<std::string> header;
        bool ok;
    };
    // A trailing tab is trimmed away, but a trailing 0x7f or a non-ASCII byte counts as part of
    // the value and makes it differ. An empty header and an absent one are separate inputs, and
    // both are refused.
    std::vector<Case> cases = {
        {"Bearer " + key, true},
        {"Bearer " + key + "   ", true},
        {"Bearer " + key + "\t", true},
        {" \tBearer " + key, true},
        {"bearer " + key, false},
        {"Bearer  " + key, false},
        {"Bearer " + key + "x", false},
        {"Bearer " + key.substr(1), false},
        {"Bearer " + key + "\x7f", false},
        {"Bearer " + key + "\xc3\xa9", false},
        {"Basic " + key, false},
        {"", false},
        {std::nullopt, false},
    };
    for (auto& c : cases) {
        std::optional<std::string_view> header;
        // The view borrows the row's string, which outlives it because c refers to the vector's
        // element. A row without a header leaves the optional empty.
        if (c.header) header = *c.header;
        EXPECT_EQ(app::macos::key_matches(header, key), c.ok) << c.header.value_or("(none)");
    }
}

TEST(Routes, HealthAndUnknownPathsNeedNoKeyAndMcpDoes) {
    TestServer server;
    Client c(server.port);
    auto health = c.request(http::verb::get, "/health", {});
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.header("content-type"), "application/json");
    EXPECT_EQ(health.body, R"({"ok":true})");

    auto head = c.request(http::verb::head, "/health", {});
    EXPECT_EQ(head.status, 200u);
    // HEAD announces the length GET would send, 11 bytes for {"ok":true}, while its own body stays
    // empty.
    EXPECT_EQ(head.header("content-length"), std::to_string(health.body.size()));
    EXPECT_EQ(head.body, "");

    auto post = c.request(http::verb::post, "/health", {}, "{}");
    EXPECT_EQ(post.status, 405u);
    EXPECT_EQ(post.header("allow"), "GET, HEAD");

    // "/mcpx" and "/health/x" show that sharing leading characters with a route is not enough.
    // These requests carry no key and get 404, not 401.
    for (std::string path : {"/", "/mcpx", "/health/x", "/other"}) {
        auto r = c.request(http::verb::get, path, {});
        EXPECT_EQ(r.status, 404u) << path;
        EXPECT_EQ(r.body, "") << path;
    }

    // Everything under "/mcp/" and any query string reach the same endpoint, so each form must
    // demand the key: 401 without one, 401 with a wrong one, 200 with the right one.
    for (std::string path : {"/mcp", "/mcp/", "/mcp/deeper/path", "/mcp?x=1"}) {
        auto refused = c.request(http::verb::post, path, {{"Content-Type", "application/json"}},
                                 initialize_body());
        EXPECT_EQ(refused.status, 401u) << path;
        EXPECT_EQ(refused.header("www-authenticate"), "Bearer realm=\"pavonix\"") << path;
        EXPECT_EQ(refused.body, "") << path;
        auto wrong = headers();
        // Relies on headers() listing the authorization entry first; in another order this would
        // overwrite some other header and still send the right key.
        wrong[0].second = "Bearer " + std::string(32, 'x');
        EXPECT_EQ(c.request(http::verb::post, path, wrong, initialize_body()).status, 401u);
        auto ok = c.request(http::verb::post, path, headers(), initialize_body());
        EXPECT_EQ(ok.status, 200u) << path;
    }

    // A HEAD answer carries no content, so the connection's next answer reads cleanly.
    EXPECT_EQ(c.request(http::verb::head, "/mcp", headers()).status, 405u);
    auto after = c.request(http::verb::get, "/health", {});
    EXPECT_EQ(after.status, 200u);
    EXPECT_EQ(after.body, R"({"ok":true})");
}

TEST(ServeSessions, InterruptEndsServingAfterRunningRequestsAnswer) {
    auto runtime = std::move(*app::net::Runtime::create(2));
    namespace asio = boost::asio;
    // Port 0 lets the system pick a free port. The acceptor is already listening once constructed,
    // so a client may connect before the serving coroutine first runs. The port has to be read
    // before the listener is moved away.
    asio::ip::tcp::acceptor listener(runtime->io(), {asio::ip::make_address("127.0.0.1"), 0});
    auto port = listener.local_endpoint().port();
    auto gate = std::make_shared<test_server::Gate>();
    auto stop = std::make_shared<app::net::Signal>();
    // With the latest possible time point as its deadline, the wait ends in practice only when
    // stop is raised. The coroutine reads stop through the lambda object, which must therefore
    // outlive the awaitable it returned.
    app::macos::ShutdownTrigger trigger = [stop]() -> asio::awaitable<void> {
        co_await stop->wait_until(co_await asio::this_coro::executor,
                                  std::chrono::steady_clock::time_point::max());
    };
    std::promise<base::Result<>> done;
    asio::co_spawn(runtime->io(),
                   app::macos::serve_sessions(
                       *runtime, std::move(listener),
                       [gate] { return std::make_shared<test_server::FakeServer>(gate); }, trigger,
                       {[] { return test_server::key; }, [] { return nlohmann::ordered_json{}; }},
                       {}),
                   [&](std::exception_ptr, base::Result<> r) { done.set_value(r); });

    Client c(port);
    auto session = open_session(c);
    // The open stream and the slow call each occupy a connection until their answer ends, so each
    // gets its own client.
    Client standalone(port);
    standalone.start(http::verb::get, "/mcp", headers(session, "text/event-stream"));
    EXPECT_EQ(standalone.read_header().status, 200u);
    Client slow(port);
    slow.start(http::verb::post, "/mcp", headers(session), request_body("slow", 5));
    EXPECT_EQ(slow.read_header().status, 200u);
    // Makes sure the call is held at the gate before the stop is raised; otherwise the stop could
    // come first and the test would not cover a running request.
    gate->wait_for_waiters(1);

    stop->raise();
    // The standalone stream ends; the running request still answers; then serving ends.
    standalone.read_to_end();
    auto future = done.get_future();
    // Serving must still be pending here, since the gate holds the slow call. Its result may
    // arrive only after the release below.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    gate->release();
    EXPECT_NE(slow.read_to_end().find(R"("id":5,"result":{"done":true})"), std::string::npos);
    EXPECT_TRUE(future.get().has_value());
    runtime->shutdown();
}

TEST(ServeSessions, ALocalAddressThatCannotBeReadEndsServingWithTheSystemsText) {
    auto runtime = std::move(*app::net::Runtime::create(1));
    // Never opened: its local address cannot be read.
    boost::asio::ip::tcp::acceptor listener(runtime->io());
    std::promise<base::Result<>> done;
    boost::asio::co_spawn(
        runtime->io(),
        app::macos::serve_sessions(
            *runtime, std::move(listener), [] { return nullptr; },
            []() -> boost::asio::awaitable<void> { co_return; },
            {[] { return test_server::key; }, [] { return nlohmann::ordered_json{}; }}, {}),
        [&](std::exception_ptr, base::Result<> r) { done.set_value(r); });
    auto result = done.get_future().get();
    ASSERT_FALSE(result);
    // 9 is EBADF, the system's error for a descriptor that is not open. The failure arrives as the
    // result's error text.
    EXPECT_EQ(result.error(), "Bad file descriptor (os error 9)");
    runtime->shutdown();
}

} // namespace

namespace {

TEST(SessionFactory, EachSessionGetsANewDesktopOnTheRunsSharedCache) {
    testing_support::TempHome home;
    ::setenv("PAVONIX_ROOT", home.dir().c_str(), 1);
    auto [feedback, requests] = app::macos::feedback::Feedback::channel(false);
    auto recent = std::make_shared<engine::macos::RecentLocators>();
    auto factory = app::macos::session_factory(feedback, recent);
    // The cast yields null for any other server type, so both pointers are asserted before they
    // are dereferenced.
    auto one = std::dynamic_pointer_cast<app::macos::SessionServer>(factory());
    auto two = std::dynamic_pointer_cast<app::macos::SessionServer>(factory());
    ASSERT_TRUE(one && two);
    auto& a = one->pavonix();
    auto& b = two->pavonix();
    EXPECT_NE(a.desktop, b.desktop);
    EXPECT_EQ(a.desktop->desktop.recent(), recent);
    EXPECT_EQ(b.desktop->desktop.recent(), recent);
    EXPECT_EQ(a.desktop->desktop.icons_dir(), home.dir() / "apps");
    EXPECT_TRUE(a.desktop->desktop.history().entries.empty());
    EXPECT_FALSE(a.feedback.answer_panel());
    // A new server run starts with a cache of its own.
    auto next = std::dynamic_pointer_cast<app::macos::SessionServer>(
        app::macos::session_factory(feedback, std::make_shared<engine::macos::RecentLocators>())());
    // The feedback is the same as before and only the cache argument differs, so the cache a
    // desktop uses follows from what its factory was given.
    EXPECT_NE(next->pavonix().desktop->desktop.recent(), recent);
}

} // namespace
