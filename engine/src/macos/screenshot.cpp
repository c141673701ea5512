// Annotated screenshots: what a session's screenshot shows, the frames and labels of the IDs
// it issued, and the JPEG they end up in.
#include "engine/macos/screenshot.h"

#include "engine/macos/capture.h"
#include "engine/macos/desktop.h"
#include "engine/macos/refusals.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace engine::macos {

namespace capture {

namespace {

constexpr std::size_t PIXEL = 4;

// Where red and blue sit in a pixel of four bytes; green is always second, the fourth byte
// carries nothing.
enum class Order { rgbx, bgrx };

// The scaled pixels being drawn on; every write is clipped to the image.
struct Canvas {
    // Borrowed from the caller. It must hold width * height * PIXEL bytes, which encode_annotated
    // checks before drawing.
    std::vector<std::uint8_t>& pixels;
    std::int64_t width;
    std::int64_t height;
    Order order;

    // Right and bottom are included. A rectangle wholly outside the image ends up with left past
    // right or top past bottom and paints nothing.
    void fill(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
              Rgb colour) {
        left = std::max<std::int64_t>(left, 0);
        top = std::max<std::int64_t>(top, 0);
        right = std::min(right, width - 1);
        bottom = std::min(bottom, height - 1);
        for (std::int64_t y = top; y <= bottom; ++y)
            for (std::int64_t x = left; x <= right; ++x) {
                std::uint8_t* p = pixels.data() + (std::size_t(y) * width + x) * PIXEL;
                p[0] = order == Order::rgbx ? colour.red : colour.blue;
                p[1] = colour.green;
                p[2] = order == Order::rgbx ? colour.blue : colour.red;
            }
    }

    // Maps an item to pixels through the captured rectangle and skips it if the two do not
    // overlap. Frame, label box and glyphs are drawn in that order, so the later ones stay on top.
    void draw(const Annotation& item, const base::Rect& rect, double sx, double sy) {
        const double left = std::max(item.rect.left(), rect.left());
        const double top = std::max(item.rect.top(), rect.top());
        const double right = std::min(item.rect.right(), rect.right());
        const double bottom = std::min(item.rect.bottom(), rect.bottom());
        if (!(left < right && top < bottom)) return;
        // Size rounds up and position down, so a thin item still gets a pixel. At a scale of 2, an
        // item from 10.5 to 30 inside the area starts at pixel 21, is 39 wide and ends at pixel
        // 59.
        const double w = std::ceil((right - left) * sx), h = std::ceil((bottom - top) * sy);
        if (!(w > 0 && h > 0)) return;
        const auto pw = static_cast<std::int64_t>(w), ph = static_cast<std::int64_t>(h);
        const auto px = static_cast<std::int64_t>(std::floor((left - rect.left()) * sx));
        const auto py = static_cast<std::int64_t>(std::floor((top - rect.top()) * sy));

        fill(px, py, px + pw - 1, py, FRAME_COLOUR);
        fill(px, py + ph - 1, px + pw - 1, py + ph - 1, FRAME_COLOUR);
        fill(px, py, px, py + ph - 1, FRAME_COLOUR);
        fill(px + pw - 1, py, px + pw - 1, py + ph - 1, FRAME_COLOUR);

        // The label sits at the frame's top-left corner, pushed back inside the image.
        const std::int64_t bw = 8 * std::int64_t(item.label.size()) + 4;
        const std::int64_t bh = LABEL_HEIGHT;
        // In an image 100 wide, a label of four characters takes 36, so a frame starting at 90
        // gets its label at 64. If the image is narrower than the label, the label starts at 0 and
        // fill cuts the rest.
        const std::int64_t lx = std::min(px, width < bw ? 0 : width - bw);
        const std::int64_t ly = std::min(py, height < bh ? 0 : height - bh);
        fill(lx, ly, lx + bw - 1, ly + bh - 1, LABEL_BOX_COLOUR);
        for (std::size_t k = 0; k < item.label.size(); ++k) {
            const char c = item.label[k];
            // Index into LABEL_GLYPHS: digits are 0 to 9, the dot 10 and 'v' 11, which covers both
            // forms of label, "12.5" and "12.v3".
            int glyph = c >= '0' && c <= '9' ? c - '0' : c == '.' ? 10 : c == 'v' ? 11 : -1;
            if (glyph < 0) continue;
            // A glyph is 3 by 5 cells of 2 by 2 pixels, so 6 by 10 within a step of 8. Its bits
            // run row by row, from bit 14 at the top left to bit 0 at the bottom right.
            const std::int64_t gx = lx + 2 + 8 * std::int64_t(k), gy = ly + 2;
            for (int r = 0; r < 5; ++r)
                for (int col = 0; col < 3; ++col)
                    if (LABEL_GLYPHS[glyph] & (1u << (14 - (r * 3 + col))))
                        fill(gx + 2 * col, gy + 2 * r, gx + 2 * col + 1, gy + 2 * r + 1,
                             GLYPH_COLOUR);
        }
    }
};

} // namespace

// Scales the capture to max_side, draws the items and encodes the result. Drawing comes after
// scaling, so frame lines and labels keep their pixel size however large the capture was.
base::Result<Screenshot> encode_annotated(const platform::Image& image, const base::Rect& rect,
                                          std::uint32_t max_side, std::uint8_t quality,
                                          const std::vector<Annotation>& items) {
    const std::uint32_t w = image.width(), h = image.height();
    if (w == 0 || h == 0) return base::err("macOS returned an empty screenshot");
    // Only ever smaller.
    const double s = std::min(double(max_side) / std::max(w, h), 1.0);
    // At a scale of 0.25 a 4000 by 1 image would round to 1000 by 0; the floor of 1 prevents an
    // empty side.
    const auto side = [s](std::uint32_t n) {
        return static_cast<std::uint32_t>(std::max(std::round(n * s), 1.0));
    };
    const std::uint32_t W = side(w), H = side(h);

    // Four bytes per pixel, drawn on and encoded in place. At full size the captured rows are
    // copied as they are (blue first), which spares a resampling pass over the largest images.
    std::vector<std::uint8_t> pixels;
    // Must follow the buffer's contents: it steers both the drawing and the layout named to the
    // encoder.
    Order order = Order::rgbx;
    if (W == w && H == h) {
        order = Order::bgrx;
        // Appended row by row: the buffer is written once, not cleared first.
        pixels.reserve(std::size_t{W} * H * PIXEL);
        for (std::uint32_t y = 0; y < H; ++y) {
            auto row = image.row(y);
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    } else {
        pixels = rgba(image, W, H);
    }
    if (!items.empty()) {
        // Canvas writes by computed offset, so the buffer must have exactly the size it reckons
        // with.
        if (pixels.size() != std::size_t{W} * H * PIXEL)
            return base::err("Invalid screenshot buffer");
        Canvas canvas{pixels, W, H, order};
        // Pixels per unit of the captured rectangle: 1500 pixels over a width of 750 give 2.
        const double sx = W / rect.width, sy = H / rect.height;
        for (const Annotation& item : items)
            canvas.draw(item, rect, sx, sy);
    }

    const int q = std::clamp<int>(quality, 1, MAX_QUALITY);
    using Layout = platform::Pixels::Layout;
    auto jpeg = platform::backend().drawing().encode_jpeg(
        {W, H, order == Order::rgbx ? Layout::rgba : Layout::bgra, pixels}, q);
    if (!jpeg) return base::errf("Cannot encode screenshot: {}", jpeg.error());
    return Screenshot{std::move(*jpeg), rect, W, H};
}

} // namespace capture

// icon_id goes first, so a target it accepts is an icon. Other text is kept as an element ID, and
// whether it is one shows only when it is resolved.
ShotTarget ShotTarget::of(std::optional<std::string_view> target,
                          std::optional<std::string_view> window,
                          std::optional<base::Rect> region) {
    ShotTarget out{std::nullopt, window, region};
    if (target) {
        if (auto icon = icon_id(*target))
            out.named = *icon;
        else
            out.named = UiTarget::Id{*target};
    }
    return out;
}

// Gathers IDs that were already issued; it does not scan. Elements come from the locator tables,
// icons from the pixel map, the latter only while their window has kept its bounds.
base::Result<std::vector<capture::Annotation>>
Desktop::annotations(std::optional<std::string_view> window) const {
    auto list = TRY(windows::windows());
    if (window) list = {TRY(windows::select(list, window))};

    std::vector<capture::Annotation> items;
    for (const windows::Window& w : list) {
        if (auto table = locators_.find(w.number); table != locators_.end())
            for (const auto& [number, locator] : table->second) {
                // Only elements with an interactive role get a frame, and none that are secure,
                // have unknown bounds or belong to another process than the window's present one.
                if (locator.pid != w.pid || !Identity::interactive(locator.identity.role) ||
                    locator.identity.secure || !locator.bounds)
                    continue;
                if (auto visible = base::intersection(*locator.bounds, w.bounds))
                    items.push_back({*visible, fmt::format("{}.{}", w.number, number)});
            }
        if (pixels_ && pixels_->window.number == w.number && pixels_->window.pid == w.pid &&
            windows::same_bounds(pixels_->window.bounds, w.bounds))
            for (const auto& [number, icon] : pixels_->icons)
                items.push_back({icon.rect, fmt::format("{}.v{}", w.number, number)});
    }
    // Ordered as text, so "12.10" comes before "12.9". Sorting before the cut below makes the same
    // set of IDs lose the same ones each time.
    std::sort(items.begin(), items.end(),
              [](const capture::Annotation& a, const capture::Annotation& b) {
                  return a.label < b.label;
              });
    if (items.size() > capture::MAX_ANNOTATIONS) items.resize(capture::MAX_ANNOTATIONS);
    return items;
}

// A named icon or element decides the area first, then the window; each replaces the region, which
// counts only when neither is given.
base::Result<capture::Screenshot> Desktop::screenshot_with_annotations(const ShotTarget& target,
                                                                       std::uint32_t max_side,
                                                                       std::uint8_t quality,
                                                                       bool annotate) const {
    if (max_side < 1 || max_side > capture::MAX_SIDE_LIMIT || quality < 1 ||
        quality > capture::MAX_QUALITY)
        return base::err("Use max_side=1..2560 and quality=1..100");

    std::vector<capture::Annotation> items;
    // Gathered from the requested window, or from all of them, not from the named target; draw
    // drops what lies outside the area.
    if (annotate) items = TRY(annotations(target.window));

    std::optional<windows::Window> window;
    std::optional<base::Rect> area = target.region;
    if (const auto* icon = target.named ? std::get_if<Target::Icon>(&*target.named) : nullptr) {
        // Fails when the icon's window has moved or closed, before the number is looked up.
        const PixelMap& map = TRY(current_pixel_map());
        const icons::Icon* found = nullptr;
        if (map.window.number == icon->window)
            for (const auto& [number, candidate] : map.icons)
                if (number == icon->number) found = &candidate;
        if (!found) return base::err(ICON_EXPIRED_TEXT);
        // Only here is a window handed to the capture; the other cases give an area alone.
        window = map.window;
        area = found->rect;
    } else if (target.named) {
        TRY(require_accessibility());
        auto [resolved_window, element] = TRY(resolve(std::get<UiTarget::Id>(*target.named).text));
        auto bounds = element.bounds();
        auto visible = bounds ? base::intersection(*bounds, resolved_window.bounds) : std::nullopt;
        if (!visible) return base::err(NO_VISIBLE_BOUNDS_TEXT);
        area = *visible;
    } else if (target.window) {
        area = TRY(windows::select(TRY(windows::windows()), target.window)).bounds;
    }

    return capture::with_pixels<capture::Screenshot>(
        window, area,
        [max_side, quality, items = std::move(items)](const platform::Image& image,
                                                      const base::Rect& rect) {
            return capture::encode_annotated(image, rect, max_side, quality, items);
        });
}

} // namespace engine::macos
