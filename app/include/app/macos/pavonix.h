// The MCP server object: one per MCP session. It offers the server's identity, the tool
// catalogue and one method per tool.
#pragma once

#include "app/macos/args.h"
#include "app/macos/feedback.h"
#include "app/macos/mcp.h"
#include "app/macos/tools.h"
#include "engine/macos/desktop.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace app::macos {

inline constexpr std::string_view SERVER_NAME = "pavonix";
inline constexpr std::string_view SERVER_VERSION = "0.1.0";
// The newest protocol revision this server speaks.
inline constexpr std::string_view PROTOCOL_VERSION = "2026-07-28";
inline constexpr std::string_view INSTRUCTIONS =
    "Pavonix is the MCP server for macOS. Window and element coordinates are global macOS "
    "screen points. Read screen before using element IDs.";

// A session's desktop behind its own lock, shared by the session's calls.
struct SessionDesktop {
    template <class... Args>
    explicit SessionDesktop(Args&&... args) : desktop(std::forward<Args>(args)...) {}
    std::mutex mutex;
    engine::macos::Desktop desktop;
};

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

    // A new router with the 26 tools; it needs no session state.
    static ToolRouter tool_router();

    // The record that answers `initialize`; the same on every server object.
    mcp::ServerInfo get_info() const;

    // One tool's entry by exact name, or none.
    std::optional<mcp::Tool> get_tool(std::string_view name) const;

    // Tool entries, one per tool.
    static mcp::Tool windows_tool_attr();
    static mcp::Tool screen_tool_attr();
    static mcp::Tool read_text_tool_attr();
    static mcp::Tool click_tool_attr();
    static mcp::Tool ui_action_tool_attr();
    static mcp::Tool do_steps_tool_attr();
    static mcp::Tool app_notes_tool_attr();
    static mcp::Tool save_app_notes_tool_attr();
    static mcp::Tool label_icons_tool_attr();
    static mcp::Tool save_recipe_tool_attr();
    static mcp::Tool recipe_tool_attr();
    static mcp::Tool type_text_tool_attr();
    static mcp::Tool press_tool_attr();
    static mcp::Tool open_item_tool_attr();
    static mcp::Tool activate_window_tool_attr();
    static mcp::Tool wait_tool_attr();
    static mcp::Tool scroll_tool_attr();
    static mcp::Tool drag_tool_attr();
    static mcp::Tool move_mouse_tool_attr();
    static mcp::Tool highlight_tool_attr();
    static mcp::Tool clear_highlight_tool_attr();
    static mcp::Tool notify_user_tool_attr();
    static mcp::Tool show_answer_tool_attr();
    static mcp::Tool status_tool_attr();
    static mcp::Tool menu_tool_attr();
    static mcp::Tool screenshot_tool_attr();

    // Tool methods. Each gives the call's result (a refusal or failure is a result with
    // is_error set) or a protocol error.
    mcp::CallOutcome windows();
    mcp::CallOutcome screen(ScreenArgs args);
    mcp::CallOutcome read_text(TargetArgs args);
    mcp::CallOutcome click(ClickArgs args);
    mcp::CallOutcome ui_action(steps::UiActionArgs args);
    mcp::CallOutcome do_steps(steps::DoArgs args);
    mcp::CallOutcome app_notes(library::AppNotesArgs args);
    mcp::CallOutcome save_app_notes(library::SaveNotesArgs args);
    mcp::CallOutcome label_icons(library::LabelIconsArgs args);
    mcp::CallOutcome save_recipe(library::SaveRecipeArgs args);
    mcp::CallOutcome recipe(library::RecipeArgs args);
    mcp::CallOutcome type_text(TypeArgs args);
    mcp::CallOutcome press(PressArgs args);
    mcp::CallOutcome open_item(OpenArgs args);
    mcp::CallOutcome activate_window(ActivateArgs args);
    mcp::CallOutcome wait(WaitArgs args);
    mcp::CallOutcome scroll(ScrollArgs args);
    mcp::CallOutcome drag(pointer::DragArgs args);
    mcp::CallOutcome move_mouse(pointer::MoveMouseArgs args);
    mcp::CallOutcome highlight(feedback::HighlightArgs args);
    mcp::CallOutcome clear_highlight();
    mcp::CallOutcome notify_user(feedback::NotifyArgs args);
    mcp::CallOutcome show_answer(feedback::AnswerArgs args);
    mcp::CallOutcome status(StatusArgs args);
    mcp::CallOutcome menu(MenuArgs args);
    mcp::CallOutcome screenshot(ScreenshotArgs args);
};

} // namespace app::macos
