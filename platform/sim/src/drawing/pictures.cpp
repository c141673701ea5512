// Picture files: PNG read by Cairo and written by libpng, JPEG read and written by
// libjpeg-turbo, and the one resampler that draws pictures at other sizes.
#include "base/picture_header.h"
#include "drawing/drawing.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <png.h>
#include <turbojpeg.h>

namespace sim::detail::drawing {

using platform::Image;

namespace {

std::optional<Image> from_surface(cairo_surface_t* surface) {
    std::optional<Image> image;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        int width = cairo_image_surface_get_width(surface);
        int height = cairo_image_surface_get_height(surface);
        int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        if (width > 0 && height > 0 && data)
            image = Image::from_bgra(static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height),
                                     static_cast<std::uint32_t>(stride),
                                     std::vector<std::uint8_t>(data, data + stride * height));
    }
    cairo_surface_destroy(surface);
    return image;
}

std::optional<Image> decode_png(std::span<const std::uint8_t> bytes) {
    struct Reader {
        std::span<const std::uint8_t> rest;
    } reader{bytes};
    auto read = [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->rest.size() < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->rest.data(), length);
        r->rest = r->rest.subspan(length);
        return CAIRO_STATUS_SUCCESS;
    };
    return from_surface(cairo_image_surface_create_from_png_stream(read, &reader));
}

std::optional<Image> decode_jpeg(std::span<const std::uint8_t> bytes) {
    tjhandle handle = tjInitDecompress();
    if (!handle) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    std::optional<Image> image;
    auto* data = const_cast<unsigned char*>(bytes.data());
    auto size = static_cast<unsigned long>(bytes.size());
    if (tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colorspace) == 0 &&
        width > 0 && height > 0) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
        // Opaque pixels need no premultiplying.
        if (tjDecompress2(handle, data, size, pixels.data(), width, width * 4, height, TJPF_BGRA,
                          0) == 0)
            image = Image::from_bgra(static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height),
                                     static_cast<std::uint32_t>(width * 4), std::move(pixels));
    }
    tjDestroy(handle);
    return image;
}

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// The rows `row(y)` gives as an 8-bit PNG of that colour type, with libpng's default
// compression and filters and no ancillary chunks. libpng reports errors by jumping back to
// the setjmp of this frame, which holds nothing that needs a destructor.
template <class Row>
bool write_rows(png_structp png, png_infop info, std::vector<std::uint8_t>* out,
                std::uint32_t width, std::uint32_t height, int colour_type, Row& row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, append, flush_nothing);
    png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, row(y));
    png_write_end(png, nullptr);
    return true;
}

template <class Row>
std::optional<std::vector<std::uint8_t>> write_png(std::uint32_t width, std::uint32_t height,
                                                   int colour_type, Row row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> out;
    const bool written = info && write_rows(png, info, &out, width, height, colour_type, row);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!written) return std::nullopt;
    return out;
}

bool opaque(const Image& image) {
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        auto row = image.row(y);
        for (std::size_t x = 3; x < row.size(); x += 4)
            if (row[x] != 255) return false;
    }
    return true;
}

} // namespace

} // namespace sim::detail::drawing

namespace sim::detail {

using platform::Pixels;

std::optional<platform::Image> SimDrawing::decode(std::span<const std::uint8_t> bytes) {
    using base::picture::Format;
    const auto format = base::picture::format_of(bytes);
    if (format == Format::png) return drawing::decode_png(bytes);
    if (format == Format::jpeg) return drawing::decode_jpeg(bytes);
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> SimDrawing::encode_png(const platform::Image& image) {
    // Red, green, blue and the alpha taken back out of them, rounded to nearest.
    const bool rgb = drawing::opaque(image);
    std::vector<std::uint8_t> straight(std::size_t{image.width()} * (rgb ? 3 : 4));
    auto row = [&](std::uint32_t y) {
        const std::uint8_t* p = image.row(y).data();
        std::uint8_t* out = straight.data();
        for (std::uint32_t x = 0; x < image.width(); ++x, p += 4) {
            const unsigned alpha = p[3];
            if (rgb) {
                *out++ = p[2], *out++ = p[1], *out++ = p[0];
            } else if (alpha == 0) {
                out = std::fill_n(out, 4, 0);
            } else {
                for (int c : {2, 1, 0})
                    *out++ = static_cast<std::uint8_t>((p[c] * 255u + alpha / 2) / alpha);
                *out++ = static_cast<std::uint8_t>(alpha);
            }
        }
        return straight.data();
    };
    return drawing::write_png(image.width(), image.height(),
                              rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, row);
}

std::optional<std::vector<std::uint8_t>> SimDrawing::encode_png(const Pixels& pixels) {
    using Layout = Pixels::Layout;
    int colour_type = 0;
    switch (pixels.layout) {
    case Layout::grey:
        colour_type = PNG_COLOR_TYPE_GRAY;
        break;
    case Layout::grey_alpha:
        colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
        break;
    case Layout::rgb:
        colour_type = PNG_COLOR_TYPE_RGB;
        break;
    case Layout::rgba:
        colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    case Layout::bgra:
        return std::nullopt;
    }
    if (!pixels.whole()) return std::nullopt;
    const std::size_t stride = std::size_t{pixels.width} * Pixels::bytes_per_pixel(pixels.layout);
    // libpng takes rows it does not change as writable.
    auto row = [&](std::uint32_t y) {
        return const_cast<std::uint8_t*>(pixels.bytes.data() + y * stride);
    };
    return drawing::write_png(pixels.width, pixels.height, colour_type, row);
}

base::Result<std::vector<std::uint8_t>> SimDrawing::encode_jpeg(const Pixels& pixels, int quality) {
    using Layout = Pixels::Layout;
    if (pixels.layout == Layout::grey || pixels.layout == Layout::grey_alpha)
        return base::err("grey pixels are not encoded as JPEG");
    if (!pixels.whole()) return base::err("the pixels do not fill their size");
    const int format = pixels.layout == Layout::rgb    ? TJPF_RGB
                       : pixels.layout == Layout::rgba ? TJPF_RGBX
                                                       : TJPF_BGRX;
    struct Compressor {
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        ~Compressor() {
            tjFree(out);
            if (handle) tjDestroy(handle);
        }
    } c;
    if (!c.handle) return base::err(tjGetErrorStr2(nullptr));
    unsigned long size = 0;
    // Baseline; the library scales the standard tables for the quality the way the IJG
    // encoder does.
    if (tjCompress2(c.handle, pixels.bytes.data(), static_cast<int>(pixels.width), 0,
                    static_cast<int>(pixels.height), format, &c.out, &size, TJSAMP_444, quality,
                    0) != 0)
        return base::err(tjGetErrorStr2(c.handle));
    return std::vector<std::uint8_t>(c.out, c.out + size);
}

namespace {

// A picture drawn at another size as the system draws it at medium quality: where it shrinks
// by more than a third, each pixel of the answer is the average of the picture's pixels it
// covers; otherwise it is interpolated between its two nearest neighbours on each axis, the
// edge pixels standing in for what lies beyond. Rows are weighed together first, whole rows at
// a time, then pixels along the row.

// Shrunk by more than this, a pixel is averaged over what it covers; less, interpolated.
constexpr double averaged_from = 4.0 / 3.0;
// A pixel's weights, in fixed point, add up to exactly this.
constexpr unsigned weight_bits = 8;
constexpr std::uint32_t weight_one = 1u << weight_bits;
// Bytes weighed at once along a row: what the compiler turns into vector instructions.
constexpr std::size_t lanes = 16;

// One axis: for each pixel of the answer, the first pixel of the picture it reads, how many
// it reads from there on and where their weights start in `weights`.
struct Axis {
    struct Reach {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        std::uint32_t at = 0;
    };
    std::vector<Reach> pixels;
    std::vector<std::uint16_t> weights;
};

Axis axis_of(std::uint32_t from, std::uint32_t to) {
    Axis axis;
    axis.pixels.reserve(to);
    const double ratio = double(from) / to;
    std::vector<double> exact;
    for (std::uint32_t i = 0; i < to; ++i) {
        exact.clear();
        double first = 0;
        if (ratio > averaged_from) {
            const double low = i * ratio, high = std::min((i + 1) * ratio, double(from));
            first = std::floor(low);
            for (double j = first; j < high; ++j)
                exact.push_back((std::min(high, j + 1) - std::max(low, j)) / ratio);
        } else {
            const double centre = (i + 0.5) * ratio - 0.5;
            first = std::floor(centre);
            const double beyond = centre - first;
            if (first < 0 || first + 1 >= from || beyond == 0) {
                first = std::clamp(first, 0.0, double(from - 1));
                exact.push_back(1);
            } else {
                exact.push_back(1 - beyond);
                exact.push_back(beyond);
            }
        }
        // Rounded weights, the largest taking up what rounding lost or gained.
        const auto at = static_cast<std::uint32_t>(axis.weights.size());
        std::int64_t sum = 0;
        std::size_t largest = 0;
        for (std::size_t k = 0; k < exact.size(); ++k) {
            axis.weights.push_back(static_cast<std::uint16_t>(std::lround(exact[k] * weight_one)));
            sum += axis.weights.back();
            if (exact[k] > exact[largest]) largest = k;
        }
        axis.weights[at + largest] =
            static_cast<std::uint16_t>(axis.weights[at + largest] + std::int64_t{weight_one} - sum);
        axis.pixels.push_back(
            {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(exact.size()), at});
    }
    return axis;
}

// One channel of a row of the picture weighed into its sum: the first row sets the sum, the
// others add to it, and the last settles it back to a whole channel value (a row can be both).
// In 16 bits throughout, which the weights never overflow.
template <bool first, bool last>
std::uint16_t weighed(std::uint16_t sum, std::uint8_t value, std::uint16_t weight) {
    using u16 = std::uint16_t;
    u16 out = static_cast<u16>(value * weight);
    if constexpr (!first) out = static_cast<u16>(out + sum);
    if constexpr (last)
        out = static_cast<u16>(static_cast<u16>(out + weight_one / 2) >> weight_bits);
    return out;
}

// A row of n bytes weighed into the sums, in blocks of `lanes` where it can.
template <bool first, bool last>
void weigh(std::uint16_t* __restrict sums, const std::uint8_t* __restrict row, std::size_t n,
           std::uint16_t weight) {
    const std::size_t whole = n - n % lanes;
    for (std::size_t k = 0; k < whole; k += lanes)
        for (std::size_t j = 0; j < lanes; ++j)
            sums[k + j] = weighed<first, last>(sums[k + j], row[k + j], weight);
    for (std::size_t k = whole; k < n; ++k)
        sums[k] = weighed<first, last>(sums[k], row[k], weight);
}

// Along one row of blue, green, red, unused channels, 16 bits each, into pixels of red,
// green, blue and 0. A pixel's four channels are weighed in one 64-bit multiplication: no
// channel's sum exceeds 255 × weight_one, so none reaches into the next.
void along(std::uint8_t* out, const std::uint16_t* row, const Axis& axis) {
    constexpr std::uint64_t halves = (weight_one / 2) * 0x0001000100010001;
    for (const Axis::Reach& reach : axis.pixels) {
        std::uint64_t sum = halves;
        const std::uint16_t* p = row + std::size_t{reach.first} * 4;
        const std::uint16_t* w = axis.weights.data() + reach.at;
        for (std::uint32_t k = 0; k < reach.count; ++k, p += 4) {
            std::uint64_t pixel;
            std::memcpy(&pixel, p, sizeof pixel);
            sum += pixel * w[k];
        }
        // Each channel's value is the upper byte of its 16 bits.
        out[0] = static_cast<std::uint8_t>(sum >> (32 + weight_bits));
        out[1] = static_cast<std::uint8_t>(sum >> (16 + weight_bits));
        out[2] = static_cast<std::uint8_t>(sum >> weight_bits);
        out[3] = 0;
        out += 4;
    }
}

// Along one row of sums, `channels` of 16 bits a pixel, into pixels of as many bytes in the
// same order: `along` one channel at a time.
void along_each(std::uint8_t* out, const std::uint16_t* row, const Axis& axis,
                std::size_t channels) {
    for (const Axis::Reach& reach : axis.pixels) {
        const std::uint16_t* w = axis.weights.data() + reach.at;
        for (std::size_t c = 0; c < channels; ++c) {
            std::uint32_t sum = weight_one / 2;
            const std::uint16_t* p = row + std::size_t{reach.first} * channels + c;
            for (std::uint32_t k = 0; k < reach.count; ++k, p += channels)
                sum += std::uint32_t{*p} * w[k];
            *out++ = static_cast<std::uint8_t>(sum >> weight_bits);
        }
    }
}

// A picture from_width × from_height pixels of `channels` bytes, whose row y starts at
// row_of(y), weighed down into one row of sums for each row of the answer, which `settle`
// (y, sums, across) turns into its pixels.
template <class RowOf, class Settle>
void resample(std::uint32_t from_width, std::uint32_t from_height, std::size_t channels,
              RowOf row_of, std::uint32_t width, std::uint32_t height, Settle settle) {
    const Axis across = axis_of(from_width, width), down = axis_of(from_height, height);
    const std::size_t row_bytes = std::size_t{from_width} * channels;
    std::vector<std::uint16_t> sums(row_bytes);
    for (std::uint32_t y = 0; y < height; ++y) {
        const Axis::Reach& reach = down.pixels[y];
        for (std::uint32_t k = 0; k < reach.count; ++k) {
            const std::uint8_t* row = row_of(reach.first + k);
            const std::uint16_t weight = down.weights[reach.at + k];
            const bool first = k == 0, last = k + 1 == reach.count;
            if (first && last)
                weigh<true, true>(sums.data(), row, row_bytes, weight);
            else if (first)
                weigh<true, false>(sums.data(), row, row_bytes, weight);
            else if (last)
                weigh<false, true>(sums.data(), row, row_bytes, weight);
            else
                weigh<false, false>(sums.data(), row, row_bytes, weight);
        }
        settle(y, sums.data(), across);
    }
}

} // namespace

std::vector<std::uint8_t> SimDrawing::rgbx(const platform::Image& image, std::uint32_t width,
                                           std::uint32_t height) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    resample(
        image.width(), image.height(), 4, [&](std::uint32_t y) { return image.row(y).data(); },
        width, height,
        [&](std::uint32_t y, const std::uint16_t* sums, const Axis& across) {
            along(out.data() + std::size_t{y} * width * 4, sums, across);
        });
    return out;
}

std::vector<std::uint8_t> SimDrawing::stretch(const Pixels& pixels, std::uint32_t width,
                                              std::uint32_t height) {
    if (!pixels.whole()) return {};
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    const std::size_t channels = Pixels::bytes_per_pixel(pixels.layout);
    const std::size_t stride = std::size_t{pixels.width} * channels;
    std::vector<std::uint8_t> out(std::size_t{width} * height * channels);
    resample(
        pixels.width, pixels.height, channels,
        [&](std::uint32_t y) { return pixels.bytes.data() + y * stride; }, width, height,
        [&](std::uint32_t y, const std::uint16_t* sums, const Axis& across) {
            along_each(out.data() + std::size_t{y} * width * channels, sums, across, channels);
        });
    return out;
}

} // namespace sim::detail
