// The retained view tree of the program's windows, kept as data: frames, layers, texts,
// fonts, colours, tags and target/action pairs, so that tests read it and the renderer draws
// it. Frames are in the superview's coordinates with y measured up from its bottom edge, or
// down from its top edge when the superview is flipped.
#pragma once

#include "base/geometry.h"
#include "platform/appkit/color.h"
#include "platform/appkit/font.h"
#include "platform/appkit/image.h"
#include "platform/appkit/target.h"
#include "platform/image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::appkit {

// How a text lines up across its frame (NSTextAlignment's left, centre, right).
enum class Align : std::uint8_t { left, centre, right };
// Where a button shows its image: under the title, or alone.
enum class ImagePosition : std::uint8_t { below_title, image_only };
// Scrollers that take room beside the content (legacy), or float over it.
enum class ScrollerStyle : std::uint8_t { legacy, overlay };
// The line drawn around a scroll view.
enum class BorderType : std::uint8_t { none, line, bezel, groove };

// A plain layer added on top of a view's own layer, framed in the view's bounds (y down).
struct Sublayer {
    base::Rect frame;
    Color background = Color::clear();
    double corner_radius = 0;
};

// The layer behind a view that wants one.
struct Layer {
    Color background = Color::clear();
    std::optional<Color> border;
    double border_width = 0;
    double corner_radius = 0;
    bool masks_to_bounds = false;
    std::vector<Sublayer> sublayers;
};

class TextView;

class View {
  public:
    enum class Kind { plain, label, button, image, text, scroll, popup, progress };

    explicit View(base::Rect frame = {}, Kind kind = Kind::plain) : frame(frame), kind_(kind) {}
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Kind kind() const { return kind_; }

    base::Rect frame;
    std::int64_t tag = 0;
    bool hidden = false;
    // Set by wants_layer(): the view draws its layer under its content.
    std::optional<Layer> layer;
    std::string tooltip;
    std::string accessibility_label;
    std::string accessibility_identifier;
    std::string accessibility_value;
    bool accessibility_hidden = false;
    // Subviews' frames measure y down from this view's top edge.
    bool flipped = false;
    // Clicks pass through the view to what lies under it (hitTest: answers nil).
    bool ignores_hits = false;
    // What the view shows changed since its window last drew it (needsDisplay). A new view
    // needs display; changes made through the members below mark the view, one made by
    // writing a field directly is marked by setting this.
    bool needs_display = true;

    Layer& wants_layer() {
        if (!layer) layer.emplace();
        return *layer;
    }
    void add_subview(std::shared_ptr<View> view) {
        subviews_.push_back(std::move(view));
        needs_display = true;
    }
    // Takes the subview out of this view (removeFromSuperview), and tells the hook set with
    // set_removal_hook; nothing when it is not one.
    void remove_subview(const View* view);
    // What a subtree that leaves its superview sets off above the views: a window whose first
    // responder it holds resigns it. Set once, by the first window made.
    static void set_removal_hook(void (*hook)(View& removed));
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }

    // The first view of this subtree (this one included) with that tag, depth first.
    View* find_tag(std::int64_t tag);
    // Every view of this subtree, this one first, depth first.
    void each(const std::function<void(View&)>& visit);
    // Whether a view of this subtree needs display; clears the marks when `clear` is set.
    bool subtree_needs_display(bool clear);

  private:
    Kind kind_;
    std::vector<std::shared_ptr<View>> subviews_;
};

// A text field; made as a label it is neither editable nor selectable.
class Label : public View {
  public:
    // A bezeled field shows its text between its left and right edges inset by this many
    // points, and nothing of it beyond.
    static constexpr double FIELD_TEXT_INSET = 4;
    Label(std::string text, base::Rect frame) : View(frame, Kind::label), text(std::move(text)) {}
    std::string text;
    Font font = Font::system(13);
    Color color = Color::bytes(0, 0, 0);
    // 0: as many lines as fit.
    int maximum_lines = 0;
    bool editable = false;
    bool selectable = false;
    // Long lines wrap at the frame's width (a wrapping label); else only line breaks do.
    bool wraps = true;
    Align alignment = Align::left;
    // An editable field draws a bezel around its text.
    bool bezeled = false;
    // The size that shows the whole text (sizeToFit).
    base::Size fitting_size() const;
    void size_to_fit();
    // The window's field editor while the field is being edited (currentEditor).
    TextView* current_editor() const;

  private:
    friend class Window;
    std::weak_ptr<TextView> editor_;
};

// The key equivalent of a window's default button (keyEquivalent "\r"): Return presses it.
inline constexpr std::string_view RETURN_KEY_EQUIVALENT = "\r";

// A push button that sends its action to its target when pressed.
class Button : public View {
  public:
    Button(std::string title, base::Rect frame)
        : View(frame, Kind::button), title(std::move(title)) {}
    std::string title;
    // Not owned: the target outlives the window, as on the Mac.
    Target* target = nullptr;
    std::string action;
    // The key that presses it (keyEquivalent); only RETURN_KEY_EQUIVALENT is pressed, by
    // Return, which makes the button its window's default button.
    std::string key_equivalent;
    // A disabled button takes clicks without sending its action.
    bool enabled = true;
    // A bordered button draws its bezel; a borderless one only its title.
    bool bordered = true;
    // Drawn pressed (highlight:), as a status item's button is while its menu or popover is
    // open.
    bool highlighted = false;
    Font font = Font::system(13);
    // The colour of the title and of a symbol; none draws them in the light colour of the
    // overlay panels.
    std::optional<Color> content_tint;
    Align alignment = Align::centre;
    // A picture or a named system symbol shown as the button's image; a picture shows at its
    // own size, made smaller only to fit.
    std::optional<Picture> image;
    std::string symbol;
    ImagePosition image_position = ImagePosition::below_title;
    // What a click does: the action goes to the target, if both are set.
    void press();
};

// A picture, or a named system symbol drawn as an outline.
class ImageView : public View {
  public:
    explicit ImageView(base::Rect frame) : View(frame, Kind::image) {}
    // setImage: none shows nothing.
    void set_image(const std::optional<Picture>& picture) {
        image = picture ? std::optional<Image>(picture->pixels) : std::nullopt;
    }
    std::optional<Image> image;
    std::string symbol;
    std::optional<Color> tint;
    // A symbol's point size; 0 fits the frame.
    double symbol_point_size = 0;
};

// One run of attributed text: a text in one font and colour, or one picture attachment.
struct TextRun {
    std::string text;
    Font font = Font::system(13);
    Color color = Color::bytes(0, 0, 0);
    // An attachment run shows its picture at this size instead of text.
    std::optional<Image> attachment;
    base::Size attachment_size;
};

class TextView : public View {
  public:
    explicit TextView(base::Rect frame) : View(frame, Kind::text) {}
    // The text storage.
    std::vector<TextRun> runs;
    bool editable = true;
    bool selectable = true;
    bool draws_background = true;
    std::optional<Color> background_color;
    base::Size container_inset;
    // The view grows and shrinks to hold its whole text, never below `minimum_height`, as a
    // scroll view's text document does (verticallyResizable, minSize): set_string and every
    // edit below size it; a write to `runs` leaves it as it is.
    bool vertically_resizable = false;
    double minimum_height = 0;
    // A field editor's line is moved this many points to the left in its field, so that the
    // insertion point shows (its clip view's bounds origin); scroll_to_insertion_point() in
    // text_editing.h keeps it.
    double line_scroll = 0;
    // The selection as (location, length) in bytes of the text; none puts the insertion point
    // at the end.
    std::optional<std::pair<std::size_t, std::size_t>> selection;
    // The text shown in a new run when the view holds none.
    Font font = Font::system(13);
    Color text_color = Color::bytes(0, 0, 0);

    // The whole text, and the text replaced by one run in the first run's style.
    std::string string() const;
    void set_string(std::string text);
    // Typing: `text` in place of the selection, the insertion point after it. A field
    // editor keeps to the field's one line, leaving out the line and paragraph breaks of what is
    // typed or pasted, and writes through to the field it edits.
    void insert_text(std::string_view text);
    // paste: with the pasteboard's text, in place of the selection. False when the view is
    // not editable or the pasteboard holds no text.
    bool paste();
    // copy: the selected text goes onto the general pasteboard in place of what it held. False,
    // and the pasteboard left as it was, when the view is not selectable or nothing is selected;
    // false too when the pasteboard refused it.
    bool copy();
    // cut: copy, and the selection goes. False, and nothing changed, when the view is not
    // editable or the copy failed.
    bool cut();
    // The Delete key (deleteBackward:): the selection, or the character before the insertion
    // point, goes; nothing when the view is not editable.
    void delete_backward();
    // selectAll: the whole text becomes the selection; nothing when the view is not selectable.
    void select_all();
    // setSelectedRange: the text between `anchor` and `head`, in either order, becomes the
    // selection (the insertion point when they are equal); extending it later moves `head` and
    // keeps `anchor`. The view, and the field it edits, are drawn anew.
    void select(std::size_t anchor, std::size_t head);
    // The end of the selection that stays while the selection is extended: the anchor it was
    // made with, or its start when it was made otherwise.
    std::size_t selection_anchor() const;
    // The field being edited through this view, when it is a window's field editor.
    std::shared_ptr<Label> edited_field() const { return client_.lock(); }
    // Lays the text out for the view's width and gives the used height of the text
    // container (without the inset).
    double used_height() const;

  private:
    friend class Window;
    friend class ScrollView;
    // A field editor lies outside the window's view tree: the field it edits shows what it
    // holds, takes its text and is drawn anew.
    void show_in_field();
    // A vertically resizable view takes the height of its text.
    void fit_height();
    std::weak_ptr<Label> client_;
    std::size_t anchor_ = 0;
};

// A scroll view around a document view.
class ScrollView : public View {
  public:
    explicit ScrollView(base::Rect frame) : View(frame, Kind::scroll) {}
    // A scroll view with a vertical scroller whose document is a text view as wide as it that
    // grows with its text (scrollableTextView).
    static std::shared_ptr<ScrollView> with_text_view(base::Rect frame);
    std::shared_ptr<View> document;
    bool has_vertical_scroller = false;
    bool autohides_scrollers = false;
    bool draws_background = true;
    ScrollerStyle scroller_style = ScrollerStyle::legacy;
    BorderType border_type = BorderType::none;
    // The visible part's top-left in the document (the clip view's bounds origin, y down
    // from the document's top).
    base::Point content_offset;
    // Scrolls so that `offset` is the visible part's top-left, kept within the document.
    void scroll_to(base::Point offset);
    // setFrame: the scroll view takes the new frame; a text document made by with_text_view
    // becomes as wide as it and as high as its text, but never lower than it; the offset stays
    // within the document.
    void set_frame(base::Rect to);
    // The document view when it is a text view.
    TextView* text_view() const;
};

// Hit testing (hitTest:): the views under a point, from `root` down to the deepest one that
// takes it, skipping hidden views and views that let clicks pass, and entering a scroll view's
// document at its content offset. `point` is in the coordinates of root's superview measured
// down from its top edge; `superview_height` is that superview's height and
// `superview_flipped` whether it is flipped (root's frame then measures y down). Empty when
// the point misses root.
std::vector<std::shared_ptr<View>> hit_test(const std::shared_ptr<View>& root, base::Point point,
                                            double superview_height, bool superview_flipped);

} // namespace platform::appkit
