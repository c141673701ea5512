// The apps tools: opening items, bringing windows forward, menus and waiting for the screen. Their
// argument records are declared here; the entries, the methods and the routes are in
// tools/apps.cpp.
#pragma once

#include "app/macos/record.h"
#include "base/geometry.h"
#include "base/result.h"
#include "engine/macos/emergency.h"

#include <cstdint>
#include <optional>
#include <string>

namespace app::macos {

class ToolRouter;

// Arguments of open; keys that name no field are refused.
struct OpenArgs {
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
};

// Arguments of activate_window.
struct ActivateArgs {
    std::string window;
    bool observe = true;

    static const record::Record<ActivateArgs>& record();
    static base::Result<ActivateArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Brings the window to the front; gives "Activated {label}" or why not.
    base::Result<std::string> execute(const engine::macos::emergency::Permit& permit) &&;
};

// Arguments of menu.
struct MenuArgs {
    std::optional<std::string> window;
    std::string path;
    std::optional<double> wait;

    static const record::Record<MenuArgs>& record();
    static base::Result<MenuArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Chooses the menu item; `takeover` is the pointer-takeover setting as the call found it.
    base::Result<std::string> execute(const engine::macos::emergency::Permit& permit,
                                      bool takeover) &&;
};

// Arguments of wait, and of a do batch's confirmation.
struct WaitArgs {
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
    // The checked combination of `ocr`, `text`, `since` and `region`: the area an OCR wait
    // reads, none for the whole window or a wait without OCR, or why the combination is
    // refused.
    base::Result<std::optional<base::Rect>> ocr_region() const;
    // The mode the arguments choose.
    bool ocr_mode() const { return ocr; }
    bool revision_mode() const { return !ocr && since && !text && !gone; }
    // Waits until the text shows, is gone, or the window's content changes; a timeout is a
    // result that starts with "TIMEOUT:". Only the accessibility wait is built here.
    base::Result<std::string> execute(const engine::macos::emergency::Permit& permit) &&;
};

namespace apps {

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);

} // namespace apps

} // namespace app::macos
