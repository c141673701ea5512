#include "app/macos/core/notes.h"

#include "app/access.h"
#include "app/data_folder.h"
#include "app/fileio.h"
#include "app/macos/core/library.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/json_reader.h"
#include "base/unicode.h"
#include "engine/app_data.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fmt/format.h>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace app::macos::notes {

namespace {

// The endings of an app's notes and recipes files after its key.
constexpr std::string_view NOTES_ENDING = ".md";
constexpr std::string_view RECIPES_ENDING = ".recipes.json";

// A save's refusal of notes that are there but cannot be read or written, by what it was to do
// with them: why, and which file.
constexpr std::string_view CANNOT_REPLACE_TEXT = "Cannot replace the existing notes file: {} ({})";
constexpr std::string_view CANNOT_ADD_TEXT = "Cannot add to the existing notes file: {} ({})";
// What a library file that is there but cannot be read tells the agent: what it holds, whose,
// why, which file, and which tool will not write over it.
constexpr std::string_view UNREADABLE_TEXT =
    "The {} saved for {} cannot be read: {} ({}). They are kept as they are: {} will not replace "
    "them until the file is fixed or removed.";

// Publishes a library file's new text. A file that the person made a symbolic link (into a
// synced folder, say) stays one: the text goes to the file at the end of the link, which is
// the person's and keeps its mode and owner.
fileio::Result<> publish(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::path target = TRY_FILE(fileio::write_target(file));
    return access::publish_macos(
        target, text, true, target == file ? access::Keep::nothing : access::Keep::mode_and_owner);
}

// The library files that are written through their links.
bool linkable(std::string_view name) {
    return name.ends_with(NOTES_ENDING) || name.ends_with(RECIPES_ENDING);
}

std::filesystem::path app_file(std::string_view app, std::string_view ending) {
    // The key holds only [0-9a-z_.-] and ends in ".exe", so it is one plain name inside the
    // apps folder, never "." or "..", whatever the agent called the app.
    return apps_dir() / (engine::app_data::app_key(app) + std::string(ending));
}

std::string_view kind_name(const Json& value) {
    if (value.is_array()) return "array";
    if (value.is_string()) return "string";
    if (value.is_boolean()) return "boolean";
    if (value.is_number()) return "number";
    return "null";
}

// The recipes of a file's text, or why the text is no recipes file.
std::expected<Recipes, library::JsonError> parse_recipes(std::string_view text) {
    auto document = library::read_json(text);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!document->is_object()) {
        std::size_t start = text.find_first_not_of(" \t\r\n");
        return std::unexpected(library::json_error_at(
            base::json::invalid_type(kind_name(*document), "a JSON object"), text,
            start == std::string_view::npos ? text.size() : start + 1));
    }
    Recipes recipes;
    // The members as they stand, a name given twice included.
    for (auto& [name, record] : document->get_ref<Json::object_t&>())
        recipes.push_back(Recipe{name, std::move(record)});
    return recipes;
}

// The first recipe whose name, lower-cased, is `key`.
Recipes::iterator find_folded(Recipes& recipes, std::string_view key) {
    return std::ranges::find_if(recipes,
                                [&](const Recipe& r) { return base::lower(r.name) == key; });
}

// Removes one recipe by moving the last one into its place.
void swap_remove(Recipes& recipes, Recipes::iterator at) {
    if (at != recipes.end() - 1) *at = std::move(recipes.back());
    recipes.pop_back();
}

// Sets a member where it stands, or appends it after the last one.
void set_member(Json& object, const std::string& name, Json value) {
    auto found = object.find(name);
    if (found != object.end())
        *found = std::move(value);
    else
        object.get_ref<Json::object_t&>().emplace_back(name, std::move(value));
}

// JSON equality as stored recipes compare: an integer never equals a fraction, and objects
// compare member by member whatever their order.
bool same_json(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() != b.is_number_float()) return false;
        if (a.is_number_float()) return a.get<double>() == b.get<double>();
        bool a_negative =
            a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
        bool b_negative =
            b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
        if (a_negative || b_negative)
            return a_negative && b_negative && a.get<std::int64_t>() == b.get<std::int64_t>();
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (const auto& [name, value] : a.items()) {
            auto other = b.find(name);
            if (other == b.end() || !same_json(value, *other)) return false;
        }
        return true;
    }
    return a == b;
}

// The next run count: a non-negative integer plus one, held at the largest value; anything
// else starts again at 1.
std::uint64_t next_runs(const Json& record) {
    auto runs = record.find("runs");
    if (runs == record.end() || !runs->is_number_integer()) return 1;
    if (!runs->is_number_unsigned() && runs->get<std::int64_t>() < 0) return 1;
    std::uint64_t value = runs->get<std::uint64_t>();
    return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// The notes' first line is a complete comment: the header line takes its place. A first line
// that opens a comment without closing it keeps the notes as they are, without a header.
std::string with_header(std::string_view notes, std::string_view header) {
    if (notes.starts_with("<!--")) {
        std::string_view first = notes.substr(0, notes.find('\n'));
        std::size_t close = first.find("-->");
        if (close == std::string_view::npos) return std::string(notes);
        return std::string(header) + std::string(notes.substr(close + 3));
    }
    return fmt::format("{}\n{}", header, notes);
}

} // namespace

std::filesystem::path apps_dir() {
    return data_folder::root() / "apps";
}

std::filesystem::path recipes_path(std::string_view app) {
    return app_file(app, RECIPES_ENDING);
}

std::filesystem::path path(std::string_view app) {
    return app_file(app, NOTES_ENDING);
}

std::string unreadable_notes(std::string_view app, std::string_view why) {
    return fmt::format(UNREADABLE_TEXT, "notes", app, why, path(app).string(), "save_app_notes");
}

std::string unreadable_recipes(std::string_view app, std::string_view why) {
    return fmt::format(UNREADABLE_TEXT, "recipes", app, why, recipes_path(app).string(),
                       "save_recipe");
}

void remove_leftovers() {
    const std::filesystem::path folder = apps_dir();
    access::remove_leftovers(folder);
    std::error_code failed;
    for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end;
         it.increment(failed)) {
        const std::filesystem::path& file = it->path();
        std::error_code unknown;
        if (!linkable(file.filename().native()) || !it->is_symlink(unknown)) continue;
        // Beside the file a link leads to, in a folder of the person's: only what saves of that
        // file left.
        if (auto target = fileio::write_target(file); target && *target != file)
            access::remove_leftovers_of(*target);
    }
}

std::string local_date() {
    std::time_t now = std::chrono::system_clock::to_time_t(base::wall_now());
    std::tm local{};
    if (!::localtime_r(&now, &local)) return {};
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

namespace {

// The text without one leading byte-order mark, dropped in place: notes may be megabytes.
std::string without_byte_order_mark(std::string text) {
    text.erase(0, text.size() - base::skip_one_byte_order_mark(text).size());
    return text;
}

} // namespace

std::optional<std::string> read_text(const std::filesystem::path& file) {
    auto text = fileio::read_text(file);
    if (!text) return std::nullopt;
    return without_byte_order_mark(std::move(*text));
}

std::size_t readable_size(const std::filesystem::path& file) {
    std::error_code unknown;
    auto bytes = std::filesystem::file_size(file, unknown);
    return unknown ? 0 : std::min<std::uintmax_t>(bytes, base::MAX_FILE_BYTES);
}

base::Result<std::optional<std::string>> read_notes(std::string_view app) {
    auto text = fileio::read_text(path(app));
    if (!text) {
        if (text.error().not_found()) return std::optional<std::string>();
        return base::err(text.error().text());
    }
    return without_byte_order_mark(std::move(*text));
}

Recipes recipes(std::string_view app) {
    auto text = read_text(recipes_path(app));
    if (!text) return {};
    auto parsed = parse_recipes(*text);
    if (!parsed) return {};
    return std::move(*parsed);
}

namespace {

// Reads a recipes file's text into the lines of its list, one recipe at a time: the name, the
// record's first `about` when it is text and the length of its first `steps` when that is an
// array, which is what the parsed record's lookups would find.
class RecipeLister final : public nlohmann::json_sax<Json> {
  public:
    explicit RecipeLister(const std::function<void(const RecipeLine&)>& each) : each_(each) {}

    std::size_t count = 0;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool binary(binary_t&) override { return false; }
    bool string(string_t& text) override {
        if (depth_ == RECORD && member_ == Member::about) about_ = std::move(text);
        return value();
    }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (depth_ == TOP) {
            name_ = std::move(name);
            about_.clear();
            steps_ = 0;
            member_ = Member::other;
            seen_about_ = seen_steps_ = false;
        } else if (depth_ == RECORD && record_is_object_) {
            // Only the first of a name given twice counts, as a lookup finds it.
            member_ = Member::other;
            if (name == "about" && !std::exchange(seen_about_, true)) member_ = Member::about;
            if (name == "steps" && !std::exchange(seen_steps_, true)) member_ = Member::steps;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // How deep the reader is: in the top object, in a record, in a record's member.
    static constexpr std::size_t TOP = 1;
    static constexpr std::size_t RECORD = 2;
    static constexpr std::size_t MEMBER = 3;
    enum class Member : std::uint8_t { other, about, steps };

    // A scalar at the current depth.
    bool value() {
        if (depth_ == TOP) return recipe();
        if (depth_ == MEMBER && in_steps_) ++steps_;
        return depth_ != 0; // a bare scalar at the top is no recipes file
    }

    bool open(bool object) {
        if (depth_ == 0 && !object) return false;
        if (depth_ == MEMBER && in_steps_) ++steps_;
        if (depth_ == TOP) record_is_object_ = object;
        if (depth_ == RECORD) in_steps_ = record_is_object_ && member_ == Member::steps && !object;
        if (depth_ >= base::json::MAX_DEPTH) return false;
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == RECORD) in_steps_ = false;
        if (depth_ == TOP) return recipe();
        return true;
    }

    // The recipe whose value has just ended.
    bool recipe() {
        ++count;
        each_(RecipeLine{name_, about_, steps_});
        record_is_object_ = false;
        return true;
    }

    const std::function<void(const RecipeLine&)>& each_;
    std::size_t depth_ = 0;
    std::string name_;
    std::string about_;
    std::size_t steps_ = 0;
    bool record_is_object_ = false;
    Member member_ = Member::other;
    bool seen_about_ = false;
    bool seen_steps_ = false;
    bool in_steps_ = false;
};

} // namespace

base::Result<std::size_t> list_recipes(std::string_view app,
                                       const std::function<void(const RecipeLine&)>& each) {
    auto text = fileio::read_text(recipes_path(app));
    if (!text) {
        if (text.error().not_found()) return 0;
        return base::err(unreadable_recipes(app, text.error().text()));
    }
    RecipeLister lister(each);
    // Memory that runs out is no damage of the file: it fails the call.
    if (!Json::sax_parse(base::skip_one_byte_order_mark(*text), &lister)) return 0;
    return lister.count;
}

namespace {

// One recipe of a recipes file's text: its name, and where its record lies in the text, or
// its value when that is no object or array.
struct Member {
    std::string name;
    std::size_t begin = 0;
    std::size_t end = 0;
    Json value;
};

// Reads a recipes file's text as recipes() reads it, one recipe at a time, holding none of
// their records: each is shown to `each` once its value has ended.
class RecipeWalker final : public nlohmann::json_sax<Json> {
  public:
    explicit RecipeWalker(const std::function<void(Member&)>& each) : each_(each) {}

    // Counted by the reader's cursor.
    std::size_t taken = 0;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(v); }
    bool number_integer(number_integer_t v) override { return scalar(v); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
    bool binary(binary_t&) override { return false; }
    bool string(string_t& text) override { return scalar(std::move(text)); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override {
        if (depth_ == TOP) member_ = Member{std::move(key), 0, 0, Json()};
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // In the top object; in a record.
    static constexpr std::size_t TOP = 1;

    template <class V> bool scalar(V&& v) {
        // A bare scalar at the top is no recipes file.
        if (depth_ == 0) return false;
        if (depth_ != TOP) return true;
        member_.value = Json(std::forward<V>(v));
        each_(member_);
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0 && !object) return false;
        if (depth_ >= base::json::MAX_DEPTH) return false;
        // The cursor has just taken the opening bracket.
        if (depth_ == TOP) member_.begin = taken - 1;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        if (depth_ == TOP) {
            member_.end = taken;
            each_(member_);
        }
        return true;
    }

    const std::function<void(Member&)>& each_;
    std::size_t depth_ = 0;
    Member member_;
};

// Shows each recipe of the text to `each`, in file order; false, after those before it, when
// the text turns out to be no recipes file. Memory that runs out is no damage of the text: it
// fails the call.
bool walk_recipes(std::string_view text, const std::function<void(Member&)>& each) {
    RecipeWalker walker(each);
    base::json::CountingCursor first{text.data(), &walker.taken};
    base::json::CountingCursor last{text.data() + text.size(), &walker.taken};
    return base::json::sax_parse<Json>(first, last, &walker);
}

// A recipe's record, read again alone from where it lies in the text.
Json record_of(std::string_view text, Member& member) {
    if (member.end == member.begin) return std::move(member.value);
    auto record = base::json::parse(text.substr(member.begin, member.end - member.begin));
    if (!record) {
        if (record.error().refusal == base::json::Refusal::no_memory) throw std::bad_alloc();
        // Never: it was read as a part of the whole text already.
        throw std::logic_error(record.error().text);
    }
    return std::move(*record);
}

} // namespace

Found find_recipe(std::string_view app, const std::function<bool(std::string_view name)>& wanted) {
    auto text = read_text(recipes_path(app));
    if (!text) return {};
    Found found;
    std::optional<Member> taken;
    auto each = [&](Member& member) {
        ++found.count;
        // Every name is shown; only the first one wanted is taken.
        if (wanted(member.name) && !taken) taken = std::move(member);
    };
    if (!walk_recipes(*text, each)) return {};
    if (taken) found.recipe = Recipe{std::move(taken->name), record_of(*text, *taken)};
    return found;
}

namespace {

// The text of the app's recipes file for a caller that writes it back, without the U+FEFF
// characters at its start; none when there is no file. Any other read failure is the system's
// error text.
base::Result<std::optional<std::string>> text_for_write(std::string_view app) {
    auto text = fileio::read_text(recipes_path(app));
    if (!text) {
        if (text.error().not_found()) return std::optional<std::string>();
        return base::err(text.error().text());
    }
    text->erase(0, text->size() - base::skip_byte_order_marks(*text).size());
    return std::move(*text);
}

// Why a text that is no recipes file is not written over.
std::string cannot_update(const library::JsonError& error) {
    return fmt::format("Cannot update the existing recipes file: {}",
                       library::json_error_text(error));
}

// A recipes file's text as it is written, one recipe at a time: pretty JSON with one blank of
// indentation per level, each member and element on a line of its own.
class RecipesText {
  public:
    explicit RecipesText(std::size_t expected) { text_.reserve(expected); }

    void add(std::string_view name, const Json& record) {
        text_ += text_.empty() ? "{\n " : ",\n ";
        // Every text here came through the JSON reader, so it is UTF-8 already.
        text_ += Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
        text_ += ": ";
        // The record one level in: a blank more after every line feed, which only a line break
        // of the layout can be (one inside a text is written \n).
        for (char c : record.dump(1, ' ', false, Json::error_handler_t::replace)) {
            text_ += c;
            if (c == '\n') text_ += ' ';
        }
    }
    std::string text() && {
        text_ += text_.empty() ? "{}" : "\n}";
        return std::move(text_);
    }

  private:
    std::string text_;
};

base::Result<> publish_recipes(std::string_view app, std::string_view text) {
    if (auto published = publish(recipes_path(app), text); !published)
        return base::err(published.error().text());
    return {};
}

// Counts one run in `record` when it is an object that holds `steps`; false otherwise.
bool count_run(Json& record, const Json& steps) {
    if (!record.is_object()) return false;
    auto current = record.find("steps");
    if (current == record.end() || !same_json(*current, steps)) return false;
    set_member(record, "runs", next_runs(record));
    set_member(record, "last_run", local_date());
    return true;
}

} // namespace

base::Result<Recipes> recipes_for_write(std::string_view app) {
    auto text = TRY(text_for_write(app));
    if (!text) return Recipes{};
    auto parsed = parse_recipes(*text);
    if (!parsed) return base::err(cannot_update(parsed.error()));
    return std::move(*parsed);
}

std::string serialize(const Recipes& recipes) {
    RecipesText text(0);
    for (const Recipe& recipe : recipes)
        text.add(recipe.name, recipe.record);
    return std::move(text).text();
}

base::Result<std::string> write_recipes(std::string_view app, const Recipes& recipes) {
    std::filesystem::path file = recipes_path(app);
    if (recipes.empty()) {
        // A link stays, for the next save to write through; the file it leads to goes.
        auto target = fileio::write_target(file);
        if (!target) {
            if (target.error().not_found()) return file.string();
            return base::err(target.error().text());
        }
        if (::unlink(target->c_str()) != 0 && errno != ENOENT)
            return base::err(fileio::os_text(errno));
        return file.string();
    }
    TRY(publish_recipes(app, serialize(recipes)));
    return file.string();
}

base::Result<std::string> save_recipe(std::string_view app, std::string_view name,
                                      std::vector<Json> steps, std::string_view about) {
    std::string normalized = library::collapse_spaces(name);
    if (normalized.empty())
        return base::err("ValueError: give the recipe a name, e.g. 'dark theme'");

    std::lock_guard lock(LIBRARY_LOCK);
    Recipes stored = TRY(recipes_for_write(app));
    Json runs = 0;
    if (auto found = find_folded(stored, base::lower(normalized)); found != stored.end()) {
        if (found->record.is_object())
            if (auto kept = found->record.find("runs"); kept != found->record.end()) runs = *kept;
        swap_remove(stored, found);
    } else if (stored.size() >= MAX_RECIPES) {
        return base::errf("ValueError: {} has {} recipes already; delete some (save one with no "
                          "steps)",
                          app, stored.size());
    }
    Json record = Json::object();
    record["about"] = std::string(base::trim(about));
    record["steps"] = Json(std::move(steps));
    record["saved"] = local_date();
    record["runs"] = std::move(runs);
    stored.push_back(Recipe{std::move(normalized), std::move(record)});
    return write_recipes(app, stored);
}

base::Result<bool> delete_recipe(std::string_view app, std::string_view name) {
    std::lock_guard lock(LIBRARY_LOCK);
    Recipes stored = TRY(recipes_for_write(app));
    auto found = find_folded(stored, base::lower(base::trim(name)));
    if (found == stored.end()) return false;
    swap_remove(stored, found);
    TRY(write_recipes(app, stored));
    return true;
}

base::Result<> record_run(std::string_view app, std::string_view name, const Json& steps) {
    std::lock_guard lock(LIBRARY_LOCK);
    auto text = TRY(text_for_write(app));
    if (!text) return {};
    // Rewritten one recipe at a time: a file of many small recipes takes many times its size
    // once parsed.
    RecipesText rewritten(text->size());
    bool found = false;
    bool counted = false;
    auto each = [&](Member& member) {
        Json record = record_of(*text, member);
        if (!found && member.name == name) {
            found = true;
            // Another call renamed, replaced or hand-edited the recipe meanwhile: this run was of
            // other steps.
            counted = count_run(record, steps);
        }
        rewritten.add(member.name, record);
    };
    if (!walk_recipes(*text, each)) {
        // The whole text's reader says why, as it does for the other writers.
        auto parsed = parse_recipes(*text);
        if (!parsed) return base::err(cannot_update(parsed.error()));
        throw std::logic_error("a recipes file read whole but not one recipe at a time");
    }
    if (counted) TRY(publish_recipes(app, std::move(rewritten).text()));
    return {};
}

base::Result<std::string> save_notes(std::string_view app, std::string_view text, bool append) {
    std::lock_guard lock(LIBRARY_LOCK);
    std::string_view added = base::trim(text);
    if (added.empty()) return base::err("ValueError: empty notes");
    std::filesystem::path file = path(app);

    std::string notes(added);
    // Notes that are there stay as they were when they cannot be read or replaced: the save
    // says so, and why.
    auto refused = [&](std::string_view why) {
        return append ? base::errf(CANNOT_ADD_TEXT, why, file.string())
                      : base::errf(CANNOT_REPLACE_TEXT, why, file.string());
    };
    // Read for a replace too: notes that are there but cannot be read are the person's, not
    // nothing, and stay.
    auto old = fileio::read_text(file);
    if (!old && !old.error().not_found()) return refused(old.error().text());
    if (append && old) {
        std::string_view kept = base::trim_end(base::skip_byte_order_marks(*old));
        notes = fmt::format("{}\n\n{}", kept, added);
    }
    if (std::size_t count = base::char_count(notes); count > MAX_NOTES_CHARS)
        return base::errf("ValueError: notes would be {} chars; keep them under {} (a short cheat "
                          "sheet: key -> action, how to open menus)",
                          count, MAX_NOTES_CHARS);

    std::string header =
        fmt::format("<!-- {} \u00B7 updated {} -->", engine::app_data::app_key(app), local_date());
    std::string content = with_header(notes, header) + "\n";
    if (auto published = publish(file, content); !published) {
        // A file, or its folder, that may not be changed (immutable, say) keeps the notes.
        if (old) return refused(published.error().text());
        return base::errf("OSError: {}", published.error().text());
    }
    return file.string();
}

} // namespace app::macos::notes
