// Event streams: cancellation, clients that go away, resumption and keep-alive comments.
#include "mcp_client.h"

#include <gtest/gtest.h>

namespace {

using namespace test_mcp;
using test_server::TestServer;

// The gate holds the slow call open, so the order of steps decides what this proves. The cancel
// arrives while call 11 is waiting, and the gate opens only after the stream has ended, so the end
// can come from the cancel alone.
TEST(EventStreams, CancelledRequestEndsWithoutAnAnswer) {
    TestServer server;
    Client c(server.port);
    auto session = open_session(c);
    Client slow(server.port);
    slow.start(http::verb::post, "/mcp", headers(session), request_body("slow", 11));
    EXPECT_EQ(slow.read_header().status, 200u);
    // Without this wait the cancel could reach the server before call 11 has begun, and there
    // would be nothing to cancel.
    server.gate->wait_for_waiters(1);
    auto cancel = c.request(
        http::verb::post, "/mcp", headers(session),
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":11}})");
    EXPECT_EQ(cancel.status, 202u);
    EXPECT_EQ(slow.read_to_end().find("result"), std::string::npos);
    server.gate->release();
    // The body ran to its end and saw that nobody waits for it.
    for (int i = 0; i < 200 && server.gate->abandoned_seen == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above gives up after 200 waits of 5 ms, about one second, so a body that never
    // notices the cancel fails here instead of hanging the test.
    EXPECT_EQ(server.gate->abandoned_seen, 1);
}

TEST(EventStreams, ClientDroppingAStreamMidAnswerLeavesTheServerServing) {
    TestServer server;
    Client c(server.port);
    auto session = open_session(c, "2025-11-25");
    std::string primed;
    {
        Client slow(server.port);
        auto h = headers(session);
        h.emplace_back("MCP-Protocol-Version", "2025-11-25");
        slow.start(http::verb::post, "/mcp", h, request_body("slow", 21));
        EXPECT_EQ(slow.read_header().status, 200u);
        // The priming event names the stream, so the client can come back for the answer.
        ASSERT_TRUE(slow.read_until("retry: 3000\n\n"));
        ASSERT_TRUE(slow.streamed().starts_with("id: "));
        // Takes the event id from the first line: "id: " is 4 characters, so for "id: 3/0" the
        // newline sits at 7 and the 3 characters from 4 on give "3/0". The check before it makes
        // the fixed offset valid.
        primed = slow.streamed().substr(4, slow.streamed().find('\n') - 4);
        server.gate->wait_for_waiters(1);
        // The connection closes while the call still waits at the gate, so the answer is produced
        // with no client there to take it.
        slow.close();
    }
    server.gate->release();
    auto ping = c.request(http::verb::post, "/mcp", headers(session), request_body("ping", 22));
    EXPECT_EQ(message_of(ping)["result"], Json::object());

    Client resumed(server.port);
    auto h = headers(session, "text/event-stream");
    // Naming the priming event asks for what came after it, which is the answer. That answer keeps
    // the id of the original POST, 21, although a GET on a new connection fetches it.
    h.emplace_back("Last-Event-Id", primed);
    resumed.start(http::verb::get, "/mcp", h);
    EXPECT_EQ(resumed.read_header().status, 200u);
    auto events = test_http::sse_data(resumed.read_to_end());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Json::parse(events[0]),
              Json::parse(R"({"jsonrpc":"2.0","id":21,"result":{"done":true}})"));
}

// The gate stays shut until the priming event has been read, so that event can't have been sent
// together with the answer.
TEST(EventStreams, ASlowAnswerFollowsItsPrimingEventAndEndsTheStream) {
    TestServer server;
    Client c(server.port);
    auto session = open_session(c, "2025-11-25");
    auto h = headers(session);
    h.emplace_back("MCP-Protocol-Version", "2025-11-25");
    Client slow(server.port);
    slow.start(http::verb::post, "/mcp", h, request_body("slow", 31));
    auto head = slow.read_header();
    EXPECT_EQ(head.status, 200u);
    // The header goes out before the answer exists, so no length can be given. The closing chunk
    // marks the end of the body, and that lets the last request here reuse the connection.
    EXPECT_EQ(head.header("transfer-encoding"), "chunked");
    // The priming event is there before the answer.
    ASSERT_TRUE(slow.read_until("retry: 3000\n\n"));
    server.gate->wait_for_waiters(1);
    server.gate->release();
    auto events = test_http::sse_data(slow.read_to_end());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Json::parse(events[0]),
              Json::parse(R"({"jsonrpc":"2.0","id":31,"result":{"done":true}})"));
    // The body ended where it should: the connection carries the next request.
    auto ping = slow.request(http::verb::post, "/mcp", h, request_body("ping", 32));
    EXPECT_EQ(message_of(ping)["result"], Json::object());
}

TEST(EventStreams, IdleStreamsCarryKeepAliveComments) {
    app::transport::Limits limits;
    // A short interval lets two comments arrive quickly on a stream that has nothing else to send.
    limits.keep_alive = std::chrono::milliseconds(30);
    TestServer server(limits);
    Client c(server.port);
    auto session = open_session(c);
    Client listen(server.port);
    listen.start(http::verb::get, "/mcp", headers(session, "text/event-stream"));
    auto head = listen.read_header();
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("content-type"), "text/event-stream");
    // A line holding only a colon is an event stream comment, which clients ignore. Asking for two
    // shows that they repeat.
    EXPECT_TRUE(listen.read_until("retry: 3000\n\n:\n\n:\n\n"));
    // Deleting the session ends its stream.
    EXPECT_EQ(c.request(http::verb::delete_, "/mcp", headers(session)).status, 200u);
    listen.read_to_end();
}

} // namespace

namespace {

TEST(EventStreams, FinishedStreamsAreKeptWithinTheCacheSize) {
    app::transport::Limits limits;
    // Room for one of the answers below, with what a stream costs beside its messages.
    limits.cache_bytes = 1500;
    TestServer server(limits);
    Client c(server.port);
    auto session = open_session(c); // stream 1: the initialize answer
    // The padding makes message size dominate: one such answer fits in the 1500 bytes, but the two
    // together don't, so the older one has to go.
    auto pad = std::string(200, 'x');
    c.request(http::verb::post, "/mcp", headers(session), request_body("echo", 2, {{"p", pad}}));
    c.request(http::verb::post, "/mcp", headers(session), request_body("echo", 3, {{"p", pad}}));
    // An id such as "3/0" names the stream and then the event in it. Each lookup opens its own
    // connection in the same session, so the two don't affect each other.
    auto resume = [&](const std::string& id) {
        Client g(server.port, std::chrono::milliseconds(300));
        auto h = headers(session, "text/event-stream");
        h.emplace_back("Last-Event-Id", id);
        g.start(http::verb::get, "/mcp", h);
        g.read_header();
        return g.read_to_end();
    };
    // Stream 3 (id 3) is kept; stream 2 was dropped to stay within 1500 bytes.
    EXPECT_NE(resume("3/0").find(R"("id":3,"result")"), std::string::npos);
    // Only the body is compared, so this holds for whichever status a dropped stream is answered
    // with.
    EXPECT_EQ(resume("2/0").find("result"), std::string::npos);
}

} // namespace
