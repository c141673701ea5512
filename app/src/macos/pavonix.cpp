#include "app/macos/pavonix.h"

#include <fmt/format.h>

namespace app::macos {
namespace {

// The answer of a tool whose body is not part of this build.
mcp::CallOutcome not_available(std::string_view tool) {
    return mcp::CallToolResult::error(
        fmt::format("The {} tool is not available in this build.", tool));
}

} // namespace

mcp::ServerInfo Pavonix::get_info() const {
    mcp::ServerInfo info;
    info.protocol_version = PROTOCOL_VERSION;
    info.capabilities.tools = true;
    info.server_info = {std::string(SERVER_NAME), std::string(SERVER_VERSION)};
    info.instructions = INSTRUCTIONS;
    return info;
}

std::optional<mcp::Tool> Pavonix::get_tool(std::string_view name) const {
    return tool_router().get(name);
}

mcp::CallOutcome Pavonix::windows() {
    return not_available("windows");
}
mcp::CallOutcome Pavonix::screen(ScreenArgs) {
    return not_available("screen");
}
mcp::CallOutcome Pavonix::read_text(TargetArgs) {
    return not_available("read_text");
}
mcp::CallOutcome Pavonix::click(ClickArgs) {
    return not_available("click");
}
mcp::CallOutcome Pavonix::ui_action(steps::UiActionArgs) {
    return not_available("ui_action");
}
mcp::CallOutcome Pavonix::do_steps(steps::DoArgs) {
    return not_available("do");
}
mcp::CallOutcome Pavonix::app_notes(library::AppNotesArgs) {
    return not_available("app_notes");
}
mcp::CallOutcome Pavonix::save_app_notes(library::SaveNotesArgs) {
    return not_available("save_app_notes");
}
mcp::CallOutcome Pavonix::label_icons(library::LabelIconsArgs) {
    return not_available("label_icons");
}
mcp::CallOutcome Pavonix::save_recipe(library::SaveRecipeArgs) {
    return not_available("save_recipe");
}
mcp::CallOutcome Pavonix::recipe(library::RecipeArgs) {
    return not_available("recipe");
}
mcp::CallOutcome Pavonix::type_text(TypeArgs) {
    return not_available("type_text");
}
mcp::CallOutcome Pavonix::press(PressArgs) {
    return not_available("press");
}
mcp::CallOutcome Pavonix::open_item(OpenArgs) {
    return not_available("open");
}
mcp::CallOutcome Pavonix::activate_window(ActivateArgs) {
    return not_available("activate_window");
}
mcp::CallOutcome Pavonix::wait(WaitArgs) {
    return not_available("wait");
}
mcp::CallOutcome Pavonix::scroll(ScrollArgs) {
    return not_available("scroll");
}
mcp::CallOutcome Pavonix::drag(pointer::DragArgs) {
    return not_available("drag");
}
mcp::CallOutcome Pavonix::move_mouse(pointer::MoveMouseArgs) {
    return not_available("move_mouse");
}
mcp::CallOutcome Pavonix::highlight(feedback::HighlightArgs) {
    return not_available("highlight");
}
mcp::CallOutcome Pavonix::clear_highlight() {
    return not_available("clear_highlight");
}
mcp::CallOutcome Pavonix::notify_user(feedback::NotifyArgs) {
    return not_available("notify_user");
}
mcp::CallOutcome Pavonix::show_answer(feedback::AnswerArgs) {
    return not_available("show_answer");
}
mcp::CallOutcome Pavonix::status(StatusArgs) {
    return not_available("status");
}
mcp::CallOutcome Pavonix::menu(MenuArgs) {
    return not_available("menu");
}
mcp::CallOutcome Pavonix::screenshot(ScreenshotArgs) {
    return not_available("screenshot");
}

} // namespace app::macos
