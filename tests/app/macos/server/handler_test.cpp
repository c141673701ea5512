/*
 * Drives a SessionServer in process: a test hands a method, its params and a hand-made request
 * context to handle_request() and looks at what the answer callback receives. request() does this
 * where the answer comes before handle_request() returns; tests with threads, waits or memory
 * limits call handle_request() themselves. Router functions given to the server supply tools with
 * small scripted bodies. Several tests then read app::activity::recent() and expect exact counts,
 * so they need an empty log when they start. The last-agent note and the answers budget are shared
 * state as well.
 */
#include "alloc_fault.h"
#include "app/activity.h"
#include "app/macos/server/handler.h"
#include "app/macos/voice/target.h"
#include "app/net/memory.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using app::macos::mcp::Json;
using app::transport::Outcome;

// A context whose blocking work runs at once on the calling thread.
app::transport::RequestContext context(std::shared_ptr<app::transport::Peer> peer = nullptr,
                                       bool abandoned = false) {
    // Tests replace single fields afterwards, such as spawn_blocking. The abandoned flag is
    // shared, so a test that keeps a pointer to it can set it while the call is under way. left,
    // body and wait_for_memory are not set here.
    app::transport::RequestContext ctx;
    ctx.id = 1;
    ctx.peer = std::move(peer);
    ctx.abandoned = std::make_shared<std::atomic<bool>>(abandoned);
    // The task is over before this returns, so its answer is there once handle_request() returns.
    // True reports the task as taken.
    ctx.spawn_blocking = [](std::move_only_function<void()> task) {
        task();
        return true;
    };
    return ctx;
}

using Answer = std::expected<Json, app::transport::Error>;

// An empty optional means that no answer was given, which differs from an error: got && !*got is a
// JSON-RPC error, got && *got a result. The callback writes to a local variable, so use this only
// where no answer can come after handle_request() has returned.
std::optional<Answer> request(app::macos::SessionServer& server, const std::string& method,
                              Json params, app::transport::RequestContext ctx = context()) {
    std::optional<Answer> got;
    server.handle_request(method, params, std::move(ctx), [&](Outcome o) {
        if (o)
            got = o->json();
        else
            got = std::unexpected(o.error());
    });
    return got;
}

// Without arguments the key is left out altogether, so that a test can send a call that lacks it
// as well as one with {}.
Json call(const std::string& name, std::optional<Json> arguments = std::nullopt) {
    Json p{{"name", name}};
    if (arguments) p["arguments"] = *arguments;
    return p;
}

app::macos::ToolRouter scripted_router() {
    auto router = app::macos::Pavonix::tool_router();
    // The body is copied into the handler, which the router keeps after add() has returned. The
    // handler ignores its arguments and never calls the decoder, so such a tool takes any object.
    auto add = [&](std::string_view name, std::function<app::macos::mcp::CallOutcome()> body) {
        auto handler = [body](app::macos::Pavonix&, const Json&, const app::macos::Decoded&) {
            return body();
        };
        router.add_route({app::macos::tool_entry(name, "test"),
                          std::make_shared<const app::macos::Handler>(handler)});
    };
    // An image between two texts shows in one call how the record joins texts and how it counts
    // images.
    add("mixed", [] {
        static const char* png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhf"
                                 "DwAChwGA60e6kgAAAABJRU5ErkJggg==";
        return app::macos::mcp::CallToolResult::success(
            {app::macos::mcp::TextContent{"one"}, app::macos::mcp::ImageContent{png, "image/png"},
             app::macos::mcp::TextContent{"two"}});
    });
    // The return type is written out because a lambda that only throws would be deduced to return
    // void.
    add("crash",
        []() -> app::macos::mcp::CallOutcome { throw std::runtime_error("body fell over"); });
    return router;
}

// Checks the order by the first and last names only. 26 is the size of the whole catalogue, so
// adding or removing a tool means changing this test.
TEST(RequestHandling, ListsTheCatalogueSortedByName) {
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>());
    auto got = request(server, "tools/list", Json::object());
    ASSERT_TRUE(got && *got);
    auto& tools = (**got)["tools"];
    ASSERT_EQ(tools.size(), 26u);
    EXPECT_EQ(tools.front()["name"], "activate_window");
    EXPECT_EQ(tools.back()["name"], "windows");
    EXPECT_FALSE((**got).contains("nextCursor"));
    // Written by hand for speed, it is exactly the catalogue's own JSON form.
    EXPECT_EQ(
        server.list_tools().dump(),
        app::macos::mcp::list_tools_result(app::macos::Pavonix::tool_router().list_all()).dump());
}

TEST(RequestHandling, AnswersPingAndRefusesOtherMethods) {
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>());
    EXPECT_EQ(**request(server, "ping", nullptr), Json::object());
    for (std::string method : {"prompts/list", "resources/list", "tasks/get", "custom/thing"}) {
        auto got = request(server, method, Json::object());
        ASSERT_TRUE(got && !*got);
        // -32601 is JSON-RPC's code for an unknown method. The message is just the method's name.
        EXPECT_EQ(got->error().code, -32601);
        EXPECT_EQ(got->error().message, method);
    }
    // Neither the ping nor the refused methods leave an entry in the activity log.
    EXPECT_TRUE(app::activity::recent(10).empty());
}

TEST(RequestHandling, InitializeNegotiatesFromTheClientsRevision) {
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>());
    app::transport::Peer peer;
    peer.protocol_version = "2025-06-18";
    auto info = server.initialize(peer);
    EXPECT_EQ(info["protocolVersion"], "2025-06-18");
    EXPECT_EQ(info["capabilities"], Json::parse(R"({"tools":{}})"));
    EXPECT_EQ(info["serverInfo"], Json::parse(R"({"name":"pavonix","version":"0.1.0"})"));
    // A revision the server does not speak is not an error: it answers with one of its own, and
    // the client decides whether to go on.
    peer.protocol_version = "1.0";
    EXPECT_EQ(server.initialize(peer)["protocolVersion"], "2026-07-28");
}

TEST(RequestHandling, ToolCallsAreNumberedAndRecorded) {
    // The calls go to one, two and one again, yet they are numbered 1, 2 and 3: the sessions share
    // one log and one count.
    app::macos::SessionServer one(std::make_shared<app::macos::Pavonix>());
    app::macos::SessionServer two(std::make_shared<app::macos::Pavonix>());

    // Unknown name (case matters): a JSON-RPC error, and a failed entry under that name.
    auto unknown = request(one, "tools/call", call("Click", Json{{"x", 1}}));
    ASSERT_TRUE(unknown && !*unknown);
    EXPECT_EQ(unknown->error().code, -32602);
    EXPECT_EQ(unknown->error().message, "tool not found");

    // Arguments that do not decode: an error result, not a JSON-RPC error.
    auto bad = request(two, "tools/call", call("wait", Json{{"timeout", "soon"}}));
    ASSERT_TRUE(bad && *bad);
    EXPECT_EQ((**bad)["isError"], true);
    ASSERT_EQ((**bad)["content"].size(), 1u);
    EXPECT_TRUE((**bad)["content"][0]["text"].get<std::string>().starts_with(
        "failed to deserialize parameters: "));

    // No arguments at all: recorded as {}.
    auto plain = request(one, "tools/call", call("windows"));
    ASSERT_TRUE(plain && *plain);

    // The oldest entry comes first, so the indexes follow the order of the calls above.
    auto log = app::activity::recent(10);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].id, 1u);
    EXPECT_EQ(log[0].tool, "Click");
    EXPECT_FALSE(log[0].ok);
    EXPECT_EQ(log[0].preview, "tool not found");
    // An entry's tokens are those of its text, those of its arguments as compact JSON, and a fixed
    // 4. A failed call is counted the same way, with the error message as its text.
    EXPECT_EQ(log[0].tokens, app::activity::text_tokens("tool not found") +
                                 app::activity::text_tokens(R"({"x":1})") + 4);
    EXPECT_EQ(log[1].id, 2u);
    EXPECT_FALSE(log[1].ok);
    EXPECT_TRUE(log[1].preview.starts_with("failed to deserialize parameters: "));
    EXPECT_EQ(log[2].id, 3u);
    // The real tool's text is not known in advance, so the recorded preview is counted. The
    // missing arguments cost as much as a written {}.
    EXPECT_EQ(log[2].tokens,
              app::activity::text_tokens(log[2].preview) + app::activity::text_tokens("{}") + 4);
}

// A record whose decoder fails with the text the call names, and a server whose method
// answers a protocol error that reads like a decode failure.
struct Echo {
    // A fail key must hold a string, or get() throws. Without the key, decoding succeeds.
    static base::Result<Echo> deserialize(const Json& value) {
        if (value.contains("fail")) return base::err(value["fail"].get<std::string>());
        return Echo{};
    }
};

// The route made from &EchoServer::echo calls a method of this class, so only a session that holds
// an EchoServer may serve it.
struct EchoServer : app::macos::Pavonix {
    app::macos::mcp::CallOutcome echo(Echo) {
        return std::unexpected(app::macos::mcp::ErrorData::invalid_params(
            "failed to deserialize parameters: said by the body"));
    }
};

app::macos::ToolRouter echo_router() {
    app::macos::ToolRouter router;
    router.add_route(app::macos::route(app::macos::tool_entry("echo", "test"), &EchoServer::echo));
    return router;
}

TEST(RequestHandling, OnlyTheRouteDecidesThatArgumentsDidNotDecode) {
    app::macos::SessionServer server(std::make_shared<EchoServer>(), echo_router);
    // Whatever the decoder says, the client gets an error result carrying it.
    for (std::string said : {"missing field `x`", "", "tool not found", "Invalid params"}) {
        // "tool not found" is also the message for an unknown name. A server that judged failures
        // by their text would mix the two up and answer with a JSON-RPC error.
        auto got = request(server, "tools/call", call("echo", Json{{"fail", said}}));
        ASSERT_TRUE(got && *got) << said;
        EXPECT_EQ(**got, app::macos::mcp::to_json(app::macos::mcp::CallToolResult::error(
                             "failed to deserialize parameters: " + said)));
    }
    // A protocol error from the tool itself stays one, whatever its text.
    auto body = request(server, "tools/call", call("echo", Json::object()));
    ASSERT_TRUE(body && !*body);
    EXPECT_EQ(body->error().code, -32602);
    EXPECT_EQ(body->error().message, "failed to deserialize parameters: said by the body");
}

TEST(RequestHandling, ResultTextAndImagesCloseTheRecord) {
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>(), scripted_router);
    auto mixed = request(server, "tools/call", call("mixed"));
    ASSERT_TRUE(mixed && *mixed);
    EXPECT_EQ((**mixed)["isError"], false);

    auto crash = request(server, "tools/call", call("crash"));
    ASSERT_TRUE(crash && !*crash);
    // An exception from a body does not escape from handle_request(): it becomes JSON-RPC's
    // internal error, with what() as the message.
    EXPECT_EQ(crash->error().code, -32603);
    EXPECT_EQ(crash->error().message, "body fell over");

    auto log = app::activity::recent(10);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].ok);
    // The image leaves no trace in the preview, and the texts on either side of it are joined by a
    // newline.
    EXPECT_EQ(log[0].preview, "one\ntwo");
    // The 1x1 image adds ceil(1/750) = 1 token besides the texts and arguments.
    EXPECT_EQ(log[0].tokens,
              app::activity::text_tokens("one\ntwo") + app::activity::text_tokens("{}") + 1 + 4);
    EXPECT_FALSE(log[1].ok);
    EXPECT_EQ(log[1].preview, "body fell over");
}

// Routes that run short of memory: in the body, or when the answer is written out.
app::macos::ToolRouter hungry_router() {
    // The scripted tools stay available, since mixed is the call that has to be served after each
    // failure.
    auto router = scripted_router();
    auto add = [&](std::string_view name, std::function<app::macos::mcp::CallOutcome()> body) {
        auto handler = [body](app::macos::Pavonix&, const Json&, const app::macos::Decoded&) {
            return body();
        };
        router.add_route({app::macos::tool_entry(name, "test"),
                          std::make_shared<const app::macos::Handler>(handler)});
    };
    add("hungry", []() -> app::macos::mcp::CallOutcome {
        // 64 MB is far above the 1 << 20 that the test sets. The answer uses the last element, so
        // the table is really needed.
        std::vector<char> table(64 << 20, 'x');
        return app::macos::mcp::CallToolResult::success(
            {app::macos::mcp::TextContent{std::string(1, table.back())}});
    });
    add("big_answer", [] {
        // Lets the body build its 4 MB text in spite of the shortage. The exemption ends with the
        // body, so the failure comes later, when the server writes the answer out.
        alloc_fault::Exempt body;
        return app::macos::mcp::CallToolResult::success(
            {app::macos::mcp::TextContent{std::string(4 << 20, 'x')}});
    });
    return router;
}

TEST(RequestHandling, ACallThatRunsOutOfMemoryFailsAloneAndTheNextIsServed) {
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>(), hungry_router);
    // 4 MB of arguments hold far more parsed; the record reads them where they are.
    auto empties = Json::array();
    for (int i = 0; i < 1 << 18; ++i)
        empties.push_back(Json::object());
    // Counted here because empties is moved away below, and because dump() needs memory that is
    // short later on.
    const std::uint64_t argument_tokens = app::activity::text_tokens(Json{{"pad", empties}}.dump());
    struct Case {
        std::string tool;
        Json arguments;
        // The JSON-RPC error code, or 0 for a result.
        int error;
    };
    std::vector<Case> cases;
    cases.push_back({"mixed", Json{{"pad", std::move(empties)}}, 0});
    cases.push_back({"hungry", Json::object(), -32603});
    cases.push_back({"big_answer", Json::object(), -32603});
    for (auto& c : cases) {
        Json params{{"name", c.tool}, {"arguments", std::move(c.arguments)}};
        std::optional<Answer> got;
        {
            // The shortage lasts for this block only, so the checks and the next call can allocate
            // as usual.
            alloc_fault::Failing short_of_memory(1 << 20);
            // Called directly so that params can be moved in. request() passes them on as a named
            // variable, which may cost a copy.
            server.handle_request("tools/call", std::move(params), context(), [&](Outcome o) {
                if (o)
                    got = o->json();
                else
                    got = std::unexpected(o.error());
            });
        }
        // A call that ran out of memory must still be answered; an empty got would mean a client
        // left waiting.
        ASSERT_TRUE(got) << c.tool;
        if (c.error == 0) {
            ASSERT_TRUE(*got) << c.tool;
            EXPECT_EQ((**got)["isError"], false);
        } else {
            ASSERT_FALSE(*got) << c.tool;
            EXPECT_EQ(got->error().code, c.error) << c.tool;
        }
        // The next call is served as ever.
        auto next = request(server, "tools/call", call("mixed"));
        ASSERT_TRUE(next && *next) << c.tool;
    }
    auto log = app::activity::recent(10);
    // Three cases, each followed by a mixed call, make six entries. The cases themselves are at 0,
    // 2 and 4.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_TRUE(log[0].ok);
    // The large arguments are counted in full although memory was short. The 1 is the image, as
    // before.
    EXPECT_EQ(log[0].tokens, app::activity::text_tokens("one\ntwo") + argument_tokens + 1 + 4);
    EXPECT_TRUE(log[0].arguments.starts_with(R"({"pad":[{},{},)"));
    EXPECT_FALSE(log[2].ok);
    EXPECT_EQ(log[2].tool, "hungry");
    EXPECT_EQ(log[2].preview, "std::bad_alloc");
    // The body succeeded, but the entry is a failure because its answer could not be written out.
    EXPECT_FALSE(log[4].ok);
    EXPECT_EQ(log[4].tool, "big_answer");
}

TEST(RequestHandling, AbandonedCallsLeaveNoEntryButTheAgentNote) {
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>(), scripted_router);
    auto peer = std::make_shared<app::transport::Peer>();
    peer->client_info = Json{{"name", "claude-code"}, {"version", "2"}};
    // The flag is set before the call starts, so the server knows from the outset that nobody
    // wants the answer.
    auto got = request(server, "tools/call", call("mixed"), context(peer, true));
    EXPECT_FALSE(got);
    EXPECT_TRUE(app::activity::recent(10).empty());
    // The note is shared by the process and guarded by its own mutex. It holds the client's name
    // in display form, not as the client sent it.
    std::lock_guard lock(app::macos::voice::target::LAST_AGENT.mutex);
    ASSERT_TRUE(app::macos::voice::target::LAST_AGENT.agent);
    EXPECT_EQ(app::macos::voice::target::LAST_AGENT.agent->first, "Claude Code");
}

TEST(RequestHandling, ACallNobodyWaitsForStopsThroughItsPermitBeforeItActs) {
    // A body that waits, as a batch's wait step does, and then acts.
    std::atomic<bool> waiting = false;
    std::atomic<bool> acted = false;
    // The handler keeps references to both flags, so they are declared before the server and
    // outlive it.
    auto router = [&] {
        app::macos::ToolRouter r;
        auto handler = [&](app::macos::Pavonix& pavonix, const Json&, const app::macos::Decoded&) {
            // The body passes the gate of the wait tool, although its own route has another name.
            return pavonix.run_tool(
                app::macos::gate_of("wait"),
                app::macos::DesktopBody(
                    [&](engine::macos::Desktop&,
                        const app::macos::Permit& permit) -> app::macos::BodyResult {
                        waiting = true;
                        // hold() has to end early once the call is abandoned, or the join below
                        // would take the full 30 seconds.
                        permit.hold(std::chrono::seconds(30));
                        // An abandoned call fails this check and TRY leaves the body, so the line
                        // that acts is not reached.
                        TRY(permit.check());
                        acted = true;
                        return app::macos::one_text("acted");
                    }));
        };
        r.add_route({app::macos::tool_entry("act", "test"),
                     std::make_shared<const app::macos::Handler>(handler)});
        return r;
    };
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>(), router);
    // Set by the session when its client cancels the call, or when it closes.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto ctx = context();
    ctx.abandoned = gone;
    std::thread worker;
    // A real thread is needed: with the inline version handle_request() would return only after
    // the body, and this thread could not set the flag meanwhile.
    ctx.spawn_blocking = [&](std::move_only_function<void()> task) {
        worker = std::thread(std::move(task));
        return true;
    };
    std::atomic<bool> answered = false;
    server.handle_request("tools/call", call("act"), std::move(ctx),
                          [&](Outcome) { answered = true; });
    // Waits until the body has started, so that the flag is set during the call and not before it.
    while (!waiting)
        std::this_thread::yield();
    *gone = true;
    // After the join nothing can set acted or answered any more, so the checks below are final.
    worker.join();
    EXPECT_FALSE(acted);
    EXPECT_FALSE(answered);
}

TEST(RequestHandling, OnceDecodedACallLetsItsArgumentsAndItsBodysMemoryGo) {
    // What each body finds while it runs: its request's share of body memory, its arguments.
    struct Seen {
        bool share;
        bool arguments;
    };
    std::vector<Seen> seen;
    // A weak pointer watches the share without keeping it alive.
    std::weak_ptr<void> share;
    auto router = [&] {
        app::macos::ToolRouter r;
        auto add = [&](std::string_view name, bool keeps_arguments) {
            // keeps_arguments is copied because it is a parameter of add() and gone by the time
            // the handler runs.
            auto handler = [&, keeps_arguments](app::macos::Pavonix&, const Json& arguments,
                                                const app::macos::Decoded& decoded) {
                // Calling decoded() is what releases the arguments and the body's memory, so the
                // look at them must come after it.
                if (!keeps_arguments) decoded();
                seen.push_back({!share.expired(), !arguments.is_null() && !arguments.empty()});
                return app::macos::mcp::CallToolResult::success(
                    {app::macos::mcp::TextContent{"ok"}});
            };
            r.add_route({app::macos::tool_entry(name, "test"),
                         std::make_shared<const app::macos::Handler>(handler)});
        };
        add("light", false);
        // As a batch does, which keeps its raw steps.
        add("keeping", true);
        return r;
    };
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>(), router);
    for (const char* name : {"light", "keeping"}) {
        auto ctx = context();
        auto body = std::make_shared<int>(0);
        // The share is watched first and then moved into ctx. The test keeps no reference of its
        // own, which would make the share look alive for good.
        share = body;
        ctx.body = std::move(body);
        auto got = request(server, "tools/call", call(name, Json{{"text", "abc"}}), std::move(ctx));
        ASSERT_TRUE(got && *got) << name;
        // Once the answer is given, the call that never decoded has let its share go too.
        EXPECT_TRUE(share.expired()) << name;
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].share || seen[0].arguments);
    EXPECT_TRUE(seen[1].share && seen[1].arguments);
    // The log shows the arguments either way.
    auto log = app::activity::recent(10);
    ASSERT_EQ(log.size(), 2u);
    for (const auto& entry : log) {
        // The text is the same for both calls, so it cannot depend on the arguments still being
        // there when the body ends.
        EXPECT_EQ(entry.arguments, R"({"text":"abc"})") << entry.tool;
        EXPECT_EQ(entry.tokens, app::activity::text_tokens("ok") +
                                    app::activity::text_tokens(R"({"text":"abc"})") + 4)
            << entry.tool;
    }
}

TEST(RequestHandling, ACallWhoseAnswerMayBeLargeWaitsForItsShareHoldingNoThread) {
    namespace answers = app::net::answers;
    // Above SMALL, so the call needs a share of the budget. The sizer reads this by reference, so
    // a later change applies to the next call.
    std::size_t bytes = 2 * answers::SMALL;
    int ran = 0;
    // The call takes its share, to let it go before it answers.
    bool takes_share = false;
    // Set by the call while it runs: its client leaves meanwhile.
    std::shared_ptr<std::atomic<bool>> leaves_while_running;
    auto router = [&] {
        app::macos::ToolRouter r;
        // A route with a sizer must not use its plain handler; this one fails the test if it runs.
        auto unsized = [](app::macos::Pavonix&, const Json&,
                          const app::macos::Decoded&) -> app::macos::mcp::CallOutcome {
            ADD_FAILURE() << "the call runs in its two steps";
            return std::unexpected(app::macos::mcp::ErrorData::internal_error("unsized"));
        };
        app::macos::Route route{app::macos::tool_entry("notes", "test"),
                                std::make_shared<const app::macos::Handler>(unsized)};
        // The first step decodes and names the size of the answer. The function it returns is the
        // second step, run once the share is there or when none is needed.
        route.sized = std::make_shared<const app::macos::Sizer>(
            [&](app::macos::Pavonix&, const Json&, const app::macos::Decoded& decoded) {
                decoded();
                return app::macos::SizedCall{bytes, [&](app::macos::AnswerShare& share) {
                                                 ++ran;
                                                 if (takes_share) share.reset();
                                                 if (leaves_while_running)
                                                     *leaves_while_running = true;
                                                 return app::macos::mcp::CallOutcome(
                                                     app::macos::mcp::CallToolResult::success(
                                                         {app::macos::mcp::TextContent{"notes"}}));
                                             }};
            });
        r.add_route(std::move(route));
        return r;
    };
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>(), router);

    int spawned = 0;
    // wait_for_memory leaves the rest of the call here. The test decides when to go on: with a
    // share, or with nullptr when the time is up.
    std::move_only_function<void(std::shared_ptr<void>)> then;
    std::optional<Answer> got;
    std::shared_ptr<void> hold;
    // Starts one call with spawned, got and then cleared, so nothing from the call before can pass
    // for its result. ran is not cleared and counts over the whole test.
    auto call_notes = [&](std::shared_ptr<std::atomic<bool>> abandoned,
                          std::shared_ptr<std::atomic<bool>> left = nullptr) {
        auto ctx = context();
        ctx.abandoned = std::move(abandoned);
        ctx.left = std::move(left);
        ctx.spawn_blocking = [&](std::move_only_function<void()> task) {
            ++spawned;
            task();
            return true;
        };
        ctx.wait_for_memory = [&](std::shared_ptr<app::net::MemoryBudget> budget, std::size_t b,
                                  std::chrono::steady_clock::time_point deadline,
                                  std::move_only_function<void(std::shared_ptr<void>)> done) {
            EXPECT_EQ(budget, answers::budget());
            EXPECT_EQ(b, bytes);
            // The deadline must lie about WAIT ahead; ten seconds are allowed for a slow run.
            EXPECT_GT(deadline, std::chrono::steady_clock::now() + answers::WAIT - 10s);
            then = std::move(done);
        };
        spawned = 0;
        got.reset();
        then = nullptr;
        server.handle_request("tools/call", call("notes"), std::move(ctx), [&](Outcome o) {
            if (o) {
                got = o->json();
                // Keeps the share taken after the answer, until the test lets it go.
                hold = o->hold();
            } else {
                got = std::unexpected(o.error());
            }
        });
    };
    auto text = [&] { return (**got)["content"][0]["text"].get<std::string>(); };

    // The budget is taken: the call is sized on a blocking thread, and then waits without one.
    auto all = answers::budget()->try_take(answers::BUDGET);
    call_notes(std::make_shared<std::atomic<bool>>(false));
    EXPECT_EQ(spawned, 1);
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(got);
    ASSERT_TRUE(then);
    // Its share comes: it runs on a blocking thread again, and its answer holds the share.
    all.reset();
    then(answers::budget()->try_take(bytes));
    EXPECT_EQ(spawned, 2);
    EXPECT_EQ(ran, 1);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(text(), "notes");
    // The call is over, but its share still counts as held because of hold alone.
    EXPECT_EQ(answers::held(), bytes);
    hold.reset();
    EXPECT_EQ(answers::held(), 0u);
    // One that lets its share go answers holding none.
    takes_share = true;
    all = answers::budget()->try_take(answers::BUDGET);
    call_notes(std::make_shared<std::atomic<bool>>(false));
    all.reset();
    then(answers::budget()->try_take(bytes));
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(hold, nullptr);
    EXPECT_EQ(answers::held(), 0u);
    takes_share = false;

    // It did not come in time: the call is refused with the sentence, and never runs.
    all = answers::budget()->try_take(answers::BUDGET);
    call_notes(std::make_shared<std::atomic<bool>>(false));
    then(nullptr);
    ASSERT_TRUE(got && *got);
    // The refusal is a tool result marked as an error, not a JSON-RPC error.
    EXPECT_EQ((**got)["isError"], true);
    EXPECT_EQ(text(), answers::WAIT_TEXT);
    // Nobody waits for it any more: nothing is answered.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    call_notes(abandoned);
    *abandoned = true;
    then(nullptr);
    EXPECT_FALSE(got);
    // Still the two calls that got a share: neither the refused nor the abandoned one ran.
    EXPECT_EQ(ran, 2);

    // Its client has closed its connection: no large answer is made, only the sentence, whether
    // that was heard of before the call ran, while it waited for its share, or while it ran.
    enum class Gone { before, waiting, running };
    for (Gone gone : {Gone::before, Gone::waiting, Gone::running}) {
        auto left = std::make_shared<std::atomic<bool>>(gone == Gone::before);
        leaves_while_running = gone == Gone::running ? left : nullptr;
        // For before and running the budget is free, so the call gets its share at once. For
        // waiting it stays taken, so the call stops at wait_for_memory and leaves then to be
        // called.
        if (gone != Gone::waiting) all.reset();
        call_notes(std::make_shared<std::atomic<bool>>(false), left);
        if (gone == Gone::waiting) {
            *left = true;
            all.reset();
            then(answers::budget()->try_take(bytes));
        }
        // In all three cases the client's leaving ends in the same JSON-RPC error, and no share
        // stays behind.
        ASSERT_TRUE(got && !*got);
        EXPECT_EQ(got->error().message, app::transport::LEFT_TEXT);
        EXPECT_EQ(answers::held(), 0u);
        // Each pass starts with the budget taken, and so does the small call after the loop.
        all = answers::budget()->try_take(answers::BUDGET);
    }
    leaves_while_running = nullptr;
    // Only the running case reached its second step, which takes the count from 2 to 3.
    EXPECT_EQ(ran, 3);

    // A small answer takes no share and runs at once, whatever others hold.
    bytes = answers::SMALL;
    call_notes(std::make_shared<std::atomic<bool>>(false));
    EXPECT_FALSE(then);
    // Sizing and running share one blocking task when there is no wait between them.
    EXPECT_EQ(spawned, 1);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(hold, nullptr);
    EXPECT_EQ(ran, 4);
    all.reset();
}

TEST(RequestHandling, ArgumentsThatDoNotDecodeAreAnsweredWithoutABlockingThread) {
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>());
    struct Case {
        Json arguments;
        bool body;
    };
    // A text as timeout and a number as text both fail to decode. The third case decodes, and its
    // timeout of 0 keeps the body from waiting long.
    for (const Case& c : {Case{Json{{"timeout", "soon"}}, false}, Case{Json{{"text", 3}}, false},
                          Case{Json{{"text", "never there"}, {"timeout", 0}}, true}}) {
        auto ctx = context();
        bool spawned = false;
        ctx.spawn_blocking = [&](std::move_only_function<void()> task) {
            spawned = true;
            task();
            return true;
        };
        auto got = request(server, "tools/call", call("wait", c.arguments), std::move(ctx));
        ASSERT_TRUE(got && *got) << c.arguments.dump();
        // A refusal is answered on the calling thread; only the call that decodes takes a blocking
        // one.
        EXPECT_EQ(spawned, c.body) << c.arguments.dump();
        bool refused = (**got)["content"][0]["text"].get<std::string>().starts_with(
            "failed to deserialize parameters: ");
        EXPECT_EQ(refused, !c.body) << c.arguments.dump();
    }
}

TEST(RequestHandling, StatusIsAnsweredWhereTheCallArrivesUnlessItSamplesThreads) {
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>());
    struct Case {
        Json arguments;
        bool spawned;
    };
    for (const Case& c : {Case{Json::object(), false}, Case{Json{{"threads", false}}, false},
                          Case{Json{{"threads", true}}, true}}) {
        auto ctx = context();
        bool spawned = false;
        // The thread sample sleeps for a second: its task is left unrun.
        ctx.spawn_blocking = [&](std::move_only_function<void()>) { return spawned = true; };
        auto got = request(server, "tools/call", call("status", c.arguments), std::move(ctx));
        EXPECT_EQ(spawned, c.spawned) << c.arguments.dump();
        // The task that was not run gives no answer, so there is nothing more to check.
        if (c.spawned) continue;
        ASSERT_TRUE(got && *got) << c.arguments.dump();
        // The text of the result is itself JSON and has to be parsed a second time.
        EXPECT_EQ(Json::parse((**got)["content"][0]["text"].get<std::string>())["ok"], true);
    }
    // Recorded like any call, before the answer went out.
    auto log = app::activity::recent(10);
    // Two entries for three calls: the one whose task was dropped never got as far as a record.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].tool, "status");
    EXPECT_TRUE(log[1].ok);
}

TEST(RequestHandling, MalformedToolCallParamsAreInvalid) {
    app::macos::SessionServer server(std::make_shared<app::macos::Pavonix>());
    // In turn: no params, no name, a name that is not a string, and arguments that are not an
    // object.
    for (auto params : {Json(nullptr), Json::object(), Json{{"name", 3}},
                        Json{{"name", "windows"}, {"arguments", Json::array()}}}) {
        auto got = request(server, "tools/call", params);
        ASSERT_TRUE(got && !*got);
        EXPECT_EQ(got->error().code, -32602);
    }
    // An unknown tool name is recorded as a failed call, but malformed params leave no entry.
    EXPECT_TRUE(app::activity::recent(10).empty());
}

} // namespace
