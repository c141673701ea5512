#include "app/macos/tools.h"

#include "app/macos/pavonix.h"

#include <algorithm>

namespace app::macos {
namespace {

// What clients show the model about each tool.
constexpr std::string_view WINDOWS =
    "List visible macOS application windows in front-to-back order. Use the w<number> ID to "
    "address a window.";
constexpr std::string_view SCREEN =
    "Read a macOS Accessibility map with IDs, screen coordinates and a [seq N] header. Pass "
    "since=N with the same view for additions (+), removals (-) and changes (~). Vision OCR "
    "reads pixels when Accessibility has no matching text, or with ocr=true. Use icons=true to "
    "detect pixel icons suitable for label_icons.";
constexpr std::string_view READ_TEXT =
    "Read text from an element ID, window, or screen region. Falls back to Apple Vision OCR "
    "when Accessibility has no text. Use ocr=true to read pixels directly.";
constexpr std::string_view CLICK =
    "Click an Accessibility ID, a pixel icon ID (such as 13.v4) from screen, a unique query or "
    "global x,y screen points. When mouse/focus takeover is enabled, a scoped pointer click can "
    "temporarily bring its window to the front, recheck the target, and restore the previous "
    "window. Pass window (such as w123) with x,y on surfaces without Accessibility elements. "
    "Queries are suitable for saved recipes.";
constexpr std::string_view UI_ACTION =
    "Act directly through macOS Accessibility, including on covered windows that expose the "
    "action. Use target=element ID, or a unique query and optional window. Actions are invoke, "
    "focus, set_value, toggle, expand, collapse, select and scroll_into_view.";
constexpr std::string_view DO =
    "Run up to 40 ordered steps and return one final screen diff. Set wait_for={text: "
    "\"Saved\", timeout: 3} to confirm the result after the actions succeed. With "
    "wait_for.ocr=true, match text in the target window's pixels. Set wait_for.region="
    "\"l,t,r,b\" to scan just the text area. Each step is {tool: arguments}, e.g. {ui_action: "
    "{target: \"12.3\", action: \"toggle\"}} or {wait: \"Saved\"}. Supports open, "
    "activate_window, click, ui_action, type_text, press, scroll, drag, move_mouse, menu, wait, "
    "highlight, clear_highlight, notify_user and show_answer. On error, subsequent steps are "
    "skipped by default. observe=false skips the map diff and still runs wait_for.";
constexpr std::string_view APP_NOTES = "Read saved Markdown notes and list recipes for an app. "
                                       "With no app, use the foreground application.";
constexpr std::string_view SAVE_APP_NOTES =
    "Save up to 6000 characters of notes for an app. Defaults to the foreground app. Replaces "
    "the notes unless append=true.";
constexpr std::string_view LABEL_ICONS =
    "Name detected pixel icons for the app that owns them. Pass labels such as "
    "{\"13.v4\":\"Save\"} from screen(icons=true). Later pixel maps recognize saved icons by "
    "their picture. An empty name forgets the icon.";
constexpr std::string_view SAVE_RECIPE =
    "Save or replace a named recipe for an app, using portable do steps. Use queries, unique "
    "window titles and menu paths instead of session IDs. No steps deletes it unless "
    "draft=true, which uses the latest portable batch from this session.";
constexpr std::string_view RECIPE =
    "Replay a named recipe in its foreground app with do semantics. See app_notes for available "
    "recipes. stop_on_error defaults to true.";
constexpr std::string_view TYPE_TEXT =
    "Type Unicode into an element ID, unique query or the focused field. clear=true replaces "
    "existing text, and enter=true submits it. Keyboard events can go to a named background "
    "window whose app still has keyboard focus on the intended field.";
constexpr std::string_view PRESS =
    "Send a key or shortcut such as enter, tab or cmd+a. Keys can go to a named background "
    "window if it remains its app's keyboard window. hold is in seconds.";
constexpr std::string_view OPEN =
    "Open a macOS app, file, folder or http(s) URL. With reveal=true select a local item in "
    "Finder; use show=false to skip the highlight.";
constexpr std::string_view ACTIVATE_WINDOW =
    "Bring a visible macOS window to the foreground. Pass its w<number> ID or a unique title or "
    "app substring.";
constexpr std::string_view WAIT =
    "Wait for text to appear or disappear. Use ocr=true to match Vision OCR text, optionally "
    "restricted to region=\"l,t,r,b\" in the target window. Without text, wait for a map "
    "change. Pass since from screen to return a diff of that published view. Timeout is in "
    "seconds.";
constexpr std::string_view SCROLL =
    "Scroll at the cursor, at an element ID, unique query, global x,y screen points, or at the "
    "center of a window. Negative amount scrolls down or right.";
constexpr std::string_view DRAG =
    "Drag from an element ID or x1,y1 to an element ID or x2,y2. Endpoints must be visible and "
    "accessible. Optional window constrains both endpoints. button is left (default), right or "
    "middle. observe=false skips the screen diff.";
constexpr std::string_view MOVE_MOUSE =
    "Move the pointer without clicking. Pass an element ID, a unique query with an optional "
    "window, or global x,y points in a visible accessible window. observe=false skips the "
    "screen diff.";
constexpr std::string_view HIGHLIGHT =
    "Show click-through frames around visible element IDs, an Accessibility query, regions "
    "l,t,r,b, or x,y. Pass window to scope element IDs or a query. Use all=true to highlight "
    "multiple query matches. Optional label and timeout. Set move_mouse=false to leave the "
    "pointer in place.";
constexpr std::string_view CLEAR_HIGHLIGHT =
    "Remove the current highlight immediately. Available while paused.";
constexpr std::string_view NOTIFY_USER =
    "Show a local Pavonix notification. Use kind=ask to prompt for a reply in chat, or done for "
    "a completion notice. This call returns after displaying the notice.";
constexpr std::string_view SHOW_ANSWER =
    "Show an answer in a scrollable panel without switching applications. Supports plain text, "
    "headings, lists, fenced code and up to eight images. Image inputs are local paths, public "
    "HTTP(S) URLs, element IDs, regions or screen. Leave text and images empty to close the "
    "panel.";
constexpr std::string_view STATUS =
    "Read macOS Pavonix state as JSON, including permissions, on-demand capture, last map "
    "timing, OCR and activity. threads=true also samples CPU by thread over about one second. "
    "Available while paused.";
constexpr std::string_view MENU =
    "Select an item in the macOS application menu bar, for example View > Zoom > Actual Size. "
    "Names can be unique prefixes. A background window is activated first.";
constexpr std::string_view SCREENSHOT =
    "Capture visible screen pixels as JPEG. Pass window, target or l,t,r,b region in screen "
    "points to crop. With annotate=true draw published IDs from screen on controls and icons.";

} // namespace

mcp::ErrorData undecodable_arguments(const std::string& message) {
    return mcp::ErrorData::invalid_params("failed to deserialize parameters: " + message);
}

void ToolRouter::add_route(Route route) {
    auto name = route.tool.name;
    routes_.insert_or_assign(name, std::move(route));
}

std::vector<mcp::Tool> ToolRouter::list_all() const {
    std::vector<mcp::Tool> tools;
    for (auto& [name, route] : routes_)
        if (!disabled_.contains(name)) tools.push_back(route.tool);
    std::ranges::sort(tools, {}, &mcp::Tool::name);
    return tools;
}

std::optional<mcp::Tool> ToolRouter::get(std::string_view name) const {
    if (disabled_.contains(name)) return std::nullopt;
    auto it = routes_.find(name);
    if (it == routes_.end()) return std::nullopt;
    return it->second.tool;
}

mcp::CallOutcome ToolRouter::call(Pavonix& server, std::string_view name,
                                  const mcp::Json& arguments) const {
    auto it = routes_.find(name);
    if (it == routes_.end())
        return std::unexpected(mcp::ErrorData::invalid_params("tool not found"));
    return (*it->second.handler)(server, arguments);
}

mcp::Tool Pavonix::windows_tool_attr() {
    return tool_entry("windows", WINDOWS);
}
mcp::Tool Pavonix::screen_tool_attr() {
    return tool_entry<ScreenArgs>("screen", SCREEN);
}
mcp::Tool Pavonix::read_text_tool_attr() {
    return tool_entry<TargetArgs>("read_text", READ_TEXT);
}
mcp::Tool Pavonix::click_tool_attr() {
    return tool_entry<ClickArgs>("click", CLICK);
}
mcp::Tool Pavonix::ui_action_tool_attr() {
    return tool_entry<steps::UiActionArgs>("ui_action", UI_ACTION);
}
mcp::Tool Pavonix::do_steps_tool_attr() {
    return tool_entry<steps::DoArgs>("do", DO);
}
mcp::Tool Pavonix::app_notes_tool_attr() {
    return tool_entry<library::AppNotesArgs>("app_notes", APP_NOTES);
}
mcp::Tool Pavonix::save_app_notes_tool_attr() {
    return tool_entry<library::SaveNotesArgs>("save_app_notes", SAVE_APP_NOTES);
}
mcp::Tool Pavonix::label_icons_tool_attr() {
    return tool_entry<library::LabelIconsArgs>("label_icons", LABEL_ICONS);
}
mcp::Tool Pavonix::save_recipe_tool_attr() {
    return tool_entry<library::SaveRecipeArgs>("save_recipe", SAVE_RECIPE);
}
mcp::Tool Pavonix::recipe_tool_attr() {
    return tool_entry<library::RecipeArgs>("recipe", RECIPE);
}
mcp::Tool Pavonix::type_text_tool_attr() {
    return tool_entry<TypeArgs>("type_text", TYPE_TEXT);
}
mcp::Tool Pavonix::press_tool_attr() {
    return tool_entry<PressArgs>("press", PRESS);
}
mcp::Tool Pavonix::open_item_tool_attr() {
    return tool_entry<OpenArgs>("open", OPEN);
}
mcp::Tool Pavonix::activate_window_tool_attr() {
    return tool_entry<ActivateArgs>("activate_window", ACTIVATE_WINDOW);
}
mcp::Tool Pavonix::wait_tool_attr() {
    return tool_entry<WaitArgs>("wait", WAIT);
}
mcp::Tool Pavonix::scroll_tool_attr() {
    return tool_entry<ScrollArgs>("scroll", SCROLL);
}
mcp::Tool Pavonix::drag_tool_attr() {
    return tool_entry<pointer::DragArgs>("drag", DRAG);
}
mcp::Tool Pavonix::move_mouse_tool_attr() {
    return tool_entry<pointer::MoveMouseArgs>("move_mouse", MOVE_MOUSE);
}
mcp::Tool Pavonix::highlight_tool_attr() {
    return tool_entry<feedback::HighlightArgs>("highlight", HIGHLIGHT);
}
mcp::Tool Pavonix::clear_highlight_tool_attr() {
    return tool_entry("clear_highlight", CLEAR_HIGHLIGHT);
}
mcp::Tool Pavonix::notify_user_tool_attr() {
    return tool_entry<feedback::NotifyArgs>("notify_user", NOTIFY_USER);
}
mcp::Tool Pavonix::show_answer_tool_attr() {
    return tool_entry<feedback::AnswerArgs>("show_answer", SHOW_ANSWER);
}
mcp::Tool Pavonix::status_tool_attr() {
    return tool_entry<StatusArgs>("status", STATUS);
}
mcp::Tool Pavonix::menu_tool_attr() {
    return tool_entry<MenuArgs>("menu", MENU);
}
mcp::Tool Pavonix::screenshot_tool_attr() {
    return tool_entry<ScreenshotArgs>("screenshot", SCREENSHOT);
}

ToolRouter Pavonix::tool_router() {
    ToolRouter router;
    router.add_route(route(windows_tool_attr(), &Pavonix::windows));
    router.add_route(route(screen_tool_attr(), &Pavonix::screen));
    router.add_route(route(read_text_tool_attr(), &Pavonix::read_text));
    router.add_route(route(click_tool_attr(), &Pavonix::click));
    router.add_route(route(ui_action_tool_attr(), &Pavonix::ui_action));
    router.add_route(route(do_steps_tool_attr(), &Pavonix::do_steps));
    router.add_route(route(app_notes_tool_attr(), &Pavonix::app_notes));
    router.add_route(route(save_app_notes_tool_attr(), &Pavonix::save_app_notes));
    router.add_route(route(label_icons_tool_attr(), &Pavonix::label_icons));
    router.add_route(route(save_recipe_tool_attr(), &Pavonix::save_recipe));
    router.add_route(route(recipe_tool_attr(), &Pavonix::recipe));
    router.add_route(route(type_text_tool_attr(), &Pavonix::type_text));
    router.add_route(route(press_tool_attr(), &Pavonix::press));
    router.add_route(route(open_item_tool_attr(), &Pavonix::open_item));
    router.add_route(route(activate_window_tool_attr(), &Pavonix::activate_window));
    router.add_route(route(wait_tool_attr(), &Pavonix::wait));
    router.add_route(route(scroll_tool_attr(), &Pavonix::scroll));
    router.add_route(route(drag_tool_attr(), &Pavonix::drag));
    router.add_route(route(move_mouse_tool_attr(), &Pavonix::move_mouse));
    router.add_route(route(highlight_tool_attr(), &Pavonix::highlight));
    router.add_route(route(clear_highlight_tool_attr(), &Pavonix::clear_highlight));
    router.add_route(route(notify_user_tool_attr(), &Pavonix::notify_user));
    router.add_route(route(show_answer_tool_attr(), &Pavonix::show_answer));
    router.add_route(route(status_tool_attr(), &Pavonix::status));
    router.add_route(route(menu_tool_attr(), &Pavonix::menu));
    router.add_route(route(screenshot_tool_attr(), &Pavonix::screenshot));
    return router;
}

} // namespace app::macos
