// An agent's text looked for in what the screen shows. Latin, Cyrillic and Greek draw some
// letters alike (Latin "P", Cyrillic "Р", Greek "Ρ"), and so do some letters and digits ("3" and
// Cyrillic "З"): the recogniser settles each such letter in one alphabet, an application may
// title a button in either, and an agent that types what it sees cannot know which. The
// recogniser also drops a space between words now and then.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::macos::ocr {

class Needle {
  public:
    // How a text holds the needle, weakest first. "As typed" is the lower-cased text holding the
    // needle character for character; "folded" is holding it as `in` says.
    enum class Held : std::uint8_t { no, inside_folded, inside, whole_folded, whole };

    // `text` trimmed and lower-cased. Fails only when ICU's table of look-alike letters cannot be
    // loaded.
    static base::Result<Needle> of(std::string_view text);

    // Whether `text`, lower-cased, holds the needle: each of the needle's characters as itself
    // or as its twin in another of those alphabets (the digits count as Latin, so "0" finds
    // Cyrillic "О" but not Latin "O"), and each run of white space in the needle as any white
    // space or none. White space in the text matches only where the needle has some, so that
    // "ok" is not found in "to keep". An empty needle is in every text.
    bool in(std::string_view text) const;

    // How `text` holds the needle: the whole text or inside it, as typed or folded.
    Held held(std::string_view text) const;

  private:
    struct Char {
        char32_t c;
        // The needle has white space just before it.
        bool after_space;
        // Its twins in the other alphabets, sorted: found once, when the needle is made.
        std::vector<char32_t> twins;
    };

    // Where the needle, folded, ends when it starts at byte `at` of the lower-cased `text`.
    std::optional<std::size_t> folded_from(std::string_view text, std::size_t at) const;
    bool folded_inside(std::string_view text) const;

    std::string typed_;
    std::vector<Char> chars_;
    // All ASCII, without white space.
    bool plain_ = true;
};

} // namespace engine::macos::ocr
