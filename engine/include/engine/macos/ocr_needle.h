// An agent's text looked for in recognised lines. Latin, Cyrillic and Greek draw some letters
// alike (Latin "P", Cyrillic "Р", Greek "Ρ"), and so do some letters and digits ("3" and
// Cyrillic "З"): the recogniser settles each such letter in one alphabet, and an agent that types
// what it sees cannot know which. It also drops a space between words now and then.
#pragma once

#include "base/result.h"

#include <string_view>
#include <vector>

namespace engine::macos::ocr {

class Needle {
  public:
    // `text` trimmed and lower-cased. Fails only when ICU's table of look-alike letters cannot be
    // loaded.
    static base::Result<Needle> of(std::string_view text);

    // Whether the recognised `text`, lower-cased, holds the needle: each of the needle's
    // characters as itself or as its twin in another of those alphabets (the digits count as
    // Latin, so "0" finds Cyrillic "О" but not Latin "O"), and each run of white space in the
    // needle as any white space or none. White space in the text matches only where the needle
    // has some, so that "ok" is not found in "to keep". An empty needle is in every text.
    bool in(std::string_view text) const;

  private:
    struct Char {
        char32_t c;
        // The needle has white space just before it.
        bool after_space;
    };

    std::vector<Char> chars_;
};

} // namespace engine::macos::ocr
