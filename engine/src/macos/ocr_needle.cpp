// An agent's text found in recognised lines: twin letters from ICU's confusable skeletons, kept
// to pairs across alphabets.
#include "engine/macos/ocr_needle.h"

#include "base/unicode.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine::macos::ocr {

namespace {

enum class Alphabet : std::uint8_t { latin, cyrillic, greek };

// The alphabet of a character that may have twins: a Latin, Cyrillic or Greek letter, or a digit.
std::optional<Alphabet> alphabet_of(UChar32 c) {
    // The digits stand among the Latin letters: "0" and "O", "1" and "l" are shapes of one
    // alphabet that a reader keeps apart, and a needle must too.
    if (c >= '0' && c <= '9') return Alphabet::latin;
    if (!u_isalpha(c)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    switch (uscript_getScript(c, &status)) {
    case USCRIPT_LATIN:
        return Alphabet::latin;
    case USCRIPT_CYRILLIC:
        return Alphabet::cyrillic;
    case USCRIPT_GREEK:
        return Alphabet::greek;
    default:
        return std::nullopt;
    }
}

// A character's shapes: the numbers of ICU's skeletons of its cases. Both texts are compared
// lower-cased, and a pair may look alike in one case only: Cyrillic "в" and Latin "b" do not,
// "В" and "B" do.
struct Shapes {
    Alphabet alphabet;
    std::vector<std::uint32_t> numbers;

    bool share_one(const Shapes& other) const {
        return std::ranges::find_first_of(numbers, other.numbers) != numbers.end();
    }
};

class Twins {
  public:
    // Built at first use, in a few milliseconds.
    static const base::Result<Twins>& table() {
        static const base::Result<Twins> TABLE = build();
        return TABLE;
    }

    // The same character, or letters of two alphabets with a skeleton in common. Within one
    // alphabet skeletons also join shapes a reader tells apart ("l" and "1", "m" and "rn"), so
    // those count for nothing; a Cyrillic "о" is the twin of both Latin "o" and "0".
    bool alike(char32_t a, char32_t b) const {
        if (a == b) return true;
        // ASCII holds one alphabet and the digits, which count among its letters.
        if (a < 0x80 && b < 0x80) return false;
        auto x = shapes_.find(a);
        auto y = shapes_.find(b);
        return x != shapes_.end() && y != shapes_.end() &&
               x->second.alphabet != y->second.alphabet && x->second.share_one(y->second);
    }

  private:
    static base::Result<Twins> build() {
        UErrorCode status = U_ZERO_ERROR;
        icu::LocalUSpoofCheckerPointer checker(uspoof_open(&status));
        if (U_FAILURE(status))
            return base::errf("ICU's table of look-alike letters did not load: {}",
                              u_errorName(status));
        Twins twins;
        std::map<icu::UnicodeString, std::uint32_t> numbers;
        icu::UnicodeString skeleton;
        // The three alphabets lie in the Basic Multilingual Plane but for rare letters that no
        // reader gives.
        for (UChar32 c = 0; c <= 0xFFFF; ++c) {
            std::optional<Alphabet> alphabet = alphabet_of(c);
            if (!alphabet) continue;
            Shapes shapes{*alphabet, {}};
            for (UChar32 form : {c, u_tolower(c), u_toupper(c)}) {
                uspoof_getSkeletonUnicodeString(checker.getAlias(), 0, icu::UnicodeString(form),
                                                skeleton, &status);
                if (U_FAILURE(status))
                    return base::errf("ICU gave no skeleton of U+{:04X}: {}",
                                      static_cast<std::uint32_t>(form), u_errorName(status));
                std::uint32_t number =
                    numbers.try_emplace(skeleton, static_cast<std::uint32_t>(numbers.size()))
                        .first->second;
                if (std::ranges::find(shapes.numbers, number) == shapes.numbers.end())
                    shapes.numbers.push_back(number);
            }
            twins.shapes_.emplace(static_cast<char32_t>(c), std::move(shapes));
        }
        return twins;
    }

    std::unordered_map<char32_t, Shapes> shapes_;
};

} // namespace

base::Result<Needle> Needle::of(std::string_view text) {
    if (const auto& twins = Twins::table(); !twins) return base::err(twins.error());
    Needle needle;
    const std::string lowered = base::lower(base::trim(text));
    bool after_space = false;
    for (std::size_t at = 0; at < lowered.size();) {
        char32_t c = base::next_char(lowered, at);
        if (base::is_space(c)) {
            after_space = true;
            continue;
        }
        needle.chars_.push_back({c, after_space});
        after_space = false;
    }
    return needle;
}

bool Needle::in(std::string_view text) const {
    if (chars_.empty()) return true;
    // `of` made the needle, so the table is there.
    const Twins& twins = *Twins::table();
    std::u32string line;
    const std::string lowered = base::lower(text);
    for (std::size_t at = 0; at < lowered.size();)
        line.push_back(base::next_char(lowered, at));

    // Whether the needle's characters follow one another from `at` on.
    const auto held_at = [&](std::size_t at) {
        for (const Char& c : chars_) {
            // No white space is alike anything else, so skipping all of it loses no match.
            if (c.after_space)
                while (at < line.size() && base::is_space(line[at]))
                    ++at;
            if (at == line.size() || !twins.alike(c.c, line[at])) return false;
            ++at;
        }
        return true;
    };
    for (std::size_t start = 0; start < line.size(); ++start)
        if (held_at(start)) return true;
    return false;
}

} // namespace engine::macos::ocr
