// Pictures for perception tests: text drawn with Pango, and JPEGs decoded back into pixels.
#pragma once

#include "base/geometry.h"
#include "platform/image.h"

#include <cairo.h>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <string>
#include <turbojpeg.h>
#include <vector>

namespace test {

struct Text {
    base::Point at; // top-left, in pixels
    std::string text;
    double size = 18; // pixels
};

// Dark text on a white image of width × height pixels, in DejaVu Sans.
inline platform::Image text_image(int width, int height, const std::vector<Text>& texts) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    for (const Text& t : texts) {
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
        pango_font_description_set_absolute_size(font, t.size * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, t.text.c_str(), -1);
        cairo_move_to(cr, t.at.x, t.at.y);
        pango_cairo_show_layout(cr, layout);
        pango_font_description_free(font);
        g_object_unref(layout);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const std::uint8_t* data = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> bytes(data, data + std::size_t(stride) * height);
    cairo_surface_destroy(surface);
    return *platform::Image::from_bgra(width, height, stride, std::move(bytes));
}

// One colour over the whole image.
inline platform::Image plain_image(std::uint32_t width, std::uint32_t height, std::uint8_t red,
                                   std::uint8_t green, std::uint8_t blue) {
    std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = blue;
        bytes[i + 1] = green;
        bytes[i + 2] = red;
        bytes[i + 3] = 255;
    }
    return *platform::Image::from_bgra(width, height, width * 4, std::move(bytes));
}

// A decoded JPEG: red, green, blue per pixel.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    const std::uint8_t* at(int x, int y) const {
        return rgb.data() + (std::size_t(y) * width + x) * 3;
    }
};

inline Decoded decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
    Decoded out;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling,
                            &colorspace) != 0) {
        ADD_FAILURE() << "not a JPEG: " << tjGetErrorStr2(handle);
        tjDestroy(handle);
        return out;
    }
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height,
                      TJPF_RGB, TJFLAG_ACCURATEDCT) != 0)
        ADD_FAILURE() << "JPEG does not decode: " << tjGetErrorStr2(handle);
    tjDestroy(handle);
    return out;
}

} // namespace test
