/*
 * Reads JSON settings that may contain comments and trailing commas, and writes settings text back
 * with a one-time backup. Reading strips the extras, runs a parse that builds nothing to locate an
 * error, and only then builds the value. A caller reads with read_json, edits the value, turns it
 * into text with dumps and passes that to write; comments do not survive this round trip. The
 * remaining functions serve those edits: one removes a member, one compares values, one renders a
 * value on a single line.
 */
#include "app/clients/config_json.h"

#include "app/access.h"
#include "app/clients/table.h"
#include "app/fileio.h"
#include "base/json_input.h"
#include "base/json_reader.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/i18n.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <expected>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace app::clients {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& path) {
    return base::utf8_lossy(path.native());
}

// Drops /* block */ and // line comments outside strings. An unterminated comment ends
// the text where it starts.
std::string strip_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            out += c;
            if (c == '"') {
                in_string = false;
            } else if (c == '\\' && i + 1 < text.size()) {
                // The character after a backslash is copied unexamined, so an escaped quote does
                // not end the string.
                out += text[++i];
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            out += c;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            // This is the slash of the closing mark; the loop's own increment steps past it.
            i = end + 1;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            std::size_t end = text.find('\n', i + 2);
            if (end == std::string_view::npos) break;
            // Stops one short of the line feed, so the next round copies it and the following text
            // stays on its own line.
            i = end - 1;
        } else {
            out += c;
        }
    }
    return out;
}

// The end of a string literal "(?:[^"\\]|\\.)*" starting at `start` (a quote), or npos.
// As in a regular expression, "." after a backslash matches anything but a line feed.
std::size_t string_literal_end(std::string_view text, std::size_t start) {
    for (std::size_t j = start + 1; j < text.size();) {
        char c = text[j];
        if (c == '"') return j + 1;
        if (c == '\\') {
            if (j + 1 >= text.size() || text[j + 1] == '\n') return std::string_view::npos;
            // The escaped character may take several bytes, so it is skipped whole.
            std::size_t next = j + 1;
            base::next_char(text, next);
            j = next;
        } else {
            ++j;
        }
    }
    return std::string_view::npos;
}

// Removes every comma that only white space separates from a closing brace or bracket,
// leaving string literals alone.
std::string strip_trailing_commas(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"') {
            std::size_t end = string_literal_end(text, i);
            // A quote with no proper end falls through and is copied like any other character;
            // scanning resumes right behind it.
            if (end != std::string_view::npos) {
                out.append(text.substr(i, end - i));
                i = end;
                continue;
            }
        } else if (c == ',') {
            // Looks past white space for a closing mark. "[1, ]" becomes "[1 ]": the comma is
            // dropped, the space and the bracket are kept. "[1,,]" loses only its second comma,
            // because the first is followed by a comma, and so it still fails to parse.
            std::size_t j = i + 1;
            while (j < text.size()) {
                std::size_t next = j;
                if (!base::is_space(base::next_char(text, next))) break;
                j = next;
            }
            if (j < text.size() && (text[j] == '}' || text[j] == ']')) {
                out.append(text.substr(i + 1, j + 1 - (i + 1)));
                i = j + 1;
                continue;
            }
        }
        // Any other character is copied whole.
        std::size_t next = i;
        base::next_char(text, next);
        out.append(text.substr(i, next - i));
        i = next;
    }
    return out;
}

// Finds where a parse fails without building anything. Nesting beyond the limit fails
// too: writing such a document back out would exhaust the stack.
struct ErrorFinder : base::json::StrictSax<Json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Only the container events go through the base's enter() and leave(); scalars and keys are
    // accepted and dropped.
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    // Where the reader itself says the syntax broke.
    bool parse_error(std::size_t at, const std::string&,
                     const nlohmann::detail::exception&) override {
        // The offset is kept for parse_error_line, which turns it into a line number; returning
        // false ends the parse.
        error_at = at;
        return false;
    }
};

// The parse error's line, counted from 1, in the text the parser saw.
std::optional<std::size_t> parse_error_line(std::string_view text) {
    ErrorFinder finder;
    // No line means the text parsed from start to end.
    if (base::json::read_strict<Json>(text, finder)) return std::nullopt;
    return base::json::point_of(text, finder.error_at).line;
}

// Shortest round-trip digits, laid out positionally up to 16 integral digits and from
// 1e-5 up, else in exponent form ("1e300", "1.5e-7"); whole values end in ".0".
void append_double(std::string& out, double value) {
    // JSON has no form for infinity or NaN, so both become null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // point tells where the decimal point falls, counted from the first digit: 1.5 has digits "15"
    // and point 1, 0.001 has digits "1" and point -2.
    auto [negative, digits, point] = base::shortest_digits(value);
    if (negative) out += '-';
    int length = static_cast<int>(digits.size());
    // A whole number is padded with zeros up to its point: 1200 has digits "12" and point 4, so
    // two zeros are added and the result is "1200.0".
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // 0.00001 has point -4 and gets four zeros after "0."; 0.000001 has point -5 and takes the
        // exponent form "1e-6" instead.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (length == 1) {
        // A single digit gets no decimal point. The exponent is one less than point, as point
        // counts the digit in front: 1e300 has point 301.
        out += digits;
        out += fmt::format("e{}", point - 1);
    } else {
        out += digits[0];
        out += '.';
        out += digits.substr(1);
        out += fmt::format("e{}", point - 1);
    }
}

void append_string(std::string& out, std::string_view text) {
    base::append_quoted(out, text, base::Quoting::json);
}

void append_scalar(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += fmt::format("{}", value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += fmt::format("{}", value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        append_double(out, value.get<double>());
        break;
    case Json::value_t::string:
        append_string(out, value.get_ref<const std::string&>());
        break;
    // Binary and discarded values end up here, since both callers take objects and arrays first.
    // Neither has a JSON form.
    default:
        out += "null";
        break;
    }
}

// Two spaces per level. The opening bracket goes where the output already stands, after a key or
// an indent, so depth matters only for the lines that follow. Empty containers stay on one line.
void append_pretty(std::string& out, const Json& value, std::size_t depth) {
    auto indent = [&](std::size_t level) { out.append(2 * level, ' '); };
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ",\n";
            first = false;
            indent(depth + 1);
            append_string(out, key);
            out += ": ";
            append_pretty(out, member, depth + 1);
        }
        out += '\n';
        indent(depth);
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ",\n";
            first = false;
            indent(depth + 1);
            append_pretty(out, element, depth + 1);
        }
        out += '\n';
        indent(depth);
        out += ']';
    } else {
        append_scalar(out, value);
    }
}

// Everything goes on one line, as in {"a": [1, 2]}. Scalars share append_scalar with the indented
// form, so a number or string looks the same in both.
void append_py(std::string& out, const Json& value) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            append_string(out, key);
            out += ": ";
            append_py(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            append_py(out, element);
        }
        out += ']';
    } else {
        append_scalar(out, value);
    }
}

} // namespace

// A missing file, an empty one and one with only white space all give an empty object, so an
// install can start from nothing. Every other problem is an error, which keeps a caller from
// replacing a file it could not understand.
base::Result<Json> read_json(const fs::path& path) {
    auto file = fileio::read(path);
    if (!file && file.error().not_found()) return Json::object();
    if (!file) return base::errf("{}: {}", display(path), file.error().text());
    std::string_view text = *file;
    // Checked before the comma scanner steps through the text by code points.
    if (!base::valid_utf8(text)) return base::errf("{}: {}", display(path), base::NOT_UTF8);
    text = base::skip_byte_order_marks(text);
    if (base::trim(text).empty()) return Json::object();

    std::string clean = strip_trailing_commas(strip_comments(text));
    if (auto line = parse_error_line(clean))
        return base::err(
            engine::i18n::tr("{p} не удалось прочитать (строка {lineno}): файл не тронут, "
                             "поправьте его вручную",
                             {{"p", display(path)}, {"lineno", std::to_string(*line)}}));
    // The finder has already accepted this text, so the second pass only has to build the value.
    Json value = base::json::parse<Json>(clean);
    // An array or scalar at the top is refused, because callers look up and set members by key.
    if (!value.is_object()) return unexpected_format(path);
    return value;
}

// Returned as std::unexpected, so functions with different result types can return it directly, as
// read_json and toml_doc do.
std::unexpected<std::string> unexpected_format(const fs::path& path) {
    return base::err(
        engine::i18n::tr("{p}: неожиданный формат, файл не тронут", {{"p", display(path)}}));
}

std::string dumps(const Json& value) {
    std::string out;
    append_pretty(out, value, 0);
    out += '\n';
    return out;
}

// toml_value also uses this for its scalars and strings.
std::string py_json(const Json& value) {
    std::string out;
    append_py(out, value);
    return out;
}

// The steps run in a fixed order: compare, back up, then publish. A failure in an earlier step
// returns before the settings file is touched.
base::Result<> write(const fs::path& path, std::string_view text) {
    fs::path backup =
        path.parent_path() / fmt::format("{}.before-pavonix", display(path.filename()));

    auto current = fileio::read(path);
    if (current) {
        // Unchanged text ends here, so repeating an install neither rewrites the file nor creates
        // a backup.
        if (*current == text) return {};
        // The backup keeps the file as it was before our first change, so an existing one
        // is never replaced.
        if (!path_exists(backup)) {
            auto saved = app::access::publish_macos(backup, *current, false);
            // An already-exists error means a backup turned up after the check above; it is kept
            // and the write goes on. Any other error stops here, before the original is replaced.
            if (!saved && !saved.error().already_exists()) return base::err(saved.error().text());
        }
    } else if (!current.error().not_found()) {
        // A missing file needs no backup. One that is there but cannot be read stops the write,
        // because its contents could not be saved first.
        return base::err(current.error().text());
    }

    // A link stays a link: its target gets the new text.
    fs::path target = path;
    struct stat info;
    // lstat describes the link itself, where stat would follow it and never report one.
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        std::error_code ec;
        target = fs::canonical(path, ec);
        // canonical needs the target to exist, so a dangling link ends in an error and is not
        // replaced by a plain file.
        if (ec) return base::err(fileio::Error{ec, {}}.text());
    }
    auto published = app::access::publish_macos(target, text, true);
    if (!published) return base::err(published.error().text());
    return {};
}

// Rebuilds the object with its last member in the place of the removed one. With a Json type that
// keeps insertion order, removing b from a, b, c, d gives a, d, c. A missing key or a value that
// is no object changes nothing.
void remove_member(Json& object, std::string_view key) {
    if (!object.is_object()) return;
    auto found = object.find(key);
    if (found == object.end()) return;
    std::size_t index = static_cast<std::size_t>(std::distance(object.begin(), found));
    std::size_t last = object.size() - 1;
    Json out = Json::object();
    std::size_t i = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++i) {
        // The last member is not copied on its own turn: it has already filled the gap, or it is
        // the one being removed.
        if (i == last) break;
        if (i == index) {
            auto tail = std::prev(object.end());
            out[tail.key()] = std::move(tail.value());
        } else {
            out[it.key()] = std::move(it.value());
        }
    }
    object = std::move(out);
}

// Integers are compared by value, whether stored signed or unsigned, but an integer and a float
// always differ, so 1 is not 1.0. The order of members in an object does not matter; the order of
// elements in an array does.
bool same_json(const Json& a, const Json& b) {
    using T = Json::value_t;
    auto integer = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
    if (integer(a.type()) && integer(b.type())) {
        if (a.is_number_unsigned() && b.is_number_unsigned())
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        // is_number_integer() is true for unsigned values too, hence the extra exclusions.
        if (a.is_number_integer() && !a.is_number_unsigned() && b.is_number_integer() &&
            !b.is_number_unsigned())
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        const Json& s = a.is_number_unsigned() ? b : a; // the signed one
        const Json& u = a.is_number_unsigned() ? a : b;
        std::int64_t sv = s.get<std::int64_t>();
        // A negative number equals no unsigned one. Without the sign test, -1 would be cast to
        // 2^64 - 1 and match that value.
        return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case T::object: {
        if (a.size() != b.size()) return false;
        // With equal sizes, finding every key of a in b is enough; b cannot hold a further key.
        for (const auto& [key, value] : a.items()) {
            auto other = b.find(key);
            if (other == b.end() || !same_json(value, *other)) return false;
        }
        return true;
    }
    case T::array:
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i])) return false;
        return true;
    case T::number_float:
        return a.get<double>() == b.get<double>();
    default:
        return a == b;
    }
}

} // namespace app::clients
