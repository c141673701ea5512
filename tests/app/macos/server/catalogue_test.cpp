/*
 * Checks what an MCP client of this server sees: the tool list, the initialize answer, and the
 * results of calls made by tool name. The first two are compared as serialized text against
 * documents written out by hand, so a changed description, default or key order fails here. Calls
 * go through the router, which finds a route by name and decodes the arguments before the tool's
 * method runs, and a refusal at either of the last two stages comes back as a result marked
 * isError. The remaining tests look up single entries and compare the schemas seen from two
 * threads and from the server's own catalogue. A new or renamed tool needs its entry in the
 * literal list and, where the number changes, both counts of 26.
 */
#include "app/macos/core/pavonix.h"
#include "tool_calls.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

using app::macos::Pavonix;
using app::macos::mcp::Json;
using testing_support::call_tool;
using testing_support::served_tool;

// The whole tools/list answer, written out from the tool table, the descriptions and the
// schema rules (published key orders included).
constexpr const char* TOOLS_LIST = R"json({"tools": [
{"name": "activate_window",
 "description": "Bring a visible macOS window to the foreground. Pass its w<number> ID or a unique title or app substring.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "required": ["window"], "type": "object",
  "properties": {"window": {"type": "string"}, "observe": {"type": "boolean", "default": true}}}},
{"name": "app_notes",
 "description": "Read saved Markdown notes and list recipes for an app. With no app, use the foreground application.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema",
  "properties": {"app": {"type": ["string", "null"]}}, "type": "object"}},
{"name": "clear_highlight",
 "description": "Remove the current highlight immediately. Available while paused.",
 "inputSchema": {"type": "object", "properties": {}}},
{"name": "click",
 "description": "Click an Accessibility ID, a pixel icon ID (such as 13.v4) from screen, a unique query or global x,y screen points. When mouse/focus takeover is enabled, a scoped pointer click can temporarily bring its window to the front, recheck the target, and restore the previous window. Pass window (such as w123) with x,y on surfaces without Accessibility elements. Queries are suitable for saved recipes.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema",
  "properties": {
   "target": {"type": ["string", "null"]},
   "query": {"type": ["string", "null"]},
   "wait": {"type": ["number", "null"], "format": "double"},
   "window": {"type": ["string", "null"]},
   "x": {"type": ["number", "null"], "format": "double"},
   "y": {"type": ["number", "null"], "format": "double"},
   "button": {"type": ["string", "null"]},
   "count": {"type": ["integer", "null"], "format": "uint32", "minimum": 0},
   "observe": {"type": "boolean", "default": true}},
  "type": "object"}},
{"name": "do",
 "description": "Run up to 40 ordered steps and return one final screen diff. Set wait_for={text: \"Saved\", timeout: 3} to confirm the result after the actions succeed. With wait_for.ocr=true, match text in the target window's pixels. Set wait_for.region=\"l,t,r,b\" to scan just the text area. Each step is {tool: arguments}, e.g. {ui_action: {target: \"12.3\", action: \"toggle\"}} or {wait: \"Saved\"}. Supports open, activate_window, click, ui_action, type_text, press, scroll, drag, move_mouse, menu, wait, highlight, clear_highlight, notify_user and show_answer. On error, subsequent steps are skipped by default. observe=false skips the map diff and still runs wait_for.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema",
  "$defs": {"Confirmation": {"type": "object",
   "properties": {
    "text": {"description": "Text to wait for in the window.", "type": "string"},
    "window": {"description": "Overrides the batch window. Required if the actions target different windows.", "type": ["string", "null"]},
    "gone": {"description": "Wait for the text to disappear instead.", "type": "boolean", "default": false},
    "timeout": {"description": "Seconds to wait, from 0 to 60. Defaults to 5.", "type": ["number", "null"], "format": "double"},
    "ocr": {"description": "Match text in screen pixels using Vision OCR.", "type": "boolean", "default": false},
    "region": {"description": "Optional l,t,r,b region in screen points, clipped to the target window. Requires ocr=true.", "type": ["string", "null"]}},
   "additionalProperties": false, "required": ["text"]}},
  "type": "object",
  "properties": {
   "steps": {"description": "Ordered steps, each an object with one tool name. Maximum 40.", "type": "array", "items": true},
   "stop_on_error": {"description": "Stop on the first failing step. Defaults to true.", "type": "boolean", "default": true},
   "observe": {"description": "Return one screen diff after the batch. Defaults to true.", "type": "boolean", "default": true},
   "window": {"description": "Optional window to observe. Actions use the window or target in each step.", "type": ["string", "null"]},
   "wait_for": {"description": "After the actions succeed, wait for confirmation text before returning the final diff.",
    "anyOf": [{"$ref": "#/$defs/Confirmation"}, {"type": "null"}]}},
  "additionalProperties": false, "required": ["steps"]}},
{"name": "drag",
 "description": "Drag from an element ID or x1,y1 to an element ID or x2,y2. Endpoints must be visible and accessible. Optional window constrains both endpoints. button is left (default), right or middle. observe=false skips the screen diff.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "additionalProperties": false, "type": "object",
  "properties": {
   "from_target": {"description": "Choose from_target or the coordinate pair x1,y1.", "type": ["string", "null"]},
   "to_target": {"description": "Choose to_target or the coordinate pair x2,y2.", "type": ["string", "null"]},
   "x1": {"type": ["number", "null"], "format": "double"},
   "y1": {"type": ["number", "null"], "format": "double"},
   "x2": {"type": ["number", "null"], "format": "double"},
   "y2": {"type": ["number", "null"], "format": "double"},
   "window": {"description": "Optional window to require at both endpoints.", "type": ["string", "null"]},
   "button": {"description": "left (default), right or middle.", "type": ["string", "null"]},
   "observe": {"type": "boolean", "default": true}}}},
{"name": "highlight",
 "description": "Show click-through frames around visible element IDs, an Accessibility query, regions l,t,r,b, or x,y. Pass window to scope element IDs or a query. Use all=true to highlight multiple query matches. Optional label and timeout. Set move_mouse=false to leave the pointer in place.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "additionalProperties": false, "type": "object",
  "properties": {
   "target": {"description": "One or more comma-separated element IDs from screen.", "type": ["string", "null"]},
   "query": {"description": "Accessibility label or identifier in window (foreground by default).", "type": ["string", "null"]},
   "all": {"description": "Match multiple distinct visible areas when using query.", "type": "boolean", "default": false},
   "window": {"description": "Window to scope target IDs or a query.", "type": ["string", "null"]},
   "x": {"description": "Global screen point, when used with y.", "type": ["number", "null"], "format": "double"},
   "y": {"type": ["number", "null"], "format": "double"},
   "region": {"description": "Region in global screen points, l,t,r,b.", "type": ["string", "null"]},
   "regions": {"description": "Up to twelve regions in global screen points, each formatted l,t,r,b.", "type": ["array", "null"], "items": {"type": "string"}},
   "label": {"type": ["string", "null"]},
   "move_mouse": {"description": "Move the mouse to the first area when control is enabled.", "type": "boolean", "default": true},
   "timeout": {"description": "Seconds to keep the frame, between 2 and 600.", "type": ["number", "null"], "format": "double"},
   "wait": {"description": "Seconds to wait for a query, from 0 to 10.", "type": ["number", "null"], "format": "double"}}}},
{"name": "label_icons",
 "description": "Name detected pixel icons for the app that owns them. Pass labels such as {\"13.v4\":\"Save\"} from screen(icons=true). Later pixel maps recognize saved icons by their picture. An empty name forgets the icon.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "required": ["labels"], "type": "object",
  "properties": {
   "labels": {"description": "Pixel icon IDs from screen(icons=true) mapped to names. An empty name forgets an icon.", "type": "object", "additionalProperties": {"type": "string"}},
   "app": {"description": "Optional app name, checked against the owner of the published icons.", "type": ["string", "null"]}}}},
{"name": "menu",
 "description": "Select an item in the macOS application menu bar, for example View > Zoom > Actual Size. Names can be unique prefixes. A background window is activated first.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "required": ["path"], "type": "object",
  "properties": {
   "window": {"type": ["string", "null"]},
   "path": {"type": "string"},
   "wait": {"type": ["number", "null"], "format": "double"}}}},
{"name": "move_mouse",
 "description": "Move the pointer without clicking. Pass an element ID, a unique query with an optional window, or global x,y points in a visible accessible window. observe=false skips the screen diff.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "additionalProperties": false, "type": "object",
  "properties": {
   "target": {"description": "Element ID from screen.", "type": ["string", "null"]},
   "query": {"description": "A unique Accessibility label or identifier in window (foreground by default).", "type": ["string", "null"]},
   "x": {"description": "Global screen points. Provide both x and y.", "type": ["number", "null"], "format": "double"},
   "y": {"type": ["number", "null"], "format": "double"},
   "window": {"description": "Optional window to search or require at the destination.", "type": ["string", "null"]},
   "wait": {"description": "Seconds to wait for query, between 0 and 10.", "type": ["number", "null"], "format": "double"},
   "observe": {"type": "boolean", "default": true}}}},
{"name": "notify_user",
 "description": "Show a local Pavonix notification. Use kind=ask to prompt for a reply in chat, or done for a completion notice. This call returns after displaying the notice.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "required": ["message"], "type": "object",
  "properties": {
   "message": {"type": "string"},
   "kind": {"description": "ask for a user reply, or done (default).", "type": ["string", "null"]}},
  "additionalProperties": false}},
{"name": "open",
 "description": "Open a macOS app, file, folder or http(s) URL. With reveal=true select a local item in Finder; use show=false to skip the highlight.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "required": ["target"], "type": "object",
  "properties": {
   "target": {"type": "string"},
   "app": {"description": "Optional application for a file, folder or web address.", "type": ["string", "null"]},
   "background": {"description": "Ask macOS to open without activating the target app.", "type": "boolean", "default": false},
   "wait": {"type": ["number", "null"], "format": "double"},
   "reveal": {"type": "boolean", "default": false},
   "show": {"type": "boolean", "default": true}},
  "additionalProperties": false}},
{"name": "press",
 "description": "Send a key or shortcut such as enter, tab or cmd+a. Keys can go to a named background window if it remains its app's keyboard window. hold is in seconds.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "required": ["keys"], "type": "object",
  "properties": {
   "window": {"type": ["string", "null"]},
   "keys": {"type": "string"},
   "repeat": {"type": ["integer", "null"], "format": "uint32", "minimum": 0},
   "hold": {"type": ["number", "null"], "format": "double"},
   "observe": {"type": "boolean", "default": true}}}},
{"name": "read_text",
 "description": "Read text from an element ID, window, or screen region. Falls back to Apple Vision OCR when Accessibility has no text. Use ocr=true to read pixels directly.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema",
  "properties": {
   "target": {"type": ["string", "null"]},
   "window": {"type": ["string", "null"]},
   "region": {"type": ["string", "null"]},
   "ocr": {"description": "true reads visible pixels with Vision. false reads only Accessibility text.", "type": ["boolean", "null"]},
   "full": {"type": "boolean", "default": false}},
  "type": "object"}},
{"name": "recipe",
 "description": "Replay a named recipe in its foreground app with do semantics. See app_notes for available recipes. stop_on_error defaults to true.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "required": ["name"], "type": "object",
  "properties": {
   "name": {"type": "string"},
   "app": {"type": ["string", "null"]},
   "stop_on_error": {"type": "boolean", "default": true}}}},
{"name": "save_app_notes",
 "description": "Save up to 6000 characters of notes for an app. Defaults to the foreground app. Replaces the notes unless append=true.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "required": ["text"], "type": "object",
  "properties": {
   "text": {"type": "string"},
   "app": {"type": ["string", "null"]},
   "append": {"type": "boolean", "default": false}}}},
{"name": "save_recipe",
 "description": "Save or replace a named recipe for an app, using portable do steps. Use queries, unique window titles and menu paths instead of session IDs. No steps deletes it unless draft=true, which uses the latest portable batch from this session.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "required": ["name"], "type": "object",
  "properties": {
   "name": {"type": "string"},
   "steps": {"type": ["array", "null"], "items": true},
   "about": {"type": "string", "default": ""},
   "app": {"type": ["string", "null"]},
   "draft": {"description": "Use the most recent portable batch draft from this session when steps are omitted.", "type": "boolean", "default": false}}}},
{"name": "screen",
 "description": "Read a macOS Accessibility map with IDs, screen coordinates and a [seq N] header. Pass since=N with the same view for additions (+), removals (-) and changes (~). Vision OCR reads pixels when Accessibility has no matching text, or with ocr=true. Use icons=true to detect pixel icons suitable for label_icons.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema",
  "properties": {
   "since": {"description": "Sequence number returned by a previous screen call with the same view.", "type": ["integer", "null"], "format": "uint64", "minimum": 0},
   "window": {"description": "Window ID or a unique title or app substring.", "type": ["string", "null"]},
   "scope": {"description": "Scan the foreground window (active) or all visible windows (all).", "type": ["string", "null"]},
   "filter": {"description": "Include all named elements or only interactive elements.", "type": ["string", "null"]},
   "query": {"type": ["string", "null"]},
   "region": {"description": "l,t,r,b in global macOS screen points.", "type": ["string", "null"]},
   "limit": {"type": ["integer", "null"], "format": "uint", "minimum": 0},
   "ocr": {"description": "Use Vision even when text is available through Accessibility. false disables OCR.", "type": ["boolean", "null"]},
   "icons": {"description": "Include detected pixel icons with IDs usable by label_icons. Defaults on in screenshots-only mode.", "type": ["boolean", "null"]}},
  "type": "object"}},
{"name": "screenshot",
 "description": "Capture visible screen pixels as JPEG. Pass window, target or l,t,r,b region in screen points to crop. With annotate=true draw published IDs from screen on controls and icons.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema",
  "properties": {
   "target": {"type": ["string", "null"]},
   "window": {"type": ["string", "null"]},
   "region": {"type": ["string", "null"]},
   "max_side": {"type": ["integer", "null"], "format": "uint32", "minimum": 0},
   "quality": {"type": ["integer", "null"], "format": "uint8", "minimum": 0, "maximum": 255},
   "annotate": {"type": "boolean", "default": false}},
  "type": "object"}},
{"name": "scroll",
 "description": "Scroll at the cursor, at an element ID, unique query, global x,y screen points, or at the center of a window. Negative amount scrolls down or right.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema",
  "properties": {
   "target": {"type": ["string", "null"]},
   "query": {"type": ["string", "null"]},
   "wait": {"type": ["number", "null"], "format": "double"},
   "window": {"type": ["string", "null"]},
   "x": {"type": ["number", "null"], "format": "double"},
   "y": {"type": ["number", "null"], "format": "double"},
   "amount": {"type": ["integer", "null"], "format": "int32"},
   "horizontal": {"type": "boolean", "default": false},
   "observe": {"description": "Return the screen changes after scrolling. Defaults to true.", "type": "boolean", "default": true}},
  "type": "object"}},
{"name": "show_answer",
 "description": "Show an answer in a scrollable panel without switching applications. Supports plain text, headings, lists, fenced code and up to eight images. Image inputs are local paths, public HTTP(S) URLs, element IDs, regions or screen. Leave text and images empty to close the panel.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "additionalProperties": false, "type": "object",
  "properties": {
   "text": {"description": "Plain text or light Markdown. Empty text and no images closes the panel.", "type": "string", "default": ""},
   "images": {"description": "Up to eight image files, public HTTP(S) URLs, element IDs, regions or \"screen\".", "type": ["array", "null"], "items": {"type": "string"}, "default": null},
   "title": {"type": ["string", "null"]}}}},
{"name": "status",
 "description": "Read macOS Pavonix state as JSON, including permissions, on-demand capture, last map timing, OCR and activity. threads=true also samples CPU by thread over about one second. Available while paused.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema",
  "properties": {"threads": {"description": "Sample Pavonix's per-thread CPU for one second.", "type": "boolean", "default": false}},
  "type": "object"}},
{"name": "type_text",
 "description": "Type Unicode into an element ID, unique query or the focused field. clear=true replaces existing text, and enter=true submits it. Keyboard events can go to a named background window whose app still has keyboard focus on the intended field.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "required": ["text"], "type": "object",
  "properties": {
   "target": {"type": ["string", "null"]},
   "query": {"type": ["string", "null"]},
   "wait": {"type": ["number", "null"], "format": "double"},
   "window": {"type": ["string", "null"]},
   "text": {"type": "string"},
   "clear": {"type": "boolean", "default": false},
   "enter": {"type": "boolean", "default": false},
   "observe": {"type": "boolean", "default": true}}}},
{"name": "ui_action",
 "description": "Act directly through macOS Accessibility, including on covered windows that expose the action. Use target=element ID, or a unique query and optional window. Actions are invoke, focus, set_value, toggle, expand, collapse, select and scroll_into_view.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "additionalProperties": false, "type": "object",
  "properties": {
   "target": {"description": "Accessibility ID returned by screen. Supply either target or query.", "type": ["string", "null"]},
   "query": {"description": "Search for a unique element by label or Accessibility identifier.", "type": ["string", "null"]},
   "window": {"description": "Window to search by query. Defaults to the foreground window.", "type": ["string", "null"]},
   "action": {"description": "invoke (default), focus, set_value, toggle, expand, collapse, select or scroll_into_view.", "type": ["string", "null"]},
   "value": {"type": ["string", "null"]},
   "wait": {"description": "Seconds to find a query, between 0 and 10.", "type": ["number", "null"], "format": "double"},
   "observe": {"description": "Include the resulting screen diff.", "type": "boolean", "default": true}}}},
{"name": "wait",
 "description": "Wait for text to appear or disappear. Use ocr=true to match Vision OCR text, optionally restricted to region=\"l,t,r,b\" in the target window. Without text, wait for a map change. Pass since from screen to return a diff of that published view. Timeout is in seconds.",
 "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema",
  "properties": {
   "window": {"type": ["string", "null"]},
   "text": {"type": ["string", "null"]},
   "gone": {"type": "boolean", "default": false},
   "timeout": {"type": ["number", "null"], "format": "double"},
   "since": {"type": ["integer", "null"], "format": "uint64", "minimum": 0},
   "ocr": {"description": "Match text in screen pixels using Vision OCR.", "type": "boolean", "default": false},
   "region": {"description": "Optional l,t,r,b region in screen points, clipped to the target window. Requires ocr=true.", "type": ["string", "null"]}},
  "type": "object"}},
{"name": "windows",
 "description": "List visible macOS application windows in front-to-back order. Use the w<number> ID to address a window.",
 "inputSchema": {"type": "object", "properties": {}}}
]})json";

// Turns a literal into Json for the tests, used both for expected documents and for call
// arguments. Malformed text fails the running test but doesn't end it, so the caller goes on with
// a default-constructed Json and has to guard anything that depends on the content.
Json parse(const char* text) {
    auto value = app::macos::mcp::read_json(text);
    // This has to be an EXPECT: the ASSERT macros return without a value, which doesn't compile in
    // a function that returns Json. The conditional asks for error() just when there is no value.
    EXPECT_TRUE(value.has_value()) << (value ? "" : value.error());
    // Checked again because the failed expectation above doesn't leave the function, and
    // dereferencing a result that holds no value would be undefined or throw.
    return value ? *value : Json();
}

// Follows the tool table from the router to the answer a client gets, then compares order, wording
// and schemas with TOOLS_LIST. Nothing is sorted before comparing, so the position of each tool is
// part of what is checked.
TEST(Catalogue, ToolsListIsTheGoldenDocument) {
    // The router comes from a static call, so the list can be built without creating a server
    // object.
    auto listed = app::macos::mcp::list_tools_result(Pavonix::tool_router().list_all());
    // Parsing the literal and dumping it again removes its line breaks and indentation, so its
    // layout may be changed freely. The order of its keys and of its tools may not, since both
    // survive into the dumped text.
    auto golden = parse(TOOLS_LIST);
    // Guards against an empty comparison. If the literal failed to parse, parse would return a
    // default Json with no tools, and without this fatal check the loop below could run zero
    // times. The number also catches an entry dropped from the literal by mistake.
    ASSERT_EQ(golden["tools"].size(), 26u);
    // Compared tool by tool so that a failure names the tool; the bytes must match.
    ASSERT_EQ(listed["tools"].size(), golden["tools"].size());
    // Entries are paired by index, not by name: index 3 is click on both sides. Two swapped tools
    // therefore fail at both of their positions, and one inserted early shifts all those after it.
    // The size check before the loop keeps both indexes in range. The indent of 2 puts each key on
    // its own line, which makes the failure output readable as a difference.
    for (std::size_t i = 0; i < golden["tools"].size(); ++i)
        EXPECT_EQ(listed["tools"][i].dump(2), golden["tools"][i].dump(2));
    // The loop looks just inside the tools array. Comparing the whole answer also catches an
    // additional key beside "tools", such as one added by list_tools_result.
    EXPECT_EQ(listed.dump(), golden.dump());
}

// Covers both halves of the initialize answer: the fixed description of the server, and the
// protocol revision, which depends on what the client asked for.
TEST(Catalogue, InitializeResultIsTheGoldenDocument) {
    Pavonix server;
    // The same info is used for all the initialize_result calls below, so differences between
    // their answers come from the requested revision alone.
    auto info = server.get_info();
    // This is the server's own newest revision. It is also the fallback for unknown requests in
    // the table below, so raising it means changing this line and the rows that expect the
    // fallback.
    EXPECT_EQ(info.protocol_version, "2026-07-28");
    // The adjacent raw strings are joined into one compact line, with the spaces that separate
    // words kept at the end of each piece. Key order counts because text is compared:
    // protocolVersion comes before capabilities, which isn't alphabetical.
    auto golden = R"({"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
                  R"("serverInfo":{"name":"pavonix","version":"0.1.0"},)"
                  R"("instructions":"Pavonix is the MCP server for macOS. Window and element )"
                  R"(coordinates are global macOS screen points. Read screen before using )"
                  R"(element IDs."})";
    // Asks for 2025-06-18 although info carries 2026-07-28, so the golden text can only match if
    // the revision in the answer follows the request. Using the newest one here would let an
    // answer that ignored the request pass.
    EXPECT_EQ(app::macos::mcp::initialize_result(info, "2025-06-18").dump(), golden);

    // A revision this server does not speak is answered with its newest one.
    struct Case {
        // The revision the client sends. It is also printed when a row fails, to tell which one it
        // was.
        const char* requested;
        // The revision expected back: equal to the request when the server speaks it, otherwise
        // the newest. So 2024-11-05 comes back unchanged, while 2099-01-01 is answered with
        // 2026-07-28, not refused.
        const char* answered;
    } cases[] = {{"2024-11-05", "2024-11-05"},
                 {"2025-11-25", "2025-11-25"},
                 {"2026-07-28", "2026-07-28"},
                 {"2099-01-01", "2026-07-28"},
                 {"", "2026-07-28"}};
    // Only protocolVersion is compared here, since the rest of the answer was checked in full
    // above. The expectation is non-fatal, so one wrong row doesn't hide the others.
    for (auto& c : cases)
        EXPECT_EQ(app::macos::mcp::initialize_result(info, c.requested)["protocolVersion"],
                  c.answered)
            << c.requested;
}

// Takes calls through each place where they can stop: no route for the name, arguments that don't
// decode, and a refusal by the tool's method. The last two both give a result with isError set,
// and the exact message tells which stage produced it.
TEST(Catalogue, RouterDispatchesByExactName) {
    // One router and one server object serve all the calls in this test. The router holds the
    // routes, and the server is passed in separately with each call.
    auto router = Pavonix::tool_router();
    // Has to agree with the number of entries in TOOLS_LIST. A tool that is routed but not listed,
    // or the reverse, shows up as a difference between this count and the list test.
    EXPECT_EQ(router.size(), 26u);
    Pavonix server;

    // A refusal of the tool's own is an error result.
    auto done = call_tool(router, server, "do", parse(R"({"steps": [{"screen": {}}]})"));
    // Having a value means the call produced a tool result at all. It says nothing about success,
    // which is why is_error is checked separately. It is fatal because the lines below dereference
    // the outcome.
    ASSERT_TRUE(done.has_value());
    // The refusal travels inside the result, so a client reads it as the tool's answer and not as
    // a failed request.
    EXPECT_TRUE(done->is_error);
    // screen has a route of its own, but do doesn't accept it as a step, so being in the router
    // isn't enough to be usable in a batch. The message counts steps from one: the element at
    // index 0 is reported as step 1, followed by the tool's name and the reason.
    EXPECT_EQ(app::macos::mcp::to_json(*done).dump(),
              R"({"content":[{"type":"text","text":"step 1: screen: unsupported tool in do"}],)"
              R"("isError":true})");
    // The argument decodes without trouble, since target is just a string in the schema. It is the
    // method that looks at the scheme and turns ftp down.
    auto opened = call_tool(router, server, "open", parse(R"({"target": "ftp://example.com"})"));
    // Fatal for the same reason as above: content is read through the outcome on the next line.
    ASSERT_TRUE(opened.has_value());
    // std::get throws if the first content item holds another kind than text, so this checks the
    // kind as well as the wording.
    EXPECT_EQ(std::get<app::macos::mcp::TextContent>(opened->content[0]).text,
              "Use an http(s) address or pass a local file path");

    // Names are compared exactly; the handler answers a name without a route as not found.
    for (auto name : {"do_steps", "open_item", "Click", "click ", ""})
        EXPECT_EQ(router.find(name), nullptr) << name;

    // Undecodable arguments never reach the method: the route answers the error result.
    auto text_of = [&](std::string_view tool, const Json& arguments) {
        // Calls the tool and reduces the outcome to its serialized form, so the checks below can
        // compare the content, the error flag and the key order in one string.
        auto outcome = call_tool(router, server, tool, arguments);
        // Needed on its own, because some checks below compare two text_of calls with each other.
        // If both calls gave no outcome, both would return the same fallback string and the
        // comparison would pass. This expectation records the failure first and names the tool.
        EXPECT_TRUE(outcome.has_value()) << tool;
        // The lambda returns a string, so it can't use a fatal assertion to stop. It has to test
        // the outcome again before dereferencing it.
        return outcome ? app::macos::mcp::to_json(*outcome).dump() : std::string();
    };
    // text is the one required field in the type_text schema. An empty object therefore fails
    // while being decoded, and the message names the missing field. No typing can happen, because
    // the method is never entered.
    EXPECT_EQ(text_of("type_text", Json::object()),
              R"({"content":[{"type":"text","text":"failed to deserialize parameters: missing )"
              R"(field `text`"}],"isError":true})");

    // Absent arguments count as an empty object; tools without arguments ignore them.
    EXPECT_EQ(text_of("type_text", Json()), text_of("type_text", Json::object()));
    // click has no required fields, so absent arguments decode into a request with nothing set.
    // The refusal comes from the method, which needs a target or a point. Compare type_text above,
    // where the same absent arguments already fail in decoding.
    EXPECT_EQ(text_of("click", Json()),
              R"({"content":[{"type":"text","text":"Pass either target or both x and y"}],)"
              R"("isError":true})");
    // The expected side is a second call, not a literal, because the windows on screen differ from
    // one machine to another. What is checked is that the unknown key changes nothing: it is
    // neither reported nor refused.
    EXPECT_EQ(text_of("windows", parse(R"({"anything": [1, 2]})")),
              text_of("windows", Json::object()));
    // A server object on no feedback channel finds the main thread gone.
    EXPECT_EQ(text_of("clear_highlight", parse("[1]")),
              R"({"content":[{"type":"text","text":"Pavonix's feedback window is busy"}],)"
              R"("isError":true})");
    // The same array that clear_highlight just ignored is refused here. click decodes its
    // arguments into a struct, which needs an object, while a tool without arguments has nothing
    // to decode. The struct's name is part of the message, so renaming ClickArgs changes what
    // clients read and fails this check.
    EXPECT_EQ(text_of("click", parse("[1]")),
              R"({"content":[{"type":"text","text":"failed to deserialize parameters: invalid )"
              R"(type: sequence, expected struct ClickArgs"}],"isError":true})");
}

// Looks up one tool by name, without going through the whole list, and checks that a miss gives an
// empty result and not a near match.
TEST(Catalogue, GetToolLooksUpOneEntry) {
    auto click = served_tool("click");
    // Fatal, since the entry is dereferenced in the next two checks.
    ASSERT_TRUE(click.has_value());
    EXPECT_EQ(click->name, "click");
    // Ties the entry found by name to the schema that click's own attribute declares. A lookup
    // that returned the right name with another tool's schema would pass the check above and fail
    // here.
    EXPECT_EQ(click->input_schema, Pavonix::click_tool_attr().input_schema);
    // Differs from a served name only in case. The lookup has to follow the same exact matching as
    // the router, or a client could look up a tool that it then can't call by that name.
    EXPECT_FALSE(served_tool("CLICK").has_value());
    // The router test above rejects this name too, so lookup and dispatch are held to the same set
    // of names.
    EXPECT_FALSE(served_tool("do_steps").has_value());
    // The counterpart of the line before: do is the name under which the batch tool is found.
    // Without a hit here, the two misses above could also come from a lookup that finds nothing.
    EXPECT_TRUE(served_tool("do").has_value());
}

// Compares the schemas from three sources: a router made on this thread, one made on another
// thread, and the router inside the server's catalogue. They must agree entry by entry and in the
// same order.
TEST(Catalogue, SchemasAreBuiltOnceAndSharedByEveryThread) {
    // Taken first on the test's thread, so this thread has already asked for the schemas when the
    // second thread does. It is the reference for both comparisons below.
    auto first = Pavonix::tool_router().list_all();
    std::vector<app::macos::mcp::Tool> other;
    // The join ends the same statement, so the thread has finished before other is read and no
    // lock is needed. It also makes the capture by reference valid, and a std::thread destroyed
    // without being joined would end the program.
    std::thread([&] { other = Pavonix::tool_router().list_all(); }).join();
    // Fatal, because the loop runs up to the size of first and uses the same index in other. A
    // shorter list would be read past its end.
    ASSERT_EQ(first.size(), other.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].input_schema, other[i].input_schema) << first[i].name;
    // The server's own catalogue is one object with the same entries.
    EXPECT_EQ(Pavonix::catalogue(), Pavonix::catalogue());
    // Goes through the catalogue's own router instead of making a new one, so this covers the
    // entries that the server object holds.
    auto served = Pavonix::catalogue()->router().list_all();
    // Protects the indexing below in the same way as the earlier size check, this time for the
    // catalogue's list.
    ASSERT_EQ(served.size(), first.size());
    // Pairs entries by position again, so the catalogue must keep the router's order as well as
    // its schemas. The tool's name is printed on failure, since a schema alone may not show which
    // tool it belongs to.
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(served[i].input_schema, first[i].input_schema) << first[i].name;
}

} // namespace
