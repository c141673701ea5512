// Which words of a recognised line want reading again in Latin letters. Read with Russian and
// English together, the recogniser often takes a Latin word for a Cyrillic one with the same
// shapes ("r2" as "г2", "r6" as "гб", "on" as "оп"); the shapes alone cannot tell them apart,
// the words around them can.
#include "base/unicode.h"
#include "sim/vision.h"

namespace sim {

namespace {

// Cyrillic letters drawn like a Latin letter or a digit: the same shapes (а е о р с у х and
// the capitals), and those the recogniser takes for one in a Latin word (г for r, п for n, к for
// k, ь for b, б for 6, з for 3).
constexpr std::u32string_view CYRILLIC_TWINS = U"аеорсухгпкьбзАВЕЗКМНОРСТУХ";
// The Latin letters those stand for.
constexpr std::u32string_view LATIN_TWINS = U"aeopcyxrnkbABEKMHOPCTYX";

enum class Script {
    // Nothing of either script that could not be the other's: digits, signs, twins only.
    neither,
    // Cyrillic letters, all of them twins: perhaps a Latin word read in Cyrillic.
    twins_in_cyrillic,
    // A letter only Latin has.
    latin,
    // A letter only Cyrillic has.
    cyrillic,
};

bool is_cyrillic(char32_t c) {
    return c >= U'\u0400' && c <= U'\u04FF';
}

bool is_latin(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

Script script_of(std::string_view word) {
    bool twins = false, latin = false;
    for (std::size_t at = 0; at < word.size();) {
        const char32_t c = base::next_char(word, at);
        if (is_cyrillic(c)) {
            if (CYRILLIC_TWINS.find(c) == std::u32string_view::npos) return Script::cyrillic;
            twins = true;
        } else if (is_latin(c) && LATIN_TWINS.find(c) == std::u32string_view::npos) {
            latin = true;
        }
    }
    if (twins) return Script::twins_in_cyrillic;
    return latin ? Script::latin : Script::neither;
}

} // namespace

std::vector<bool> read_in_latin(const std::vector<std::string>& words) {
    std::vector<Script> scripts;
    scripts.reserve(words.size());
    for (const std::string& w : words)
        scripts.push_back(script_of(w));
    const auto tells = [](Script s) { return s == Script::latin || s == Script::cyrillic; };

    std::vector<bool> out(words.size(), false);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (scripts[i] != Script::twins_in_cyrillic) continue;
        // The nearest word on each side that tells its script; a Cyrillic one keeps it Cyrillic.
        bool cyrillic_beside = false;
        for (std::size_t k = i; k-- > 0;)
            if (tells(scripts[k])) {
                cyrillic_beside = scripts[k] == Script::cyrillic;
                break;
            }
        for (std::size_t k = i + 1; k < words.size() && !cyrillic_beside; ++k)
            if (tells(scripts[k])) {
                cyrillic_beside = scripts[k] == Script::cyrillic;
                break;
            }
        out[i] = !cyrillic_beside;
    }
    return out;
}

} // namespace sim
