/*
 * Runs the bridge, which turns lines of JSON-RPC into HTTP requests, against a scripted server on
 * loopback. Lines go from an input stream through relay_lines() and a Relay to App, and the
 * answers come back as one line of JSON each; tests compare those lines, the requests App recorded
 * and the session the relay keeps. App answers on its runtime's threads, and Gate lets a test hold
 * calls in flight. Forwards may overlap, so several tests sort the output before comparing. Tests
 * of run() also install a simulated backend, and two of them a manual clock.
 */
#include "alloc_fault.h"
#include "app/bridge.h"
#include "app/net/http_server.h"
#include "app/net/runtime.h"
#include "platform/backend.h"
#include "platform/system.h"
#include "sim/mac.h"
#include "temp_home.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using app::bridge::Json;
using testing_support::TempHome;
using testing_support::write_file;

// SetUp() writes it to the key file, and the handshake test expects it back in the Authorization
// header.
const std::string KEY = "bridge-test-key-0123456789abcdefghijklmnopq";

// What the loopback server received.
struct Request {
    http::verb verb = http::verb::unknown;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Names are compared without regard to case, as HTTP asks, and the first match wins. nullopt
    // means the header is absent, which differs from one sent with an empty value.
    std::optional<std::string> header(std::string_view name) const {
        for (auto& [k, v] : headers)
            if (boost::beast::iequals(k, boost::beast::string_view(name.data(), name.size())))
                return v;
        return std::nullopt;
    }
    // Parsing runs with exceptions off, so an empty or malformed body gives a discarded value that
    // is no object. That and a batch both yield an empty method.
    std::string method() const {
        auto message = Json::parse(body, nullptr, false);
        return message.is_object() ? message.value("method", "") : "";
    }
};

// Holds "slow" requests until the test opens it.
struct Gate {
    // open, waiting and most_waiting change only while this is held.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    // The peak of waiting; it does not fall when calls leave, so it can be checked after they have
    // all finished.
    int most_waiting = 0;

    // The caller is counted before it blocks, and the notification lets wait_for_waiting() see it
    // arrive. Once the gate is open the wait returns at once, so later callers are counted but not
    // held.
    void pass() {
        std::unique_lock lock(mutex);
        most_waiting = std::max(most_waiting, ++waiting);
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        --waiting;
    }
    // The gate does not close again, so a second call, such as the one in App's destructor,
    // changes nothing.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    // Returns once n calls are inside the gate at the same moment, which proves that their
    // requests have reached the server.
    void wait_for_waiting(int n) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return waiting >= n; });
    }
};

app::net::Reply events(std::string body) {
    app::net::Reply r;
    r.fields.set(http::field::content_type, "text/event-stream");
    r.body = std::move(body);
    return r;
}

// Leaves the content type unset, which the test of relayed answers uses to see how an untyped body
// is read.
app::net::Reply plain(http::status status, std::string body = {}) {
    app::net::Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

app::net::Reply json_body(std::string body) {
    app::net::Reply r;
    r.fields.set(http::field::content_type, "application/json");
    r.body = std::move(body);
    return r;
}

// A streamed body in the given pieces.
struct Pieces : app::net::EventSource {
    std::vector<std::string> pieces;
    // The position lives in the source, and copies of a reply share it through a shared_ptr, so a
    // canned reply made of pieces delivers them only once.
    std::size_t next_piece = 0;
    explicit Pieces(std::vector<std::string> p) : pieces(std::move(p)) {}
    // nullopt ends the body. An empty piece would be handed on as a chunk of its own.
    asio::awaitable<std::optional<app::net::Chunk>> next(asio::any_io_executor) override {
        if (next_piece == pieces.size()) co_return std::nullopt;
        co_return app::net::Chunk(pieces[next_piece++]);
    }
};

// A scripted app on loopback: /health answers `health`; /mcp answers `initialize` with a
// session id and an event stream (priming event and keep-alive included), notifications
// with 202, "slow" once the gate opens, methods in `canned` with their reply, and anything
// else with its method echoed in an event stream.
class App {
  public:
    // The port is bound and known even when listening is false, so a test can pass its number on
    // first and call listen() later.
    explicit App(bool listening = true) : runtime_(std::move(*app::net::Runtime::create(8))) {
        acceptor_.emplace(runtime_->io());
        acceptor_->open(asio::ip::tcp::v4());
        acceptor_->set_option(asio::ip::tcp::acceptor::reuse_address(true));
        // Port 0 lets the system pick a free one, so tests running side by side do not collide;
        // the number is read back on the next line.
        acceptor_->bind({asio::ip::make_address("127.0.0.1"), 0});
        port = acceptor_->local_endpoint().port();
        if (listening) listen();
    }
    ~App() {
        // A call still held in the gate would keep its blocking thread waiting, so the gate opens
        // before the server and the runtime are stopped.
        gate.release();
        if (server_) {
            server_->stop();
            // The server's handler and the completion of run() use this object, so run() must have
            // ended before the members go. An App that never listened has no server, and nothing
            // would fulfil the promise, hence the check.
            done_.get_future().wait();
        }
        runtime_->shutdown();
    }

    // Starts taking connections (until now they are refused).
    void listen() {
        acceptor_->listen();
        // Works once per App: the acceptor is moved into the server, and done_ can be set only
        // once.
        server_ = std::make_shared<app::net::Server>(
            runtime_->io(), std::move(*acceptor_),
            [this](app::net::Exchange& ex) -> asio::awaitable<app::net::Reply> {
                Request r;
                r.verb = ex.header().method();
                r.target = std::string(ex.header().target());
                for (auto& field : ex.header())
                    r.headers.emplace_back(std::string(field.name_string()),
                                           std::string(field.value()));
                if (r.verb == http::verb::post) {
                    // A body that cannot be read within 16 MiB leaves r.body empty; the request is
                    // still recorded.
                    auto body = co_await ex.read_body(1 << 24);
                    if (body) r.body = *body;
                }
                {
                    // Recorded before the gate and before the answer, so a test that has seen a
                    // call wait or finish finds it in requests(). The lock's block ends before the
                    // next co_await, so no thread holds it across a suspension.
                    std::lock_guard lock(mutex_);
                    requests_.push_back(r);
                }
                if (r.method() == "slow") {
                    // The gate is waited for on a blocking thread, so that the connection's
                    // I/O thread (maybe the acceptor's too) goes on serving the others.
                    auto io = co_await asio::this_coro::executor;
                    // With an expiry at the end of time the timer does not fire by itself; it
                    // serves as a signal that cancel() gives.
                    asio::steady_timer passed(io, asio::steady_timer::time_point::max());
                    runtime_->blocking().spawn([this, io, &passed] {
                        gate.pass();
                        // A timer must not be used by two threads at once, so the cancel is posted
                        // to the connection's executor rather than made on the blocking thread.
                        // The reference to passed stays valid because the coroutine is suspended,
                        // with the timer in its frame, until the cancel.
                        asio::post(io, [&passed] { passed.cancel(); });
                    });
                    // A cancelled wait ends with an error, which is the expected outcome here;
                    // redirecting it keeps it from being thrown.
                    boost::system::error_code ignored;
                    co_await passed.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                }
                co_return answer(r);
            },
            app::net::Limits{}, [this]() -> asio::io_context& { return runtime_->next_io(); });
        // The handler runs whether run() returns or throws, so the destructor's wait ends in both
        // cases.
        asio::co_spawn(runtime_->io(), server_->run(),
                       [this](std::exception_ptr) { done_.set_value(); });
    }

    // Hands out a copy made under the lock, since server threads may still be adding requests.
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::string endpoint() const { return fmt::format("http://127.0.0.1:{}/mcp", port); }

    std::uint16_t port = 0;
    Gate gate;
    // Server threads read this and canned without a lock, so tests change them only while no
    // request is in flight.
    app::net::Reply health = json_body(R"({"ok":true,"backend":"macos-app"})");
    std::map<std::string, app::net::Reply> canned;

  private:
    // The order of the checks matters. A body that is not a JSON object, batches included, gets
    // the 400; a canned reply comes before the look at the id, so a notification can be given a
    // 401 or a broken body to show that the bridge keeps quiet about it.
    app::net::Reply answer(const Request& r) {
        if (r.target == "/health") return health;
        auto message = Json::parse(r.body, nullptr, false);
        if (!message.is_object())
            return app::net::Reply::text(http::status::bad_request,
                                         "Bad Request: Invalid JSON-RPC message");
        std::string method = message.value("method", "");
        if (auto it = canned.find(method); it != canned.end()) return it->second;
        if (!message.contains("id")) return plain(http::status::accepted);
        Json id = message["id"];
        if (method == "initialize") {
            // Three blocks separated by blank lines: an event with an id and a retry time but no
            // data, a comment line, and the message itself. Only the last holds something to
            // relay.
            auto r = events("id: 1/0\nretry: 3000\n\n:\n\nid: 1/1\nevent: message\ndata: " +
                            Json{{"jsonrpc", "2.0"},
                                 {"id", id},
                                 {"result", {{"protocolVersion", "2025-06-18"}}}}
                                .dump() +
                            "\n\n");
            r.fields.set("Mcp-Session-Id", "session-1");
            return r;
        }
        Json result = {{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"method", method}}}};
        // Slow calls are answered as plain JSON, the other echoed methods as an event stream, so
        // both forms pass through the bridge.
        if (method == "slow") return json_body(result.dump());
        return events("event: message\ndata: " + result.dump() + "\n\n");
    }

    // Declared first and so destroyed last, because the acceptor and the server below use its I/O
    // contexts.
    std::unique_ptr<app::net::Runtime> runtime_;
    // Optional because it can be built only once the runtime exists. After listen() it holds a
    // moved-from acceptor.
    std::optional<asio::ip::tcp::acceptor> acceptor_;
    std::shared_ptr<app::net::Server> server_;
    std::promise<void> done_;
    std::mutex mutex_;
    std::vector<Request> requests_;
};

// A last line counts with or without its line feed, so this cannot show that the output ends in
// one; the test of calls in flight compares the raw text for that.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The order of the keys is part of the result: tests compare request bodies with this text
// character by character.
std::string request_line(int id, std::string_view method) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}}.dump();
}

// The id is taken as JSON, so that a number, a string and null each come back in the type they
// were sent in.
std::string error_line(const Json& id, std::string_view message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32603}, {"message", message}}}}
        .dump();
}

// The id is null because none can be taken from a line that does not parse.
const std::string PARSE_ERROR =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

// A port on which nothing listens.
std::uint16_t closed_port() {
    asio::io_context io;
    // This constructor binds and listens, and the acceptor closes as the function returns, so the
    // number belongs to a port that was just given up.
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

struct BridgeTest : testing::Test {
    TempHome home;
    void SetUp() override {
        ::setenv("PAVONIX_ROOT", home.dir().c_str(), 1);
        // The byte order mark and the line feed are there to be stripped: the handshake test
        // expects the bare key after "Bearer ".
        write_file(home.dir() / ".mcp_key", "\xEF\xBB\xBF" + KEY + "\n");
    }
};

TEST_F(BridgeTest, HandshakeRunsInLineOrderAndLaterMessagesCarryTheSession) {
    App app;
    auto relay_out = std::make_shared<std::ostringstream>();
    auto relay = std::make_shared<app::bridge::Relay>(app.endpoint(), *relay_out);
    std::istringstream in(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n" +
        request_line(2, "tools/list") + "\n");
    // Returns after the last answer has been written, so the output and the recorded requests can
    // be read without waiting.
    app::bridge::relay_lines(in, relay);

    // The priming event, the keep-alive comment and the 202 of the notification write nothing.
    EXPECT_EQ(lines_of(relay_out->str()),
              (std::vector<std::string>{
                  R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}})",
                  R"({"jsonrpc":"2.0","id":2,"result":{"method":"tools/list"}})"}));
    EXPECT_EQ(relay->session(), "session-1");
    EXPECT_EQ(relay->protocol(), "2025-06-18");

    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::string> methods;
    for (auto& r : requests)
        methods.push_back(r.method());
    EXPECT_EQ(methods,
              (std::vector<std::string>{"initialize", "notifications/initialized", "tools/list"}));
    // The session id arrives with the answer to initialize, so the first request cannot carry one.
    // The later messages must wait for that answer, or they would go out without it.
    EXPECT_EQ(requests[0].header("Mcp-Session-Id"), std::nullopt);
    EXPECT_EQ(requests[0].header("MCP-Protocol-Version"), std::nullopt);
    EXPECT_EQ(requests[2].body, request_line(2, "tools/list"));

    // Our headers, in their order, with the key read from the key file.
    std::vector<std::pair<std::string, std::string>> ours;
    // Host depends on the port picked for this run and Content-Length on the body, so both are
    // left out of the comparison.
    for (auto& [name, value] : requests[2].headers)
        if (name != "Host" && name != "Content-Length") ours.emplace_back(name, value);
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                        {"Content-Type", "application/json"},
                        {"Accept", "application/json, text/event-stream"},
                        {"Authorization", "Bearer " + KEY},
                        {"Mcp-Session-Id", "session-1"},
                        {"MCP-Protocol-Version", "2025-06-18"}}));
}

TEST_F(BridgeTest, LinesThatAreNotJsonAreAnsweredAndReadingGoesOn) {
    App app;
    std::ostringstream out;
    auto relay = std::make_shared<app::bridge::Relay>(app.endpoint(), out);
    // The lone brace, the bytes that are not UTF-8 and the 100000 nested arrays each earn a parse
    // error, the last one for its depth, as its brackets do match. The blank lines earn nothing,
    // and the carriage return must be gone from the body that reaches the server.
    std::string input = "{\n"
                        "   \n"
                        "\n" +
                        request_line(1, "crlf") + "\r\n" + "\xff\xfe\n" + std::string(100000, '[') +
                        std::string(100000, ']') + "\n" + "[1,2]\n" +
                        request_line(2, "last"); // no line feed at the end
    std::istringstream in(input);
    app::bridge::relay_lines(in, relay);

    auto lines = lines_of(out.str());
    // Forwards overlap, so the order of the answers is not fixed; both sides are sorted.
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {PARSE_ERROR, PARSE_ERROR, PARSE_ERROR,
                                         R"({"jsonrpc":"2.0","id":1,"result":{"method":"crlf"}})",
                                         R"({"jsonrpc":"2.0","id":2,"result":{"method":"last"}})"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);

    // The array went to the server like any message; its 400 has no request to answer.
    std::vector<std::string> bodies;
    for (auto& r : app.requests())
        bodies.push_back(r.body);
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"[1,2]", request_line(1, "crlf"),
                                                request_line(2, "last")}));
}

// The app refuses a batch whole: each of its requests hears so by its id, in one batch answer,
// and the lines after it are served as before.
TEST_F(BridgeTest, ABatchIsAnsweredForEachOfItsRequests) {
    App app;
    // Two requests, one with a number and one with a string as its id, and a notification that
    // must not show up in the answer.
    const std::string batch = R"([{"jsonrpc":"2.0","id":2,"method":"tools/list"},)"
                              R"({"jsonrpc":"2.0","id":"three","method":"ping"},)"
                              R"({"jsonrpc":"2.0","method":"notifications/cancelled"}])";
    // The expected batch answer for both ids on one line. The code differs by cause: -32600 when
    // the app answers 400, -32603 when it cannot be reached.
    auto errors = [](int code, const std::string& message) {
        return Json::array({Json{{"jsonrpc", "2.0"},
                                 {"id", 2},
                                 {"error", {{"code", code}, {"message", message}}}},
                            Json{{"jsonrpc", "2.0"},
                                 {"id", "three"},
                                 {"error", {{"code", code}, {"message", message}}}}})
            .dump();
    };
    struct Case {
        std::string line;
        std::vector<std::string> answers; // in line order
    };
    // The ping after each batch shows that relaying goes on; in the second case its answer is also
    // the only output.
    const Case cases[] = {
        {batch,
         {errors(-32600, "pavonix answered HTTP 400: Bad Request: Invalid JSON-RPC message"),
          R"({"jsonrpc":"2.0","id":4,"result":{"method":"ping"}})"}},
        // Notifications alone are answered by nobody.
        {R"([{"jsonrpc":"2.0","method":"notifications/cancelled"}])",
         {R"({"jsonrpc":"2.0","id":4,"result":{"method":"ping"}})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::ostringstream out;
        auto relay = std::make_shared<app::bridge::Relay>(app.endpoint(), out);
        std::istringstream in(c.line + "\n" + request_line(4, "ping") + "\n");
        // One forward at a time: the answers come in line order.
        app::bridge::relay_lines(in, relay, 1);
        EXPECT_EQ(lines_of(out.str()), c.answers);
    }

    // An app that cannot be reached fails the batch's requests as it fails a request.
    std::ostringstream out;
    app::bridge::Relay gone(fmt::format("http://127.0.0.1:{}/mcp", closed_port()), out);
    // forward() does its work before it returns, so out can be read on the next line.
    gone.forward(Json::parse(batch));
    auto answer = Json::parse(out.str());
    ASSERT_EQ(answer.size(), 2u) << out.str();
    EXPECT_EQ(answer[1]["id"], "three");
    EXPECT_EQ(answer[1]["error"]["code"], -32603);
    // Only the start is compared, as the rest of the message gives a cause that depends on the
    // system.
    EXPECT_TRUE(
        answer[1]["error"]["message"].get<std::string>().starts_with("pavonix is not reachable: "))
        << out.str();
}

TEST_F(BridgeTest, EndOfInputWaitsForTheCallsInFlight) {
    App app;
    std::ostringstream out;
    auto relay = std::make_shared<app::bridge::Relay>(app.endpoint(), out);
    std::istringstream in(request_line(5, "slow") + "\n");
    // relay_lines() blocks until the call is answered, so it runs on a thread of its own while
    // this one works the gate.
    auto done = std::async(std::launch::async, [&] { app::bridge::relay_lines(in, relay); });
    // Without this wait the check below could run before the line was even read, and would prove
    // nothing about a call in flight.
    app.gate.wait_for_waiting(1);
    // A wait of zero seconds only asks whether the reader has finished. It must not have, though
    // its input is at an end.
    EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    app.gate.release();
    done.get();
    EXPECT_EQ(out.str(), R"({"jsonrpc":"2.0","id":5,"result":{"method":"slow"}})"
                         "\n");
}

TEST_F(BridgeTest, ForwardsBeyondTheCapWaitAndNoneIsDropped) {
    App app;
    std::ostringstream out;
    auto relay = std::make_shared<app::bridge::Relay>(app.endpoint(), out);
    std::string input;
    for (int id = 1; id <= 3; ++id)
        input += request_line(id, "slow") + "\n";
    std::istringstream in(input);
    auto done = std::async(std::launch::async, [&] { app::bridge::relay_lines(in, relay, 2); });
    // Both places under the cap of 2 are now taken and the third line has to wait for one.
    app.gate.wait_for_waiting(2);
    app.gate.release();
    done.get();
    // A call leaves the count before its answer is sent, so the third, which starts only after an
    // answer, cannot raise the peak to 3. Without the cap it could enter the gate beside the first
    // two.
    EXPECT_EQ(app.gate.most_waiting, 2);
    EXPECT_EQ(lines_of(out.str()).size(), 3u);
}

TEST_F(BridgeTest, AnswersAreRelayedMessageByMessage) {
    App app;
    std::string long_text(400, 'x');
    // The second event spreads its JSON over two data lines, which are joined and written as one
    // line, {"n":2}. The third has empty data and writes nothing.
    app.canned["two"] = events("event: message\ndata: {\"n\": 1}\n\n"
                               "data: {\"n\":\n"
                               "data:  2}\n\n"
                               "data:\n\n");
    // A parameter after the media type must not keep the answer from being read as an event
    // stream.
    app.canned["pieces"].fields.set(http::field::content_type, "text/event-stream; charset=utf-8");
    // The breaks fall inside the field name "data" and between a carriage return and its line
    // feed, and the last event ends with the body instead of a blank line. Both messages must
    // still come out.
    app.canned["pieces"].source = std::make_shared<Pieces>(
        std::vector<std::string>{"da", "ta: {\"p\":1}\r", "\n\r\n", ":\n", "data: {\"p\":2}"});
    app.canned["pieces"].stream = true;
    // Each message must fit on one line, so the JSON is written again without its line breaks:
    // {"a":[1,2]}.
    app.canned["lines"] = json_body("{\n  \"a\": [1,\n 2]\r\n}\n");
    // A successful answer that is not JSON is passed on as it is, apart from the blanks around it.
    app.canned["text"] = json_body("  not json  \n");
    app.canned["untyped"] = plain(http::status::ok, "{\"u\" : true}");
    // The body is empty, so the error text ends right after the colon and space.
    app.canned["refused"] = plain(http::status::unauthorized);
    // Of these 400 characters the error message keeps the first 300.
    app.canned["broken"] = app::net::Reply::text(http::status::internal_server_error, long_text);

    struct Case {
        Json message;
        std::vector<std::string> lines;
    };
    // The same refused reply is asked for with an id, with a null id and without any: a null id
    // still gets an answer, a missing one gets none.
    std::vector<Case> cases = {
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "two"}}, {R"({"n":1})", "{\"n\":2}"}},
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "pieces"}}, {R"({"p":1})", R"({"p":2})"}},
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "lines"}}, {R"({"a":[1,2]})"}},
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "text"}}, {"not json"}},
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "untyped"}}, {R"({"u":true})"}},
        {{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "refused"}},
         {error_line(9, "pavonix answered HTTP 401: ")}},
        {{{"jsonrpc", "2.0"}, {"id", "s"}, {"method", "broken"}},
         {error_line("s", "pavonix answered HTTP 500: " + long_text.substr(0, 300))}},
        {{{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "refused"}},
         {error_line(nullptr, "pavonix answered HTTP 401: ")}},
        // Without an id there is nobody to tell.
        {{{"jsonrpc", "2.0"}, {"method", "refused"}}, {}},
        {{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}}, {}},
    };
    for (auto& c : cases) {
        std::ostringstream out;
        // A new relay for each case, so no session can carry over; none of these answers names
        // one, and the relay must not make one up.
        app::bridge::Relay relay(app.endpoint(), out);
        relay.forward(c.message);
        EXPECT_EQ(lines_of(out.str()), c.lines) << c.message.dump();
        EXPECT_EQ(relay.session(), std::nullopt);
    }
}

TEST_F(BridgeTest, AnswersNestedTooDeeplyFailTheirRequestAndRelayingGoesOn) {
    App app;
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The limit lies between 128 levels, which pass unchanged, and 129, which are refused. The
    // 80000 levels show that depth ends in an error line and not in an exhausted stack, here for
    // an event stream.
    app.canned["deep"] = events("data: " + nested(80000) + "\n\n");
    app.canned["deep-json"] = json_body(nested(129));
    app.canned["limit"] = json_body(nested(128));
    std::ostringstream out;
    auto relay = std::make_shared<app::bridge::Relay>(app.endpoint(), out);
    // Five lines but four answers: the third line has no id, so its failure is not reported.
    std::istringstream in(request_line(1, "deep") + "\n" + request_line(2, "deep-json") + "\n" +
                          R"({"jsonrpc":"2.0","method":"deep"})" + "\n" + request_line(3, "limit") +
                          "\n" + request_line(4, "after") + "\n");
    app::bridge::relay_lines(in, relay);

    std::string refused = "pavonix answered JSON that cannot be relayed: recursion limit exceeded";
    auto lines = lines_of(out.str());
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {error_line(1, refused), error_line(2, refused),
                                         nested(128),
                                         R"({"jsonrpc":"2.0","id":4,"result":{"method":"after"}})"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// Input made as it is read: each piece `count` times over, so a long line costs no memory.
class Generated : public std::streambuf {
  public:
    struct Piece {
        std::string text;
        std::size_t count = 1;
    };
    explicit Generated(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

  protected:
    // Called when the reader has used up the last chunk. Whole copies of the current piece are
    // appended until the chunk holds at least 64 KiB or the pieces run out, so a chunk can exceed
    // that size by almost one copy.
    int_type underflow() override {
        chunk_.clear();
        while (piece_ < pieces_.size() && chunk_.size() < 64 * 1024) {
            auto& p = pieces_[piece_];
            // Also handles a piece with a count of 0, which is skipped without adding text.
            if (made_ == p.count) {
                ++piece_;
                made_ = 0;
                continue;
            }
            chunk_ += p.text;
            ++made_;
        }
        if (chunk_.empty()) return traits_type::eof();
        // Set only after the chunk is complete, because appending can move its memory and leave
        // the pointers dangling.
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        // The conversion keeps a byte such as 0xff from being taken for the end of input.
        return traits_type::to_int_type(chunk_[0]);
    }

  private:
    std::vector<Piece> pieces_;
    std::size_t piece_ = 0;
    // Copies of the current piece made so far; it starts again at 0 with the next piece.
    std::size_t made_ = 0;
    // The stream's read pointers lie in here, so it stays untouched until the next underflow().
    std::string chunk_;
};

TEST_F(BridgeTest, LinesBeyondTheRequestLimitAreAnsweredAsTheAppWouldWithoutBeingKept) {
    App app;
    std::ostringstream out;
    auto relay = std::make_shared<app::bridge::Relay>(app.endpoint(), out);
    std::string refused =
        "pavonix answered HTTP 413: Payload Too Large: request body exceeds 4194304 bytes";
    // Builds the answer from error_line(), so the entries of a batch carry the same error as a
    // single request, with ids of mixed types in the order given.
    auto batch_answer = [&](std::vector<Json> ids) {
        Json answers = Json::array();
        for (const Json& id : ids)
            answers.push_back(Json::parse(error_line(id, refused)));
        return answers.dump();
    };
    const std::string long_id(2000, 'i');
    // An id as long as the whole line limit, which cannot be kept and so must come back as null.
    const std::string huge_id(app::bridge::LINE_LIMIT, 'h');
    struct Case {
        // The line is the head, then 64 MiB of the letter a, then the tail. The head opens a
        // string and the tail closes it, so the long part lies inside one value.
        std::string head, tail;
        std::optional<std::string> answer; // none: nobody to answer
    };
    // The ids lie before or after the padding, and several are traps: an id inside params is not
    // the request's own, an escaped quote does not end a string, brackets within a string close
    // nothing, and of two ids in one object the first counts. In the last case the id that is too
    // long becomes null, yet the one after it is still kept.
    std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"pad":")", R"("}})",
         error_line(7, refused)},
        {R"( { "method" : "x" , "params" : {"id":1,"pad":"\")", R"("} , "id" : "late" })",
         error_line("late", refused)},
        {R"({"jsonrpc":"2.0","id":[1,{"a":"]}"}],"params":{"pad":")", R"("}})",
         error_line(Json::parse(R"([1,{"a":"]}"}])"), refused)},
        {R"({"jsonrpc":"2.0","method":"notifications/x","params":{"pad":")", R"("}})",
         std::nullopt},
        {R"(["not an object",")", R"("])", std::nullopt},
        // A batch: each request by its id, wherever the long part lies; notifications, ids
        // inside parameters and what is not an object answer nothing.
        {R"([{"jsonrpc":"2.0","id":81,"method":"ping"}, "x", {"method":"n","params":{"id":5}},)"
         R"( {"jsonrpc":"2.0","id":82,"method":"ping","params":{"p":")",
         R"("}} , { "params" : {"id":[2]}, "id" : "last" , "id" : 9 } ])",
         batch_answer({81, 82, "last"})},
        {R"([{"id":{"a":[1,"}"]},"params":{"p":")", R"("}},{"id":3}])",
         batch_answer({Json::parse(R"({"a":[1,"}"]})"), 3})},
        {R"([{"method":"notifications/x","params":{"pad":")", R"("}}])", std::nullopt},
        // Ids as sent, however long, together up to the line limit's memory: beyond it, null.
        {R"({"id":")" + long_id + R"(","params":{"pad":")", R"("}})", error_line(long_id, refused)},
        {R"([{"id":")" + long_id + R"(","params":{"pad":")",
         R"("}},{"id":")" + huge_id + R"("},{"id":[")" + long_id + R"("]}])",
         batch_answer({long_id, nullptr, Json::array({long_id})})},
    };
    // 64 MiB per line, with the bridge unable to take 16 MiB at once.
    std::vector<Generated::Piece> pieces;
    // 64 * 1024 copies of 1024 letters make 67108864 bytes, well above the 4194304 that the
    // refusal names.
    for (auto& c : cases)
        pieces.insert(pieces.end(),
                      {{c.head}, {std::string(1024, 'a'), 64 * 1024}, {c.tail + "\n"}});
    pieces.push_back({request_line(9, "after") + "\n"});
    Generated input(std::move(pieces));
    std::istream in(&input);
    {
        // In force only while the lines are relayed; the block ends before the expected answers
        // are put together.
        alloc_fault::Failing failing(16 * 1024 * 1024);
        app::bridge::relay_lines(in, relay);
    }

    std::vector<std::string> expected;
    for (auto& c : cases)
        if (c.answer) expected.push_back(*c.answer);
    expected.push_back(R"({"jsonrpc":"2.0","id":9,"result":{"method":"after"}})");
    // No sorting here: the order of the lines must hold, with the one forwarded request last.
    EXPECT_EQ(lines_of(out.str()), expected);
    // The short line is the only one that may reach the app; the long ones are answered by the
    // bridge itself.
    ASSERT_EQ(app.requests().size(), 1u);
    EXPECT_EQ(app.requests()[0].body, request_line(9, "after"));
}

TEST_F(BridgeTest, AnswerMessagesBeyondTheirLimitFailTheirRequest) {
    App app;
    // The padding alone is as long as the limit, so the ten characters of JSON around it put the
    // message over.
    std::string huge(app::bridge::ANSWER_LIMIT, 'a');
    app.canned["event"] = events("data: {\"pad\":\"" + huge + "\"}\n\n");
    app.canned["json"] = json_body("{\"pad\":\"" + huge + "\"}");
    std::ostringstream out;
    auto relay = std::make_shared<app::bridge::Relay>(app.endpoint(), out);
    // The notification gets the oversized event too, but having no id it adds nothing to the
    // output, and the request after it is served.
    std::istringstream in(request_line(1, "event") + "\n" + request_line(2, "json") + "\n" +
                          R"({"jsonrpc":"2.0","method":"event"})" + "\n" +
                          request_line(3, "after") + "\n");
    app::bridge::relay_lines(in, relay);

    std::string refused = "pavonix answered a message larger than 33554432 bytes";
    auto lines = lines_of(out.str());
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {error_line(1, refused), error_line(2, refused),
                                         R"({"jsonrpc":"2.0","id":3,"result":{"method":"after"}})"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST_F(BridgeTest, AnUnreachableAppAnswersRequestsOnly) {
    std::ostringstream out;
    app::bridge::Relay relay(fmt::format("http://127.0.0.1:{}/mcp", closed_port()), out);
    // A notification comes first to show that a failed connection writes nothing when no answer is
    // due.
    relay.forward({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    EXPECT_EQ(out.str(), "");
    relay.forward({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}});
    auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 1u);
    auto answer = Json::parse(lines[0]);
    EXPECT_EQ(answer["id"], 7);
    EXPECT_EQ(answer["error"]["code"], -32603);
    EXPECT_TRUE(
        answer["error"]["message"].get<std::string>().starts_with("pavonix is not reachable: "))
        << lines[0];
}

TEST_F(BridgeTest, ErrorAnswersOfTheServerLeaveTheSessionAsItWas) {
    App app;
    std::ostringstream out;
    app::bridge::Relay relay(app.endpoint(), out);
    // The answer to initialize gives the relay session-1 and the protocol version that the rest of
    // the test expects to keep.
    relay.forward(Json::parse(request_line(1, "initialize")));
    auto gone = app::net::Reply::text(http::status::not_found, "Not Found: Session not found");
    // The error answer names another session, which the relay must not take over.
    gone.fields.set("Mcp-Session-Id", "session-2");
    app.canned["ping"] = gone;
    relay.forward(Json::parse(request_line(2, "ping")));
    EXPECT_EQ(relay.session(), "session-1");
    EXPECT_EQ(lines_of(out.str()).back(),
              error_line(2, "pavonix answered HTTP 404: Not Found: Session not found"));
    // Only the answer to initialize names the protocol version.
    app.canned["other"] =
        events(R"(data: {"jsonrpc":"2.0","id":3,"result":{"protocolVersion":"1999-01-01"}})"
               "\n\n");
    relay.forward(Json::parse(request_line(3, "other")));
    EXPECT_EQ(relay.protocol(), "2025-06-18");
}

TEST(AppAlive, OnlyTheAppsOwnHealthReportCounts) {
    App app;
    struct Case {
        app::net::Reply reply;
        bool alive;
    };
    // A success status and a backend of exactly "macos-app" in a JSON object are what count; the
    // content type and surrounding blanks do not. Text after the object spoils the whole body, and
    // a backend that is a number is a plain no, not a failure.
    std::vector<Case> cases = {
        {json_body(R"({"ok":true,"backend":"macos-app"})"), true},
        {json_body(" \n{\"backend\":\"macos-app\"}\n "), true},
        {plain(http::status::ok, R"({"backend":"macos-app"})"), true},
        {app::net::Reply::text(http::status::internal_server_error, R"({"backend":"macos-app"})"),
         false},
        {json_body(R"({"backend":"other"})"), false},
        {json_body(R"({"backend":1})"), false},
        {json_body(R"({"ok":true})"), false},
        {json_body(R"(["backend","macos-app"])"), false},
        {json_body(R"({"backend":"macos-app"} x)"), false},
        {json_body("<html>busy</html>"), false},
    };
    for (auto& c : cases) {
        app.health = c.reply;
        EXPECT_EQ(app::bridge::app_alive(app.port), c.alive) << c.reply.body;
    }
    // A refused connection is also answered with false.
    EXPECT_FALSE(app::bridge::app_alive(closed_port()));
}

// The simulated Mac with a chosen executable path, counting the times it is asked.
struct Executable : platform::Backend, platform::System {
    sim::Mac mac;
    // An error unless the test sets a path, so by default there is nothing to start.
    base::Result<std::filesystem::path> path = base::err("No such file or directory");
    // Shows how far run() got: 0 if it gave up before trying to start the app, 1 if it tried once.
    std::atomic<int> asked = 0;
    platform::Permissions& permissions() override { return mac.permissions(); }
    // Returns this object and not the simulated Mac's own system, or the executable_path() below
    // would not be reached. The other parts of the backend come from mac.
    platform::System& system() override { return *this; }
    platform::ax::Accessibility& accessibility() override { return mac.accessibility(); }
    platform::WindowServer& window_server() override { return mac.window_server(); }
    platform::Workspace& workspace() override { return mac.workspace(); }
    platform::events::Events& events() override { return mac.events(); }
    platform::AppKit& appkit() override { return mac.appkit(); }
    platform::Drawing& drawing() override { return mac.drawing(); }
    platform::capture::ScreenCapture& screen_capture() override { return mac.screen_capture(); }
    platform::ObjcRuntime& objc_runtime() override { return mac.objc_runtime(); }
    platform::vision::TextRecognition& text_recognition() override {
        return mac.text_recognition();
    }
    platform::events::EventTaps& event_taps() override { return mac.event_taps(); }
    platform::audio::Audio& audio() override { return mac.audio(); }
    platform::Pasteboard& pasteboard() override { return mac.pasteboard(); }
    platform::Pid process_id() override { return mac.system().process_id(); }
    base::Result<std::filesystem::path> executable_path() override {
        ++asked;
        return path;
    }
    // No global default is set, whichever name is asked for.
    std::optional<std::string> read_global_default(std::string_view) override { return {}; }
    std::optional<std::string> bundle_identifier() override {
        return mac.system().bundle_identifier();
    }
    base::Result<ProgramEnd> reset_privacy_permissions(std::string_view id) override {
        return mac.system().reset_privacy_permissions(id);
    }
    platform::ListenerOwner listener_owner(std::uint16_t port) override {
        return mac.system().listener_owner(port);
    }
};

TEST_F(BridgeTest, AnotherProgramOnThePortIsNotMistakenForTheApp) {
    Executable backend;
    // Declared after the backend, so the backend is still alive when the scope puts the previous
    // one back.
    base::Scoped<platform::Backend> scoped(backend);
    App other;
    ::setenv("PAVONIX_PORT", std::to_string(other.port).c_str(), 1);
    // One body is a proper health report from a different backend, the other is not JSON at all;
    // both must lead to the same message.
    for (auto health : {json_body(R"({"backend":"linux-app"})"), json_body("hello")}) {
        other.health = health;
        std::istringstream in(request_line(1, "ping") + "\n");
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(app::bridge::run(in, out, err), 1);
        EXPECT_EQ(err.str(), fmt::format("pavonix bridge: port {} is already in use; quit the "
                                         "previous Pavonix before starting this version\n",
                                         other.port));
        EXPECT_EQ(out.str(), "");
    }
    // With the port taken, starting the app would not help, so its path is not even looked up.
    EXPECT_EQ(backend.asked, 0);
    // The input line must not be sent to a program that is not the app, so only the health
    // question may arrive.
    for (auto& r : other.requests())
        EXPECT_EQ(r.target, "/health");
}

TEST_F(BridgeTest, StartsTheAppHiddenAndRelaysOnceItAnswers) {
    // The "app" notes how it was started; the test opens the port a virtual second later.
    auto fake = home.dir() / "fake-pavonix";
    // The script notes its arguments, the port and where its three standard descriptors lead.
    // Inside the substitution $$ is still the script's own process, so its descriptors are read
    // and not those of the subshell. The note is written under another name and then moved, so the
    // test cannot find it half written.
    write_file(fake,
               "#!/bin/sh\n"
               "fds=$(for fd in 0 1 2; do readlink /proc/$$/fd/$fd; done)\n"
               "printf '%s\\n' \"$@\" \"$PAVONIX_PORT\" \"$fds\" > \"$PAVONIX_ROOT/started.tmp\"\n"
               "mv \"$PAVONIX_ROOT/started.tmp\" \"$PAVONIX_ROOT/started\"\n");
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    Executable backend;
    backend.path = fake;
    base::Scoped<platform::Backend> scoped(backend);

    // The port is taken but refuses connections, which is how an app that is not running looks to
    // the bridge.
    App app(false);
    std::string port = std::to_string(app.port);
    ::setenv("PAVONIX_PORT", port.c_str(), 1);
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped_clock(clock);
    base::Instant start = clock.now();
    bool opened = false;
    // The hook gets the virtual time and plays the app coming up after one second. opened keeps
    // listen() from being called a second time, which its moved acceptor would not allow.
    clock.set_hook([&](base::Instant now) {
        if (!opened && now - start >= std::chrono::seconds(1)) {
            opened = true;
            app.listen();
        }
    });

    std::istringstream in(request_line(1, "initialize") + "\n" + request_line(2, "tools/list") +
                          "\n");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(app::bridge::run(in, out, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(lines_of(out.str()),
              (std::vector<std::string>{
                  R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}})",
                  R"({"jsonrpc":"2.0","id":2,"result":{"method":"tools/list"}})"}));
    // The start is tried once, however often the bridge asks whether the app is up.
    EXPECT_EQ(backend.asked, 1);
    // Virtual time again: the port opens after one second, and the bridge must notice within the
    // next.
    EXPECT_LT(clock.now() - start, std::chrono::seconds(2));

    // The start runs on its own; give it a generous while to write its note.
    auto note = home.dir() / "started";
    // The script is a real process that the manual clock does not drive, so this sleeps in real
    // time, 1000 times 10 ms or ten seconds at most.
    for (int i = 0; i < 1000 && !std::filesystem::exists(note); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // All three descriptors lead to /dev/null, which keeps the started program off the bridge's
    // own streams, whose output carries the answers.
    EXPECT_EQ(testing_support::read_file(note).value_or(""),
              "app\n--hidden\n" + port + "\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(BridgeTest, AnAppThatNeverAnswersEndsTheBridgeAfterTwentySeconds) {
    Executable backend; // its path cannot be found: nothing is started, the wait still runs
    base::Scoped<platform::Backend> scoped(backend);
    auto port = closed_port();
    ::setenv("PAVONIX_PORT", std::to_string(port).c_str(), 1);
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped_clock(clock);
    base::Instant start = clock.now();
    std::istringstream in(request_line(1, "ping") + "\n");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(app::bridge::run(in, out, err), 1);
    EXPECT_EQ(err.str(),
              fmt::format("pavonix bridge: pavonix app did not start on port {}\n", port));
    EXPECT_EQ(out.str(), "");
    // The failed lookup of the path does not end the wait early; the bounds below show that it
    // runs its full time.
    EXPECT_EQ(backend.asked, 1);
    EXPECT_GE(clock.now() - start, std::chrono::seconds(20));
    // The 200 ms above the limit leave room for the last step of the wait.
    EXPECT_LT(clock.now() - start, std::chrono::milliseconds(20'200));
}

TEST(StartCommand, OpensTheBundleWithTheEnvironmentOrRunsTheExecutable) {
    ::setenv("PAVONIX_ROOT", "/data", 1);
    ::unsetenv("PAVONIX_PORT");
    ::setenv("PAVONIX_LANG", "\xff", 1);
    ::setenv("PAVONIX_CLIENT_HOME", "/home/u", 1);
    // A path inside a bundle is started through open, which gets the environment as arguments.
    // PAVONIX_PORT is unset and so left out, and so is PAVONIX_LANG, whose value is not valid
    // UTF-8.
    EXPECT_EQ(
        app::bridge::start_command("/Applications/Pavonix.app/Contents/MacOS/pavonix"),
        (std::vector<std::string>{"/usr/bin/open", "-g", "-n", "-a", "/Applications/Pavonix.app",
                                  "--env", "PAVONIX_ROOT=/data", "--env",
                                  "PAVONIX_CLIENT_HOME=/home/u", "--args", "app", "--hidden"}));
    // Outside a bundle the executable is run itself and no --env is needed: in the test of the
    // hidden start, PAVONIX_PORT reaches a script run this way.
    EXPECT_EQ(app::bridge::start_command("/opt/pavonix/pavonix"),
              (std::vector<std::string>{"/opt/pavonix/pavonix", "app", "--hidden"}));
}

} // namespace
