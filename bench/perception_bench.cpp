// Screen perception's own cost, with the server's allocator settings: an annotated screenshot
// as agents get it by default, a Retina display's 2880 × 1800 capture sent 1280 × 800 (the
// capture itself left out), against a bare pipeline on the same pixels (a 2:1 box average, a
// bilinear scale to 1280 × 800, the same frames and labels, a libjpeg-turbo encode at the same
// quality), taking turns; and text recognition of a 1280 × 800 simulated screen.
#include "engine/macos/capture.h"
#include "engine/macos/ocr.h"
#include "engine/macos/screenshot.h"
#include "engine/macos/windows.h"
#include "platform/backend.h"
#include "sim/mac.h"
#include "sim/scene.h"

// After the engine's headers, which bring in what boost.asio counts on.
#include "app/net/memory.h"
#include "interleaved.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <pango/pangocairo.h>
#include <turbojpeg.h>
#include <vector>

namespace {

constexpr int QUALITY = 70;
// The default screenshot: the demo's 1440 × 900 point display at 2×, sent 1280 wide.
constexpr int CAPTURED_WIDTH = 2880, CAPTURED_HEIGHT = 1800;
constexpr std::uint32_t SENT_SIDE = 1280;
constexpr base::Rect SCREEN{0, 0, 1440, 900};

// Something like a desktop: a backdrop, window-like panels with title bars, and lines of text.
platform::Image screen(int width, int height, double scale) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    cairo_pattern_t* backdrop = cairo_pattern_create_linear(0, 0, width, height);
    cairo_pattern_add_color_stop_rgb(backdrop, 0, 0.20, 0.35, 0.55);
    cairo_pattern_add_color_stop_rgb(backdrop, 1, 0.55, 0.30, 0.45);
    cairo_set_source(cr, backdrop);
    cairo_paint(cr);
    cairo_pattern_destroy(backdrop);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 10");
    const char* words[] = {
        "Inbox",  "Reply to Bob", "Settings", "Open file", "Save changes", "Quarterly report.pdf",
        "Search", "Downloads",    "Cancel",   "Send"};
    for (int p = 0; p < 3; ++p) {
        const double x = 40 + p * 400, y = 60 + p * 60, w = 380, h = 560;
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.86, 0.86, 0.88);
        cairo_rectangle(cr, x, y, w, 28);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        for (int line = 0; line < 22; ++line) {
            PangoLayout* layout = pango_cairo_create_layout(cr);
            pango_layout_set_font_description(layout, font);
            pango_layout_set_text(layout, words[(line + p) % 10], -1);
            cairo_move_to(cr, x + 16 + (line % 3) * 110, y + 40 + line * 23);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
        }
    }
    pango_font_description_free(font);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> bytes(data, data + std::size_t(stride) * height);
    cairo_surface_destroy(surface);
    return *platform::Image::from_bgra(width, height, stride, std::move(bytes));
}

const platform::Image& retina_screen() {
    static const platform::Image image = screen(CAPTURED_WIDTH, CAPTURED_HEIGHT, 2);
    return image;
}

std::vector<engine::macos::capture::Annotation> labels() {
    std::vector<engine::macos::capture::Annotation> items;
    for (int i = 0; i < 160; ++i)
        items.push_back({{40.0 + (i % 16) * 75, 60.0 + (i / 16) * 70, 60, 22},
                         "12." + std::to_string(100 + i)});
    return items;
}

// The pixels as a bare encoder takes them: red, green, blue.
std::vector<std::uint8_t> rgb_of(const platform::Image& image) {
    std::vector<std::uint8_t> rgb(std::size_t{image.width()} * image.height() * 3);
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        auto row = image.row(y);
        for (std::uint32_t x = 0; x < image.width(); ++x) {
            std::uint8_t* out = rgb.data() + (std::size_t{y} * image.width() + x) * 3;
            out[0] = row[x * 4 + 2];
            out[1] = row[x * 4 + 1];
            out[2] = row[x * 4];
        }
    }
    return rgb;
}

// RGB pixels at half the size, each the rounded average of a 2 × 2 block.
std::vector<std::uint8_t> halve(const std::vector<std::uint8_t>& rgb, int width, int height) {
    const int w = width / 2, h = height / 2;
    std::vector<std::uint8_t> out(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* a = rgb.data() + std::size_t(2 * y) * width * 3;
        const std::uint8_t* b = a + std::size_t(width) * 3;
        std::uint8_t* o = out.data() + std::size_t(y) * w * 3;
        for (int x = 0; x < w; ++x, a += 6, b += 6, o += 3)
            for (int c = 0; c < 3; ++c)
                o[c] = std::uint8_t((a[c] + a[c + 3] + b[c] + b[c + 3] + 2) >> 2);
    }
    return out;
}

// RGB pixels scaled to `to_w` × `to_h` by bilinear interpolation, pixel centres aligned: rows
// first, then columns, in 8-bit fixed point.
std::vector<std::uint8_t> bilinear(const std::vector<std::uint8_t>& rgb, int width, int height,
                                   int to_w, int to_h) {
    struct Tap {
        int i0, i1;
        int f; // weight of i1, of 256
    };
    auto taps = [](int from, int to) {
        std::vector<Tap> t(static_cast<std::size_t>(to));
        for (int k = 0; k < to; ++k) {
            const double s = std::clamp((k + 0.5) * from / to - 0.5, 0.0, from - 1.0);
            const int i0 = int(s);
            t[std::size_t(k)] = {i0, std::min(i0 + 1, from - 1), int(std::lround((s - i0) * 256))};
        }
        return t;
    };
    const auto xs = taps(width, to_w), ys = taps(height, to_h);
    // Each source row scaled across, in 256ths.
    std::vector<std::uint16_t> across(std::size_t(height) * to_w * 3);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rgb.data() + std::size_t(y) * width * 3;
        std::uint16_t* o = across.data() + std::size_t(y) * to_w * 3;
        for (const Tap& t : xs) {
            const std::uint8_t* p0 = row + t.i0 * 3;
            const std::uint8_t* p1 = row + t.i1 * 3;
            for (int c = 0; c < 3; ++c)
                *o++ = std::uint16_t(p0[c] * (256 - t.f) + p1[c] * t.f);
        }
    }
    std::vector<std::uint8_t> out(std::size_t(to_w) * to_h * 3);
    const std::size_t n = std::size_t(to_w) * 3;
    for (int y = 0; y < to_h; ++y) {
        const Tap t = ys[std::size_t(y)];
        const std::uint16_t* r0 = across.data() + std::size_t(t.i0) * n;
        const std::uint16_t* r1 = across.data() + std::size_t(t.i1) * n;
        std::uint8_t* o = out.data() + std::size_t(y) * n;
        for (std::size_t i = 0; i < n; ++i)
            o[i] = std::uint8_t((r0[i] * (256 - t.f) + r1[i] * t.f + (1 << 15)) >> 16);
    }
    return out;
}

// The frames and labels of the items drawn into RGB pixels as the screenshot draws them, so
// that the bare encoder gets the same pixels; `rect` is the screen area the pixels show.
void annotate(std::vector<std::uint8_t>& rgb, std::int64_t width, std::int64_t height,
              const std::vector<engine::macos::capture::Annotation>& items,
              const base::Rect& rect) {
    namespace cap = engine::macos::capture;
    auto fill = [&](std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b, cap::Rgb c) {
        for (std::int64_t y = std::max<std::int64_t>(t, 0); y <= std::min(b, height - 1); ++y)
            for (std::int64_t x = std::max<std::int64_t>(l, 0); x <= std::min(r, width - 1); ++x) {
                std::uint8_t* p = rgb.data() + (std::size_t(y) * width + x) * 3;
                p[0] = c.red, p[1] = c.green, p[2] = c.blue;
            }
    };
    const double sx = width / rect.width, sy = height / rect.height;
    for (const auto& item : items) {
        const double left = std::max(item.rect.left(), rect.left());
        const double top = std::max(item.rect.top(), rect.top());
        const double right = std::min(item.rect.right(), rect.right());
        const double bottom = std::min(item.rect.bottom(), rect.bottom());
        if (!(left < right && top < bottom)) continue;
        const auto pw = std::int64_t(std::ceil((right - left) * sx));
        const auto ph = std::int64_t(std::ceil((bottom - top) * sy));
        if (pw <= 0 || ph <= 0) continue;
        const auto px = std::int64_t(std::floor((left - rect.left()) * sx));
        const auto py = std::int64_t(std::floor((top - rect.top()) * sy));
        fill(px, py, px + pw - 1, py, cap::FRAME_COLOUR);
        fill(px, py + ph - 1, px + pw - 1, py + ph - 1, cap::FRAME_COLOUR);
        fill(px, py, px, py + ph - 1, cap::FRAME_COLOUR);
        fill(px + pw - 1, py, px + pw - 1, py + ph - 1, cap::FRAME_COLOUR);
        const std::int64_t bw = 8 * std::int64_t(item.label.size()) + 4, bh = cap::LABEL_HEIGHT;
        const std::int64_t lx = std::min(px, width < bw ? 0 : width - bw);
        const std::int64_t ly = std::min(py, height < bh ? 0 : height - bh);
        fill(lx, ly, lx + bw - 1, ly + bh - 1, cap::LABEL_BOX_COLOUR);
        for (std::size_t k = 0; k < item.label.size(); ++k) {
            const char c = item.label[k];
            const int glyph = c >= '0' && c <= '9' ? c - '0' : c == '.' ? 10 : c == 'v' ? 11 : -1;
            if (glyph < 0) continue;
            const std::int64_t gx = lx + 2 + 8 * std::int64_t(k), gy = ly + 2;
            for (int r = 0; r < 5; ++r)
                for (int col = 0; col < 3; ++col)
                    if (cap::LABEL_GLYPHS[glyph] & (1u << (14 - (r * 3 + col))))
                        fill(gx + 2 * col, gy + 2 * r, gx + 2 * col + 1, gy + 2 * r + 1,
                             cap::GLYPH_COLOUR);
        }
    }
}

// The demo desktop on one 1280 × 800 display at 1×, as the compositor draws it.
base::Result<platform::Image> small_demo_screen(sim::Mac& mac) {
    base::Scoped<platform::Backend> installed(mac);
    return engine::macos::capture::with_pixels<platform::Image>(
        std::nullopt, base::Rect{0, 0, 1280, 800},
        [](const platform::Image& image, const base::Rect&) -> base::Result<platform::Image> {
            return image;
        });
}

} // namespace

int main(int argc, char** argv) {
    app::net::tune_allocator();
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 10;

    const auto items = labels();
    const platform::Image& image = retina_screen();
    const std::vector<std::uint8_t> captured = rgb_of(image);
    const int sent_h = int(SENT_SIDE) * CAPTURED_HEIGHT / CAPTURED_WIDTH;
    tjhandle handle = tjInitCompress();
    std::size_t annotated_bytes = 0, bare_bytes = 0;
    bool failed = false;
    std::vector<bench::Case> jpeg = {
        {"annotated 2880x1800 to 1280 wide",
         [&] {
             auto shot =
                 engine::macos::capture::encode_annotated(image, SCREEN, SENT_SIDE, QUALITY, items);
             if (!shot || shot->width != SENT_SIDE)
                 failed = true;
             else
                 annotated_bytes = shot->jpeg.size();
         }},
        {"bare box+bilinear+labels+encode",
         [&] {
             auto half = halve(captured, CAPTURED_WIDTH, CAPTURED_HEIGHT);
             auto sent =
                 bilinear(half, CAPTURED_WIDTH / 2, CAPTURED_HEIGHT / 2, int(SENT_SIDE), sent_h);
             annotate(sent, SENT_SIDE, sent_h, items, SCREEN);
             unsigned char* out = nullptr;
             unsigned long size = 0;
             if (tjCompress2(handle, sent.data(), int(SENT_SIDE), 0, sent_h, TJPF_RGB, &out, &size,
                             TJSAMP_444, QUALITY, 0) != 0)
                 failed = true;
             bare_bytes = size;
             tjFree(out);
         }},
    };
    auto times = bench::interleave(jpeg, rounds, steps);
    tjDestroy(handle);
    if (failed) {
        std::printf("an encode failed\n");
        return 1;
    }
    std::printf("load: %s\n", bench::load().c_str());
    bench::print_rounds(jpeg[0].name, times[0]);
    bench::print_rounds(jpeg[1].name, times[1]);
    std::vector<double> ratios;
    const auto a = times[0].round_medians(), b = times[1].round_medians();
    for (std::size_t i = 0; i < a.size(); ++i)
        ratios.push_back(a[i] / b[i]);
    std::printf("annotated screenshot / bare downscale and encode: %.2fx median of %zu rounds "
                "(target <= 1.2x); %zu and %zu bytes\n",
                bench::Times::median(ratios), ratios.size(), annotated_bytes, bare_bytes);

    auto scene = sim::load_scene(sim::demo_scene_path());
    if (!scene) {
        std::printf("%s\n", scene.error().c_str());
        return 1;
    }
    scene->displays = {{1, {0, 0, 1280, 800}, 1}};
    sim::Mac mac(std::move(*scene));
    auto small = small_demo_screen(mac);
    if (!small) {
        std::printf("%s\n", small.error().c_str());
        return 1;
    }
    base::Scoped<platform::Backend> installed(mac);
    std::size_t lines = 0;
    std::vector<bench::Case> ocr = {
        {"text recognition of 1280x800", [&] {
             auto read = engine::macos::ocr::recognize(*small, {0, 0, 1280, 800});
             if (!read)
                 failed = true;
             else
                 lines = read->size();
         }}};
    auto read = bench::interleave(ocr, std::max(rounds, 3), 3);
    if (failed) {
        std::printf("text recognition failed\n");
        return 1;
    }
    bench::print_rounds(ocr[0].name, read[0]);
    std::printf("OCR of a 1280x800 screen, median: %.0f ms, %zu lines (target <= 600 ms)\n",
                read[0].typical(), lines);
}
