// The program's own windows and panels. A window is created, changed and ordered on the main
// thread only; ordering it tells the window server, which lists it among all windows with its
// level, alpha and click-through, as on the Mac.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/app_object.h"
#include "platform/appkit/color.h"
#include "platform/appkit/event.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/sharing.h"
#include "platform/appkit/view.h"
#include "platform/ids.h"

#include <algorithm>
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

// Window levels the program uses, and that of open menus.
namespace level {
inline constexpr std::int64_t normal = 0;
inline constexpr std::int64_t floating = 3;
inline constexpr std::int64_t status = 25;
inline constexpr std::int64_t pop_up_menu = 101;
} // namespace level

// The title bar of a titled window: the strip above its content, with the close,
// miniaturize and zoom buttons from the left and the title in the middle.
namespace title_bar {
inline constexpr double HEIGHT = 28;
inline constexpr double BUTTON_RADIUS = 6;
enum class Button { close = 0, miniaturize = 1, zoom = 2 };
// The centre of a button, from the window's top-left corner, y down.
constexpr base::Point button_centre(Button button) {
    return {20.0 + 20.0 * static_cast<int>(button), HEIGHT / 2};
}
// The title keeps a button's radius clear of the buttons, and as far from the right edge as the
// buttons are from the left.
inline constexpr double TITLE_START = button_centre(Button::zoom).x + 2 * BUTTON_RADIUS;
inline constexpr double TITLE_END = button_centre(Button::close).x - BUTTON_RADIUS;
// The widest a title may be drawn in a title bar `width` points wide: a longer one is shortened
// to it with an ellipsis.
constexpr double title_room(double width) {
    return std::max(0.0, width - TITLE_START - TITLE_END);
}
// Where a title `title_width` wide starts: centred in the window, moved right only as far as
// it must be to clear the buttons.
constexpr double title_x(double width, double title_width) {
    return std::max(TITLE_START, (width - title_width) / 2);
}
} // namespace title_bar

// The square at the lower-right corner of a resizable window that a drag resizes it by.
inline constexpr double RESIZE_CORNER = 14;

class Window;

// What a window asks and tells the object set as its delegate (setDelegate:).
class WindowDelegate {
  public:
    virtual ~WindowDelegate() = default;
    // windowShouldClose: the user asked to close the window; false keeps it.
    virtual bool window_should_close(Window&) { return true; }
    // windowDidResize: the window's size changed.
    virtual void window_did_resize(Window&) {}
};

class Window {
  public:
    // A window of the installed backend's AppKit around a content of `content_rect`, in
    // AppKit screen coordinates (initWithContentRect:); a titled window has its title bar
    // above the content. Ordered out until ordered front.
    Window(base::Rect content_rect, std::uint64_t style_mask, bool panel);
    virtual ~Window(); // closes it
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowNumber number() const { return number_; }
    bool visible() const { return visible_; }

    std::string title;
    // The whole window, title bar included, in AppKit screen coordinates.
    base::Rect frame;
    std::uint64_t style_mask = 0;
    std::int64_t level = level::normal;
    double alpha = 1;
    bool ignores_mouse_events = false;
    bool has_shadow = true;
    bool opaque = true;
    Color background = Color::bytes(236, 236, 236);
    std::uint64_t collection_behavior = 0;
    bool floating_panel = false;
    bool becomes_key_only_if_needed = false;
    bool hides_on_deactivate = false;
    // The user may drag the window by any part of its background.
    bool movable_by_window_background = false;
    bool buffered = true;
    bool deferred = true;
    // The system default lets capture see the window.
    SharingType sharing = SharingType::read_only;
    // None follows the application's appearance.
    std::optional<AppearanceName> appearance;
    // Framed (0, 0, width, height) in the window, under the title bar.
    std::shared_ptr<View> content_view;
    // The smallest content the window may be sized to (setContentMinSize:); zero: any.
    base::Size content_min_size;
    // Not owned: the delegate outlives the window, as on the Mac.
    WindowDelegate* delegate = nullptr;
    // The window has the whole keyboard while it is on the screen, whichever app is in front,
    // as an open menu and a shown popover have it; an ordinary window has it only while it is
    // key.
    bool takes_keyboard = false;

    // The part of the frame under the title bar (contentRectForFrameRect:).
    base::Rect content_rect() const;
    double title_bar_height() const;
    // setContentSize: the content takes that size, but never below the minimum; the window
    // keeps its top-left corner in place, and a change of size is told to the delegate.
    void set_content_size(base::Size size);
    // setFrame:display: the window takes that frame, its content never below the minimum (the
    // top edge stays where asked); a change of size is told to the delegate.
    void set_frame(base::Rect to);
    // constrainFrameRect:toScreen: the frame moved down as little as keeps a titled window's
    // top edge under the menu bar, within the screen's visible part; any other frame as it is.
    base::Rect constrain_frame_rect(base::Rect to, const Screen& screen) const;
    // zoom: (the title bar's zoom button) a resizable window fills the visible part of its
    // screen, and a window zoomed so goes back to the frame it had before.
    void zoom();
    // Whether the window fills the frame its last zoom gave it.
    bool is_zoomed() const { return unzoomed_.has_value() && frame == zoomed_; }

    // Brings the window to the front of its level without activating the program.
    void order_front_regardless();
    void order_out();
    // Shows the window as the key window, in front of the program's others.
    void make_key_and_order_front();
    // A titled window's title bar shows it: its buttons and title grey while it is not, as
    // when another app is in front.
    bool is_key_window() const;
    // performClose: the close button: a closable window asks its delegate and, unless told
    // no, is ordered out (the program keeps it).
    void perform_close();
    // miniaturize: the window leaves the screen for the Dock; deminiaturize: brings it back.
    void miniaturize();
    void deminiaturize();
    bool is_miniaturized() const { return miniaturized_; }
    void set_sharing_type(SharingType type);
    // Tells the window server what changed in a visible window, with its pixels drawn anew.
    void sync();
    // sync() when the window is visible and a view of it needs display, or a titled window
    // became key or stopped being key since it was drawn.
    void display_if_needed();
    // Brings what the window shows up to date; the display pass calls it before drawing. A
    // window that shows what is kept elsewhere (an open menu, a popover's content) overrides
    // it; the program's own windows show their views as they are.
    virtual void update() {}

    // The view that takes the keyboard. An editable text field is edited through the
    // window's field editor, which then becomes the first responder, with the insertion point
    // after the text. Null clears it; the field being edited takes the editor's text.
    void make_first_responder(const std::shared_ptr<View>& view);
    View* first_responder() const { return first_responder_.lock().get(); }
    // A subtree left its superview: when the first responder, or the field being edited, lies
    // in it, the window has none any more, as a view that leaves its window stops taking its
    // keys.
    void subtree_removed(View& removed);
    // selectNextKeyView: and selectPreviousKeyView:: the focus goes to the next (or previous)
    // editable field or text view of the content, in the order of the view tree and round from
    // the last to the first; a field takes it with its whole text selected. False when the
    // content has none.
    bool select_key_view(bool next);

    // A key with Command (or another key equivalent) reaches the window before anything
    // else; true when it was handled. The window itself handles none.
    virtual bool perform_key_equivalent(const Event& event);
    // The user presses a key equivalent while the window is key.
    bool user_key_equivalent(const Event& event);
    // Return presses the default button: the first enabled button of the content, not hidden,
    // whose key equivalent is RETURN_KEY_EQUIVALENT. False when the window has none.
    bool press_default_button();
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
    bool miniaturized_ = false;
    // Whether the window was key when it was last drawn.
    bool drawn_as_key_ = false;
    // While zoomed: the frame before the zoom, and the one the zoom gave.
    std::optional<base::Rect> unzoomed_;
    base::Rect zoomed_;
    std::weak_ptr<View> first_responder_;
    std::shared_ptr<TextView> field_editor_;
    std::optional<Alert> sheet_;
};

// The display pass that ends each round of the main run loop (run_loop.h): every window is
// brought up to date, and every visible one whose views changed since it was last drawn is
// drawn again, once however many changes there were.
void display_windows();

// The screen that holds the point (AppKit screen coordinates), else the main one; none without
// screens.
std::optional<Screen> screen_at(base::Point p);

// Where a view of a shown window lies on the screen, in AppKit screen coordinates, as the
// window draws it (convertRect:toView:nil, then convertRectToScreen:); none when no shown
// window holds the view.
std::optional<base::Rect> screen_rect_of(const View& view);

} // namespace platform::appkit
