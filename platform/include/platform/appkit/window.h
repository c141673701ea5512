// The program's own windows and panels. A window is created, changed and ordered on the main
// thread only; ordering it tells the window server, which lists it among all windows with its
// level, alpha and click-through, as on the Mac.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/color.h"
#include "platform/appkit/event.h"
#include "platform/appkit/view.h"
#include "platform/ids.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class AppKit;
}

namespace platform::appkit {

// Style-mask bits the program uses.
namespace style {
inline constexpr std::uint64_t borderless = 0;
inline constexpr std::uint64_t titled = 1;
inline constexpr std::uint64_t closable = 2;
inline constexpr std::uint64_t miniaturizable = 4;
inline constexpr std::uint64_t resizable = 8;
inline constexpr std::uint64_t non_activating_panel = 128;
} // namespace style

// Collection-behaviour bits the program uses.
namespace collection {
inline constexpr std::uint64_t can_join_all_spaces = 1;
inline constexpr std::uint64_t ignores_cycle = 64;
inline constexpr std::uint64_t full_screen_auxiliary = 256;
} // namespace collection

// Window levels the program uses.
namespace level {
inline constexpr std::int64_t normal = 0;
inline constexpr std::int64_t floating = 3;
inline constexpr std::int64_t status = 25;
} // namespace level

// Whether other programs may capture the window's pixels (screenshots, shared screens).
enum class SharingType { none = 0, read_only = 1 };

class Window {
  public:
    // A window of the installed backend's AppKit, framed in AppKit screen coordinates;
    // ordered out until ordered front.
    Window(base::Rect frame, std::uint64_t style_mask, bool panel);
    virtual ~Window(); // closes it
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowNumber number() const { return number_; }
    bool visible() const { return visible_; }

    std::string title;
    base::Rect frame;
    std::uint64_t style_mask = 0;
    std::int64_t level = level::normal;
    double alpha = 1;
    bool ignores_mouse_events = false;
    bool has_shadow = true;
    bool opaque = true;
    Color background = Color::bytes(236, 236, 236);
    std::uint64_t collection_behavior = 0;
    bool miniaturized = false;
    bool floating_panel = false;
    bool becomes_key_only_if_needed = false;
    bool hides_on_deactivate = false;
    // The user may drag the window by any part of its background.
    bool movable_by_window_background = false;
    bool buffered = true;
    bool deferred = true;
    // The system default lets capture see the window.
    SharingType sharing = SharingType::read_only;
    // Framed (0, 0, width, height) in the window.
    std::shared_ptr<View> content_view;
    // The smallest content the window may be sized to (setContentMinSize:); zero: any.
    base::Size content_min_size;

    // setContentSize: the content takes that size, but never below the minimum; the window
    // keeps its top-left corner in place.
    void set_content_size(base::Size size);

    // Brings the window to the front of its level without activating the program.
    void order_front_regardless();
    void order_out();
    // Shows the window as the key window, in front of the program's others.
    void make_key_and_order_front();
    bool is_key_window() const;
    void deminiaturize() { miniaturized = false; }
    void set_sharing_type(SharingType type);
    // Tells the window server what changed in a visible window, with its pixels drawn anew.
    void sync();
    // sync() when the window is visible and a view of it needs display.
    void display_if_needed();

    // The view that takes the keyboard. An editable text field is edited through the
    // window's field editor, which then becomes the first responder, with the insertion point
    // after the text. Null clears it; the field being edited takes the editor's text.
    void make_first_responder(const std::shared_ptr<View>& view);
    View* first_responder() const { return first_responder_.lock().get(); }

    // A key with Command (or another key equivalent) reaches the window before anything
    // else; true when it was handled. The window itself handles none.
    virtual bool perform_key_equivalent(const Event& event);
    // The user presses a key equivalent while the window is key.
    bool user_key_equivalent(const Event& event);
    // Typing into the first responder when it is an editable text view.
    void type(std::string_view text);

    // The sheet shown on the window, if any.
    const std::optional<Alert>& attached_sheet() const { return sheet_; }
    // The user answers the sheet: it is removed, then its completion runs with `response`.
    void end_sheet(int response);

  private:
    friend struct Alert;
    AppKit& appkit_;
    WindowNumber number_ = 0;
    bool panel_ = false;
    bool visible_ = false;
    std::weak_ptr<View> first_responder_;
    std::shared_ptr<TextView> field_editor_;
    std::optional<Alert> sheet_;
};

// The display pass that ends each round of the main run loop: every visible window whose
// views changed since it was last drawn is drawn again, once however many changes there were.
void display_windows();

} // namespace platform::appkit
