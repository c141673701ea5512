// The visible application windows from the window server: blocked apps dropped, the focused
// window marked, agents' window selectors resolved, and each window paired with its
// accessibility window.
#pragma once

#include "base/clock.h"
#include "base/geometry.h"
#include "base/result.h"
#include "engine/macos/ax.h"
#include "platform/ids.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine::macos::windows {

// One visible application window; a plain value.
struct Window {
    // The owning app's name; empty when the window server gives none.
    std::string owner;
    // The window server's title; for the focused window, its accessibility title.
    std::string title;
    // Global screen points.
    base::Rect bounds;
    platform::WindowNumber number = 0;
    platform::Pid pid = 0;
    // The focused window of the frontmost app.
    bool focused = false;

    // Neither the owner's name nor its bundle identifier is blocked.
    bool allowed() const;
    std::optional<std::string> bundle_identifier() const;
    // `w12 "Title" Owner [l,t,r,b]`
    std::string label() const;
    // The element is this window's accessibility window.
    bool matches_ax(const ax::Element& element) const;
    // This window's accessibility window element.
    base::Result<ax::Element> element() const;
    // The owner builds its accessibility tree only on request (Chromium and Electron apps).
    bool uses_chromium() const;
    // Asks the app for its accessibility tree, at most once per process every 8 seconds.
    void request_chromium_accessibility(const ax::Element& app) const;
};

// When accessibility was last requested from each Chromium-family process.
struct ChromiumRequests {
    std::mutex mutex;
    std::unordered_map<platform::Pid, base::Instant> at;
};
extern ChromiumRequests CHROMIUM_AX_REQUESTS;

// Every visible application window, blocked ones included, front to back.
base::Result<std::vector<Window>> snapshot();
// Every visible window of every layer that is not fully transparent, front to back: the
// applications' windows and what shows above them (menus, panels, the program's own overlays),
// blocked ones included.
base::Result<std::vector<Window>> stack();
// `snapshot` without blocked apps' windows, with the focused window marked.
base::Result<std::vector<Window>> windows();
// The window an agent's selector names: w12, 12 or +12 by number; otherwise a title or app
// name that occurs in exactly one window; no selector: the focused window.
base::Result<Window> select(const std::vector<Window>& list,
                            std::optional<std::string_view> selector);
// The frontmost app's focused window element, else its main window element.
std::optional<ax::Element> front_window();
// The frontmost app is blocked.
bool foreground_blocked();

// "[l,t,r,b]" rounded to whole points.
std::string format_bounds(const base::Rect& r);
// Every edge within 2 points.
bool same_bounds(const base::Rect& a, const base::Rect& b);
// The window server's and the accessibility title name the same window: one may carry the app's
// name after a separator, one may be shortened with an ellipsis.
bool title_matches(std::string_view window_title, std::string_view ax_title,
                   std::string_view owner);

// The window is the topmost window that takes mouse input at the point.
base::Result<bool> window_uncovered_at(const Window& window, base::Point point);
// One of this program's own windows ignores mouse events; asked on the main thread.
bool ignores_mouse_events(platform::WindowNumber number);

} // namespace engine::macos::windows
