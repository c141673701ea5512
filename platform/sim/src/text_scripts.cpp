// Which script a recognised word is in. Read with Russian and English together, the recogniser
// tries each word first in the language of the word before and keeps that reading when it looks
// good enough, so a word of letters the two scripts draw alike comes out in either: "r2" as
// "г2", "Срок" as "Cpok". The shapes cannot tell; what the recogniser knows of both readings
// (its dictionaries, its confidence) and the words around can.
#include "base/unicode.h"
#include "sim/vision.h"

#include <algorithm>
#include <array>
#include <unicode/uchar.h>
#include <utility>

namespace sim {

namespace {

// Letters the two scripts draw alike, and those the recogniser takes for one another (г for r,
// п for n, т for m or t, и for u, ь for b, б for 6, з for 3, Б for B). A Cyrillic letter is spelt
// as the Latin one of its first pair, a Latin letter or digit as the Cyrillic one of its first
// pair.
constexpr std::array<std::pair<char32_t, char32_t>, 31> TWINS = {{
    {U'а', U'a'}, {U'е', U'e'}, {U'о', U'o'}, {U'р', U'p'}, {U'с', U'c'}, {U'у', U'y'},
    {U'х', U'x'}, {U'г', U'r'}, {U'п', U'n'}, {U'к', U'k'}, {U'ь', U'b'}, {U'т', U'm'},
    {U'т', U't'}, {U'и', U'u'}, {U'б', U'6'}, {U'з', U'3'}, {U'о', U'0'}, {U'А', U'A'},
    {U'В', U'B'}, {U'Б', U'B'}, {U'Е', U'E'}, {U'З', U'3'}, {U'К', U'K'}, {U'М', U'M'},
    {U'Н', U'H'}, {U'О', U'O'}, {U'Р', U'P'}, {U'С', U'C'}, {U'Т', U'T'}, {U'У', U'Y'},
    {U'Х', U'X'},
}};

// A dictionary that holds a word of this many letters tells its script. Shorter words are in
// one dictionary or both by chance ("го", "гб", "kr", "оп" and "on").
constexpr std::size_t TELLING_LETTERS = 3;

// Points of confidence (0 to 100) by which one reading must beat the other to read better:
// one short word read twice, with a little more or less of the picture around it, differs by
// about this much.
constexpr float CLEARLY = 10;

// A reading the recogniser is less sure of than this (0 to 100) is no word it knows in either
// script ("15{ххх" for "listxxx" typed): read again in the other, the line reads no better, so
// the word's spelling there stands for that reading.
constexpr float BARELY_READ = 50;

bool is_cyrillic(char32_t c) {
    return c >= U'\u0400' && c <= U'\u04FF';
}

bool is_latin(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
           (c >= U'\u00C0' && c <= U'\u024F' && c != U'\u00D7' && c != U'\u00F7');
}

bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

char32_t capital(char32_t c) {
    return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

std::optional<char32_t> latin_twin(char32_t c) {
    for (auto [cyrillic, latin] : TWINS)
        if (cyrillic == c) return latin;
    return std::nullopt;
}

std::optional<char32_t> cyrillic_twin(char32_t c) {
    for (auto [cyrillic, latin] : TWINS)
        if (latin == c) return cyrillic;
    return std::nullopt;
}

std::size_t letters(std::string_view word) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < word.size();) {
        const char32_t c = base::next_char(word, at);
        n += is_cyrillic(c) || is_latin(c);
    }
    return n;
}

std::size_t digits(std::string_view word) {
    return static_cast<std::size_t>(
        std::count_if(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

bool has_digit(std::string_view word) {
    return digits(word) > 0;
}

// What a word's letters say of its script: nothing (no letter), the script they are certainly
// in, or a script they may be in as well as the other.
struct Letters {
    std::optional<Script> script;
    bool certain = false;
};

Letters letters_of(std::string_view word) {
    const std::optional<Script> script = script_of(word);
    return {script, script && !twin_spelling(word)};
}

// The script of the nearest word to `i` whose script is known, on either side, counting the
// words between (a sign such as "/" between them counts as one); none when none is known, or the
// nearest on both sides are as near and disagree.
std::optional<Script> beside(const std::vector<std::optional<Script>>& known, std::size_t i) {
    std::size_t left = i, right = i + 1;
    while (left > 0 && !known[left - 1])
        --left;
    while (right < known.size() && !known[right])
        ++right;
    const bool has_left = left > 0, has_right = right < known.size();
    if (!has_left || !has_right)
        return has_left ? known[left - 1] : has_right ? known[right] : std::nullopt;
    if (known[left - 1] == known[right]) return known[right];
    const std::size_t to_left = i - (left - 1), to_right = right - i;
    if (to_left == to_right) return std::nullopt;
    return to_left < to_right ? known[left - 1] : known[right];
}

// The letters and digits of a word, in lower case: a reading without the marks around it (the
// recogniser may take a speck beside a word for a quote, "‘To:").
std::string letters_and_digits(std::string_view word) {
    std::string out;
    for (std::size_t at = 0; at < word.size();) {
        const char32_t c = base::next_char(word, at);
        if (is_cyrillic(c) || is_latin(c) || is_digit(c)) base::append_utf8(out, c);
    }
    return base::lower(out);
}

// Whether two readings of a word in the two scripts are of the same letters: one is the other
// spelt in its script, in either case (at one pixel a point the recogniser tells "ок" from "OK"
// by size alone), whatever marks either has around them.
bool same_letters(const WordReading& first, const WordReading& other) {
    const auto spells = [](const WordReading& a, const WordReading& b) {
        const std::optional<std::string> twin = twin_spelling(a.text);
        return twin && letters_and_digits(*twin) == letters_and_digits(b.text);
    };
    return spells(first, other) || spells(other, first);
}

bool not_clearly_worse(const WordReading& a, const WordReading& b) {
    return !a.confidence || !b.confidence || *a.confidence + CLEARLY >= *b.confidence;
}

// Whether a dictionary could tell the script of a word that reads so: one of TELLING_LETTERS
// letters, without a digit.
bool could_be_told(std::string_view word) {
    return letters(word) >= TELLING_LETTERS && !has_digit(word);
}

// Whether a digit is drawn like the letter `c`, in either case (3 like З and з, 0 like О and о, 6
// like Б and б).
bool drawn_as_digit(char32_t c) {
    const auto small = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    return std::ranges::any_of(
        TWINS, [&](auto twin) { return twin.first == small && is_digit(twin.second); });
}

// Whether a word read in letters may be a code of letters and digits (choose_scripts): too short
// for its dictionary to tell, letters that no digit is drawn like, then capitals whose twins are
// digits ("АЗ" for "A3").
bool could_be_code(std::string_view word) {
    if (letters(word) >= TELLING_LETTERS || has_digit(word)) return false;
    bool letters_first = false, digits_after = false;
    for (std::size_t at = 0; at < word.size();) {
        const char32_t c = base::next_char(word, at);
        if (!is_cyrillic(c) && !is_latin(c)) continue;
        const std::optional<char32_t> twin = is_cyrillic(c) ? latin_twin(c) : std::nullopt;
        if (letters_first && twin && is_digit(*twin) && u_isupper(static_cast<UChar32>(c)))
            digits_after = true;
        else if (!digits_after && !drawn_as_digit(c))
            letters_first = true;
        else
            return false;
    }
    return digits_after;
}

// Whether the dictionaries tell the first reading (true) or the other (false): the one
// dictionary holding a word of TELLING_LETTERS letters, or else the one dictionary holding a
// reading when neither has a digit; in both cases only when it reads not clearly worse.
std::optional<bool> dictionaries_tell(const WordReading& first, const WordReading& other) {
    const auto telling = [](const WordReading& r) {
        return r.in_dictionary && letters(r.text) >= TELLING_LETTERS;
    };
    if (telling(first) != telling(other)) {
        const bool first_wins = telling(first);
        if (first_wins ? not_clearly_worse(first, other) : not_clearly_worse(other, first))
            return first_wins;
    }
    if (!has_digit(first.text) && !has_digit(other.text) &&
        first.in_dictionary != other.in_dictionary) {
        const bool first_wins = first.in_dictionary;
        if (first_wins ? not_clearly_worse(first, other) : not_clearly_worse(other, first))
            return first_wins;
    }
    return std::nullopt;
}

} // namespace

std::optional<Script> script_of(std::string_view word) {
    bool latin = false;
    for (std::size_t at = 0; at < word.size();) {
        const char32_t c = base::next_char(word, at);
        if (is_cyrillic(c)) return Script::cyrillic;
        latin = latin || is_latin(c);
    }
    return latin ? std::optional(Script::latin) : std::nullopt;
}

std::optional<std::string> twin_spelling(std::string_view word) {
    const std::optional<Script> script = script_of(word);
    if (!script && !has_digit(word)) return std::nullopt;
    bool small = false;
    for (std::size_t at = 0; at < word.size();) {
        const char32_t c = base::next_char(word, at);
        small = small || u_islower(static_cast<UChar32>(c));
    }
    std::string out;
    for (std::size_t at = 0; at < word.size();) {
        const char32_t c = base::next_char(word, at);
        std::optional<char32_t> twin = c;
        if (script == Script::cyrillic && is_cyrillic(c))
            twin = latin_twin(c);
        else if (script == Script::latin && is_latin(c))
            twin = cyrillic_twin(c);
        else if (script != Script::cyrillic && is_digit(c)) {
            // A Latin word keeps a digit that no letter is drawn like ("r7"); digits alone are
            // spelt where each is, as tall as capitals.
            if (const std::optional<char32_t> letter = cyrillic_twin(c))
                twin = small ? *letter : capital(*letter);
            else if (!script)
                twin = std::nullopt;
        }
        if (!twin) return std::nullopt;
        base::append_utf8(out, *twin);
    }
    return out;
}

std::vector<bool> in_question(const std::vector<WordReading>& line) {
    std::vector<Letters> said;
    std::vector<std::optional<Script>> certain;
    for (const WordReading& w : line) {
        said.push_back(letters_of(w.text));
        certain.push_back(said.back().certain ? said.back().script : std::nullopt);
    }
    std::vector<bool> out(line.size(), false);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const std::string& text = line[i].text;
        // Digits alone, each of which a letter is drawn like ("06" for "ОБ").
        if (!said[i].script) {
            out[i] = twin_spelling(text).has_value();
            continue;
        }
        if (said[i].certain) continue;
        // A dictionary word among words of its own script stays as read, unless it may be a code
        // ("АЗ" for "A3").
        out[i] =
            !(line[i].in_dictionary && beside(certain, i) == said[i].script) || could_be_code(text);
    }
    return out;
}

namespace {

// What a line's words settle alone, each by itself: the scripts known for sure (of the words
// whose letters tell, of the words read only one way, and of those the dictionaries tell), the
// choices made, and which words are left open for the words around them to settle: in their
// script, or whether their marks are letters or digits.
struct Settled {
    std::vector<std::optional<Script>> known;
    std::vector<ScriptChoice> chosen;
    std::vector<bool> open;
    std::vector<bool> digits_open;
};

// How sure the recogniser is of the other reading: of a spelling, unknown, or as sure as of a
// first reading too faint to read again.
std::optional<float> sureness(const WordReading& first, const WordReading& other) {
    if (other.confidence) return other.confidence;
    if (first.confidence && *first.confidence < BARELY_READ) return first.confidence;
    return std::nullopt;
}

// The other reading, or, where it was only spelt, the word to be read in the other script.
ScriptChoice other_one(const WordReading& first, const WordReading& other) {
    return sureness(first, other) ? ScriptChoice::other : ScriptChoice::read_other;
}

// The letters or the digits of a word whose two readings differ in them (choose_scripts), among
// words of the script `around`, none where nothing tells.
ScriptChoice letters_or_digits(const WordReading& first, const WordReading& other,
                               std::optional<Script> around) {
    const bool first_in_letters = digits(first.text) < digits(other.text);
    const WordReading& in_letters = first_in_letters ? first : other;
    const bool too_short = letters(in_letters.text) < TELLING_LETTERS;
    const bool amid_other = around && around != script_of(in_letters.text);
    const bool a_word =
        in_letters.in_dictionary && !(too_short && (amid_other || could_be_code(in_letters.text)));
    if (first_in_letters) {
        const bool barely = other.confidence && *other.confidence < BARELY_READ;
        const bool letters_stay = in_letters.in_dictionary ? a_word : barely;
        return letters_stay ? ScriptChoice::first : other_one(first, other);
    }
    if (!a_word) return ScriptChoice::first;
    return other.confidence ? ScriptChoice::other : ScriptChoice::read_other;
}

Settled settle(const std::vector<WordReading>& line,
               const std::vector<std::optional<WordReading>>& other) {
    Settled s{std::vector<std::optional<Script>>(line.size()),
              std::vector<ScriptChoice>(line.size(), ScriptChoice::first),
              std::vector<bool>(line.size(), false), std::vector<bool>(line.size(), false)};
    for (std::size_t i = 0; i < line.size(); ++i) {
        const Letters said = letters_of(line[i].text);
        if (!other[i]) {
            s.known[i] = said.script;
            continue;
        }
        const std::optional<Script> other_script = script_of(other[i]->text);
        const std::optional<bool> first = dictionaries_tell(line[i], *other[i]);
        if (said.script && (said.certain || other_script == said.script || first == true)) {
            s.known[i] = said.script;
            continue;
        }
        // Other letters are another reading of the shapes ("We" for "Ме"), which counts where
        // it reads not clearly worse; else the word stays as first read ("МР3З" for "MP3").
        const bool same = same_letters(line[i], *other[i]);
        if (!same && !not_clearly_worse(*other[i], line[i])) continue;
        if (same && digits(line[i].text) != digits(other[i]->text)) {
            s.digits_open[i] = true;
            continue;
        }
        if (!said.script) continue;
        if (!other_script) {
            s.known[i] = said.script;
            continue;
        }
        if (first == false) {
            s.known[i] = other_script;
            s.chosen[i] = other_one(line[i], *other[i]);
            continue;
        }
        // A spelling its dictionary lacks tells nothing of a word the first dictionary lacks too:
        // the recogniser may read it otherwise there ("Сапсе!" is "Cancel" with its l read as
        // "!").
        if (!sureness(line[i], *other[i]) && !line[i].in_dictionary &&
            could_be_told(line[i].text)) {
            s.chosen[i] = ScriptChoice::read_other;
            continue;
        }
        s.open[i] = true;
    }
    return s;
}

} // namespace

std::vector<std::optional<Script>>
known_scripts(const std::vector<WordReading>& line,
              const std::vector<std::optional<WordReading>>& other) {
    return settle(line, other).known;
}

std::vector<bool> unsettled_by_line(const std::vector<WordReading>& line,
                                    const std::vector<std::optional<WordReading>>& other) {
    const Settled s = settle(line, other);
    std::vector<bool> out(line.size(), false);
    for (std::size_t i = 0; i < line.size(); ++i)
        out[i] = s.open[i] && !beside(s.known, i);
    return out;
}

std::optional<Script> prevailing_script(const std::vector<std::optional<Script>>& known) {
    const auto cyrillic = std::count(known.begin(), known.end(), Script::cyrillic);
    const auto latin = std::count(known.begin(), known.end(), Script::latin);
    if (cyrillic > 0 && cyrillic >= 2 * latin) return Script::cyrillic;
    if (latin > 0 && latin >= 2 * cyrillic) return Script::latin;
    return std::nullopt;
}

std::vector<ScriptChoice> choose_scripts(const std::vector<WordReading>& line,
                                         const std::vector<std::optional<WordReading>>& other,
                                         std::optional<Script> picture, Script ties) {
    Settled s = settle(line, other);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (s.digits_open[i]) {
            const std::optional<Script> around = beside(s.known, i);
            s.chosen[i] = letters_or_digits(line[i], *other[i], around ? around : picture);
            continue;
        }
        if (!s.open[i]) continue;
        const std::optional<Script> mine = script_of(line[i].text);
        std::optional<Script> script = beside(s.known, i);
        if (!script) script = picture;
        if (!script) {
            // Nothing around tells: the reading the recogniser is clearly surer of, else the
            // first language's.
            const std::optional<float> first = line[i].confidence,
                                       theirs = sureness(line[i], *other[i]);
            if (!first || !theirs) {
                s.chosen[i] = ScriptChoice::read_other;
                continue;
            }
            script = *theirs > *first + CLEARLY   ? script_of(other[i]->text)
                     : *first > *theirs + CLEARLY ? mine
                                                  : std::optional(ties);
        }
        if (script != mine) s.chosen[i] = other_one(line[i], *other[i]);
    }
    return s.chosen;
}

} // namespace sim
