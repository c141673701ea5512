// A popover: a transient bubble of content shown next to a view in a window of its own,
// closed when the user clicks elsewhere or presses Escape. While shown it has the keyboard,
// whichever app is in front.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/app_object.h"
#include "platform/appkit/view.h"
#include "platform/events.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform::appkit {

class Window;

// What holds the popover's content view.
struct ViewController {
    std::shared_ptr<View> view;
};

// The key that closes a shown popover (cancelOperation:), pressed without modifiers.
inline constexpr std::uint16_t POPOVER_CLOSE_KEY = events::key::escape;

// Edges of a rectangle, as preferredEdge: takes them.
enum class RectEdge { min_x = 0, min_y = 1, max_x = 2, max_y = 3 };

class Popover {
  public:
    Popover() = default;
    ~Popover();
    Popover(const Popover&) = delete;
    Popover& operator=(const Popover&) = delete;

    std::shared_ptr<ViewController> content_view_controller;
    // None follows the application's appearance.
    std::optional<AppearanceName> appearance;
    bool transient = true;

    // showRelativeToRect:ofView:preferredEdge: — the rectangle is in the view's coordinates;
    // the popover shows on that edge of it, on the screen.
    void show(base::Rect relative_to, const View* view, RectEdge edge);
    void close();
    bool shown() const { return shown_; }
    // Where it was last shown.
    const View* anchor() const { return anchor_; }
    RectEdge edge() const { return edge_; }

  private:
    bool shown_ = false;
    const View* anchor_ = nullptr;
    RectEdge edge_ = RectEdge::min_y;
    std::unique_ptr<Window> window_;
};

} // namespace platform::appkit
