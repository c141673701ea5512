#include "app/macos/feedback/picture.h"

#include "base/picture_header.h"
#include "platform/backend.h"
#include "platform/drawing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <jpeglib.h>
#include <limits>
#include <optional>
#include <png.h>
#include <stb/stb_image.h>
#include <webp/decode.h>

namespace app::macos::feedback::picture {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Scans of a JPEG: a progressive picture has about ten; each costs a pass over every block.
constexpr int MAX_JPEG_SCANS = 100;
// What the JPEG decoder always gets for its rows, whatever the pixels took of the limit.
constexpr std::uint64_t JPEG_WORKING_MEMORY = 4ull * 1024 * 1024;
// The side a thumbnail fits.
constexpr std::uint32_t THUMBNAIL_SIDE = 1280;
// How often a wait for the decoding budget looks at the permit, as Permit::hold does.
constexpr auto PERMIT_SLICE = std::chrono::milliseconds(8);

// What a decoder asks once the header told the picture's size, before it allocates anything
// for the pixels: whether the picture may be decoded, and room in the decoding budget, held
// until the gate is gone. A refused picture's sentence is left in `refusal`.
struct Gate {
    const Permit* permit = nullptr;
    // For a thumbnail: the pixel limit applies, and the room taken covers the scaling too.
    bool thumbnail = false;
    std::string_view refusal = UNSUPPORTED;
    std::uint64_t held = 0;

    Gate(const Permit* p, bool for_thumbnail) : permit(p), thumbnail(for_thumbnail) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() {
        if (held) decoding_budget().give_back(held);
    }

    // A picture of width × height whose decoding holds `bytes` at most, pixels included, and
    // gives `channels` bytes a pixel.
    bool admit(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
               std::uint64_t bytes) {
        if (thumbnail) {
            if (width * height > MAX_PIXELS) {
                refusal = TOO_MANY_PIXELS;
                return false;
            }
            // A row of 16-bit sums, the scaled picture and its PNG.
            auto [across, down] = fit(static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height), THUMBNAIL_SIDE);
            bytes += (2 * width + 2 * std::uint64_t{across} * down) * channels;
        }
        auto share = decoding_budget().take(bytes, permit);
        if (!share) return false;
        held = *share;
        return true;
    }
};

// The declared size fits the decoder's limits with `channels` bytes a pixel.
bool within_limits(std::uint64_t width, std::uint64_t height, std::uint64_t channels) {
    return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE &&
           width * height * channels <= MAX_DECODED_BYTES;
}

Picture blank(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
    Picture p{width, height, channels, {}};
    p.pixels.assign(std::size_t{width} * height * channels, 0);
    return p;
}

// ----------------------------------------------------------------------------------------
// PNG, through libpng's simplified reader: 8 bits a channel, colour and alpha as the file has
// them.

std::optional<Picture> decode_png(Bytes bytes, Gate& gate) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const std::uint8_t channels = static_cast<std::uint8_t>((colour ? 3 : 1) + (alpha ? 1 : 0));
    if (!within_limits(image.width, image.height, channels) ||
        !gate.admit(image.width, image.height, channels,
                    std::uint64_t{image.width} * image.height * channels)) {
        png_image_free(&image);
        return {};
    }
    image.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB)
                          : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    Picture p = blank(image.width, image.height, channels);
    if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return p;
}

// ----------------------------------------------------------------------------------------
// JPEG, through libjpeg's own interface, which unlike TurboJPEG's lets the decoder be bounded:
// grey stays grey, everything else becomes RGB. Corrupt data fails the picture, warnings
// included; so do more than MAX_JPEG_SCANS scans, working memory beyond the decoder limit, and
// a stop of the user.

struct JpegDecoder {
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    jpeg_decompress_struct info;
    std::jmp_buf failed;
    const Permit* permit;
};

// The coefficients a progressive picture keeps for every block of every component until its
// last scan.
std::uint64_t jpeg_coefficients(const jpeg_decompress_struct& info) {
    std::uint64_t n = 0;
    auto round_up = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b * b; };
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& c = info.comp_info[i];
        n += round_up(c.width_in_blocks, static_cast<std::uint64_t>(c.h_samp_factor)) *
             round_up(c.height_in_blocks, static_cast<std::uint64_t>(c.v_samp_factor)) * DCTSIZE2 *
             sizeof(JCOEF);
    }
    return n;
}

JpegDecoder& decoder_of(j_common_ptr info) {
    return *reinterpret_cast<JpegDecoder*>(reinterpret_cast<char*>(info) -
                                           offsetof(JpegDecoder, info));
}

[[noreturn]] void jpeg_failed(j_common_ptr info) {
    std::longjmp(decoder_of(info).failed, 1);
}

// Level -1 is a warning (corrupt data that the library would paper over); the others trace.
void jpeg_message(j_common_ptr info, int level) {
    if (level < 0) jpeg_failed(info);
}

// Called at least once a row of blocks of every scan.
void jpeg_progress(j_common_ptr info) {
    const JpegDecoder& d = decoder_of(info);
    if (d.info.input_scan_number > MAX_JPEG_SCANS || (d.permit && !d.permit->check()))
        jpeg_failed(info);
}

// The steps that may fail inside libjpeg, which leaves them by a jump: nothing with a
// destructor lives in these frames.
bool jpeg_open(JpegDecoder& d, Bytes bytes) {
    if (setjmp(d.failed)) return false;
    d.info.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = jpeg_failed;
    d.errors.emit_message = jpeg_message;
    jpeg_create_decompress(&d.info);
    d.progress.progress_monitor = jpeg_progress;
    d.info.progress = &d.progress;
    jpeg_mem_src(&d.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d.info, TRUE);
    return true;
}

// Reads every scan of a progressive picture, so that a bomb fails here, before the pixels'
// memory is taken.
bool jpeg_start(JpegDecoder& d) {
    if (setjmp(d.failed)) return false;
    jpeg_start_decompress(&d.info);
    return true;
}

bool jpeg_rows(JpegDecoder& d, std::uint8_t* out, std::size_t stride) {
    if (setjmp(d.failed)) return false;
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = out + std::size_t{d.info.output_scanline} * stride;
        jpeg_read_scanlines(&d.info, &row, 1);
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

std::optional<Picture> decode_jpeg(Bytes bytes, Gate& gate) {
    JpegDecoder d{};
    d.permit = gate.permit;
    struct Closer {
        jpeg_decompress_struct* info;
        ~Closer() { jpeg_destroy_decompress(info); }
    } closer{&d.info};
    if (!jpeg_open(d, bytes)) return {};

    const J_COLOR_SPACE space = d.info.jpeg_color_space;
    const bool grey = space == JCS_GRAYSCALE;
    const bool cmyk = space == JCS_CMYK || space == JCS_YCCK;
    const std::uint8_t decoded = grey ? 1 : cmyk ? 4 : 3;
    const std::uint64_t width = d.info.image_width, height = d.info.image_height;
    if (!within_limits(width, height, decoded)) return {};
    d.info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    // The decoder's own memory (a progressive picture keeps every coefficient) and the pixels
    // share the limit; a little is always left for its rows.
    const std::uint64_t pixels = width * height * decoded;
    d.info.mem->max_memory_to_use =
        static_cast<long>(std::max(MAX_DECODED_BYTES - pixels, JPEG_WORKING_MEMORY));
    // Its rows, the coefficients of a progressive picture, and the RGB copy of a CMYK one.
    const std::uint64_t own = JPEG_WORKING_MEMORY +
                              (d.info.progressive_mode ? jpeg_coefficients(d.info) : 0) +
                              (cmyk ? width * height * 3 : 0);
    if (!gate.admit(width, height, cmyk ? 3 : decoded, pixels + own)) return {};

    if (!jpeg_start(d) || d.info.output_width != width || d.info.output_height != height ||
        d.info.output_components != decoded)
        return {};
    Picture p =
        blank(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), decoded);
    if (!jpeg_rows(d, p.pixels.data(), width * decoded)) return {};
    if (!cmyk) return p;
    // Inverted CMYK, as JPEG files carry it: each colour is its ink times the black.
    Picture rgb = blank(p.width, p.height, 3);
    for (std::size_t i = 0, n = std::size_t{p.width} * p.height; i < n; ++i) {
        const std::uint8_t* k = &p.pixels[i * 4];
        for (int c = 0; c < 3; ++c)
            rgb.pixels[i * 3 + c] = static_cast<std::uint8_t>((k[c] * k[3] + 127) / 255);
    }
    return rgb;
}

// ----------------------------------------------------------------------------------------
// WebP, still pictures: decoded into a buffer of our own, RGBA when the file has alpha.

std::optional<Picture> decode_webp(Bytes bytes, Gate& gate) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return {};
    if (features.has_animation) return {};
    const std::uint8_t channels = features.has_alpha ? 4 : 3;
    if (features.width <= 0 || features.height <= 0 ||
        !within_limits(static_cast<std::uint64_t>(features.width),
                       static_cast<std::uint64_t>(features.height), channels))
        return {};
    // The decoder's own pixels (a lossless picture's are four bytes each) beside ours.
    const std::uint64_t area = std::uint64_t(features.width) * std::uint64_t(features.height);
    if (!gate.admit(std::uint64_t(features.width), std::uint64_t(features.height), channels,
                    area * channels + area * 4))
        return {};
    Picture p = blank(static_cast<std::uint32_t>(features.width),
                      static_cast<std::uint32_t>(features.height), channels);
    const int stride = features.width * channels;
    auto* done = features.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(),
                                                         p.pixels.data(), p.pixels.size(), stride)
                                    : WebPDecodeRGBInto(bytes.data(), bytes.size(), p.pixels.data(),
                                                        p.pixels.size(), stride);
    if (!done) return {};
    return p;
}

// ----------------------------------------------------------------------------------------
// GIF, the first frame on its logical screen. Records are read one by one rather than with
// DGifSlurp, which would allocate whatever a frame declares before anything could look.

struct GifInput {
    Bytes rest;
};

int gif_read(GifFileType* gif, GifByteType* out, int length) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), input->rest.size());
    std::memcpy(out, input->rest.data(), n);
    input->rest = input->rest.subspan(n);
    return static_cast<int>(n);
}

std::optional<Picture> decode_gif(Bytes bytes, Gate& gate) {
    GifInput input{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, gif_read, &error);
    if (!gif) return {};
    struct Closer {
        GifFileType* g;
        ~Closer() {
            int ignored = 0;
            DGifCloseFile(g, &ignored);
        }
    } closer{gif};

    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return {};
        if (type == TERMINATE_RECORD_TYPE) return {};
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) return {};
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = (block[1] & 1) ? block[4] : -1;
            while (block)
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) return {};
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif) != GIF_OK) return {};
        const GifImageDesc& frame = gif->Image;
        std::uint32_t width = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth)
                                              : static_cast<std::uint32_t>(frame.Width);
        std::uint32_t height = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight)
                                                : static_cast<std::uint32_t>(frame.Height);
        // The screen's pixels and the frame's colour indexes.
        if (!within_limits(width, height, 4) ||
            !within_limits(static_cast<std::uint64_t>(frame.Width),
                           static_cast<std::uint64_t>(frame.Height), 1) ||
            std::uint64_t{width} * height * 4 +
                    std::uint64_t(frame.Width) * std::uint64_t(frame.Height) >
                MAX_DECODED_BYTES ||
            !gate.admit(width, height, 4,
                        std::uint64_t{width} * height * 4 +
                            std::uint64_t(frame.Width) * std::uint64_t(frame.Height)))
            return {};
        const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!colours) return {};

        const auto fw = static_cast<std::size_t>(frame.Width);
        const auto fh = static_cast<std::size_t>(frame.Height);
        std::vector<GifPixelType> indexes(fw * fh);
        auto read_row = [&](std::size_t row) {
            return DGifGetLine(gif, &indexes[row * fw], static_cast<int>(fw)) == GIF_OK;
        };
        if (frame.Interlace) {
            constexpr std::size_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (std::size_t row = start[pass]; row < fh; row += step[pass])
                    if (!read_row(row)) return {};
        } else {
            for (std::size_t row = 0; row < fh; ++row)
                if (!read_row(row)) return {};
        }

        Picture p = blank(width, height, 4);
        for (std::size_t y = 0; y < fh; ++y) {
            std::size_t sy = y + static_cast<std::size_t>(frame.Top);
            if (sy >= height) break;
            for (std::size_t x = 0; x < fw; ++x) {
                std::size_t sx = x + static_cast<std::size_t>(frame.Left);
                if (sx >= width) break;
                int index = indexes[y * fw + x];
                if (index == transparent || index >= colours->ColorCount) continue;
                const GifColorType& c = colours->Colors[index];
                std::uint8_t* out = &p.pixels[(sy * width + sx) * 4];
                out[0] = c.Red;
                out[1] = c.Green;
                out[2] = c.Blue;
                out[3] = 255;
            }
        }
        return p;
    }
}

// ----------------------------------------------------------------------------------------
// BMP, through stb_image's reader: rows of 1 to 32 bits, palettes and bit-field masks, every
// read bounded by the data. RGB, or RGBA when the file has alpha.

// Whether the file holds every row its header declares. The reader takes the bytes past the
// end of a cut file as zeros; a cut picture is refused here, as the other decoders do.
bool bmp_rows_present(Bytes b, std::uint64_t width, std::uint64_t height) {
    auto le = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | b[at + static_cast<std::size_t>(i)];
        return v;
    };
    // Offset of the pixels and the size of the header that follows the file header.
    if (b.size() < 26) return false;
    const std::uint32_t header = le(14, 4);
    const std::size_t bits_at = header == 12 ? 24 : 28;
    if (b.size() < bits_at + 2) return false;
    const std::uint64_t stride = (le(bits_at, 2) * width + 31) / 32 * 4;
    const std::uint64_t offset = le(10, 4);
    return offset <= b.size() && stride * height <= b.size() - offset;
}

// Whether every pixel of a palette picture names an entry the file holds. The reader leaves
// the entries past a short palette unset, so such a pixel would show whatever memory held.
// Called after bmp_rows_present, so every row read here is in the file.
bool bmp_indexes_in_palette(Bytes b, std::uint64_t width, std::uint64_t height) {
    auto le = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | b[at + static_cast<std::size_t>(i)];
        return v;
    };
    const std::uint32_t header = le(14, 4);
    const std::uint32_t bits = le(header == 12 ? 24 : 28, 2);
    if (bits > 8) return true;
    // A palette picture has 1, 2, 4 or 8 bits a pixel; the shifts below need one of them.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return false;
    const std::uint64_t offset = le(10, 4);
    const std::uint64_t palette_at = 14 + std::uint64_t{header};
    const std::uint64_t entries =
        offset > palette_at ? (offset - palette_at) / (header == 12 ? 3 : 4) : 0;
    const std::uint32_t mask = (1u << bits) - 1;
    if (entries > mask) return true;
    const std::uint64_t stride = (bits * width + 31) / 32 * 4;
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = b.data() + offset + y * stride;
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint64_t bit = x * bits;
            const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
            if (((row[bit / 8] >> shift) & mask) >= entries) return false;
        }
    }
    return true;
}

std::optional<Picture> decode_bmp(Bytes bytes, Gate& gate) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    const int size = static_cast<int>(bytes.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels)) return {};
    // A negative height, as the header has it, is a picture stored top row first.
    const std::int64_t rows = std::abs(std::int64_t{height});
    if (width <= 0 || rows == 0 ||
        !within_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(rows), 4) ||
        !bmp_rows_present(bytes, static_cast<std::uint64_t>(width),
                          static_cast<std::uint64_t>(rows)) ||
        !bmp_indexes_in_palette(bytes, static_cast<std::uint64_t>(width),
                                static_cast<std::uint64_t>(rows)))
        return {};
    // The reader's pixels and our copy of them.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) *
                                 static_cast<std::uint64_t>(rows) *
                                 static_cast<std::uint64_t>(channels);
    if (!gate.admit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(rows),
                    static_cast<std::uint64_t>(channels), 2 * pixels))
        return {};
    struct Freed {
        stbi_uc* pixels;
        ~Freed() { stbi_image_free(pixels); }
    } decoded{stbi_load_from_memory(bytes.data(), size, &width, &height, &channels, 0)};
    if (!decoded.pixels || (channels != 3 && channels != 4)) return {};
    Picture p{static_cast<std::uint32_t>(width),
              static_cast<std::uint32_t>(height),
              static_cast<std::uint8_t>(channels),
              {}};
    p.pixels.assign(decoded.pixels, decoded.pixels + std::size_t{p.width} * p.height * p.channels);
    return p;
}

// The layout of the picture's pixels, as the picture coders take them.
platform::Pixels pixels_of(const Picture& p) {
    using Layout = platform::Pixels::Layout;
    constexpr Layout layouts[] = {Layout::grey, Layout::grey_alpha, Layout::rgb, Layout::rgba};
    return {p.width, p.height, layouts[p.channels - 1], p.pixels};
}

std::optional<Picture> decode_any(Bytes bytes, Gate& gate) {
    using base::picture::Format;
    auto format = base::picture::format_of(bytes);
    if (!format) return {};
    switch (*format) {
    case Format::png:
        return decode_png(bytes, gate);
    case Format::jpeg:
        return decode_jpeg(bytes, gate);
    case Format::gif:
        return decode_gif(bytes, gate);
    case Format::webp:
        return decode_webp(bytes, gate);
    case Format::bmp:
        return decode_bmp(bytes, gate);
    }
    return {};
}

} // namespace

std::optional<std::uint64_t> DecodingBudget::take(std::uint64_t bytes, const Permit* permit) {
    bytes = std::min(bytes, capacity_);
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    waiting_.push_back(ticket);
    while (waiting_.front() != ticket || held_ + bytes > capacity_) {
        if (permit && !permit->check()) {
            waiting_.remove(ticket);
            // The one behind may be first now.
            changed_.notify_all();
            return std::nullopt;
        }
        if (permit)
            changed_.wait_for(lock, PERMIT_SLICE);
        else
            changed_.wait(lock);
    }
    waiting_.pop_front();
    held_ += bytes;
    // The next in line may fit beside it.
    changed_.notify_all();
    return bytes;
}

void DecodingBudget::give_back(std::uint64_t share) {
    {
        std::lock_guard lock(mutex_);
        held_ -= share;
    }
    changed_.notify_all();
}

std::uint64_t DecodingBudget::held() {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t DecodingBudget::waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

DecodingBudget& decoding_budget() {
    static DecodingBudget budget(MAX_DECODED_BYTES);
    return budget;
}

base::Result<Picture> decode(std::span<const std::uint8_t> bytes, const Permit* permit) {
    Gate gate(permit, false);
    std::optional<Picture> p = decode_any(bytes, gate);
    if (!p) return base::err(gate.refusal);
    return std::move(*p);
}

std::pair<std::uint32_t, std::uint32_t> fit(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t side) {
    const double factor = std::min(double(side) / width, double(side) / height);
    auto scaled = [&](std::uint32_t n) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(n * factor)));
    };
    return {scaled(width), scaled(height)};
}

base::Result<std::string> thumbnail(std::span<const std::uint8_t> bytes, const Permit* permit) {
    Gate gate(permit, true);
    std::optional<Picture> p = decode_any(bytes, gate);
    if (!p) return base::err(gate.refusal);
    auto [width, height] = fit(p->width, p->height, THUMBNAIL_SIDE);
    platform::Drawing& drawing = platform::backend().drawing();
    const platform::Pixels pixels = pixels_of(*p);
    std::optional<std::vector<std::uint8_t>> png;
    {
        const std::vector<std::uint8_t> scaled = drawing.stretch(pixels, width, height);
        png = drawing.encode_png({width, height, pixels.layout, scaled});
    }
    if (!png) return base::err(NO_THUMBNAIL);
    return std::string(png->begin(), png->end());
}

} // namespace app::macos::feedback::picture
