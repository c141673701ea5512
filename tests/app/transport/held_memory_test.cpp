// What requests and sessions hold of the server's memory: large bodies share one budget across
// sessions, a request's work counts until it has ended, and kept answers are bounded by what
// they cost in all sessions together.
#include "app/net/memory.h"
#include "mcp_client.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace test_mcp;
using namespace std::chrono_literals;
using test_server::TestServer;

// Polls `done` for up to `limit`.
template <class F> bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    for (auto until = std::chrono::steady_clock::now() + limit; !done();) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(HeldMemory, LargeBodiesOfAllSessionsWaitForOneBudget) {
    app::transport::TransportConfig config;
    config.body_budget = 150 * 1024;
    TestServer server({}, 2, nullptr, {}, 0, config);
    Json pad{{"pad", std::string(100 * 1024, 'x')}};
    Client a(server.port), b(server.port), small(server.port);
    auto one = open_session(a);
    auto two = open_session(b);
    Client first(server.port), second(server.port);
    first.start(http::verb::post, "/mcp", headers(one), request_body("slow", 5, pad));
    ASSERT_EQ(first.read_header().status, 200u);
    server.gate->wait_for_waiters(1);
    second.start(http::verb::post, "/mcp", headers(two), request_body("slow", 6, pad));
    // A small request is not held back.
    auto ping = small.request(http::verb::post, "/mcp", headers(two), request_body("ping", 7));
    EXPECT_EQ(message_of(ping)["result"], Json::object());
    // The second large body waits while the first call runs.
    EXPECT_FALSE(eventually([&] { return server.gate->waiting > 1; }, 200ms));
    server.gate->release();
    EXPECT_NE(first.read_to_end().find(R"("id":5,"result")"), std::string::npos);
    EXPECT_NE(second.read().body.find(R"("id":6,"result")"), std::string::npos);
}

TEST(HeldMemory, ALargeBodyWaitsForItsShareAWhileThenIsRefusedWithASentence) {
    app::transport::TransportConfig config;
    config.body_budget = 150 * 1024;
    config.body_wait = 50ms;
    TestServer server({}, 2, nullptr, {}, 0, config);
    Json pad{{"pad", std::string(100 * 1024, 'x')}};
    Client c(server.port);
    auto session = open_session(c);
    Client first(server.port);
    first.start(http::verb::post, "/mcp", headers(session), request_body("slow", 5, pad));
    ASSERT_EQ(first.read_header().status, 200u);
    server.gate->wait_for_waiters(1);

    Client second(server.port);
    auto refused =
        second.request(http::verb::post, "/mcp", headers(session), request_body("echo", 6, pad));
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.body, "Service Unavailable: Other requests have held the memory for "
                            "request bodies for the last 30 seconds. Try again when they end.");
    server.gate->release();
    EXPECT_NE(first.read_to_end().find(R"("id":5,"result")"), std::string::npos);
    // The body it did not read was read past: the connection carries the next request.
    auto served =
        second.request(http::verb::post, "/mcp", headers(session), request_body("echo", 7, pad));
    EXPECT_EQ(message_of(served)["result"], pad);
}

TEST(HeldMemory, ACallIsWorkUntilItEndsEvenAfterItsSessionClosed) {
    TestServer server;
    Client c(server.port);
    auto session = open_session(c);
    auto idle = app::net::work::running();
    Client slow(server.port);
    slow.start(http::verb::post, "/mcp", headers(session), request_body("slow", 5));
    ASSERT_EQ(slow.read_header().status, 200u);
    server.gate->wait_for_waiters(1);
    EXPECT_EQ(c.request(http::verb::delete_, "/mcp", headers(session)).status, 200u);
    slow.read_to_end();
    EXPECT_EQ(app::net::work::running(), idle + 1);
    server.gate->release();
    EXPECT_TRUE(eventually([&] { return app::net::work::running() == idle; }));
}

TEST(HeldMemory, KeptAnswersAreBoundedInAllSessionsTogether) {
    app::transport::Limits limits;
    limits.cache_bytes = 3000;
    TestServer server(limits);
    Client c(server.port);
    auto one = open_session(c);
    c.request(http::verb::post, "/mcp", headers(one),
              request_body("echo", 2, {{"p", std::string(1000, 'x')}}));
    auto resumed = [&](const std::string& session, const std::string& id) {
        Client g(server.port, 300ms);
        auto h = headers(session, "text/event-stream");
        h.emplace_back("Last-Event-Id", id);
        g.start(http::verb::get, "/mcp", h);
        g.read_header();
        return g.read_to_end().find("result") != std::string::npos;
    };
    EXPECT_TRUE(resumed(one, "2/0"));
    // Another session's answers take the room: the oldest kept go first, whichever session's,
    // the first session's only answer too.
    auto two = open_session(c);
    c.request(http::verb::post, "/mcp", headers(two),
              request_body("echo", 2, {{"p", std::string(1000, 'y')}}));
    EXPECT_FALSE(resumed(one, "2/0"));
    EXPECT_TRUE(resumed(two, "2/0"));
    c.request(http::verb::post, "/mcp", headers(one), request_body("ping", 3));
    EXPECT_TRUE(resumed(one, "3/0"));
    // An answer larger than the whole budget is given, and not kept.
    auto large = c.request(http::verb::post, "/mcp", headers(two),
                           request_body("echo", 3, {{"p", std::string(4000, 'z')}}));
    EXPECT_NE(large.body.find(std::string(4000, 'z')), std::string::npos);
    EXPECT_FALSE(resumed(two, "3/0"));
}

} // namespace
