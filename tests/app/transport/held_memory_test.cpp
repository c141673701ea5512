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

// What a GET with this Last-Event-Id gives: its status and body.
std::pair<unsigned, std::string> resume(TestServer& server, const std::string& session,
                                        const std::string& id) {
    Client g(server.port, 300ms);
    auto h = headers(session, "text/event-stream");
    h.emplace_back("MCP-Protocol-Version", "2025-11-25");
    h.emplace_back("Last-Event-Id", id);
    auto reply = g.request(http::verb::get, "/mcp", h);
    return {reply.status, reply.body};
}

// The error a client hears for a call it left, when it comes back for it.
Json left_error(int id) {
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"error",
             {{"code", -32603},
              {"message", "The connection closed before the answer was made, so none was made; "
                          "make the call again."}}}};
}

TEST(HeldMemory,
     AWaitForMemoryEndsAtOnceWhenItsRequestIsCancelledItsSessionClosesOrItsClientIsGone) {
    TestServer server;
    auto& budget = *server.gate->budget;
    auto all = budget.try_take(100);
    Client c(server.port);
    auto one = open_session(c);
    auto two = open_session(c);
    auto three = open_session(c);
    const auto json = "application/json";
    Client first(server.port), second(server.port), third(server.port), gone(server.port),
        gone_json(server.port), half(server.port), half_json(server.port);
    first.start(http::verb::post, "/mcp", headers(one), request_body("memory", 5));
    second.start(http::verb::post, "/mcp", headers(two), request_body("memory", 6));
    third.start(http::verb::post, "/mcp", headers(two), request_body("memory", 7));
    // An event stream without an event id to come back with, and answers taken as JSON alone.
    gone.start(http::verb::post, "/mcp", headers(three), request_body("memory", 8));
    gone_json.start(http::verb::post, "/mcp", headers(three, json), request_body("memory", 9));
    half.start(http::verb::post, "/mcp", headers(three), request_body("memory", 10));
    half_json.start(http::verb::post, "/mcp", headers(three, json), request_body("memory", 11));
    for (auto* waiting : {&first, &second, &third, &gone, &half})
        ASSERT_EQ(waiting->read_header().status, 200u);
    ASSERT_TRUE(eventually([&] { return server.gate->memory_waits == 7; }));
    // They wait in line: nothing that asks now is granted ahead of them.
    EXPECT_EQ(budget.try_take(0), nullptr);

    EXPECT_EQ(c.request(http::verb::post, "/mcp", headers(one),
                        R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                        R"("params":{"requestId":5}})")
                  .status,
              202u);
    EXPECT_TRUE(eventually([&] { return server.gate->memory_waits_ended == 1; }));
    EXPECT_EQ(c.request(http::verb::delete_, "/mcp", headers(two)).status, 200u);
    EXPECT_TRUE(eventually([&] { return server.gate->memory_waits_ended == 3; }));
    // A client that closes its connection is gone, whatever it takes; one that only shuts down
    // its sending side may still read its answer, and keeps its place.
    half.shutdown_send();
    half_json.shutdown_send();
    gone.close();
    gone_json.close();
    EXPECT_TRUE(eventually([&] { return server.gate->memory_waits_ended == 5; }));
    EXPECT_FALSE(eventually([&] { return server.gate->memory_waits_ended > 5; }, 200ms));
    // Their places are given up: the half-closed calls are next, and the budget is as it was.
    // The JSON one got its head at once, and its answer follows it.
    all.reset();
    EXPECT_NE(half.read_to_end().find(R"("id":10,"result":{"share":true})"), std::string::npos);
    auto answer = half_json.read();
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header("content-type"), json);
    EXPECT_EQ(Json::parse(answer.body), Json::parse(R"({"jsonrpc":"2.0","id":11,"result":)"
                                                    R"({"share":true}})"));
    EXPECT_TRUE(eventually([&] { return budget.held() == 0; }));
    for (auto* waiting : {&first, &second, &third})
        EXPECT_EQ(waiting->read_to_end().find("result"), std::string::npos);
}

TEST(HeldMemory, ACallWhoseClientMayComeBackKeepsItsPlaceAndAnswerForTheResumptionWindow) {
    app::transport::Limits limits;
    TestServer server(limits);
    auto& budget = *server.gate->budget;
    auto all = budget.try_take(100);
    Client c(server.port);
    auto session = open_session(c);
    auto primed = headers(session);
    primed.emplace_back("MCP-Protocol-Version", "2025-11-25");
    // Two clients read their streams' priming events, then lose their connections.
    Client back(server.port), away(server.port);
    back.start(http::verb::post, "/mcp", primed, request_body("memory", 5));
    away.start(http::verb::post, "/mcp", primed, request_body("memory", 6));
    for (auto* leaving : {&back, &away}) {
        ASSERT_EQ(leaving->read_header().status, 200u);
        ASSERT_TRUE(leaving->read_until("retry: 3000\n\n"));
        leaving->close();
    }
    auto id_of = [](Client& client) {
        return client.streamed().substr(4, client.streamed().find('\n') - 4);
    };
    // One whose connection closed before its stream began has nothing to come back with.
    Client at_once(server.port);
    at_once.start(http::verb::post, "/mcp", primed, request_body("memory", 7));
    at_once.close();
    EXPECT_TRUE(eventually([&] { return server.gate->memory_waits_ended == 1; }));
    EXPECT_FALSE(eventually([&] { return server.gate->memory_waits_ended > 1; }, 200ms));

    // One comes back. The other does not within the window: it gives up its place, and when
    // it comes back after all, it hears that no answer was made.
    Client resumed(server.port);
    auto again = headers(session, "text/event-stream");
    again.emplace_back("MCP-Protocol-Version", "2025-11-25");
    again.emplace_back("Last-Event-Id", id_of(back));
    resumed.start(http::verb::get, "/mcp", again);
    ASSERT_EQ(resumed.read_header().status, 200u);
    server.sessions->sweep(base::now() + limits.cache / 2);
    EXPECT_FALSE(eventually([&] { return server.gate->memory_waits_ended > 1; }, 200ms));
    server.sessions->sweep(base::now() + limits.cache);
    EXPECT_TRUE(eventually([&] { return server.gate->memory_waits_ended == 2; }));
    auto [status, body] = resume(server, session, id_of(away));
    EXPECT_EQ(status, 200u);
    auto events = test_http::sse_data(body);
    ASSERT_EQ(events.size(), 1u) << body;
    EXPECT_EQ(Json::parse(events[0]), left_error(6));
    // The one that came back gets its answer on the resumed stream once the memory is there.
    all.reset();
    EXPECT_TRUE(resumed.read_until(R"("id":5,"result":{"share":true})")) << resumed.streamed();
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

// A slow request whose client leaves after the priming event, before the answer: a client
// that may come back for it. Gives the id of the stream's priming event.
std::string cut_before_the_answer(TestServer& server, const std::string& session, int id) {
    Client slow(server.port);
    auto h = headers(session);
    h.emplace_back("MCP-Protocol-Version", "2025-11-25");
    slow.start(http::verb::post, "/mcp", h, request_body("slow", id));
    EXPECT_EQ(slow.read_header().status, 200u);
    EXPECT_TRUE(slow.read_until("retry: 3000\n\n"));
    server.gate->wait_for_waiters(1);
    slow.close();
    server.gate->release();
    return slow.streamed().substr(4, slow.streamed().find('\n') - 4);
}

TEST(HeldMemory, AnswersReadWholeMakeRoomFirst) {
    app::transport::KeptStreams kept(300);
    auto stream_of = [](const std::vector<app::transport::KeptStreams::Entry>& evicted) {
        std::vector<std::uint64_t> out;
        for (auto& e : evicted)
            out.push_back(e.stream);
        return out;
    };
    auto [first, none] = kept.keep({}, 1, 100);
    auto [second, none_either] = kept.keep({}, 2, 100);
    kept.keep({}, 3, 100);
    EXPECT_TRUE(none.empty() && none_either.empty());
    kept.read(second);
    // The newest read whole goes before the oldest unread.
    EXPECT_EQ(stream_of(kept.keep({}, 4, 100).second), std::vector<std::uint64_t>{2});
    // Then the oldest; one over the whole budget goes alone, at once.
    EXPECT_EQ(stream_of(kept.keep({}, 5, 150).second), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(stream_of(kept.keep({}, 6, 400).second), std::vector<std::uint64_t>{6});
    EXPECT_EQ(kept.bytes(), 250u);
    kept.drop(first); // forgotten meanwhile: nothing to give back twice
    EXPECT_EQ(kept.bytes(), 250u);
}

TEST(HeldMemory, ADroppedAnswerIsToldOfOnceAndNeverTakenForAnotherStream) {
    app::transport::Limits limits;
    limits.cache_bytes = 1500;
    limits.keep_alive = 50ms;
    TestServer server(limits);
    Client c(server.port);
    auto session = open_session(c, "2025-11-25");
    // The client's own event stream, open throughout.
    Client listen(server.port);
    auto lh = headers(session, "text/event-stream");
    lh.emplace_back("MCP-Protocol-Version", "2025-11-25");
    listen.start(http::verb::get, "/mcp", lh);
    ASSERT_EQ(listen.read_header().status, 200u);
    ASSERT_TRUE(listen.read_until("retry: 3000\n\n"));

    auto unread = cut_before_the_answer(server, session, 7);
    // Its answer has come (on a blocking thread) and is kept.
    EXPECT_TRUE(eventually([&] {
        return resume(server, session, unread).second.find("result") != std::string::npos;
    }));
    // Later answers take its room: a few, each smaller than all the room there is.
    for (int id = 8; id < 11; ++id)
        c.request(http::verb::post, "/mcp", headers(session),
                  request_body("echo", id, {{"p", std::string(300, 'x')}}));
    auto [status, body] = resume(server, session, unread);
    EXPECT_EQ(status, 200u);
    auto events = test_http::sse_data(body);
    // The priming event (with its empty data), then the error for the request.
    EXPECT_TRUE(body.starts_with("id: 2/0\ndata: \nretry: 3000\n\n")) << body;
    ASSERT_EQ(events.size(), 1u) << body;
    EXPECT_EQ(Json::parse(events[0]),
              Json({{"jsonrpc", "2.0"},
                    {"id", 7},
                    {"error",
                     {{"code", -32603},
                      {"message", "The answer was too large to keep for resumption and is gone; "
                                  "make the call again."}}}}));
    EXPECT_NE(body.find("id: 2/1\n"), std::string::npos) << body;
    // Told once; ids of no stream (malformed, never given, long gone) are refused the same way.
    for (auto id : {unread, std::string("2/1"), std::string("99/0"), std::string("x")}) {
        auto [again, text] = resume(server, session, id);
        EXPECT_EQ(again, 400u) << id;
        EXPECT_EQ(text, "Bad Request: Last-Event-ID names no stream of this session") << id;
    }
    // The client's own stream was left alone: it still carries what the server sends.
    EXPECT_TRUE(listen.read_until(listen.streamed() + ":\n\n"));
}

} // namespace
