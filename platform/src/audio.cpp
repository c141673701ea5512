/*
 * Gives sample formats their short names and words backend errors.
 */
#include "platform/audio.h"

#include <fmt/format.h>

namespace platform::audio {

std::string_view short_name(SampleFormat format) {
    switch (format) {
    case SampleFormat::i8:
        return "i8";
    case SampleFormat::i16:
        return "i16";
    case SampleFormat::i32:
        return "i32";
    case SampleFormat::i64:
        return "i64";
    case SampleFormat::u8:
        return "u8";
    case SampleFormat::u16:
        return "u16";
    case SampleFormat::u32:
        return "u32";
    case SampleFormat::u64:
        return "u64";
    case SampleFormat::f32:
        return "f32";
    case SampleFormat::f64:
        return "f64";
    }
    // Reached only by a value outside the listed formats. Having no default label lets compilers
    // warn about an unhandled one.
    return "?";
}

std::string backend_error(std::string_view detail) {
    // fmt::runtime skips the compile-time check, so a malformed pattern throws here.
    return fmt::format(fmt::runtime(BACKEND_ERROR), detail);
}

} // namespace platform::audio
