/*
 * Drives the HTTP transport from outside, mostly through real connections to a test server, and
 * checks status, headers and body of what comes back. A request passes the key check, then the
 * Host and Origin checks, and then the session and message checks; the tests pin what each refusal
 * says and that it leaves other state alone. Timing tests install a manual clock before the server
 * is built and move it by hand, then sweep or send a request to let the limits take effect. Tests
 * with a running call hold it at the server's gate, and must see it arrive there before they go
 * on.
 */
#include "app/transport/streamable_http.h"
#include "base/clock.h"
#include "mcp_client.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace test_mcp;
using test_server::TestServer;

// Accepted values come back in lower case, without port and without the brackets of an IPv6
// address: "LOCALHOST:8765" gives "localhost" and "[::1]:8765" gives "::1".
TEST(AuthorityHost, ParsesHostsAndRefusesMalformedValues) {
    struct Case {
        std::string value;
        std::optional<std::string> host;
        // Defaults to the common refusal, so only the rows with a control character or a non-ASCII
        // byte name the other one.
        app::transport::HostError error = app::transport::HostError::invalid;
    };
    // An IPv6 address needs its brackets, as its own colons could not be told from the one before
    // a port. A port must be present after a colon, be all digits and fit 65535, so "host:",
    // "host:12a" and "host:99999" fail. A space is merely invalid, while \x01 is an encoding
    // error.
    std::vector<Case> cases = {
        {"localhost", "localhost"},
        {"LOCALHOST:8765", "localhost"},
        {"127.0.0.1:1", "127.0.0.1"},
        {"[::1]:8765", "::1"},
        {"[::1]", "::1"},
        {"example.com:8765", "example.com"},
        {"", std::nullopt},
        {"[::1", std::nullopt},
        {"::1", std::nullopt},
        {"host:", std::nullopt},
        {"host:99999", std::nullopt},
        {"host:12a", std::nullopt},
        {"user@localhost", std::nullopt},
        {"local host", std::nullopt},
        {"local\x01host", std::nullopt, app::transport::HostError::encoding},
        {"l\xc3\xb6"
         "kalhost",
         std::nullopt, app::transport::HostError::encoding},
    };
    for (auto& c : cases) {
        auto got = app::transport::authority_host(c.value);
        if (c.host) {
            // Stops here on a refusal, since the next line reads the value.
            ASSERT_TRUE(got) << c.value;
            EXPECT_EQ(*got, *c.host) << c.value;
        } else {
            ASSERT_FALSE(got) << c.value;
            EXPECT_EQ(got.error(), c.error) << c.value;
        }
    }
}

// The first two rows send the same forbidden host: with a wrong key the answer is 401 with an
// empty body, and only with the right key does it say that the host is not allowed. A caller
// without the key thus learns nothing about the accepted hosts.
TEST(StreamableHttp, HostAndOriginChecksComeAfterAuthentication) {
    TestServer server;
    struct Case {
        std::string host;
        std::optional<std::string> origin;
        bool right_key;
        unsigned status;
        std::string body;
    };
    std::vector<Case> cases = {
        {"evil.example:8765", {}, false, 401, ""},
        {"evil.example:8765", {}, true, 403, "Forbidden: Host header is not allowed"},
        {"LOCALHOST:8765", {}, true, 200, ""},
        {"127.0.0.1:1", {}, true, 200, ""},
        {"[::1]:8765", {}, true, 200, ""},
        {"[::1", {}, true, 400, "Bad Request: Invalid Host header"},
        {"l\xc3\xb6"
         "calhost",
         {},
         true,
         400,
         "Bad Request: Invalid Host header encoding"},
        {"localhost", "http://localhost:3000", true, 200, ""},
        {"localhost", "https://evil.example", true, 403, "Forbidden: Origin header is not allowed"},
        {"localhost", "null", true, 403, "Forbidden: Origin header is not allowed"},
    };
    for (auto& c : cases) {
        Client client(server.port);
        auto h = headers();
        // Relies on headers() putting Authorization first; a change of order there would spoil
        // another header instead.
        if (!c.right_key) h[0].second = "Bearer wrong";
        h.emplace_back("Host", c.host);
        if (c.origin) h.emplace_back("Origin", *c.origin);
        auto r = client.request(http::verb::post, "/mcp", h, initialize_body());
        EXPECT_EQ(r.status, c.status) << c.host;
        // A served initialize has an event stream as its body, so only refusals are compared word
        // for word.
        if (c.status != 200) {
            EXPECT_EQ(r.body, c.body) << c.host;
        }
    }
}

TEST(StreamableHttp, RequestWithoutAnyHostIsRefused) {
    TestServer server;
    Client client(server.port);
    auto body = initialize_body();
    // Sent as HTTP/1.0, where a request without Host is well formed, so the refusal must come from
    // the server's own check. The key is right, which brings the request past authentication to
    // that check.
    client.send_raw("POST /mcp HTTP/1.0\r\nAuthorization: Bearer " + test_server::key +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    auto r = client.read();
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, "Bad Request: missing Host header");
}

TEST(StreamableHttp, RequestWithMoreThanOneHostIsRefused) {
    TestServer server;
    auto body = initialize_body();
    // Both orders are tried, so a server that went by only the first or only the last Host would
    // let one of them through. Two equal values are refused as well: the count matters, not
    // whether they disagree.
    for (auto hosts : {"localhost\r\nHost: evil.example", "evil.example\r\nHost: localhost",
                       "localhost\r\nHost: localhost"}) {
        Client client(server.port);
        // Each value continues the "Host: " line and brings its own line break, which starts the
        // second Host header.
        client.send_raw(std::string("POST /mcp HTTP/1.1\r\nHost: ") + hosts +
                        "\r\nAuthorization: Bearer " + test_server::key +
                        "\r\nContent-Type: application/json\r\nAccept: application/json\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
        auto r = client.read();
        EXPECT_EQ(r.status, 400u) << hosts;
        EXPECT_EQ(r.body, "Bad Request: Invalid Host header") << hosts;
    }
    // Each refused body was a valid initialize, so a check made too late would show here as an
    // open session.
    EXPECT_EQ(server.sessions->size(), 0u);
}

TEST(StreamableHttp, SessionLifecycle) {
    TestServer server;
    Client c(server.port);
    auto init = c.request(http::verb::post, "/mcp", headers(), initialize_body("2025-06-18"));
    ASSERT_EQ(init.status, 200u);
    EXPECT_EQ(init.header("content-type"), "text/event-stream");
    auto session = init.header("mcp-session-id");
    EXPECT_EQ(session.size(), 32u);
    auto result = message_of(init);
    EXPECT_EQ(result["id"], 1);
    EXPECT_EQ(result["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(result["result"]["serverInfo"]["name"], "fake");

    // A revision the transport does not know gets the server's own.
    Client other(server.port);
    // Uses a second connection and leaves its session open, which is the one still counted at the
    // end of the test.
    auto newer = other.request(http::verb::post, "/mcp", headers(), initialize_body("2099-01-01"));
    EXPECT_EQ(message_of(newer)["result"]["protocolVersion"], "2026-07-28");
    EXPECT_NE(newer.header("mcp-session-id"), session);

    auto note = c.request(http::verb::post, "/mcp", headers(session),
                          R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    // A notification has no id to answer to, so it is acknowledged with 202 and an empty body.
    EXPECT_EQ(note.status, 202u);
    EXPECT_EQ(note.body, "");

    auto echo =
        c.request(http::verb::post, "/mcp", headers(session), request_body("echo", 7, {{"a", 1}}));
    auto m = message_of(echo);
    EXPECT_EQ(m, Json::parse(R"({"jsonrpc":"2.0","id":7,"result":{"a":1}})"));
    // The session id is given in the answer to initialize and not repeated on later ones.
    EXPECT_EQ(echo.header("mcp-session-id"), "");

    auto boom = c.request(http::verb::post, "/mcp", headers(session), request_body("boom", 8));
    EXPECT_EQ(message_of(boom)["error"], Json::parse(R"({"code":-32603,"message":"boom"})"));

    // Answers as one JSON body for a client that takes JSON only.
    auto json = c.request(http::verb::post, "/mcp", headers(session, "application/json"),
                          request_body("ping", 9));
    EXPECT_EQ(json.header("content-type"), "application/json");
    EXPECT_EQ(json.body, R"({"jsonrpc":"2.0","id":9,"result":{}})");

    auto del = c.request(http::verb::delete_, "/mcp", headers(session));
    EXPECT_EQ(del.status, 200u);
    auto after = c.request(http::verb::post, "/mcp", headers(session), request_body("ping", 10));
    EXPECT_EQ(after.status, 404u);
    EXPECT_EQ(after.body, "Not Found: Session not found");
    // Only the deleted session is gone; the one opened by the other client remains.
    EXPECT_EQ(server.sessions->size(), 1u);
}

TEST(StreamableHttp, RefusedRequestsGetTheirStatusAndText) {
    TestServer server;
    Client c(server.port);
    auto session = open_session(c);
    auto with_type = [&](std::string type) {
        auto h = headers(session);
        // Content-Type is the second entry that headers() makes, after Authorization.
        h[1].second = std::move(type);
        return h;
    };
    struct Case {
        std::string name;
        Headers headers;
        std::string body;
        unsigned status;
        std::string text;
    };
    // The NUL row gives its length, 4, because a string built from the bare literal would end at
    // the NUL and leave "{}", which is valid JSON. The deeply nested row is balanced and well
    // formed, so it is the depth alone that gets it refused. The batch holds a valid ping, yet an
    // array is not taken as a message.
    std::vector<Case> cases = {
        {"malformed JSON", headers(session), "{\"jsonrpc\":", 400,
         "Bad Request: Invalid JSON: parse error at line 1, column 12: syntax error while "
         "parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"NUL after the value", headers(session), std::string("{}\0x", 4), 400,
         "Bad Request: Invalid JSON: parse error at line 1, column 3: syntax error while "
         "parsing value - invalid literal; last read: '{}<U+0000>'; expected end of input"},
        {"nesting too deep to write back", headers(session),
         std::string(100000, '[') + std::string(100000, ']'), 400,
         "Bad Request: Invalid JSON: recursion limit exceeded"},
        {"not a message", headers(session), R"({"jsonrpc":"2.0"})", 400,
         "Bad Request: Invalid JSON-RPC message"},
        {"batch", headers(session), R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400,
         "Bad Request: Invalid JSON-RPC message"},
        {"wrong content type", with_type("text/plain"), request_body("ping", 1), 415,
         "Unsupported Media Type: Content-Type must be application/json"},
        {"missing session", headers(), request_body("ping", 1), 400,
         "Bad Request: Session ID is required"},
        {"notification without session", headers(),
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 400,
         "Bad Request: Session ID is required"},
        {"unknown session", headers("00000000000000000000000000000000"), request_body("ping", 1),
         404, "Not Found: Session not found"},
        {"unaccepted answer", headers(session, "text/html"), request_body("ping", 1), 406,
         "Not Acceptable: Client must accept application/json or text/event-stream"},
    };
    // All rows share one connection, so every refusal must also leave it fit for the next request.
    for (auto& k : cases) {
        auto r = c.request(http::verb::post, "/mcp", k.headers, k.body);
        EXPECT_EQ(r.status, k.status) << k.name;
        EXPECT_EQ(r.body, k.text) << k.name;
    }
    auto version = headers(session);
    version.emplace_back("MCP-Protocol-Version", "1999-01-01");
    auto r = c.request(http::verb::post, "/mcp", version, request_body("ping", 2));
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, "Bad Request: Unsupported MCP-Protocol-Version: 1999-01-01");

    auto put = c.request(http::verb::put, "/mcp", headers(session), "{}");
    EXPECT_EQ(put.status, 405u);
    EXPECT_EQ(put.header("allow"), "GET, POST, DELETE");

    // GET and DELETE draw the same line as POST: no session id is a bad request (400), while an id
    // that names no session is not found (404).
    for (auto verb : {http::verb::get, http::verb::delete_}) {
        auto missing = c.request(verb, "/mcp", headers());
        EXPECT_EQ(missing.status, 400u);
        EXPECT_EQ(missing.body, "Bad Request: Session ID is required");
        auto unknown = c.request(verb, "/mcp", headers("ffff"));
        EXPECT_EQ(unknown.status, 404u);
        EXPECT_EQ(unknown.body, "Not Found: Session not found");
    }
    // None of that disturbed the session.
    auto ping = c.request(http::verb::post, "/mcp", headers(session), request_body("ping", 3));
    EXPECT_EQ(message_of(ping)["result"], Json::object());
    EXPECT_EQ(server.sessions->size(), 1u);
}

TEST(StreamableHttp, OversizeBodyIsRefusedBeforeItIsRead) {
    TestServer server;
    Client c(server.port);
    auto session = open_session(c);
    std::string head = "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
                       test_server::key +
                       "\r\nContent-Type: application/json\r\nAccept: application/json, "
                       "text/event-stream\r\nMcp-Session-Id: " +
                       session + "\r\nContent-Length: 4194305\r\n\r\n";
    // The header announces 4194305 bytes, one over the limit of 4 * 1024 * 1024, but only 1000 are
    // sent. An answer at all shows that the server judged by the announced length and did not wait
    // for the rest.
    c.send_raw(head + std::string(1000, ' '));
    auto r = c.read();
    EXPECT_EQ(r.status, 413u);
    EXPECT_EQ(r.body, "Payload Too Large: request body exceeds 4194304 bytes");
    // The connection must end here: the rest of the announced body has not arrived, and whatever
    // came next could not be told from it.
    EXPECT_FALSE(r.keep_alive);

    // A chunked body that grows past the limit is cut off too; exactly the limit passes.
    Client d(server.port);
    // The pad alone is as long as the limit, so the JSON around it puts the body over.
    std::string big = request_body("echo", 1, {{"pad", std::string(4194304, 'x')}});
    auto over = d.request(http::verb::post, "/mcp", headers(session), big);
    EXPECT_EQ(over.status, 413u);
    Client e(server.port);
    // Measures the message with an empty pad and fills what is left. If the message took 60 bytes,
    // the pad would be 4194244; each 'x' needs no escaping and adds exactly one byte.
    auto pad = 4194304 - request_body("echo", 2, {{"p", ""}}).size();
    auto fits = request_body("echo", 2, {{"p", std::string(pad, 'x')}});
    ASSERT_EQ(fits.size(), 4194304u);
    auto ok = e.request(http::verb::post, "/mcp", headers(session), fits);
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(message_of(ok)["result"]["p"].get<std::string>().size(), pad);
}

TEST(StreamableHttp, SessionsCloseAfterTheIdleLimit) {
    base::ManualClock clock;
    base::Scoped<base::Clock> installed(clock);
    TestServer server;
    Client c(server.port);
    auto session = open_session(c);
    // One second short of the limit. The ping that follows starts the idle time anew, so the
    // session is closed 300 seconds after that call, not 300 after it was opened.
    clock.advance(std::chrono::seconds(299));
    auto alive = c.request(http::verb::post, "/mcp", headers(session), request_body("ping", 1));
    EXPECT_EQ(alive.status, 200u);
    clock.advance(std::chrono::seconds(300));
    // The test makes no sweep of its own before this: a request that comes at the limit must
    // already find the session closed, and the count below shows that it was removed.
    auto gone = c.request(http::verb::post, "/mcp", headers(session), request_body("ping", 2));
    EXPECT_EQ(gone.status, 404u);
    EXPECT_EQ(gone.body, "Not Found: Session not found");
    EXPECT_EQ(server.sessions->size(), 0u);
    // A new initialize starts a new session.
    auto again = open_session(c);
    EXPECT_NE(again, session);
}

TEST(StreamableHttp, ASessionIsNotIdleWhileACallRunsAndItsCallsSeeItClose) {
    using namespace std::chrono_literals;
    base::ManualClock clock;
    base::Scoped<base::Clock> installed(clock);
    TestServer server;
    Client c(server.port);
    auto session = open_session(c);
    Client slow(server.port);
    slow.start(http::verb::post, "/mcp", headers(session), request_body("slow", 5));
    ASSERT_EQ(slow.read_header().status, 200u);
    // The clock may move only once the call is known to be running; otherwise the session could
    // still be idle and the sweep would close it.
    server.gate->wait_for_waiters(1);
    // Twice the idle limit, so only the running call can be what keeps the session open.
    clock.advance(600s);
    server.sessions->sweep(base::now());
    EXPECT_EQ(server.sessions->size(), 1u);
    server.gate->release();
    EXPECT_NE(slow.read_to_end().find(R"("id":5,"result":{"done":true})"), std::string::npos);
    EXPECT_EQ(server.gate->abandoned_seen, 0);
    // Idle from its answer on.
    clock.advance(299s);
    server.sessions->sweep(base::now());
    EXPECT_EQ(server.sessions->size(), 1u);

    // Closed while a call runs: the call's work sees it.
    {
        // The release above left the gate open, and the next slow call would pass straight
        // through. The flag is shared with the server's threads, so it is changed under the gate's
        // mutex.
        std::lock_guard lock(server.gate->mutex);
        server.gate->open = false;
    }
    Client slower(server.port);
    slower.start(http::verb::post, "/mcp", headers(session), request_body("slow", 6));
    ASSERT_EQ(slower.read_header().status, 200u);
    // The gate's count goes on from the first call, so two means that the second one has arrived.
    server.gate->wait_for_waiters(2);
    EXPECT_EQ(c.request(http::verb::delete_, "/mcp", headers(session)).status, 200u);
    // The client's stream ends without a result as soon as the session closes, while the work
    // itself is still held at the gate.
    EXPECT_EQ(slower.read_to_end().find("result"), std::string::npos);
    server.gate->release();
    // The work notices the closed session on another thread after the release, so this waits for
    // it for about a second at most.
    for (int i = 0; i < 200 && server.gate->abandoned_seen == 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.gate->abandoned_seen, 1);
}

TEST(StreamableHttp, SweepClosesIdleSessionsAndForgetsFinishedStreams) {
    base::ManualClock clock;
    base::Scoped<base::Clock> installed(clock);
    TestServer server;
    Client c(server.port);
    auto one = open_session(c);
    auto two = open_session(c);
    clock.advance(std::chrono::seconds(200));
    c.request(http::verb::post, "/mcp", headers(two), request_body("ping", 1));
    clock.advance(std::chrono::seconds(150));
    // By now session one has been idle for 350 seconds and is over the limit, while session two
    // has been idle for only 150 since its ping.
    server.sessions->sweep(base::now());
    EXPECT_EQ(server.sessions->size(), 1u);
    EXPECT_EQ(c.request(http::verb::post, "/mcp", headers(one), request_body("ping", 2)).status,
              404u);

    // A finished stream is kept for resumption for a minute, one its client read whole for
    // ten seconds; then forgotten: its event id then names no stream, and never opens another.
    c.request(http::verb::post, "/mcp", headers(two), request_body("ping", 3));
    // Asked on the same connection, so the answer before it has gone out whole.
    c.request(http::verb::post, "/mcp", headers(two), request_body("ping", 4));
    auto resumed = [&] {
        auto h = headers(two, "text/event-stream");
        // The number before the slash counts the session's streams and is not the request's id:
        // initialize and ping 1 came first, which makes this one the third. Another request sent
        // earlier in this session would shift it.
        h.emplace_back("Last-Event-Id", "3/0");
        Client g(server.port, std::chrono::milliseconds(300));
        auto reply = g.request(http::verb::get, "/mcp", h);
        return std::pair{reply.status,
                         reply.body.find(R"("id":3,"result":{})") != std::string::npos};
    };
    clock.advance(std::chrono::seconds(9));
    server.sessions->sweep(base::now());
    EXPECT_EQ(resumed(), std::pair(200u, true));
    // Eleven seconds after the answer in all. The stream is forgotten although it was resumed two
    // seconds ago, so resuming does not start the ten seconds again.
    clock.advance(std::chrono::seconds(2));
    server.sessions->sweep(base::now());
    EXPECT_EQ(resumed(), std::pair(400u, false));
}

TEST(StreamableHttp, AFullSessionTableClosesTheSessionThatStandsLowest) {
    using namespace std::chrono_literals;
    base::ManualClock clock;
    base::Scoped<base::Clock> installed(clock);
    app::transport::Limits limits;
    limits.sessions = 4;
    TestServer server(limits);
    Client c(server.port);
    // Every step takes a second of its own, so no two sessions were last used at the same moment
    // and the order of idleness is certain. The whole test stays far below the idle limit.
    auto open = [&] {
        clock.advance(1s);
        return open_session(c);
    };
    auto ping = [&](const std::string& session) {
        clock.advance(1s);
        EXPECT_EQ(
            c.request(http::verb::post, "/mcp", headers(session), request_body("ping", 2)).status,
            200u);
    };
    // Looks into the table directly, because a request would count as a call and change the very
    // order under test.
    auto open_now = [&](const std::string& session) {
        return server.sessions->find(session) != nullptr;
    };
    // One with its stream open, one that made a call, one that made none, one with a call in
    // flight.
    auto streaming = open();
    Client stream(server.port);
    stream.start(http::verb::get, "/mcp", headers(streaming, "text/event-stream"));
    ASSERT_EQ(stream.read_header().status, 200u);
    auto called = open();
    ping(called);
    auto unused = open();
    auto calling = open();
    Client slow(server.port);
    slow.start(http::verb::post, "/mcp", headers(calling), request_body("slow", 5));
    ASSERT_EQ(slow.read_header().status, 200u);
    server.gate->wait_for_waiters(1);

    // A session that never made a call makes room first, however new; then the one idle
    // longest of those that did.
    auto first = open();
    // The table was full with four. The session without a call went, although the one that had
    // made a call was older and idle for longer.
    EXPECT_FALSE(open_now(unused));
    // Without this call the new session would itself be the unused one and would go at the next
    // opening.
    ping(first);
    auto second = open();
    // Now no session is unused: one streams, one has a call in flight, and of the two that made
    // calls this one has been idle longer.
    EXPECT_FALSE(open_now(called));
    auto third = open();
    // The newest session but one goes at once, as it never made a call, and those with a call or
    // an open stream are passed over again.
    EXPECT_FALSE(open_now(second));
    for (const auto& kept : {streaming, calling, first, third})
        EXPECT_TRUE(open_now(kept));
    // A session whose stream is left stands as what it did: this one never made a call.
    stream.close();
    // The server learns of the closed connection a little later, so the test waits for the
    // standing to drop, for about a second at the least, before it opens another session.
    for (int i = 0; i < 1000 && server.sessions->find(streaming)->standing() !=
                                    app::transport::Standing::unused;
         ++i)
        std::this_thread::sleep_for(1ms);
    open();
    // Two sessions are without a call at this point, this one and the third; the one idle longer
    // goes.
    EXPECT_FALSE(open_now(streaming));
    EXPECT_TRUE(open_now(calling) && open_now(first) && open_now(third));
    server.gate->release();
    // The call in flight outlived every eviction and still gives its answer to the client that
    // waited.
    EXPECT_NE(slow.read_to_end().find(R"("id":5,"result":{"done":true})"), std::string::npos);
}

} // namespace
