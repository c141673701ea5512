// Small encoded pictures for tests of image reading, in every format the answers accept, and
// headers that declare absurd sizes.
#pragma once

#include "app/macos/feedback/picture.h"
#include "platform/backend.h"
#include "platform/drawing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gif_lib.h>
#include <string>
#include <turbojpeg.h>
#include <vector>
#include <webp/encode.h>
#include <zlib.h>

namespace test_pictures {

// A width × height gradient with that many channels (1 to 4).
inline app::macos::feedback::picture::Picture gradient(std::uint32_t width, std::uint32_t height,
                                                       std::uint8_t channels = 3) {
    app::macos::feedback::picture::Picture p{width, height, channels, {}};
    p.pixels.resize(std::size_t{width} * height * channels);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint8_t c = 0; c < channels; ++c)
                p.pixels[(std::size_t{y} * width + x) * channels + c] = static_cast<std::uint8_t>(
                    c == 3 ? 255 : (x * 255 / std::max(width - 1, 1u) + c * 60 + y) & 0xff);
    return p;
}

inline std::string png(std::uint32_t width, std::uint32_t height, std::uint8_t channels = 3) {
    using Layout = platform::Pixels::Layout;
    constexpr Layout layouts[] = {Layout::grey, Layout::grey_alpha, Layout::rgb, Layout::rgba};
    auto p = gradient(width, height, channels);
    auto bytes = platform::backend().drawing().encode_png(
        platform::Pixels{width, height, layouts[channels - 1], p.pixels});
    return std::string(bytes.value().begin(), bytes.value().end());
}

inline std::string jpeg(std::uint32_t width, std::uint32_t height) {
    auto p = gradient(width, height, 3);
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h, p.pixels.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB,
                &out, &size, TJSAMP_420, 90, 0);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(h);
    return bytes;
}

inline std::string webp(std::uint32_t width, std::uint32_t height) {
    auto p = gradient(width, height, 4);
    std::uint8_t* out = nullptr;
    std::size_t size =
        WebPEncodeRGBA(p.pixels.data(), static_cast<int>(width), static_cast<int>(height),
                       static_cast<int>(width * 4), 90, &out);
    std::string bytes(reinterpret_cast<char*>(out), size);
    WebPFree(out);
    return bytes;
}

// Two frames, the first red; `screen` sizes the logical screen around them.
inline std::string gif(int width, int height) {
    std::string bytes;
    auto write = [](GifFileType* g, const GifByteType* data, int n) {
        static_cast<std::string*>(g->UserData)
            ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        return n;
    };
    int error = 0;
    GifFileType* g = EGifOpen(&bytes, write, &error);
    GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifPutScreenDesc(g, width, height, 1, 0, map);
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (GifPixelType colour : {GifPixelType{0}, GifPixelType{1}}) {
        EGifPutImageDesc(g, 0, 0, width, height, false, nullptr);
        std::fill(line.begin(), line.end(), colour);
        for (int y = 0; y < height; ++y)
            EGifPutLine(g, line.data(), width);
    }
    EGifCloseFile(g, &error);
    GifFreeMapObject(map);
    return bytes;
}

// A 24-bit bottom-up BMP: white top row, black below.
inline std::string bmp(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t stride = (width * 3 + 3) / 4 * 4;
    std::string b(54 + std::size_t{stride} * height, '\0');
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, static_cast<std::uint32_t>(b.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (std::uint32_t x = 0; x < width * 3; ++x)
        b[54 + std::size_t{stride} * (height - 1) + x] = '\xff';
    return b;
}

// A BMP with a 40-byte header: `bits` a pixel, `compression` (0 plain, 3 bit-field masks),
// `extra` (the masks or the palette) after the header, then `rows` as given (each padded to 4
// bytes by the caller; bottom row first unless `height` is negative).
inline std::string bmp_raw(std::int32_t width, std::int32_t height, std::uint16_t bits,
                           std::uint32_t compression, const std::string& extra,
                           const std::string& rows) {
    std::string b(54, '\0');
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    b[0] = 'B';
    b[1] = 'M';
    put(2, static_cast<std::uint32_t>(54 + extra.size() + rows.size()), 4);
    put(10, static_cast<std::uint32_t>(54 + extra.size()), 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, bits, 2);
    put(30, compression, 4);
    return b + extra + rows;
}

// Little-endian bytes of `v`, `n` of them.
inline std::string le_bytes(std::uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// The scans of a hand-made progressive grey JPEG after its DC scan: spectral band `band` (1
// to 63), first with point transform `al`, or refining from `ah` to `al`.
struct JpegScan {
    int band;
    int ah;
    int al;
};

// A progressive grey JPEG whose every coefficient is zero: the DC scan, then `scans`, each
// coded as runs of empty blocks. Small whatever its size, and as costly to decode as a
// picture of that size and that many scans.
inline std::string progressive_jpeg(std::uint16_t width, std::uint16_t height,
                                    const std::vector<JpegScan>& scans) {
    std::string out = "\xff\xd8";
    auto be16 = [](std::size_t v) {
        return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)};
    };
    auto segment = [&](char marker, const std::string& body) {
        out += '\xff';
        out += marker;
        out += be16(body.size() + 2) + body;
    };
    segment('\xdb', std::string(1, '\0') + std::string(64, '\1'));
    segment('\xc2', std::string(1, 8) + be16(height) + be16(width) + std::string{1, 1, 0x11, 0});
    // DC: one code, "0", for a difference of 0. AC: end-of-band runs of 2^r blocks, symbol r << 4
    // with the 4-bit code r.
    std::string dc(1, 0x00);
    dc += std::string{1};
    dc += std::string(15, '\0');
    dc += '\0';
    std::string ac(1, 0x10);
    ac += std::string(3, '\0') + std::string(1, 15) + std::string(12, '\0');
    for (int r = 0; r < 15; ++r)
        ac += static_cast<char>(r << 4);
    segment('\xc4', dc + ac);

    const std::size_t blocks = std::size_t{(width + 7u) / 8u} * ((height + 7u) / 8u);
    std::string data;
    std::uint32_t bits = 0;
    int used = 0;
    auto put = [&](std::uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            bits = (bits << 1) | ((value >> i) & 1);
            if (++used == 8) {
                data += static_cast<char>(bits);
                if ((bits & 0xff) == 0xff) data += '\0';
                bits = 0;
                used = 0;
            }
        }
    };
    auto flush = [&] {
        if (used) put(0xff, 8 - used);
    };
    auto scan = [&](int ss, int se, int ah, int al) {
        segment('\xda', std::string{1, 1, 0} + static_cast<char>(ss) + static_cast<char>(se) +
                            static_cast<char>(ah << 4 | al));
        out += data;
        data.clear();
    };
    for (std::size_t i = 0; i < blocks; ++i)
        put(0, 1);
    flush();
    scan(0, 0, 0, 0);
    for (const JpegScan& s : scans) {
        for (std::size_t left = blocks; left > 0;) {
            int r = 0;
            while (r < 14 && (std::size_t{2} << r) <= left)
                ++r;
            put(static_cast<std::uint32_t>(r), 4);
            put(0, r);
            left -= std::size_t{1} << r;
        }
        flush();
        scan(s.band, s.band, s.ah, s.al);
    }
    return out + "\xff\xd9";
}

// A PNG signature and a header chunk declaring width × height, then an empty data chunk and
// the end chunk: nothing a decoder could draw, but a size it must judge before allocating.
inline std::string png_header(std::uint32_t width, std::uint32_t height, std::uint8_t colour = 2) {
    auto be = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    auto chunk = [&](std::string type, std::string data) {
        std::string body = type + data;
        auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        return be(static_cast<std::uint32_t>(data.size())) + body + be(crc);
    };
    std::string ihdr = be(width) + be(height) + std::string{8, static_cast<char>(colour), 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", "") +
           chunk("IEND", "");
}

// A GIF that declares a logical screen, then one frame of its own size, and stops.
inline std::string gif_header(std::uint16_t screen_w, std::uint16_t screen_h, std::uint16_t frame_w,
                              std::uint16_t frame_h) {
    auto le = [](std::uint16_t v) {
        return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
    };
    std::string g = "GIF89a" + le(screen_w) + le(screen_h) + std::string{'\x80', 0, 0};
    g += std::string("\xff\x00\x00\x00\x00\xff", 6); // two colours
    g += "," + le(0) + le(0) + le(frame_w) + le(frame_h) + std::string{0};
    g += std::string("\x02\x02\x4c\x01\x00\x3b", 6);
    return g;
}

} // namespace test_pictures
