// How pictures were drawn smaller before the drawing library's own resampler, and how far a
// picture lies from another: what the capture tests and the perception bench compare with.
#pragma once

#include "platform/image.h"

#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace test {

// Pixels as Cairo's good filter draws `image` over width × height: red, green, blue and an
// unused byte each.
inline std::vector<std::uint8_t> drawn_by_cairo(const platform::Image& image, std::uint32_t width,
                                                std::uint32_t height) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<std::uint8_t*>(image.row(0).data()), CAIRO_FORMAT_RGB24, int(image.width()),
        int(image.height()), int(image.stride()));
    cairo_surface_t* target = cairo_image_surface_create_for_data(
        out.data(), CAIRO_FORMAT_RGB24, int(width), int(height), int(width * 4));
    cairo_t* cr = cairo_create(target);
    cairo_scale(cr, double(width) / image.width(), double(height) / image.height());
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(target);
    cairo_surface_destroy(source);
    for (std::size_t i = 0; i < out.size(); i += 4) {
        std::swap(out[i], out[i + 2]);
        out[i + 3] = 0;
    }
    return out;
}

// Peak signal-to-noise ratio of b against a over red, green and blue, in dB.
inline double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - b[i];
        sum += d * d;
        ++n;
    }
    if (n == 0 || sum == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (sum / n));
}

} // namespace test
