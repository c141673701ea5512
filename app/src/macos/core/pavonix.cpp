/*
 * Runs tool calls and turns their results into call outcomes. The run_tool overloads register the
 * call as an activity first, and a refused registration ends it before any body runs or timing
 * starts. Desktop calls then go through on_desktop, which nests its locked step inside
 * on_operation, while other calls enter on_operation directly. There a single permit is passed to
 * the body and checked again after a success.
 */
#include "app/macos/core/pavonix.h"

#include "app/macos/core/call_scope.h"
#include "app/macos/core/perf.h"
#include "platform/autorelease.h"

#include <cassert>
#include <exception>

namespace app::macos {

namespace {

Permit permit_of(const activity::Track& track) {
    return Permit{track.state(), track.expected(), call_scope::requester_gone()};
}

mcp::CallOutcome to_outcome(BodyResult result) {
    if (!result) return mcp::CallToolResult::error(std::move(result).error());
    return mcp::CallToolResult::success(std::move(*result));
}

// Finishes the performance record of a call whose body ended by an exception, as a failure.
struct FinishOnUnwind {
    perf::Call* call;
    // Compared by count, not against zero, so a guard created while another exception is already
    // unwinding reacts only to a new one.
    int exceptions = std::uncaught_exceptions();
    ~FinishOnUnwind() {
        if (call && std::uncaught_exceptions() > exceptions) std::move(*call).finish(false);
    }
};

} // namespace

BodyResult Pavonix::on_operation(std::string_view tool, bool input, activity::Track track,
                                 const OperationBody& operation) {
    // Declared first, so the registration is released after everything else, also on unwind.
    activity::Track registration = std::move(track);
    const Permit permit = permit_of(registration);

    // Started before any check: refused calls are timed too.
    perf::Call record = perf::start(tool);
    // Declared after the record it points to, so it is destroyed first and can still finish that
    // record.
    FinishOnUnwind unwind{&record};

    BodyResult result = with_input(input, permit, [&]() -> BodyResult {
        platform::AutoreleasePool pool;
        return operation(permit);
    });

    // A success that crossed a stop or a settings change is never handed out.
    if (result) {
        // Only a success is replaced here; a body that failed keeps its own error.
        if (auto moved = permit.check(); !moved) result = base::err(std::move(moved).error());
    }

    // Disarm the guard before the record is moved from, so it cannot be finished twice.
    unwind.call = nullptr;
    std::move(record).finish(result.has_value());
    return result;
}

BodyResult Pavonix::on_desktop(std::string_view tool, bool input, activity::Track track,
                               std::shared_ptr<SessionDesktop> desktop, const DesktopBody& body) {
    // Passes false because with_input is applied below, once the session lock is held; passing
    // input on would wrap the body twice.
    return on_operation(tool, false, std::move(track), [&](const Permit& permit) -> BodyResult {
        // This call's share of the desktop goes when the step ends.
        std::shared_ptr<SessionDesktop> session = std::move(desktop);
        // A failed lock returns from the lambda as an ordinary error, so it is still timed and
        // recorded as a failure. The lock is released before the session share, which is declared
        // earlier.
        auto held = TRY(session->mutex.lock(DESKTOP_UNAVAILABLE_TEXT));
        return with_input(input, permit, [&] { return body(session->desktop, permit); });
    });
}

mcp::CallOutcome Pavonix::run_tool(ToolGate gate, DesktopBody body) {
    assert(gate.desktop);
    auto track = activity::track(gate.tool);
    if (!track) return mcp::CallToolResult::error(std::move(track).error());
    return to_outcome(on_desktop(gate.tool, gate.input, std::move(*track), desktop, body));
}

mcp::CallOutcome Pavonix::run_tool(ToolGate gate, OperationBody body) {
    assert(!gate.desktop);
    auto track = activity::track(gate.tool);
    if (!track) return mcp::CallToolResult::error(std::move(track).error());
    return to_outcome(on_operation(gate.tool, gate.input, std::move(*track), body));
}

mcp::CallOutcome Pavonix::run_tool(ToolGate gate, DesktopCallBody body) {
    const bool takeover = takeover_allowed();
    // Naming DesktopBody selects the overload that does the work. Capturing by reference is fine
    // because the body runs before run_tool returns.
    return run_tool(gate, DesktopBody([&](engine::macos::Desktop& desktop, const Permit& permit) {
                        return body(DesktopCall{{permit, takeover, feedback}, desktop});
                    }));
}

mcp::CallOutcome Pavonix::run_tool(ToolGate gate, CallBody body) {
    const bool takeover = takeover_allowed();
    return run_tool(gate, OperationBody([&](const Permit& permit) {
                        return body(ToolCall{permit, takeover, feedback});
                    }));
}

mcp::ServerInfo Pavonix::get_info() const {
    mcp::ServerInfo info;
    info.protocol_version = PROTOCOL_VERSION;
    info.capabilities.tools = true;
    info.server_info = {std::string(SERVER_NAME), std::string(SERVER_VERSION)};
    info.instructions = INSTRUCTIONS;
    return info;
}

} // namespace app::macos
