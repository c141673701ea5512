// The apps tools: opening items, bringing windows forward, menus and waiting for the screen. Their
// argument records are declared here; the entries, the methods and the routes are in
// tools/apps.cpp.
#pragma once

#include "app/macos/core/call.h"
#include "app/macos/core/record.h"
#include "base/clock.h"
#include "base/geometry.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos {

class ToolRouter;

// How far an open got with macOS.
enum class Launch {
    // macOS reported the process it opened ("Opened ...", with its window or without one).
    confirmed,
    // Asked for and not awaited: a wait of 0 ("Open requested for ..."), or a reveal in the file
    // viewer ("Reveal requested in Finder for ...").
    requested,
    // Asked for, and macOS did not confirm it before the wait ran out ("Open requested for ...;
    // macOS did not confirm within the timeout"). A batch step reports this as not confirmed,
    // never as a success; the open tool gives the text as its (successful) result.
    unconfirmed,
};

// The outcome of an open that macOS accepted: the result text and how far the launch got.
struct Opened {
    std::string text;
    Launch launch = Launch::confirmed;
};

// Arguments of open; keys that name no field are refused.
struct OpenArgs {
    static constexpr std::string_view TOOL = "open";

    std::string target;
    std::optional<std::string> app;
    bool background = false;
    std::optional<double> wait;
    bool reveal = false;
    bool show = true;

    static const record::Record<OpenArgs>& record();
    static base::Result<OpenArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Opens the app, item or address and waits for macOS's confirmation and the new window,
    // or reveals a local item in the file viewer (outlined through `feedback` when `show`).
    // Refusals and failures are errors; an open that macOS never confirmed is an `Opened`
    // whose launch is `Launch::unconfirmed`.
    base::Result<Opened> execute(const ToolCall& call) &&;
};

// Arguments of activate_window.
struct ActivateArgs {
    static constexpr std::string_view TOOL = "activate_window";

    std::string window;
    bool observe = true;

    static const record::Record<ActivateArgs>& record();
    static base::Result<ActivateArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Brings the window to the front; gives "Activated {label}" or why not.
    base::Result<std::string> execute(const ToolCall& call) &&;
};

// Arguments of menu.
struct MenuArgs {
    static constexpr std::string_view TOOL = "menu";

    std::optional<std::string> window;
    std::string path;
    std::optional<double> wait;

    static const record::Record<MenuArgs>& record();
    static base::Result<MenuArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Chooses the menu item; without the call's pointer takeover only in the focused window.
    base::Result<std::string> execute(const ToolCall& call) &&;
};

// Arguments of wait, and of a do batch's confirmation.
struct WaitArgs {
    static constexpr std::string_view TOOL = "wait";

    // Seconds of `timeout`.
    static constexpr double DEFAULT_TIMEOUT = 5;
    static constexpr double MAX_TIMEOUT = 60;

    std::optional<std::string> window;
    std::optional<std::string> text;
    bool gone = false;
    std::optional<double> timeout;
    std::optional<std::uint64_t> since;
    bool ocr = false;
    std::optional<std::string> region;

    static const record::Record<WaitArgs>& record();
    static base::Result<WaitArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // An OCR wait's region: none without one; its refusals, and those of the argument mix
    // (text for an OCR wait, a region only with one).
    base::Result<std::optional<base::Rect>> ocr_region() const;
    // Waits until the text shows or is gone (in the accessibility tree, or with `ocr` in the
    // window's recognised pixels), until the window's content changes, or, with `since`, until
    // that published map's view changes (then its change list, remembered as a new revision).
    // A timeout is a result that starts with "TIMEOUT:".
    base::Result<std::string> execute(const DesktopCall& call) &&;

  private:
    base::Result<std::string> wait_ocr(std::string_view wanted,
                                       const std::optional<base::Rect>& area, base::Duration limit,
                                       const engine::macos::emergency::Permit& permit) const;
    base::Result<std::string> wait_revision(engine::macos::Desktop& desktop, std::uint64_t revision,
                                            base::Duration limit,
                                            const engine::macos::emergency::Permit& permit) const;
};

namespace apps {

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);
// This family's tools that a do step may run.
using StepArgs = StepList<OpenArgs, ActivateArgs, MenuArgs, WaitArgs>;

} // namespace apps

} // namespace app::macos
