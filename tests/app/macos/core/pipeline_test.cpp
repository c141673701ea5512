/*
 * Checks the path that a tool call takes around its body: the stop check, the read-only check, the
 * desktop and input locks, a second look at stops and settings changes, and the timing record. A
 * tool's gate says which of these apply, and small bodies that count their runs show whether a
 * call got through. Simulated hardware, a manual clock and locks held by the test make the waits
 * repeatable. The activity state, the read-only flag and the input lock are global, while each
 * session has its own desktop lock.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/server/handler.h"
#include "base/clock.h"
#include "held_lock.h"
#include "sim/mac.h"
#include "temp_home.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using app::macos::BodyResult;
using app::macos::DesktopBody;
using app::macos::gate_of;
using app::macos::OperationBody;
using app::macos::Pavonix;
using app::macos::Permit;
using app::macos::ToolGate;
using app::macos::mcp::CallOutcome;
using app::macos::mcp::Json;
using app::macos::mcp::TextContent;
using engine::macos::Desktop;

constexpr std::string_view STOPPED = engine::macos::emergency::STOPPED_TEXT;
constexpr std::string_view CHANGED = engine::macos::emergency::CHANGED_TEXT;

// One app window in the middle of the screen, the pointer away from the fail-safe corner.
sim::Scene scene() {
    sim::Scene s;
    s.app("Notes", "com.example.notes").window("Notes", {200, 200, 600, 400});
    s.pointer = {700, 500};
    return s;
}

// Folds every outcome into one string, so a single comparison also fails readably on a protocol
// error, a wrong number of blocks or a block that is not text.
std::string text_of(const CallOutcome& outcome) {
    if (!outcome) return "protocol error: " + outcome.error().message;
    if (outcome->content.size() != 1) return "blocks: " + std::to_string(outcome->content.size());
    auto* text = std::get_if<TextContent>(&outcome->content.front());
    return text ? text->text : "not text";
}

BodyResult done() {
    return app::macos::Blocks{TextContent{"done"}};
}

// Member order matters: the simulated Mac is built before the backend that refers to it, and the
// server comes last, so it is destroyed first, while both still exist.
class Pipeline : public ::testing::Test {
  protected:
    testing_support::TempHome home;
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> backend{mac};
    Pavonix server;

    void SetUp() override { ::setenv("PAVONIX_ROOT", home.dir().c_str(), 1); }

    // Runs a tool of the table with a body that counts its runs; gives the result.
    CallOutcome run(ToolGate gate, std::atomic<int>& runs) {
        // The gate decides the kind of body: tools that take the desktop lock receive the desktop,
        // the others just the permit.
        if (gate.desktop)
            return server.run_tool(gate, DesktopBody([&](Desktop&, const Permit&) {
                                       ++runs;
                                       return done();
                                   }));
        return server.run_tool(gate, OperationBody([&](const Permit&) {
                                   ++runs;
                                   return done();
                               }));
    }

    // The performance records written so far.
    std::vector<Json> perf_lines() {
        std::vector<Json> lines;
        // No file gives an empty list, which a test uses to show that nothing was recorded. A
        // malformed line makes the parser throw and fails the test.
        std::ifstream in(home.dir() / "perf.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(Json::parse(line));
        return lines;
    }

    static std::size_t running_calls() {
        // Tool calls may run on other threads, so the list is read under its own mutex.
        std::lock_guard lock(app::macos::activity::ACTIVITY_STATE.mutex);
        return app::macos::activity::ACTIVITY_STATE.state.running.size();
    }
};

// The gate of every tool of the table that runs through the pipeline, in the table's order.
std::vector<ToolGate> gates() {
    std::vector<ToolGate> out;
    for (const app::macos::ToolRow& row : app::macos::TOOLS)
        if (auto gate = row.gate()) out.push_back(*gate);
    return out;
}

TEST_F(Pipeline, ReadOnlyModeRefusesExactlyTheToolsThatProduceInput) {
    const std::vector<ToolGate> all = gates();
    // The normal pass has to come first, because the record index worked out below counts on it.
    for (bool read_only : {false, true}) {
        app::macos::READ_ONLY = read_only;
        for (const ToolGate& gate : all) {
            SCOPED_TRACE(std::string(gate.tool) + (read_only ? " read-only" : ""));
            std::atomic<int> runs = 0;
            auto outcome = run(gate, runs);
            bool refused = read_only && gate.input;
            EXPECT_EQ(text_of(outcome), refused ? app::macos::READ_ONLY_TEXT : "done");
            EXPECT_EQ(outcome->is_error, refused);
            EXPECT_EQ(runs, refused ? 0 : 1);
        }
    }
    // Every call was timed, the refused ones as failures.
    auto lines = perf_lines();
    // Each call leaves one record, refused or not, so two passes over N tools give 2N lines.
    ASSERT_EQ(lines.size(), 2 * all.size());
    EXPECT_EQ(lines.back()["tool"], all.back().tool);
    // Skips the N records of the normal pass and adds the tool's position in the table. If there
    // were 20 tools and click stood at index 3, its read-only record would be at index 23.
    const auto click =
        all.size() + (std::ranges::find(all, "click", &ToolGate::tool) - all.begin());
    EXPECT_EQ(lines[click]["tool"], "click");
    EXPECT_EQ(lines[click]["ok"], false);
    EXPECT_TRUE(mac.event_log().empty());
}

TEST_F(Pipeline, TheTableSaysWhichLocksEachToolTakes) {
    // Observing tools never produce input; menu and open skip the desktop lock.
    for (auto tool : {"screen", "screenshot", "read_text", "windows", "label_icons", "wait"}) {
        SCOPED_TRACE(tool);
        auto gate = *app::macos::find_tool(tool)->gate();
        EXPECT_TRUE(gate.desktop);
        EXPECT_FALSE(gate.input);
    }
    // These are checked while compiling, so a change to the table that breaks them stops the
    // build.
    static_assert(!gate_of("menu").desktop && gate_of("menu").input);
    static_assert(!gate_of("open").desktop && gate_of("open").input);
    static_assert(gate_of("click").desktop && gate_of("click").input);
}

TEST_F(Pipeline, AStoppedAgentStartsNoBody) {
    app::macos::activity::stop();
    std::atomic<int> runs = 0;
    auto outcome = run(gate_of("screen"), runs);
    EXPECT_EQ(text_of(outcome), STOPPED);
    EXPECT_TRUE(outcome->is_error);
    EXPECT_EQ(runs, 0);
    // Unlike a read-only refusal, a call refused by the stop at the start leaves no timing record.
    EXPECT_TRUE(perf_lines().empty());
}

TEST_F(Pipeline, ABodyRunsInAnAutoreleasePool) {
    // The start value differs from both depths expected below, so a body that never ran cannot
    // pass for one without a pool.
    std::size_t depth = 99;
    auto outcome = server.run_tool(gate_of("click"), DesktopBody([&](Desktop&, const Permit&) {
                                       depth = mac.autorelease_depth();
                                       return done();
                                   }));
    EXPECT_EQ(text_of(outcome), "done");
    EXPECT_EQ(depth, 1u);
    // The pool is gone once the call has returned, and the call is no longer listed as running.
    EXPECT_EQ(mac.autorelease_depth(), 0u);
    EXPECT_EQ(running_calls(), 0u);
    auto lines = perf_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["tool"], "click");
    EXPECT_EQ(lines[0]["ok"], true);
}

// A call that waited for a lock while the user pressed Stop is refused once it has the lock.
TEST_F(Pipeline, StopPressedWhileACallWaitsForALockRefusesTheBody) {
    // Holds a reference, so copying a case in the loop still refers to the one real mutex.
    struct Case {
        const char* lock;
        app::macos::PoisonableMutex& mutex;
    };
    for (Case c : {Case{"desktop", server.desktop->mutex}, Case{"input", app::macos::INPUT_LOCK}}) {
        SCOPED_TRACE(c.lock);
        // Clears the stop left by the previous case; otherwise the call would be refused before it
        // reached the lock.
        app::macos::activity::resume();
        std::atomic<int> runs = 0;
        testing_support::HeldLock held(c.mutex);
        CallOutcome outcome;
        // The call publishes its thread id here so that the helper can tell when that very thread
        // is waiting on the mutex.
        std::atomic<pid_t> tid = 0;
        std::thread call([&] {
            tid = ::gettid();
            outcome = run(gate_of("click"), runs);
        });
        // Past the first stop check: the call waits for the lock.
        testing_support::wait_until_waiting(c.mutex, tid);
        // The stop has to come before the release. The other way round, the call could take the
        // lock and run its body before the stop was seen.
        app::macos::activity::stop();
        held.release();
        // The outcome is a plain variable written by the other thread, so it may be read only
        // after the join.
        call.join();
        EXPECT_EQ(text_of(outcome), STOPPED);
        EXPECT_EQ(runs, 0);
    }
    EXPECT_TRUE(mac.event_log().empty());
}

// Another agent's batch may hold the input for minutes: a call waiting behind it answers when
// the wait limit passes, and at once when the user stops, without the holder letting go.
TEST_F(Pipeline, AWaitForAnotherCallsInputEndsAtTheLimitOrAStop) {
    // The wait limit runs on this clock, so the test passes it in one step instead of waiting in
    // real time.
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        std::string_view sentence;
    };
    const Case cases[] = {
        {"the limit passes", [&] { clock.advance(app::macos::INPUT_WAIT_LIMIT); },
         app::macos::INPUT_BUSY_TEXT},
        {"the user stops", [] { app::macos::activity::stop(); }, STOPPED},
    };
    // Held across all the cases and released only after the last, so every answer arrives while
    // the holder still has the lock.
    testing_support::HeldLock held(app::macos::INPUT_LOCK);
    for (const Case& c : cases)
        for (auto tool : {gate_of("click"), gate_of("menu")}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(tool.tool));
            app::macos::activity::resume();
            std::atomic<int> runs = 0;
            CallOutcome outcome;
            std::atomic<pid_t> tid = 0;
            std::thread call([&] {
                tid = ::gettid();
                outcome = run(tool, runs);
            });
            // Advancing the clock before the call waits could leave its deadline still ahead, and
            // with the lock never released the join would hang.
            testing_support::wait_until_waiting(app::macos::INPUT_LOCK, tid);
            c.meanwhile();
            call.join();
            EXPECT_EQ(text_of(outcome), c.sentence);
            EXPECT_EQ(runs, 0);
        }
    held.release();
    EXPECT_TRUE(mac.event_log().empty());
}

// A success that crossed a stop or a settings change is replaced by the matching sentence.
TEST_F(Pipeline, AGenerationMovedDuringASuccessfulBodyVoidsItsResult) {
    struct Case {
        // A plain function pointer is enough: the lambda captures nothing and so converts to one.
        void (*during)();
        std::string_view sentence;
    };
    for (Case c : {Case{[] { app::macos::activity::stop(); }, STOPPED},
                   Case{app::macos::activity::settings_changed, CHANGED}}) {
        app::macos::activity::resume();
        // The body itself reports success, so the error seen below can come only from the check
        // made after it.
        auto outcome = server.run_tool(gate_of("screen"), DesktopBody([&](Desktop&, const Permit&) {
                                           c.during();
                                           return done();
                                       }));
        EXPECT_EQ(text_of(outcome), c.sentence);
        EXPECT_TRUE(outcome->is_error);
    }
    auto lines = perf_lines();
    ASSERT_EQ(lines.size(), 2u);
    // The record follows the replaced result and not the body's own success.
    EXPECT_EQ(lines[0]["ok"], false);
    EXPECT_EQ(lines[1]["ok"], false);
    EXPECT_EQ(running_calls(), 0u);
}

TEST_F(Pipeline, AnErrorIsNotCheckedAgain) {
    auto outcome = server.run_tool(gate_of("screen"), DesktopBody([&](Desktop&, const Permit&) {
                                       // The same change would void a success. An error keeps its
                                       // own text, which tells the caller more than the general
                                       // sentence.
                                       app::macos::activity::settings_changed();
                                       return BodyResult(base::err("Window not found"));
                                   }));
    EXPECT_EQ(text_of(outcome), "Window not found");
}

TEST_F(Pipeline, MenuAndOpenDoNotWaitForTheSessionsDesktop) {
    // The test itself holds the lock on this thread, so a tool that waited for it would hang here
    // instead of failing an expectation.
    testing_support::HeldLock held(server.desktop->mutex);
    for (auto gate : {gate_of("menu"), gate_of("open")}) {
        std::atomic<int> runs = 0;
        EXPECT_EQ(text_of(run(gate, runs)), "done");
        EXPECT_EQ(runs, 1);
    }
}

// A body that throws while holding the input lock is a protocol error; the input lock stays
// poisoned for every session, the session's desktop lock for that session, and observing tools
// of other sessions keep working.
TEST_F(Pipeline, ABodyThatThrowsPoisonsTheLocksItHeld) {
    // Adds one route to the normal ones. Its handler goes through the pipeline under click's gate,
    // so the exception leaves the body while both the desktop and the input lock are held.
    auto router = [] {
        auto r = Pavonix::tool_router();
        r.add_route({app::macos::tool_entry("crash", "test"),
                     std::make_shared<const app::macos::Handler>([](Pavonix& s, const Json&,
                                                                    const app::macos::Decoded&) {
                         return s.run_tool(gate_of("click"),
                                           DesktopBody([](Desktop&, const Permit&) -> BodyResult {
                                               throw std::runtime_error("body fell over");
                                           }));
                     })});
        return r;
    };
    // A second session beside the fixture's server: the two share the input lock but not the
    // desktop lock, which lets the checks below tell the two kinds of poisoning apart.
    auto crashed = std::make_shared<Pavonix>();
    app::macos::SessionServer session(crashed, router);
    app::transport::RequestContext ctx;
    ctx.id = 1;
    ctx.abandoned = std::make_shared<std::atomic<bool>>(false);
    // Runs the task at once on this thread, so the answer is already there when the request call
    // returns.
    ctx.spawn_blocking = [](std::move_only_function<void()> task) {
        task();
        return true;
    };
    std::optional<app::transport::Outcome> answer;
    session.handle_request("tools/call", Json{{"name", "crash"}}, ctx,
                           [&](app::transport::Outcome o) { answer = std::move(o); });
    // The outer optional shows that a reply came; the inner value must be an error. An exception
    // is thus a protocol error and not a tool result marked as failed.
    ASSERT_TRUE(answer && !*answer);
    EXPECT_EQ(answer->error().code, app::macos::mcp::INTERNAL_ERROR);
    EXPECT_EQ(answer->error().message, "body fell over");
    // The call must leave the running list and write its failed record even though it ended by an
    // exception.
    EXPECT_EQ(running_calls(), 0u);
    auto lines = perf_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["ok"], false);

    // Locking a poisoned mutex fails with the sentence passed in, which proves the poisoning
    // directly before the tools are tried.
    auto poisoned = app::macos::INPUT_LOCK.lock("poisoned");
    ASSERT_FALSE(poisoned);
    EXPECT_EQ(poisoned.error(), "poisoned");
    std::atomic<int> runs = 0;
    // These calls go through the fixture's session, which did not crash; they are refused because
    // the input lock is global. Open is among them because it takes that lock without the desktop
    // one.
    for (auto gate : {gate_of("click"), gate_of("type_text"), gate_of("open")}) {
        SCOPED_TRACE(gate.tool);
        EXPECT_EQ(text_of(run(gate, runs)), app::macos::INPUT_UNAVAILABLE_TEXT);
    }
    // Screen produces no input and this session's desktop lock is intact, so its body runs and is
    // the only one counted.
    EXPECT_EQ(text_of(run(gate_of("screen"), runs)), "done");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(
        text_of(crashed->run_tool(gate_of("screen"), DesktopBody([&](Desktop&, const Permit&) {
                                      ++runs;
                                      return done();
                                  }))),
        app::macos::DESKTOP_UNAVAILABLE_TEXT);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(mac.event_log().empty());
}

} // namespace
