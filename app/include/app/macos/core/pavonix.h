// The MCP server object: one per MCP session. It offers the server's identity, the tool
// catalogue and one method per tool. Each tool family (app/macos/tools/, and app/macos/steps/
// for the tools that run batches) defines its tools' entries, argument records and methods,
// and registers its routes.
#pragma once

#include "app/macos/core/activity.h"
#include "app/macos/core/call.h"
#include "app/macos/core/feedback.h"
#include "app/macos/core/library.h"
#include "app/macos/core/mcp.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/core/router.h"
#include "app/transport/server.h"
#include "engine/macos/desktop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace app::macos {

inline constexpr std::string_view SERVER_NAME = "pavonix";
inline constexpr std::string_view SERVER_VERSION = "0.1.0";
// The newest protocol revision this server speaks.
inline constexpr std::string_view PROTOCOL_VERSION = transport::PROTOCOL_VERSIONS.back();
inline constexpr std::string_view INSTRUCTIONS =
    "Pavonix is the MCP server for macOS. Window and element coordinates are global macOS "
    "screen points. Read screen before using element IDs.";

// The argument records, declared by their families.
struct ScreenArgs;
struct TargetArgs;
struct ScreenshotArgs;
struct StatusArgs;
struct ClickArgs;
struct ScrollArgs;
struct TypeArgs;
struct PressArgs;
struct OpenArgs;
struct ActivateArgs;
struct MenuArgs;
struct WaitArgs;
struct UiActionArgs;
namespace pointer {
struct DragArgs;
struct MoveMouseArgs;
} // namespace pointer
namespace steps {
struct DoArgs;
} // namespace steps
namespace recipes {
struct SaveRecipeArgs;
struct RecipeArgs;
} // namespace recipes
namespace library {
struct AppNotesArgs;
struct SaveNotesArgs;
struct LabelIconsArgs;
} // namespace library
namespace feedback {
struct HighlightArgs;
struct NotifyArgs;
struct AnswerArgs;
} // namespace feedback

// A session's desktop behind its own lock, shared by the session's calls. A body that fails by
// an exception leaves the lock poisoned for the rest of the session.
struct SessionDesktop {
    template <class... Args>
    explicit SessionDesktop(Args&&... args) : desktop(std::forward<Args>(args)...) {}
    PoisonableMutex mutex;
    engine::macos::Desktop desktop;
};

// A tool body that works on the session's desktop (locked for the whole body) with the call's
// permit.
using DesktopBody = std::function<BodyResult(engine::macos::Desktop&, const Permit&)>;
// A tool body without the desktop lock (menu, open), or the step a frame runs.
using OperationBody = std::function<BodyResult(const Permit&)>;
// An acting tool's body, given its call's context (app/macos/core/call.h).
using DesktopCallBody = std::function<BodyResult(const DesktopCall&)>;
using CallBody = std::function<BodyResult(const ToolCall&)>;

class Pavonix {
  public:
    // A server object with a desktop of its own.
    Pavonix() : desktop(std::make_shared<SessionDesktop>()) {}
    Pavonix(feedback::Feedback feedback, std::shared_ptr<SessionDesktop> desktop)
        : feedback(std::move(feedback)), desktop(std::move(desktop)) {}

    // The session's handle on the feedback channel to the main thread.
    feedback::Feedback feedback;
    // The session's desktop: its element IDs, map history and icon state.
    std::shared_ptr<SessionDesktop> desktop;
    // The session's kept draft: written by do, read by save_recipe and notify_user.
    std::shared_ptr<library::DraftHolder> draft = std::make_shared<library::DraftHolder>();

    // A new router with a route for each row of the tool table (TOOLS), one registration per
    // family; it needs no session state. It and catalogue() are defined in
    // server/registration.cpp, which names every family.
    static ToolRouter tool_router();

    // This build's catalogue, built on first use and shared by every session.
    static const std::shared_ptr<const Catalogue>& catalogue();

    // The record that answers `initialize`; the same on every server object.
    mcp::ServerInfo get_info() const;

    // The tool-call pipeline.
    //
    // A gated tool's method is one line: `return run_tool(gate_of("click"), body);`. It
    // registers the call with the activity log (refused while the user has stopped the agent:
    // an error result, and no body runs), then runs the body through on_desktop (gate with the
    // desktop lock, DesktopBody) or on_operation (gate without it, OperationBody), and turns
    // the body's outcome into the result: its blocks, or its sentence as an error result. An
    // exception from the body leaves the locks it held poisoned and becomes the caller's
    // protocol error.
    mcp::CallOutcome run_tool(ToolGate gate, DesktopBody body);
    static mcp::CallOutcome run_tool(ToolGate gate, OperationBody body);
    // The same for an acting tool, whose body gets the call's context: the permit (and the
    // locked desktop), the pointer-takeover setting read as the call starts, the session's
    // feedback handle.
    mcp::CallOutcome run_tool(ToolGate gate, DesktopCallBody body);
    mcp::CallOutcome run_tool(ToolGate gate, CallBody body);

    // The frame of every gated call: performance record, the input guard with `input`, an
    // autorelease pool around `operation`, the stop generation checked again after a success
    // (a moved generation replaces the blocks with its sentence), the record finished, and the
    // call's registration released last.
    static BodyResult on_operation(std::string_view tool, bool input, activity::Track track,
                                   const OperationBody& operation);
    // on_operation without input around: the session's desktop lock ("Desktop session is
    // unavailable" when poisoned), then the input guard with `input` (INPUT_LOCK after the
    // desktop lock), then `body` with the locked desktop.
    static BodyResult on_desktop(std::string_view tool, bool input, activity::Track track,
                                 std::shared_ptr<SessionDesktop> desktop, const DesktopBody& body);

    // Each tool has an entry (name, description and input schema) and a method, which gives
    // the call's result (a refusal or failure is a result with is_error set) or a protocol
    // error. Both are defined in the tool's family file: tools/{family}.cpp, or for the tools
    // that run batches (do and the recipes) steps/.

    // observe
    static mcp::Tool windows_tool_attr();
    mcp::CallOutcome windows();
    static mcp::Tool screen_tool_attr();
    mcp::CallOutcome screen(ScreenArgs args);
    static mcp::Tool read_text_tool_attr();
    mcp::CallOutcome read_text(TargetArgs args);
    static mcp::Tool screenshot_tool_attr();
    mcp::CallOutcome screenshot(ScreenshotArgs args);
    static mcp::Tool status_tool_attr();
    mcp::CallOutcome status(StatusArgs args);

    // pointer
    static mcp::Tool click_tool_attr();
    mcp::CallOutcome click(ClickArgs args);
    static mcp::Tool scroll_tool_attr();
    mcp::CallOutcome scroll(ScrollArgs args);
    static mcp::Tool drag_tool_attr();
    mcp::CallOutcome drag(pointer::DragArgs args);
    static mcp::Tool move_mouse_tool_attr();
    mcp::CallOutcome move_mouse(pointer::MoveMouseArgs args);

    // keyboard
    static mcp::Tool type_text_tool_attr();
    mcp::CallOutcome type_text(TypeArgs args);
    static mcp::Tool press_tool_attr();
    mcp::CallOutcome press(PressArgs args);

    // apps
    static mcp::Tool open_item_tool_attr();
    mcp::CallOutcome open_item(OpenArgs args);
    static mcp::Tool activate_window_tool_attr();
    mcp::CallOutcome activate_window(ActivateArgs args);
    static mcp::Tool menu_tool_attr();
    mcp::CallOutcome menu(MenuArgs args);
    static mcp::Tool wait_tool_attr();
    mcp::CallOutcome wait(WaitArgs args);

    // ui_action
    static mcp::Tool ui_action_tool_attr();
    mcp::CallOutcome ui_action(UiActionArgs args);

    // steps: do
    static mcp::Tool do_steps_tool_attr();
    mcp::CallOutcome do_steps(steps::DoArgs args);

    // library
    static mcp::Tool app_notes_tool_attr();
    mcp::CallOutcome app_notes(library::AppNotesArgs args);
    static mcp::Tool save_app_notes_tool_attr();
    mcp::CallOutcome save_app_notes(library::SaveNotesArgs args);
    static mcp::Tool label_icons_tool_attr();
    mcp::CallOutcome label_icons(library::LabelIconsArgs args);

    // steps: recipes
    static mcp::Tool save_recipe_tool_attr();
    mcp::CallOutcome save_recipe(recipes::SaveRecipeArgs args);
    static mcp::Tool recipe_tool_attr();
    // `share`: what was taken of the answers' memory for reading the recipes file.
    mcp::CallOutcome recipe(recipes::RecipeArgs args, AnswerShare share = {});

    // feedback
    static mcp::Tool highlight_tool_attr();
    mcp::CallOutcome highlight(feedback::HighlightArgs args);
    static mcp::Tool clear_highlight_tool_attr();
    mcp::CallOutcome clear_highlight();
    static mcp::Tool notify_user_tool_attr();
    mcp::CallOutcome notify_user(feedback::NotifyArgs args);
    static mcp::Tool show_answer_tool_attr();
    mcp::CallOutcome show_answer(feedback::AnswerArgs args);
    // Removes the answer panel (`answer`) or the highlight frames.
    mcp::CallOutcome clear_feedback(bool answer);
};

} // namespace app::macos
