// Pictures for answers: decoded from PNG, JPEG, GIF (first frame), WebP or BMP under hard
// limits, scaled to fit a square and encoded as PNG by the system's picture coder
// (platform/drawing.h). The format is told by the content only.
// Every decoder learns the declared size first and refuses an absurd one before it allocates
// anything for the pixels; then it waits for room in the decoding budget that all calls share.
#pragma once

#include "app/macos/feedback/picture_side.h"
#include "base/result.h"
#include "engine/macos/emergency.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::macos::feedback::picture {

// What a decoder may take: each side, and the bytes of the decoded pixels.
inline constexpr std::uint32_t MAX_SIDE = PAVONIX_PICTURE_MAX_SIDE;
inline constexpr std::uint64_t MAX_DECODED_BYTES = 64ull * 1024 * 1024;
// Width × height of a picture that is scaled at all.
inline constexpr std::uint64_t MAX_PIXELS = 16'000'000;

inline constexpr std::string_view UNSUPPORTED = "Unsupported image or image exceeds size limits";
inline constexpr std::string_view TOO_MANY_PIXELS = "Image exceeds the pixel limit";
inline constexpr std::string_view NO_THUMBNAIL = "Could not prepare thumbnail";

// 8-bit pixels, rows top first without padding: grey, grey and alpha, RGB or RGBA.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // 1 to 4, as listed above.
    std::uint8_t channels = 0;
    std::vector<std::uint8_t> pixels;
};

using Permit = engine::macos::emergency::Permit;

// Bytes that pictures being decoded and scaled may hold at once, across every call, so that
// many pictures at once cost about what the largest one does.
class DecodingBudget {
  public:
    explicit DecodingBudget(std::uint64_t capacity) : capacity_(capacity) {}

    // The share for `bytes` (at most the capacity), once it fits and those who asked before
    // have theirs; none once `permit`, when given, no longer holds. Given back by give_back.
    std::optional<std::uint64_t> take(std::uint64_t bytes, const Permit* permit);
    void give_back(std::uint64_t share);
    std::uint64_t held();
    // Shares asked for and not yet had.
    std::size_t waiting();

  private:
    std::uint64_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t held_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::list<std::uint64_t> waiting_; // tickets, in the order asked
};

// The budget that decode and thumbnail take from: the decoder's limit.
DecodingBudget& decoding_budget();

// The picture, or UNSUPPORTED for an unknown format, bad data or a size over the limits. A
// long decode ends as unsupported once `permit`, when given, no longer holds.
base::Result<Picture> decode(std::span<const std::uint8_t> bytes, const Permit* permit = nullptr);

// The scaled size that fits `side` × `side`: both sides times min(side / width, side /
// height), rounded half away from zero and at least 1. Small pictures grow to fit as well.
std::pair<std::uint32_t, std::uint32_t> fit(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t side);

// Refuses more than MAX_PIXELS as the header declares them (TOO_MANY_PIXELS), decodes, scales
// to fit 1280 × 1280 and encodes as PNG, holding a share of the decoding budget for all of it.
base::Result<std::string> thumbnail(std::span<const std::uint8_t> bytes,
                                    const Permit* permit = nullptr);

} // namespace app::macos::feedback::picture
