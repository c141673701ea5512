/*
 * Decides between Russian and English, and translates the program's texts. The language is decided
 * on first use and then kept behind a mutex. tr() looks a source text up in the JSON table only
 * when the language is English; otherwise, or when the table has no entry, the source text itself
 * is used. Named arguments are filled in last.
 */
#include "engine/i18n.h"

#include "base/file.h"
#include "base/json_input.h"
#include "base/unicode.h"
#include "engine/config_dir.h"
#include "platform/backend.h"
#include "platform/system.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace engine::i18n {

extern const char* const TABLE_JSON;

namespace {

// The first source with a usable answer wins: the environment variable, then settings.json, then
// the system's language list, then English. An unreadable or unknown value falls through to the
// next source.
std::string decide_language() {
    if (const char* env = std::getenv("PAVONIX_LANG"); env && base::valid_utf8(env)) {
        std::string value = base::lower(base::trim(env));
        if (value == "ru" || value == "en") return value;
    }

    const char* root = std::getenv("PAVONIX_ROOT");
    std::filesystem::path folder = root ? std::filesystem::path(root) : config_dir();
    if (auto bytes = base::read_file(folder / "settings.json")) {
        auto settings = base::json::parse<nlohmann::json>(base::skip_byte_order_marks(*bytes));
        if (settings.is_object()) {
            auto it = settings.find("language");
            if (it != settings.end() && it->is_string()) {
                const auto& value = it->get_ref<const std::string&>();
                if (value == "ru" || value == "en") return value;
            }
        }
    }

    if (auto printed = platform::backend().system().read_global_default("AppleLanguages")) {
        // Only the first language listed counts. With ("ru-RU", "en-US") the punctuation becomes
        // spaces, the first word is lowercased to "ru-ru", and the answer is "ru"; in the opposite
        // order it is "en".
        std::string text = base::utf8_lossy(*printed);
        for (char& c : text)
            if (c == '(' || c == ')' || c == '"' || c == ',') c = ' ';
        std::string_view rest = base::trim_start(text);
        std::size_t end = 0;
        while (end < rest.size()) {
            std::size_t next = end;
            if (base::is_space(base::next_char(rest, next))) break;
            end = next;
        }
        std::string word = base::lower(rest.substr(0, end));
        if (base::char_count(word) >= 2 && word.starts_with("ru")) return "ru";
    }
    return "en";
}

} // namespace

namespace {

struct Decided {
    std::mutex mutex;
    std::optional<std::string> language;
};

Decided& DECIDED() {
    static Decided decided;
    return decided;
}

} // namespace

const std::string& language() {
    // Held while deciding, so that simultaneous first callers get one shared decision.
    std::lock_guard lock(DECIDED().mutex);
    if (!DECIDED().language) DECIDED().language = decide_language();
    return *DECIDED().language;
}

// The next language() call decides afresh. References it returned earlier must not be used after
// this, since their string is destroyed.
void reset_for_tests() {
    std::lock_guard lock(DECIDED().mutex);
    DECIDED().language.reset();
}

const std::unordered_map<std::string, std::string>& table() {
    static const std::unordered_map<std::string, std::string> map = [] {
        std::unordered_map<std::string, std::string> out;
        // A later duplicate member replaces the earlier one.
        auto parsed = nlohmann::json::parse(TABLE_JSON, nullptr, false);
        // Parsing reports bad JSON as a discarded value instead of throwing, so it ends here with
        // an empty table.
        if (!parsed.is_object()) return out;
        for (auto& [key, value] : parsed.items()) {
            // One value that is not a string empties the whole table, not just its own entry.
            if (!value.is_string()) return std::unordered_map<std::string, std::string>{};
            out[key] = value.get<std::string>();
        }
        return out;
    }();
    return map;
}

// Doubled braces give single ones: "{n} of {{x}}" with n = "3" becomes "3 of {x}". Inserted values
// are not scanned again, so braces inside them stay as they are. An unknown name keeps its
// placeholder.
std::string fill(std::string_view text, const Args& args) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
            out += '{';
            i += 2;
        } else if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
            out += '}';
            i += 2;
        } else if (c == '{') {
            std::size_t close = text.find('}', i + 1);
            if (close == std::string_view::npos) {
                out += '{';
                ++i;
                continue;
            }
            std::string_view inner = text.substr(i + 1, close - i - 1);
            // Anything after a colon is ignored: "{n:02}" with n = "5" gives "5".
            std::string_view name = inner.substr(0, inner.find(':'));
            auto arg = std::find_if(args.begin(), args.end(),
                                    [&](const auto& a) { return a.first == name; });
            if (arg != args.end())
                out += arg->second;
            else
                out.append(text.substr(i, close - i + 1));
            i = close + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string tr(std::string_view source, const Args& args) {
    std::string_view text = source;
    if (language() == "en") {
        const auto& map = table();
        if (auto it = map.find(std::string(source)); it != map.end()) text = it->second;
    }
    // Without arguments fill() is skipped, so doubled braces stay doubled.
    if (args.empty()) return std::string(text);
    return fill(text, args);
}

} // namespace engine::i18n
