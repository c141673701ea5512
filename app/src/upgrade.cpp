/*
 * Loads the application's settings from a JSON file, changes chosen keys in that file, and copies
 * settings and app files over from a former data folder. Loading and changing share one strict
 * parse that builds an ordered document. Loading then decodes each member into a typed field and
 * falls back to defaults on failure, while changing works on the untyped document, so members it
 * has no field for survive the rewrite. The copying never looks inside the files: it only fills in
 * those the target lacks, so it can be run again.
 */
#include "app/upgrade.h"

#include "app/access.h"
#include "app/data_folder.h"
#include "base/json_reader.h"
#include "base/text.h"
#include "base/unicode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>

namespace app::upgrade {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view NOT_UTF8 = fileio::NOT_UTF8;

// Builds the document as nlohmann's own reader does (a key given twice keeps its first place
// and its last value) and notes where each top-level member ends. With `reject_duplicates` a
// top-level key given twice is an error instead.
class Reader final : public base::json::StrictSax<ordered_json> {
  public:
    explicit Reader(bool reject_duplicates) : reject_duplicates_(reject_duplicates) {}

    // The root that stack_ and slot_ point into, so it must stay where it is until the read is
    // over; parse() moves it out only afterwards.
    ordered_json document;
    // Top-level members in document order, with the offset where each value ended.
    std::vector<std::size_t> member_ends;

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(std::move(value)); }
    bool binary(binary_t& value) override { return put(ordered_json::binary(std::move(value))); }

    // The new object is placed while its parent is still on top of the stack, then pushed, so that
    // the keys that follow go to it. A false return ends the read.
    bool start_object(std::size_t) override {
        if (!enter()) return false;
        stack_.push_back(place(ordered_json::object()));
        return true;
    }
    bool key(string_t& name) override {
        ordered_json& object = *stack_.back();
        // A stack of one means that the open object is the root; repeated keys deeper down are
        // accepted in both modes.
        if (reject_duplicates_ && stack_.size() == 1 && object.contains(name))
            return fail(base::json::duplicate_field(name));
        // Creates the member as null or finds the one already there, which is how a repeated key
        // keeps its first place. Adding a key may move its finished siblings in memory, but no
        // pointer to those is kept: the stack holds only open containers, and they do not grow
        // while a child is open.
        slot_ = &object[name];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        if (!enter()) return false;
        stack_.push_back(place(ordered_json::array()));
        return true;
    }
    bool end_array() override { return close(); }

  private:
    // Stores a value in the innermost open container, or as the root when none is open, and
    // returns its address so that a container can be pushed on the stack. In an object the value
    // goes to the slot that key() has just set.
    ordered_json* place(ordered_json&& value) {
        if (stack_.empty()) {
            document = std::move(value);
            return &document;
        }
        ordered_json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(ordered_json&& value) {
        place(std::move(value));
        note_member_end();
        return true;
    }
    bool close() {
        // The stack is popped before the end is noted, so the container counts as a member of what
        // encloses it. In {"a":[1,2]} the numbers arrive at depth two and note nothing; closing
        // the array brings the depth back to one and notes the end of "a". Closing the root leaves
        // depth zero and notes nothing.
        leave();
        stack_.pop_back();
        note_member_end();
        return true;
    }
    void note_member_end() {
        if (stack_.size() == 1 && document.is_object()) member_ends.push_back(taken);
    }

    bool reject_duplicates_;
    std::vector<ordered_json*> stack_;
    ordered_json* slot_ = nullptr;
};

struct Parsed {
    ordered_json document;
    // Matches the document's members one to one only if duplicates were rejected: a repeated key
    // notes an end each time but remains a single member.
    std::vector<std::size_t> member_ends;
};

// Exactly one JSON value followed by nothing but white space.
base::Result<Parsed> parse(std::string_view text, bool reject_duplicates) {
    Reader reader(reject_duplicates);
    TRY(base::json::read_strict<ordered_json>(text, reader));
    return Parsed{std::move(reader.document), std::move(reader.member_ends)};
}

// What was found instead of the expected type, in the words of the error texts.
std::string found(const ordered_json& value) {
    switch (value.type()) {
    case ordered_json::value_t::null:
        return "null";
    case ordered_json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case ordered_json::value_t::number_integer:
        // Only numbers written with a minus sign are signed, so a zero here was "-0".
        if (value.get<std::int64_t>() == 0) return "integer `-0`";
        return fmt::format("integer `{}`", value.dump());
    case ordered_json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.dump());
    case ordered_json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case ordered_json::value_t::string:
        return "string " + base::debug(value.get_ref<const std::string&>());
    case ordered_json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

// For a "port" of true, the found part is "boolean `true`" and the expected part is "u16".
std::string invalid_type(const ordered_json& value, std::string_view expected) {
    return base::json::invalid_type(found(value), expected);
}

// The decode overloads are picked by the type of the field passed as `out`, and they leave it
// untouched when they fail.
base::Result<> decode(const ordered_json& value, bool& out) {
    if (!value.is_boolean()) return base::err(invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
}

base::Result<> decode(const ordered_json& value, std::string& out) {
    if (!value.is_string()) return base::err(invalid_type(value, "a string"));
    out = value.get<std::string>();
    return {};
}

base::Result<> decode(const ordered_json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return base::err(invalid_type(value, "a sequence"));
    // Filled aside, so that a bad item halfway through does not leave the field with part of a
    // list. The error describes the item, not the sequence.
    std::vector<std::string> list;
    for (const auto& item : value)
        TRY(decode(item, list.emplace_back()));
    out = std::move(list);
    return {};
}

// Only a plain non-negative integer: no sign, no decimal point, no exponent.
base::Result<> decode(const ordered_json& value, std::uint16_t& out) {
    if (!value.is_number_unsigned()) return base::err(invalid_type(value, "u16"));
    auto number = value.get<std::uint64_t>();
    // Checked before the cast, which would turn 65536 into 0.
    if (number > 65535) return base::errf("invalid value: integer `{}`, expected u16", number);
    out = static_cast<std::uint16_t>(number);
    return {};
}

base::Result<> decode(const ordered_json& value, Ocr& out) {
    if (!value.is_string()) return base::err(invalid_type(value, "variant identifier"));
    // Matched exactly, case included: "On" is an unknown variant.
    const auto& name = value.get_ref<const std::string&>();
    if (name == "auto")
        out = Ocr::Auto;
    else if (name == "on")
        out = Ocr::On;
    else if (name == "off")
        out = Ocr::Off;
    else
        return base::errf("unknown variant `{}`, expected one of `auto`, `on`, `off`", name);
    return {};
}

// One member into its field; a key no field has is ignored.
base::Result<> decode_member(Settings& s, const std::string& key, const ordered_json& value) {
    // The voice keys sit flat in the file although their fields are grouped under `dictation`. An
    // ignored key's value is not checked for type either.
    if (key == "source") return decode(value, s.source);
    if (key == "block") return decode(value, s.block);
    if (key == "language") return decode(value, s.language);
    if (key == "voice") return decode(value, s.dictation.voice);
    if (key == "voice_key") return decode(value, s.dictation.voice_key);
    if (key == "voice_lang") return decode(value, s.dictation.voice_lang);
    if (key == "voice_mic") return decode(value, s.dictation.voice_mic);
    if (key == "voice_target") return decode(value, s.dictation.voice_target);
    if (key == "voice_send") return decode(value, s.dictation.voice_send);
    if (key == "voice_send_explicit") return decode(value, s.dictation.voice_send_explicit);
    if (key == "port") return decode(value, s.port);
    if (key == "start_hidden") return decode(value, s.start_hidden);
    if (key == "macos_permissions_setup_seen") return decode(value, s.macos_permissions_setup_seen);
    if (key == "readonly") return decode(value, s.readonly);
    if (key == "indicator") return decode(value, s.indicator);
    if (key == "answer_panel") return decode(value, s.answer_panel);
    if (key == "share_overlays") return decode(value, s.share_overlays);
    if (key == "allow_takeover") return decode(value, s.allow_takeover);
    if (key == "detector") return decode(value, s.detector);
    if (key == "hotkey") return decode(value, s.hotkey);
    if (key == "ocr") return decode(value, s.ocr);
    return {};
}

base::Result<Settings> parse_settings(std::string_view text) {
    auto parsed = TRY(parse(text, true));
    if (!parsed.document.is_object())
        return base::err(invalid_type(parsed.document, "struct Settings") +
                         base::json::position(text, text.size()));
    // Starts from the defaults, which stay for keys the file does not have.
    Settings s;
    // Walks member_ends in step with the members. In {"block": [], "port": true} the error for
    // "port" takes its position from member_ends[1].
    std::size_t index = 0;
    for (const auto& [key, value] : parsed.document.items()) {
        if (auto r = decode_member(s, key, value); !r)
            return base::err(r.error() + base::json::position(text, parsed.member_ends[index]));
        ++index;
    }
    return s;
}

std::string shown(const std::filesystem::path& path) {
    return base::utf8_lossy(path.native());
}

} // namespace

// A missing file gives the defaults silently; a read, encoding, syntax or type error also writes
// one line to stderr. One bad member discards the whole file, not just that member.
Settings settings(const std::filesystem::path& folder) {
    std::filesystem::path path = folder / "settings.json";
    auto bytes = fileio::read(path);
    if (!bytes && bytes.error().not_found()) return {};
    // Holds the answer for bytes that are not UTF-8, the one case that neither branch below
    // overwrites.
    base::Result<Settings> result = base::err(NOT_UTF8);
    if (!bytes)
        result = base::err(bytes.error().text());
    else if (base::valid_utf8(*bytes))
        result = parse_settings(base::skip_byte_order_marks(*bytes));
    if (result) return *result;
    std::string line = fmt::format("Pavonix: could not read {}: {}\n", shown(path), result.error());
    std::fputs(line.c_str(), stderr);
    return {};
}

// Reads the file, replaces or appends the given keys and writes it all back. If the present
// content cannot be read or parsed, it returns an error before writing, so that content is not
// replaced by the new options alone.
base::Result<> set_options(std::initializer_list<Option> options) {
    std::filesystem::path path = data_folder::root() / "settings.json";
    auto bytes = fileio::read(path);
    ordered_json document = ordered_json::object();
    if (bytes) {
        if (!base::valid_utf8(*bytes)) return base::err(NOT_UTF8);
        std::string_view text = base::skip_byte_order_marks(*bytes);
        // Duplicates are tolerated here: the last value wins, and the rewritten file has the key
        // once.
        auto parsed = TRY(parse(text, false));
        if (!parsed.document.is_object())
            return base::err(invalid_type(parsed.document, "a map") +
                             base::json::position(text, text.size()));
        document = std::move(parsed.document);
    } else if (!bytes.error().not_found()) {
        return base::err(bytes.error().text());
    }
    for (const auto& [key, value] : options)
        document[std::string(key)] = value;
    std::string out;
    try {
        // dump() throws on a string that is not valid UTF-8, which an option's value may contain;
        // nothing has been written by then.
        out = document.dump(2);
    } catch (const std::exception& e) {
        return base::err(e.what());
    }
    if (auto r = app::access::publish_macos(path, out, true); !r)
        return base::err(r.error().text());
    return {};
}

base::Result<> set_option(std::string_view key, const ordered_json& value) {
    return set_options({{key, value}});
}

fileio::Result<> copy_if_missing(const std::filesystem::path& source,
                                 const std::filesystem::path& target) {
    // Saves reading the source when there is nothing to do. It cannot replace the check at
    // publishing, since the target may appear in between.
    if (TRY_FILE(fileio::exists(target))) return {};
    auto bytes = fileio::read(source);
    if (!bytes) {
        if (bytes.error().not_found()) return {};
        return std::unexpected(bytes.error());
    }
    // Another writer got there first: its file stays.
    if (auto r = app::access::publish_macos(target, *bytes, false);
        !r && !r.error().already_exists())
        return r;
    return {};
}

// Stops at the first error and keeps what was copied so far; a later run skips those files and
// goes on with the rest. The source is left as it is.
fileio::Result<> migrate_data(const std::filesystem::path& source,
                              const std::filesystem::path& target) {
    TRY_FILE(copy_if_missing(source / "settings.json", target / "settings.json"));
    TRY_FILE(copy_if_missing(source / ".connected.json", target / ".connected.json"));

    std::filesystem::path apps = source / "apps";
    struct stat st;
    if (::lstat(apps.c_str(), &st) != 0) {
        // A former folder without "apps" has nothing more to give and is no error.
        if (errno == ENOENT) return {};
        return fileio::last_error();
    }
    // A link, even to a folder, is not followed.
    if (!S_ISDIR(st.st_mode)) return {};

    DIR* listing = ::opendir(apps.c_str());
    if (!listing) return fileio::last_error();
    // From here on errors are kept in `result` and leave the loop by `break`, not by an early
    // return, so that the listing gets closed.
    fileio::Result<> result;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each pass because the calls further down may have set it.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0) result = fileio::last_error();
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // By suffix, "mail.recipes.json" is taken and "mail.json" is not.
        if (!base::valid_utf8(name) || !(name.ends_with(".md") || name.ends_with(".recipes.json") ||
                                         name.ends_with(".icons.json")))
            continue;
        struct stat info;
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            result = fileio::last_error();
            break;
        }
        // Links were not followed above, so a link to a file is skipped here, as are folders.
        if (!S_ISREG(info.st_mode)) continue;
        result = copy_if_missing(apps / name, target / "apps" / name);
        if (!result) break;
    }
    ::closedir(listing);
    return result;
}

fileio::Result<> import_former_folder() {
    // Being set is enough, even to an empty value, to turn the import off.
    if (std::getenv("PAVONIX_ROOT")) return {};
    std::filesystem::path data = engine::config_dir();
    if (!data.has_parent_path()) return {};
    // The former folder is a sibling of the present one: for /a/b it is /a/morvale.
    return migrate_data(data.parent_path() / "morvale", data);
}

} // namespace app::upgrade
