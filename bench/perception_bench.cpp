// Screen perception's own cost, with the server's allocator settings: an annotated screenshot
// as agents get it by default, a Retina display's 2880 × 1800 capture sent 1280 × 800 (the
// capture itself left out), against a bare pipeline on the same pixels (a 2:1 box average, a
// bilinear scale to 1280 × 800, the same frames and labels, a libjpeg-turbo encode at the same
// quality), taking turns; text recognition of a 1280 × 800 simulated screen; the default
// screenshot of the demo desktop (2880 × 1800 drawn 1280 × 800) against the same pixels drawn
// smaller by Cairo's good filter, in processor time, with how alike the two pictures are; and
// text recognition of windows, full of text and sparse, read in parts side by side as the
// cores allow against the whole picture read by one engine, with how alike the two readings
// are.
#include "base/unicode.h"
#include "engine/macos/capture.h"
#include "engine/macos/ocr.h"
#include "engine/macos/screenshot.h"
#include "engine/macos/windows.h"
#include "platform/backend.h"
#include "sim/mac.h"
#include "sim/scene.h"
#include "sim/vision.h"

// After the engine's headers, which bring in what boost.asio counts on.
#include "app/net/memory.h"
#include "drawn_smaller.h"
#include "interleaved.h"

#include <algorithm>
#include <array>
#include <cairo.h>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <pango/pangocairo.h>
#include <sched.h>
#include <string_view>
#include <time.h>
#include <turbojpeg.h>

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

std::vector<std::uint8_t> jpeg_of(tjhandle handle, const std::vector<std::uint8_t>& rgbx,
                                  std::uint32_t width, std::uint32_t height) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> bytes;
    if (tjCompress2(handle, rgbx.data(), int(width), 0, int(height), TJPF_RGBX, &out, &size,
                    TJSAMP_444, QUALITY, 0) == 0)
        bytes.assign(out, out + size);
    tjFree(out);
    return bytes;
}

// A JPEG file's pixels as red, green, blue and an unused byte each; empty when it does not
// decode to width × height.
std::vector<std::uint8_t> decoded(std::vector<std::uint8_t> jpeg, std::uint32_t width,
                                  std::uint32_t height) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colours = 0;
    const bool ok =
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colours) ==
            0 &&
        w == int(width) && h == int(height) &&
        tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), w, w * 4, h, TJPF_RGBX, 0) == 0;
    tjDestroy(handle);
    if (!ok) out.clear();
    return out;
}

// Structural similarity of the luma of b against a: the mean over 8 × 8 windows, 4 apart.
double ssim(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
            std::uint32_t width, std::uint32_t height) {
    auto luma = [&](const std::vector<std::uint8_t>& p, std::size_t x, std::size_t y) {
        const std::uint8_t* px = p.data() + (y * width + x) * 4;
        return 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
    };
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    std::size_t windows = 0;
    for (std::size_t y = 0; y + 8 <= height; y += 4)
        for (std::size_t x = 0; x + 8 <= width; x += 4) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (std::size_t j = y; j < y + 8; ++j)
                for (std::size_t i = x; i < x + 8; ++i) {
                    const double va = luma(a, i, j), vb = luma(b, i, j);
                    sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
                }
            const double n = 64, ma = sa / n, mb = sb / n;
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            total +=
                ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    return windows ? total / windows : 1;
}

// The main display of a scene as captured for a screenshot, and the screen area it shows.
using Captured = std::pair<platform::Image, base::Rect>;
base::Result<Captured> main_display(sim::Mac& mac) {
    base::Scoped<platform::Backend> installed(mac);
    return engine::macos::capture::with_pixels<Captured>(
        std::nullopt, std::nullopt, [](const platform::Image& image, const base::Rect& rect) {
            return base::Result<Captured>(Captured{image, rect});
        });
}

// How alike a screenshot of `image` drawn width × height is to the same drawn by Cairo's good
// filter: PSNR and SSIM of the pixels as drawn and of the JPEG files as sent.
std::string alike(const platform::Image& image, const base::Rect& rect, std::uint32_t width,
                  std::uint32_t height) {
    auto shot = engine::macos::capture::encode_annotated(image, rect, width, QUALITY, {});
    tjhandle handle = tjInitCompress();
    const auto drawn_before = test::drawn_by_cairo(image, width, height);
    const auto before = jpeg_of(handle, drawn_before, width, height);
    tjDestroy(handle);
    const auto drawn = engine::macos::capture::rgba(image, width, height);
    const auto sent = shot ? decoded(shot->jpeg, width, height) : std::vector<std::uint8_t>{};
    const auto sent_before = decoded(before, width, height);
    if (sent.empty() || sent_before.empty()) return "a screenshot does not decode";
    return fmt::format("drawn: PSNR {:.1f} dB SSIM {:.4f}, sent: PSNR {:.1f} dB SSIM {:.4f}",
                       test::psnr(drawn_before, drawn), ssim(drawn_before, drawn, width, height),
                       test::psnr(sent_before, sent), ssim(sent_before, sent, width, height));
}

// The default screenshot of the demo desktop, as the screenshot tool makes it: the main
// display captured (2880 × 1800), drawn 1280 × 800 and encoded at quality 70, against the same
// pixels drawn smaller by Cairo's good filter and encoded alike. Processor time per picture
// (every thread of the process), and how alike the two are, as drawn and as sent; how alike
// also for a screen full of text, the mail window's.
bool default_screenshot(int rounds, int steps) {
    namespace cap = engine::macos::capture;
    auto mac = sim::Mac::from_file(sim::demo_scene_path());
    auto mail = sim::Mac::from_file(PAVONIX_E2E_SCENES "/mail.json");
    if (!mac || !mail) {
        std::printf("%s\n", (mac ? mail.error() : mac.error()).c_str());
        return false;
    }
    auto captured = main_display(**mac);
    auto text = main_display(**mail);
    if (!captured || !text) {
        std::printf("%s\n", (captured ? text.error() : captured.error()).c_str());
        return false;
    }
    base::Scoped<platform::Backend> installed(**mac);
    const auto& [image, rect] = *captured;
    const std::uint32_t width = 1280, height = 800;
    tjhandle handle = tjInitCompress();
    bool failed = false;
    std::vector<bench::Case> cases = {
        {"default screenshot",
         [&] {
             auto shot = cap::encode_annotated(image, rect, width, QUALITY, {});
             failed |= !shot || shot->width != width || shot->height != height;
         }},
        {"the same with Cairo's good filter",
         [&] {
             failed |=
                 jpeg_of(handle, test::drawn_by_cairo(image, width, height), width, height).empty();
         }},
    };
    auto times = bench::interleave(cases, rounds, steps, bench::Clock::cpu);
    tjDestroy(handle);
    if (failed) {
        std::printf("a screenshot failed\n");
        return false;
    }
    std::printf("%ux%u captured, %ux%u sent; load: %s\n", image.width(), image.height(), width,
                height, bench::load().c_str());
    bench::print_rounds(cases[0].name + " (cpu)", times[0]);
    bench::print_rounds(cases[1].name + " (cpu)", times[1]);
    std::printf("default screenshot, cpu: %.2f ms, with Cairo's good filter %.2f ms (target < 15 "
                "ms); against it, %s\n",
                times[0].typical(), times[1].typical(), alike(image, rect, width, height).c_str());
    std::printf("the mail window's screen against it, %s\n",
                alike(text->first, text->second, width, height).c_str());
    return true;
}

// A recognised line: its text and its box in pixels of the image.
struct Read {
    std::string text;
    std::array<long, 4> box;
    auto operator<=>(const Read&) const = default;
};

// The lines of a reading, in pixels of the image.
std::vector<Read> lines_of(const std::vector<engine::macos::ocr::Line>& read,
                           const platform::Image& image, const base::Rect& rect) {
    const double sx = image.width() / rect.width, sy = image.height() / rect.height;
    std::vector<Read> lines;
    for (const auto& l : read)
        lines.push_back({l.text,
                         {std::lround((l.x - rect.x) * sx), std::lround((l.y - rect.y) * sy),
                          std::lround((l.x + l.width - rect.x) * sx),
                          std::lround((l.y + l.height - rect.y) * sy)}});
    return lines;
}

// The cores this process may run on.
int cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Text recognition of a window, as `screen` with text recognition reads it: its front window
// captured, read in parts side by side as the cores this process may use allow (the parts
// printed), against the same picture read whole by one engine, taking turns (so that neither
// is the reading of the last picture, which the recogniser answers without reading it again);
// processor time (every thread) and wall time per reading, with how many lines read the same.
bool dense_window(int rounds, const char* name, const std::string& scene) {
    auto mac = sim::Mac::from_file(scene);
    if (!mac) {
        std::printf("%s\n", mac.error().c_str());
        return false;
    }
    base::Scoped<platform::Backend> installed(**mac);
    auto list = engine::macos::windows::windows();
    if (!list || list->empty()) {
        std::printf("the %s scene shows no window\n", name);
        return false;
    }
    const engine::macos::windows::Window window = list->front();
    using Captured = std::pair<platform::Image, base::Rect>;
    auto captured = engine::macos::capture::with_pixels<Captured>(
        window, window.bounds, [](const platform::Image& image, const base::Rect& rect) {
            return base::Result<Captured>(Captured{image, rect});
        });
    if (!captured) {
        std::printf("%s\n", captured.error().c_str());
        return false;
    }
    const auto& [image, rect] = *captured;
    const auto in_parts = sim::tesseract_recognition();
    const auto one_engine = sim::tesseract_recognition(std::nullopt, 1);
    std::vector<Read> now, whole;
    bool failed = false;
    const auto reading = [&](const std::shared_ptr<platform::vision::TextRecognition>& r,
                             std::vector<Read>& into) {
        return [&, r] {
            (*mac)->set_text_recognition(r);
            auto read = engine::macos::ocr::recognize(image, rect);
            if (!read)
                failed = true;
            else
                into = lines_of(*read, image, rect);
        };
    };
    std::vector<bench::Case> cases = {
        {"in parts", reading(in_parts, now)},
        {"whole on one engine", reading(one_engine, whole)},
    };
    auto cpu = bench::interleave(cases, std::max(rounds, 3), 1, bench::Clock::cpu);
    auto wall = bench::interleave(cases, std::max(rounds, 3), 1, bench::Clock::wall);
    if (failed) {
        std::printf("text recognition failed\n");
        return false;
    }
    std::vector<std::uint8_t> grey(std::size_t{image.width()} * image.height());
    for (std::uint32_t y = 0; y < image.height(); ++y)
        for (std::uint32_t x = 0; x < image.width(); ++x) {
            const std::uint8_t* p = image.row(y).data() + std::size_t{x} * 4;
            grey[std::size_t{y} * image.width() + x] =
                static_cast<std::uint8_t>((p[2] * 77 + p[1] * 150 + p[0] * 29) >> 8);
        }
    const std::size_t parts =
        sim::text_parts({grey.data(), image.width(), image.height(), image.width()},
                        static_cast<std::size_t>(cores()))
            .size();
    std::printf("%s: %ux%u window, %d cores; load: %s\n", name, image.width(), image.height(),
                cores(), bench::load().c_str());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        bench::print_rounds(cases[i].name + " (cpu)", cpu[i]);
        bench::print_rounds(cases[i].name + " (wall)", wall[i]);
    }
    // Lines matched by text; the boxes of those compared.
    std::vector<std::string> only_now, only_before;
    std::size_t same = 0, moved = 0;
    long most = 0;
    std::multimap<std::string, std::array<long, 4>> whole_lines;
    for (const Read& r : whole)
        whole_lines.emplace(r.text, r.box);
    for (const Read& r : now) {
        auto it = whole_lines.find(r.text);
        if (it == whole_lines.end()) {
            only_now.push_back(r.text);
            continue;
        }
        ++same;
        long off = 0;
        for (int k = 0; k < 4; ++k)
            off = std::max(off, std::labs(it->second[k] - r.box[k]));
        moved += off > 0;
        most = std::max(most, off);
        whole_lines.erase(it);
    }
    for (const auto& [text, box] : whole_lines)
        only_before.push_back(text);
    std::printf(
        "dense window OCR of %s: %.0f ms wall, %.0f ms cpu in up to %zu parts; whole on one "
        "engine %.0f ms wall, %.0f ms cpu (target <= 600 ms wall); %zu of %zu lines "
        "read the same text, %zu of them with a box up to %ld pixels off\n",
        name, wall[0].typical(), cpu[0].typical(), parts, wall[1].typical(), cpu[1].typical(), same,
        whole.size(), moved, most);
    for (const auto& l : only_before)
        std::printf("  whole only:    %s\n", l.c_str());
    for (const auto& l : only_now)
        std::printf("  in parts only: %s\n", l.c_str());
    return true;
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
    // The screen and the same a pixel narrower by turns: the recogniser answers the picture it
    // read last without reading it again.
    const std::optional<platform::Image> narrower = small->crop(0, 0, 1279, 800);
    bool narrow = false;
    std::vector<bench::Case> ocr = {
        {"text recognition of 1280x800", [&] {
             narrow = !narrow;
             auto read = narrow ? engine::macos::ocr::recognize(*narrower, {0, 0, 1279, 800})
                                : engine::macos::ocr::recognize(*small, {0, 0, 1280, 800});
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

    if (!default_screenshot(rounds, steps)) return 1;
    const std::pair<const char*, std::string> windows[] = {
        {"mail", PAVONIX_E2E_SCENES "/mail.json"},
        {"notes", PAVONIX_E2E_SCENES "/notes.json"},
        {"mail at 1x", PAVONIX_BENCH_SCENES "/mail-1x.json"},
        {"lines", PAVONIX_E2E_SCENES "/lines.json"},
        {"demo", sim::demo_scene_path()},
    };
    for (const auto& [name, scene] : windows)
        if (!dense_window(rounds, name, scene)) return 1;
}
