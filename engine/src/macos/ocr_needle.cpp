// An agent's text found in recognised lines and accessibility texts: twin letters from ICU's
// confusable skeletons, kept to pairs across alphabets.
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
};

class Twins {
  public:
    // Built at first use, in a few milliseconds.
    static const base::Result<Twins>& table() {
        static const base::Result<Twins> TABLE = build();
        return TABLE;
    }

    // The letters of the other alphabets with a skeleton in common with `c`, sorted. Within one
    // alphabet skeletons also join shapes a reader tells apart ("l" and "1", "m" and "rn"), so
    // those count for nothing; a Cyrillic "о" is the twin of both Latin "o" and "0". ASCII holds
    // one alphabet and the digits, so no two ASCII characters are twins.
    std::vector<char32_t> of(char32_t c) const {
        std::vector<char32_t> twins;
        auto own = shapes_.find(c);
        if (own == shapes_.end()) return twins;
        for (std::uint32_t number : own->second.numbers)
            for (char32_t other : sharing_.at(number))
                if (shapes_.at(other).alphabet != own->second.alphabet) twins.push_back(other);
        std::ranges::sort(twins);
        const auto [first, last] = std::ranges::unique(twins);
        twins.erase(first, last);
        return twins;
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
                if (std::ranges::find(shapes.numbers, number) == shapes.numbers.end()) {
                    shapes.numbers.push_back(number);
                    twins.sharing_[number].push_back(static_cast<char32_t>(c));
                }
            }
            twins.shapes_.emplace(static_cast<char32_t>(c), std::move(shapes));
        }
        return twins;
    }

    std::unordered_map<char32_t, Shapes> shapes_;
    // The characters of each skeleton number.
    std::unordered_map<std::uint32_t, std::vector<char32_t>> sharing_;
};

} // namespace

base::Result<Needle> Needle::of(std::string_view text) {
    const auto& twins = Twins::table();
    if (!twins) return base::err(twins.error());
    Needle needle;
    needle.typed_ = base::lower(base::trim(text));
    bool after_space = false;
    for (std::size_t at = 0; at < needle.typed_.size();) {
        char32_t c = base::next_char(needle.typed_, at);
        if (base::is_space(c)) {
            after_space = true;
            continue;
        }
        needle.chars_.push_back({c, after_space, twins->of(c)});
        needle.plain_ = needle.plain_ && c < 0x80 && !after_space;
        after_space = false;
    }
    return needle;
}

std::optional<std::size_t> Needle::folded_from(std::string_view text, std::size_t at) const {
    for (const Char& c : chars_) {
        // No white space is alike anything else, so skipping all of it loses no match.
        if (c.after_space)
            while (at < text.size()) {
                std::size_t next = at;
                if (!base::is_space(base::next_char(text, next))) break;
                at = next;
            }
        if (at == text.size()) return std::nullopt;
        const char32_t t = base::next_char(text, at);
        if (t != c.c && !std::ranges::binary_search(c.twins, t)) return std::nullopt;
    }
    return at;
}

bool Needle::folded_inside(std::string_view text) const {
    if (chars_.empty()) return true;
    // No two ASCII characters are twins, so such a needle is in an ASCII text only as typed.
    if (plain_ &&
        std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text.find(typed_) != std::string_view::npos;
    for (std::size_t start = 0; start < text.size(); base::next_char(text, start))
        if (folded_from(text, start)) return true;
    return false;
}

bool Needle::in(std::string_view text) const {
    return folded_inside(base::lower(text));
}

Needle::Held Needle::held(std::string_view text) const {
    const std::string lowered = base::lower(text);
    if (lowered == typed_) return Held::whole;
    if (folded_from(lowered, 0) == lowered.size()) return Held::whole_folded;
    if (lowered.find(typed_) != std::string::npos) return Held::inside;
    if (folded_inside(lowered)) return Held::inside_folded;
    return Held::no;
}

} // namespace engine::macos::ocr
