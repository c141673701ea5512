// The HTTP server under clients that are slow, many, malformed or still busy at a stop.
#include "mcp_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace test_mcp;
using test_server::TestServer;
using namespace std::chrono_literals;

app::net::Limits short_limits() {
    app::net::Limits limits;
    limits.idle = 100ms;
    limits.head = 100ms;
    limits.body = 100ms;
    limits.write = 100ms;
    limits.shutdown_grace = 100ms;
    return limits;
}

std::string raw_head(const std::string& method, const std::string& path, bool key,
                     const std::string& more = {}) {
    std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (key) head += "Authorization: Bearer " + test_server::key + "\r\n";
    return head + "Content-Type: application/json\r\nAccept: application/json, " +
           "text/event-stream\r\n" + more;
}

// A POST that declares 1,000 bytes of body and sends one; of `session` when one is given.
std::string stalled_body(bool key, const std::string& session = {}) {
    std::string named = session.empty() ? "" : "Mcp-Session-Id: " + session + "\r\n";
    return raw_head("POST", "/mcp", key, named + "Content-Length: 1000\r\n\r\n") + "{";
}

TEST(ReadLimits, RequestsThatDoNotArriveInTimeEndTheirConnection) {
    TestServer server({}, 2, nullptr, short_limits());
    struct Case {
        std::string name;
        std::string sent;
        bool drips;
    };
    std::vector<Case> cases = {
        {"sends nothing", "", false},
        {"drips its header a byte at a time", "GET /health HTTP/1.1\r\nX-Slow: ", true},
        {"stalls in a body, with the key", stalled_body(true), false},
        {"stalls in a body, without the key", stalled_body(false), false},
    };
    for (auto& k : cases) {
        // Each wait is short; a drip goes on for at most 100 of them.
        Client c(server.port, 50ms);
        if (!k.sent.empty()) c.send_raw(k.sent);
        bool closed = false;
        for (int i = 0; i < 100 && !closed; ++i) {
            if (k.drips) {
                try {
                    c.send_raw("a");
                } catch (const boost::system::system_error&) {
                    closed = true;
                    break;
                }
            }
            closed = c.closed_by_server();
        }
        EXPECT_TRUE(closed) << k.name;
    }
    Client after(server.port);
    EXPECT_EQ(after.request(http::verb::get, "/health", {}).status, 200u);
}

TEST(ReadLimits, LongCallsAndOpenEventStreamsOutliveThem) {
    app::transport::Limits sessions;
    sessions.keep_alive = 20ms;
    // Only the read limits are short: a write of 100 ms may be a thread kept off its core that
    // long on a busy machine, and what a write may take is another test's matter.
    auto limits = short_limits();
    limits.write = 10s;
    TestServer server(sessions, 2, nullptr, limits);
    Client c(server.port);
    auto session = open_session(c);
    Client standalone(server.port);
    standalone.start(http::verb::get, "/mcp", headers(session, "text/event-stream"));
    ASSERT_EQ(standalone.read_header().status, 200u);
    Client slow(server.port);
    slow.start(http::verb::post, "/mcp", headers(session), request_body("slow", 7));
    ASSERT_EQ(slow.read_header().status, 200u);
    server.gate->wait_for_waiters(1);

    // Fifty keep-alive comments take a second, ten times every read limit.
    std::string comments;
    for (int i = 0; i < 50; ++i)
        comments += ":\n\n";
    EXPECT_TRUE(standalone.read_until(comments));
    server.gate->release();
    EXPECT_NE(slow.read_to_end().find(R"("id":7,"result":{"done":true})"), std::string::npos);
    // The connection that carried the long call carries the next request too.
    auto ping = slow.request(http::verb::post, "/mcp", headers(session), request_body("ping", 8));
    EXPECT_EQ(message_of(ping)["result"], Json::object());
}

TEST(Shutdown, WhatIsStillOpenAfterTheGraceIsClosed) {
    // Only the grace may end these: the read limits are far away.
    app::net::Limits limits;
    limits.shutdown_grace = 100ms;
    TestServer server({}, 2, nullptr, limits);
    Client c(server.port);
    auto session = open_session(c);
    Client with_key(server.port), without_key(server.port), idle(server.port);
    with_key.send_raw(stalled_body(true));
    without_key.send_raw(stalled_body(false));
    Client standalone(server.port);
    standalone.start(http::verb::get, "/mcp", headers(session, "text/event-stream"));
    ASSERT_EQ(standalone.read_header().status, 200u);
    Client slow(server.port);
    slow.start(http::verb::post, "/mcp", headers(session), request_body("slow", 3));
    ASSERT_EQ(slow.read_header().status, 200u);
    server.gate->wait_for_waiters(1);

    server.server->stop();
    EXPECT_EQ(server.finished.wait_for(10s), std::future_status::ready);
    for (auto* client : {&with_key, &without_key, &idle})
        EXPECT_TRUE(client->closed_by_server());
    standalone.read_to_end();
    EXPECT_EQ(slow.read_to_end().find(R"("id":3)"), std::string::npos);
}

TEST(Framing, ABodyWhoseEndCannotBeFoundIsRefusedAndEndsTheConnection) {
    TestServer server;
    Client c(server.port);
    auto session = open_session(c);
    std::string smuggled = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (std::string coding : {"gzip", "xchunked", "identity", "", "chunked, gzip"}) {
        Client d(server.port);
        d.send_raw(raw_head("POST", "/mcp", true,
                            "Mcp-Session-Id: " + session + "\r\nTransfer-Encoding: " + coding +
                                "\r\n\r\n") +
                   smuggled);
        EXPECT_EQ(d.read().status, 400u) << coding;
        EXPECT_TRUE(d.closed_by_server()) << coding;
    }
    // Chunked as the final coding is a body like any other.
    Client e(server.port);
    auto ping = request_body("ping", 4);
    e.send_raw(raw_head("POST", "/mcp", true,
                        "Mcp-Session-Id: " + session + "\r\nTransfer-Encoding: chunked\r\n\r\n") +
               fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", ping.size(), ping) + smuggled);
    EXPECT_EQ(message_of(e.read())["result"], Json::object());
    EXPECT_EQ(e.read().status, 200u);
}

// ---- Connection cap ----

// A server in a child process whose descriptor limit is low; gone with the object.
class CappedServer {
  public:
    explicit CappedServer(rlim_t descriptors, std::size_t health_bytes = 0,
                          app::net::Limits limits = {}) {
        int port_pipe[2], stop_pipe[2];
        if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(port_pipe[0]);
            close(stop_pipe[1]);
            rlimit limit{descriptors, descriptors};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
            {
                TestServer server({}, 2, nullptr, limits, health_bytes);
                unsigned short port = server.port;
                if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(3);
                char c;
                // Serves until the parent closes its end (or is gone).
                while (read(stop_pipe[0], &c, 1) > 0) {
                }
            }
            _exit(0);
        }
        close(port_pipe[1]);
        close(stop_pipe[0]);
        stop_ = stop_pipe[1];
        if (read(port_pipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        close(port_pipe[0]);
    }
    ~CappedServer() {
        if (stop_ >= 0) close(stop_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    unsigned short port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int stop_ = -1;
    unsigned short port_ = 0;
};

// A connection; with `receive_buffer`, one that takes in at most about that much unread, so
// that an answer it does not read keeps the server writing.
// A session opened on a connection of its own, once the server has let that connection go.
std::string session_on_a_closed_connection(TestServer& server) {
    std::string session;
    {
        Client c(server.port);
        session = open_session(c);
    }
    for (int i = 0; i < 1000 && server.server->connections() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    return session;
}

int connect_to(unsigned short port, int receive_buffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(ConnectionCap, HealthAndAClientAreServedWhileAFloodIsHeld) {
#ifdef __SANITIZE_ADDRESS__
    // The flood runs the server out of descriptors on purpose. The sanitizers' runtime needs a
    // pipe to check memory before it reads it, so there it reports objects of the server as
    // of the wrong type and stalls printing; the plain run keeps the test.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors the flood takes";
#endif
    constexpr int flood = 3000;
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max < flood + 256) GTEST_SKIP() << "too few descriptors for the flood";
    own.rlim_cur = std::max<rlim_t>(own.rlim_cur, flood + 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);

    // 256 descriptors: without a cap the server runs out long before the flood ends.
    CappedServer server(256);
    ASSERT_NE(server.port(), 0);
    // Silent connections, headers cut short and bodies stalled, all held open.
    std::vector<std::string> openings = {"", "GET /health HTTP/1.1\r\nHost: 127",
                                         stalled_body(true)};
    std::vector<int> held;
    for (int i = 0; i < flood; ++i) {
        int fd = connect_to(server.port());
        ASSERT_GE(fd, 0) << i;
        auto& opening = openings[i % openings.size()];
        if (!opening.empty()) send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
        held.push_back(fd);
    }

    Client health(server.port(), 5s);
    EXPECT_EQ(health.request(http::verb::get, "/health", {}).status, 200u);
    Client c(server.port(), 5s);
    auto session = open_session(c);
    auto ping = c.request(http::verb::post, "/mcp", headers(session), request_body("ping", 2));
    EXPECT_EQ(message_of(ping)["result"], Json::object());
    for (int fd : held)
        close(fd);
}

// Requests for /health, one after the other without waiting: a client that never reads
// leaves the server writing into a full connection after a few of them.
constexpr std::size_t big_health = 256 * 1024;
std::string pipelined_health(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return out;
}

TEST(WriteLimit, AClientThatDoesNotTakeItsAnswerIsClosed) {
    auto limits = short_limits();
    limits.idle = 60s;
    TestServer server({}, 2, nullptr, limits, big_health);
    int fd = connect_to(server.port);
    ASSERT_GE(fd, 0);
    auto requests = pipelined_health(64);
    ASSERT_EQ(send(fd, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
    // Polls for up to 10 s.
    auto eventually = [&](std::size_t open) {
        for (int i = 0; i < 1000; ++i) {
            if (server.server->connections() == open) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    ASSERT_TRUE(eventually(1));
    EXPECT_TRUE(eventually(0));
    close(fd);
}

TEST(ConnectionCap, ClientsThatDoNotReadTheirAnswersMakeRoomForOthers) {
    // 40 descriptors: room for 20 connections, every one taken by a client that never reads.
    // Their writes count as stalled at once.
    app::net::Limits limits;
    limits.stalled = 0ms;
    CappedServer server(40, big_health, limits);
    ASSERT_NE(server.port(), 0);
    auto requests = pipelined_health(64);
    std::vector<int> held;
    // More of them than fit: each waits until answers pile up unread (the server writes into
    // it) or the server closes it to make room.
    for (int i = 0; i < 30; ++i) {
        int fd = connect_to(server.port(), 16 * 1024);
        ASSERT_GE(fd, 0) << i;
        send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
        held.push_back(fd);
        for (int wait = 0; wait < 500; ++wait) {
            int unread = 0;
            char byte;
            if (ioctl(fd, FIONREAD, &unread) != 0 || unread >= 8 * 1024) break;
            if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) break;
            std::this_thread::sleep_for(10ms);
        }
    }

    Client health(server.port(), 5s);
    EXPECT_EQ(health.request(http::verb::get, "/health", {}).status, 200u);
    Client c(server.port(), 5s);
    auto session = open_session(c);
    auto ping = c.request(http::verb::post, "/mcp", headers(session), request_body("ping", 2));
    EXPECT_EQ(message_of(ping)["result"], Json::object());
    for (int fd : held)
        close(fd);
}

// What the server sends on `fd` until it closes the connection, read within 10 s; none when
// it stays open that long.
std::optional<std::string> read_until_closed(int fd) {
    std::string got;
    char buffer[64 * 1024];
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// Sends a call with the key on `fd`, whole.
void send_call(int fd, const std::string& session, const std::string& body) {
    std::string call = raw_head("POST", "/mcp", true,
                                "Mcp-Session-Id: " + session + "\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n") +
                       body;
    send(fd, call.data(), call.size(), MSG_NOSIGNAL);
}

TEST(ConnectionCap, MakesRoomCheapestFirst) {
    app::net::Limits limits;
    limits.connections = 7;
    // Any write that has begun counts as stalled, and no connection as recent.
    limits.stalled = 0ms;
    limits.recent = 0ms;
    TestServer server({}, 2, nullptr, limits, 8 * 1024 * 1024);
    const std::string session = session_on_a_closed_connection(server);

    // One connection of each kind, in the order the cap is to close them. Of a peer that never
    // gave the key: a silent one, a header cut short, and answers that pile up unread.
    int idle_stranger = connect_to(server.port);
    int reading_stranger = connect_to(server.port);
    std::string cut = "GET /health HTTP/1.1\r\nHost: 127";
    send(reading_stranger, cut.data(), cut.size(), MSG_NOSIGNAL);
    int stalled = connect_to(server.port, 16 * 1024);
    auto requests = pipelined_health(1);
    send(stalled, requests.data(), requests.size(), MSG_NOSIGNAL);
    for (int unread = 0; unread < 8 * 1024; std::this_thread::sleep_for(1ms))
        ASSERT_EQ(ioctl(stalled, FIONREAD, &unread), 0);
    // A client's kept-alive connection, between its requests.
    Client idle(server.port);
    EXPECT_EQ(message_of(idle.request(http::verb::post, "/mcp", headers(session),
                                      request_body("ping", 2)))["result"],
              Json::object());
    // A session's standalone event stream, once it has begun.
    int stream = connect_to(server.port);
    std::string get = raw_head("GET", "/mcp", true, "Mcp-Session-Id: " + session + "\r\n\r\n");
    send(stream, get.data(), get.size(), MSG_NOSIGNAL);
    std::string begun;
    for (char c; !begun.ends_with("retry: 3000\n\n\r\n") && recv(stream, &c, 1, 0) == 1;)
        begun += c;
    ASSERT_TRUE(begun.starts_with("HTTP/1.1 200")) << begun;
    // A body that a client with the key has not finished sending.
    Client reading(server.port);
    reading.send_raw(stalled_body(true, session));
    // A call whose client has sent all it will send and waits for the answer.
    int half_closed = connect_to(server.port);
    send_call(half_closed, session, request_body("slow", 9));
    shutdown(half_closed, SHUT_WR);
    server.gate->wait_for_waiters(1);

    // Calls that stay busy, one for each connection closed to make room. Their answers come
    // whole, so they write nothing until the gate opens.
    std::vector<std::unique_ptr<Client>> calls;
    auto busy_call = [&] {
        calls.push_back(std::make_unique<Client>(server.port));
        calls.back()->start(http::verb::post, "/mcp", headers(session, "application/json"),
                            request_body("slow", 10 + static_cast<int>(calls.size())));
        server.gate->wait_for_waiters(1 + static_cast<int>(calls.size()));
    };
    busy_call();
    EXPECT_TRUE(read_until_closed(idle_stranger));
    busy_call();
    EXPECT_TRUE(read_until_closed(reading_stranger));
    busy_call();
    EXPECT_TRUE(read_until_closed(stalled));
    busy_call();
    EXPECT_TRUE(idle.closed_by_server());
    busy_call();
    EXPECT_TRUE(read_until_closed(stream));
    busy_call();
    EXPECT_TRUE(reading.closed_by_server());
    // Then, as the client holds every connection, its oldest call in flight (which goes on)
    // rather than the half-closed call.
    busy_call();
    EXPECT_TRUE(calls.front()->closed_by_server());

    server.gate->release();
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(message_of(calls[i]->read())["result"], (Json{{"done", true}})) << i;
    auto answer = read_until_closed(half_closed);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find(R"("done":true)"), std::string::npos) << *answer;
    for (int fd : {idle_stranger, reading_stranger, stalled, stream, half_closed})
        close(fd);
}

TEST(ConnectionCap, ACallWhoseClientHasGoneMakesRoomFirstAndGoesOn) {
    app::net::Limits limits;
    limits.connections = 2;
    TestServer server({}, 2, nullptr, limits);
    const std::string session = session_on_a_closed_connection(server);
    // A call whose client resets its connection once the call is under way (which does not
    // cancel it), and a call whose client waits for its answer.
    int gone = connect_to(server.port);
    send_call(gone, session, request_body("slow", 2));
    server.gate->wait_for_waiters(1);
    linger reset{1, 0};
    setsockopt(gone, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(gone);
    Client waiting(server.port);
    waiting.start(http::verb::post, "/mcp", headers(session, "application/json"),
                  request_body("slow", 3));
    server.gate->wait_for_waiters(2);

    // The connection of the call nobody reads makes room; the other is left alone.
    Client health(server.port);
    EXPECT_EQ(health.request(http::verb::get, "/health", {}).status, 200u);
    server.gate->release();
    EXPECT_EQ(message_of(waiting.read())["result"], (Json{{"done", true}}));
    // The call itself went on.
    EXPECT_EQ(server.gate->abandoned_seen, 0);
}

// The process's processor time so far.
std::chrono::microseconds processor_time() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    auto of = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return of(used.ru_utime) + of(used.ru_stime);
}

// While a call's answer waits, its client is watched for leaving; a client that has sent all it
// will send, or a next request before the answer, leaves the socket readable, which is no news
// after the first time.
TEST(Streams, AnAnswerThatWaitsOnAReadableSocketCostsNothing) {
    TestServer server({}, 2);
    const std::string session = session_on_a_closed_connection(server);
    int half_closed = connect_to(server.port);
    send_call(half_closed, session, request_body("slow", 2));
    shutdown(half_closed, SHUT_WR);
    int pipelining = connect_to(server.port);
    send_call(pipelining, session, request_body("slow", 3));
    send_call(pipelining, session, request_body("ping", 4));
    server.gate->wait_for_waiters(2);
    std::this_thread::sleep_for(100ms);

    const auto before = processor_time();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(processor_time() - before, 200ms);
    server.gate->release();
    auto answer = read_until_closed(half_closed);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find(R"("done":true)"), std::string::npos) << *answer;
    close(half_closed);
    close(pipelining);
}

TEST(ConnectionCap, AClientThatProvedItselfKeepsItsConnectionBeforeNewcomers) {
    app::net::Limits limits;
    limits.connections = 2;
    limits.recent = 1min;
    TestServer server({}, 2, nullptr, limits);
    const std::string session = session_on_a_closed_connection(server);
    // A client with the key between two requests, and a newcomer that has not asked: both
    // recent. A third connection takes the newcomer's place.
    Client kept(server.port);
    EXPECT_EQ(message_of(kept.request(http::verb::post, "/mcp", headers(session),
                                      request_body("ping", 2)))["result"],
              Json::object());
    int newcomer = connect_to(server.port);
    Client late(server.port);
    EXPECT_EQ(late.request(http::verb::get, "/health", {}).status, 200u);
    EXPECT_TRUE(read_until_closed(newcomer));
    EXPECT_EQ(message_of(kept.request(http::verb::post, "/mcp", headers(session),
                                      request_body("ping", 3)))["result"],
              Json::object());
    close(newcomer);
}

TEST(ConnectionCap, AWriteThatMovesIsNeverClosedToMakeRoom) {
    app::net::Limits limits;
    limits.connections = 2;
    // However long its client takes, the write counts as moving.
    limits.stalled = 1min;
    constexpr std::size_t answer = 8 * 1024 * 1024;
    TestServer server({}, 2, nullptr, limits, answer);
    // The answer fills what the connection holds, and waits for its client to read on.
    int fd = connect_to(server.port, 16 * 1024);
    std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    for (int unread = 0; unread < 8 * 1024; std::this_thread::sleep_for(1ms))
        ASSERT_EQ(ioctl(fd, FIONREAD, &unread), 0);
    // A peer without the key keeps opening connections and leaving them idle: each takes the
    // place of the one before.
    std::vector<int> peer;
    for (int i = 0; i < 40; ++i)
        peer.push_back(connect_to(server.port));
    Client health(server.port);
    EXPECT_EQ(health.request(http::verb::get, "/health", {}).status, 200u);
    health.close();
    // The whole answer is still there to read.
    auto got = read_until_closed(fd);
    ASSERT_TRUE(got);
    EXPECT_GT(got->size(), answer);
    EXPECT_TRUE(got->ends_with(std::string(1024, 'x') + R"("})"));
    for (int p : peer)
        close(p);
    close(fd);
}

// A connection carrying the session's standalone event stream, once it has begun; -1 when it
// did not.
int event_stream(unsigned short port, const std::string& session) {
    int fd = connect_to(port);
    std::string get = raw_head("GET", "/mcp", true, "Mcp-Session-Id: " + session + "\r\n\r\n");
    send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    char first;
    if (recv(fd, &first, 1, 0) == 1) return fd;
    close(fd);
    return -1;
}

// Whether the server has left `fd` open, once what it sent so far is read.
bool still_open(int fd) {
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// A peer without the key keeps opening connections, each younger than Limits::recent: they
// make room among themselves, and a client with the key keeps what it holds.
TEST(ConnectionCap, StrangersMakeRoomOnlyAmongStrangers) {
    app::net::Limits limits;
    limits.connections = 4;
    limits.recent = 1min;
    TestServer server({}, 2, nullptr, limits);
    const std::string session = session_on_a_closed_connection(server);
    // Of the client with the key: a kept-alive connection, an event stream, and a call whose
    // client has sent all it will send.
    Client kept(server.port);
    EXPECT_EQ(message_of(kept.request(http::verb::post, "/mcp", headers(session),
                                      request_body("ping", 2)))["result"],
              Json::object());
    int stream = event_stream(server.port, session);
    ASSERT_GE(stream, 0);
    int half_closed = connect_to(server.port);
    send_call(half_closed, session, request_body("slow", 3));
    shutdown(half_closed, SHUT_WR);
    server.gate->wait_for_waiters(1);

    std::vector<int> flood;
    for (int i = 0; i < 20; ++i)
        flood.push_back(connect_to(server.port));
    // All but the last stranger have made room for the next.
    for (std::size_t i = 0; i + 1 < flood.size(); ++i)
        EXPECT_TRUE(read_until_closed(flood[i])) << i;
    Client health(server.port);
    EXPECT_EQ(health.request(http::verb::get, "/health", {}).status, 200u);
    EXPECT_EQ(message_of(kept.request(http::verb::post, "/mcp", headers(session),
                                      request_body("ping", 4)))["result"],
              Json::object());
    EXPECT_TRUE(still_open(stream));
    server.gate->release();
    auto answer = read_until_closed(half_closed);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find(R"("done":true)"), std::string::npos) << *answer;
    for (int fd : flood)
        close(fd);
    close(stream);
    close(half_closed);
}

// A client with the key opens connections without end, each held after a call of its session
// or with a call in flight: once there is no room, its own connections make room for the next,
// those between calls first, after one that carries no session's requests, while another
// client's connections, and a newcomer that has not asked yet, stay.
TEST(ConnectionCap, AClientThatHoldsTheMostMakesRoomForItsNextConnections) {
    app::net::Limits limits;
    limits.connections = 8;
    limits.recent = 1min;
    TestServer server({}, 2, nullptr, limits);
    const std::string mine = session_on_a_closed_connection(server);
    const std::string runaway = session_on_a_closed_connection(server);
    auto ping = [&](Client& c, const std::string& session, int id) {
        return message_of(c.request(http::verb::post, "/mcp", headers(session),
                                    request_body("ping", id)))["result"];
    };
    Client kept(server.port);
    EXPECT_EQ(ping(kept, mine, 2), Json::object());
    int stream = event_stream(server.port, mine);
    ASSERT_GE(stream, 0);
    // A keyed request that names no session.
    Client sessionless(server.port);
    EXPECT_EQ(
        sessionless.request(http::verb::post, "/mcp", headers(), request_body("ping", 3)).status,
        400u);
    int newcomer = connect_to(server.port);

    // Two connections between calls, then calls that stay in flight: the first six fill the
    // cap, and each one after makes room.
    std::vector<std::unique_ptr<Client>> between;
    for (int i = 0; i < 2; ++i) {
        between.push_back(std::make_unique<Client>(server.port));
        EXPECT_EQ(ping(*between.back(), runaway, 10 + i), Json::object()) << i;
    }
    std::vector<std::unique_ptr<Client>> in_flight;
    for (int i = 0; i < 8; ++i) {
        in_flight.push_back(std::make_unique<Client>(server.port));
        in_flight.back()->start(http::verb::post, "/mcp", headers(runaway, "application/json"),
                                request_body("slow", 20 + i));
        // A call whose connection was closed goes on.
        server.gate->wait_for_waiters(i + 1);
    }
    EXPECT_TRUE(sessionless.closed_by_server());
    for (auto& c : between)
        EXPECT_TRUE(c->closed_by_server());
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(in_flight[i]->closed_by_server()) << i;
    server.gate->release();
    for (std::size_t i = 3; i < in_flight.size(); ++i)
        EXPECT_EQ(message_of(in_flight[i]->read())["result"], (Json{{"done", true}})) << i;
    EXPECT_EQ(ping(kept, mine, 4), Json::object());
    EXPECT_TRUE(still_open(stream));
    std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(newcomer, health.data(), health.size(), MSG_NOSIGNAL);
    auto answer = read_until_closed(newcomer);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
    close(stream);
    close(newcomer);
}

// A runaway client with the key that starts a session on each of its connections holds one
// connection in each, fewer than an agent with its stream and kept connection: the sessions
// that stand lower make room, however few connections each holds.
TEST(ConnectionCap, ClientsOfALowerStandingMakeRoomFirst) {
    app::net::Limits limits;
    limits.connections = 8;
    TestServer server({}, 2, nullptr, limits);
    const std::string mine = session_on_a_closed_connection(server);
    auto ping = [&](Client& c, const std::string& session, int id) {
        return message_of(c.request(http::verb::post, "/mcp", headers(session),
                                    request_body("ping", id)))["result"];
    };
    Client kept(server.port);
    EXPECT_EQ(ping(kept, mine, 2), Json::object());
    int stream = event_stream(server.port, mine);
    ASSERT_GE(stream, 0);
    // A session that made no call yet, then sessions that did: the cap fills with six.
    std::vector<std::unique_ptr<Client>> runaway;
    for (int i = 0; i < 9; ++i) {
        runaway.push_back(std::make_unique<Client>(server.port));
        auto session = open_session(*runaway.back());
        if (i == 0) continue;
        EXPECT_EQ(ping(*runaway.back(), session, 2), Json::object()) << i;
    }
    EXPECT_TRUE(runaway[0]->closed_by_server());
    EXPECT_TRUE(runaway[1]->closed_by_server());
    EXPECT_TRUE(runaway[2]->closed_by_server());
    EXPECT_EQ(ping(kept, mine, 3), Json::object());
    EXPECT_TRUE(still_open(stream));
    close(stream);
}

} // namespace
