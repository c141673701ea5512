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
// A change of an app's recipes that would make their file more than its readers read: whose,
// which file, how large it would be, and the most that is read.
constexpr std::string_view TOO_LARGE_TEXT =
    "The recipes saved for {} are kept as they are: with this change their file ({}) would take "
    "{} bytes, more than the {} bytes that can be read back. Delete some recipes to make room.";

// Notes are never more than their readers read: at most MAX_NOTES_CHARS characters under a
// header line of an app key (from a name of at most MAX_APP_NAME characters) and a date, each
// character at most four bytes.
constexpr std::size_t MOST_UTF8_BYTES = 4;
// The header line's characters beside the app key: its marks, words and date.
constexpr std::size_t HEADER_FRAME_CHARS = 64;
static_assert((MAX_NOTES_CHARS + library::MAX_APP_NAME + HEADER_FRAME_CHARS) * MOST_UTF8_BYTES <
              base::MAX_FILE_BYTES);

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

// The first recipe whose name matches by `key`, a recipe_key.
Recipes::iterator find_named(Recipes& recipes, std::string_view key) {
    return std::ranges::find_if(recipes,
                                [&](const Recipe& r) { return recipe_key(r.name) == key; });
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

namespace {

// How deep a reader of a recipes file is: in the top object, in a record, in a record's member.
constexpr std::size_t TOP = 1;
constexpr std::size_t RECORD = 2;
constexpr std::size_t MEMBER = 3;

// Reads a recipes file's text as each of its readers does, one event at a time: one JSON object
// up to the last byte, nested at most base::json::MAX_DEPTH deep. Keeps the first fault, with
// where it lies, so that every reader says the same of a file that is no recipes file.
class RecipesReader : public nlohmann::json_sax<Json> {
  public:
    // Counted by the reader's cursor.
    std::size_t taken = 0;

    // Never from a text.
    bool binary(binary_t&) override { return false; }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& failure) override {
        return fail(std::string(base::json::syntax_message(failure.what())), position);
    }

    // Why the reader stopped, and where in `text`.
    library::JsonError fault(std::string_view text) const {
        // A top that is no object is said where that value begins.
        std::size_t at = at_;
        if (at == 0) {
            std::size_t start = text.find_first_not_of(" \t\r\n");
            at = start == std::string_view::npos ? text.size() : start + 1;
        }
        return library::json_error_at(message_, text, at);
    }

  protected:
    std::size_t depth() const { return depth_; }

    // A scalar named `kind` ("string") has been read: false at the top, which is no object then.
    bool scalar(std::string_view kind) {
        if (depth_ == 0) return not_an_object(kind);
        return true;
    }
    // An array or object opens: false when it is an array at the top, or would nest too deep.
    bool enter(bool object) {
        if (depth_ == 0 && !object) return not_an_object("array");
        if (depth_ >= base::json::MAX_DEPTH) return fail(std::string(base::json::TOO_DEEP), taken);
        ++depth_;
        return true;
    }
    void leave() { --depth_; }

  private:
    bool not_an_object(std::string_view kind) {
        return fail(base::json::invalid_type(kind, "a JSON object"), 0);
    }
    bool fail(std::string message, std::size_t at) {
        message_ = std::move(message);
        at_ = at;
        return false;
    }

    std::size_t depth_ = 0;
    std::string message_;
    // 1-based: the byte where the reader stopped; 0 for where the top value begins.
    std::size_t at_ = 0;
};

// Runs `reader` over the whole text: nothing, or why the text is no recipes file. Memory that
// runs out is no damage of the text: it fails the call.
std::expected<void, library::JsonError> read_with(std::string_view text, RecipesReader& reader) {
    base::json::CountingCursor first{text.data(), &reader.taken};
    base::json::CountingCursor last{text.data() + text.size(), &reader.taken};
    if (base::json::sax_parse<Json>(first, last, &reader)) return {};
    return std::unexpected(reader.fault(text));
}

// Reads a recipes file's text into the lines of its list, one recipe at a time: the name, the
// record's first `about` when it is text and the length of its first `steps` when that is an
// array, which is what the parsed record's lookups would find.
class RecipeLister final : public RecipesReader {
  public:
    explicit RecipeLister(const std::function<void(const RecipeLine&)>& each) : each_(each) {}

    std::size_t count = 0;

    bool null() override { return value("null"); }
    bool boolean(bool) override { return value("boolean"); }
    bool number_integer(number_integer_t) override { return value("number"); }
    bool number_unsigned(number_unsigned_t) override { return value("number"); }
    bool number_float(number_float_t, const string_t&) override { return value("number"); }
    bool string(string_t& text) override {
        if (depth() == RECORD && member_ == Member::about) about_ = std::move(text);
        return value("string");
    }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (depth() == TOP) {
            name_ = std::move(name);
            about_.clear();
            steps_ = 0;
            member_ = Member::other;
            seen_about_ = seen_steps_ = false;
        } else if (depth() == RECORD && record_is_object_) {
            // Only the first of a name given twice counts, as a lookup finds it.
            member_ = Member::other;
            if (name == "about" && !std::exchange(seen_about_, true)) member_ = Member::about;
            if (name == "steps" && !std::exchange(seen_steps_, true)) member_ = Member::steps;
        }
        return true;
    }

  private:
    enum class Member : std::uint8_t { other, about, steps };

    // A scalar at the current depth.
    bool value(std::string_view kind) {
        if (!scalar(kind)) return false;
        if (depth() == TOP) return recipe();
        if (depth() == MEMBER && in_steps_) ++steps_;
        return true;
    }

    bool open(bool object) {
        const std::size_t at = depth();
        if (!enter(object)) return false;
        if (at == MEMBER && in_steps_) ++steps_;
        if (at == TOP) record_is_object_ = object;
        if (at == RECORD) in_steps_ = record_is_object_ && member_ == Member::steps && !object;
        return true;
    }

    bool close() {
        leave();
        if (depth() == RECORD) in_steps_ = false;
        if (depth() == TOP) return recipe();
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
    std::string name_;
    std::string about_;
    std::size_t steps_ = 0;
    bool record_is_object_ = false;
    Member member_ = Member::other;
    bool seen_about_ = false;
    bool seen_steps_ = false;
    bool in_steps_ = false;
};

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
class RecipeWalker final : public RecipesReader {
  public:
    explicit RecipeWalker(const std::function<void(Member&)>& each) : each_(each) {}

    bool null() override { return value(nullptr, "null"); }
    bool boolean(bool v) override { return value(v, "boolean"); }
    bool number_integer(number_integer_t v) override { return value(v, "number"); }
    bool number_unsigned(number_unsigned_t v) override { return value(v, "number"); }
    bool number_float(number_float_t v, const string_t&) override { return value(v, "number"); }
    bool string(string_t& text) override { return value(std::move(text), "string"); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override {
        if (depth() == TOP) member_ = Member{std::move(key), 0, 0, Json()};
        return true;
    }

  private:
    template <class V> bool value(V&& v, std::string_view kind) {
        if (!scalar(kind)) return false;
        if (depth() != TOP) return true;
        member_.value = Json(std::forward<V>(v));
        each_(member_);
        return true;
    }
    bool open(bool object) {
        if (!enter(object)) return false;
        // The cursor has just taken the opening bracket.
        if (depth() == RECORD) member_.begin = taken - 1;
        return true;
    }
    bool close() {
        leave();
        if (depth() == TOP) {
            member_.end = taken;
            each_(member_);
        }
        return true;
    }

    const std::function<void(Member&)>& each_;
    Member member_;
};

// Shows each recipe of the text to `each`, in file order; why the text is no recipes file, after
// those before that came to light.
std::expected<void, library::JsonError> walk_recipes(std::string_view text,
                                                     const std::function<void(Member&)>& each) {
    RecipeWalker walker(each);
    return read_with(text, walker);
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

// The recipes of a file's text, one record read at a time, or why the text is no recipes file.
// A name given twice stays two recipes, so that nothing in a hand-edited file is lost on rewrite.
std::expected<Recipes, library::JsonError> parse_recipes(std::string_view text) {
    Recipes recipes;
    auto walked = walk_recipes(text, [&](Member& member) {
        Json record = record_of(text, member);
        recipes.push_back(Recipe{std::move(member.name), std::move(record)});
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return recipes;
}

// The text of the app's recipes file without the byte-order marks at its start; none when there
// is no file. A file that is there but cannot be read is unreadable_recipes' sentence: a caller
// that took it for none would say a recipe is not there, or write over the person's recipes.
base::Result<std::optional<std::string>> recipes_text(std::string_view app) {
    auto text = fileio::read_text(recipes_path(app));
    if (!text) {
        if (text.error().not_found()) return std::optional<std::string>();
        return base::err(unreadable_recipes(app, text.error().text()));
    }
    text->erase(0, text->size() - base::skip_byte_order_marks(*text).size());
    return std::move(*text);
}

// What the agent is told of a recipes file whose text is no recipes file.
std::string damaged(std::string_view app, const library::JsonError& fault) {
    return unreadable_recipes(app, library::json_error_text(fault));
}

// How a recipes file is laid out: pretty, as this program writes it, or on one line, as most
// programs that write JSON do (a file generated or synced in from elsewhere).
enum class Layout : std::uint8_t { pretty, one_line };

// On one line: no line break before the end of its value.
Layout layout_of(std::string_view text) {
    return base::trim_end(text).find('\n') == std::string_view::npos ? Layout::one_line
                                                                     : Layout::pretty;
}

// An app's recipes as a writer reads them, and the layout of the file they came from (pretty
// for a file that is not there yet).
struct Stored {
    Recipes recipes;
    Layout layout = Layout::pretty;
};

base::Result<Stored> stored_recipes(std::string_view app) {
    auto text = TRY(recipes_text(app));
    if (!text) return Stored{};
    auto parsed = parse_recipes(*text);
    if (!parsed) return base::err(damaged(app, parsed.error()));
    return Stored{std::move(*parsed), layout_of(*text)};
}

} // namespace

Recipes recipes(std::string_view app) {
    auto stored = stored_recipes(app);
    if (!stored) return {};
    return std::move(stored->recipes);
}

base::Result<std::size_t> list_recipes(std::string_view app,
                                       const std::function<void(const RecipeLine&)>& each) {
    auto text = TRY(recipes_text(app));
    if (!text) return 0;
    RecipeLister lister(each);
    if (auto read = read_with(*text, lister); !read) return base::err(damaged(app, read.error()));
    return lister.count;
}

base::Result<Found> find_recipe(std::string_view app,
                                const std::function<bool(std::string_view name)>& wanted) {
    auto text = TRY(recipes_text(app));
    if (!text) return Found{};
    Found found;
    std::optional<Member> taken;
    auto each = [&](Member& member) {
        ++found.count;
        // Every name is shown; only the first one wanted is taken.
        if (wanted(member.name) && !taken) taken = std::move(member);
    };
    if (auto walked = walk_recipes(*text, each); !walked)
        return base::err(damaged(app, walked.error()));
    if (taken) found.recipe = Recipe{std::move(taken->name), record_of(*text, *taken)};
    return found;
}

namespace {

// A recipes file's new text as it is written, one recipe at a time: pretty JSON with one blank
// of indentation per level, each member and element on a line of its own, or all on one line.
// Past what the readers read, only its size is kept: the text would never be published.
class RecipesText {
  public:
    RecipesText(Layout layout, std::size_t expected) : layout_(layout) {
        text_.reserve(std::min(expected, base::MAX_FILE_BYTES));
    }

    void add(std::string_view name, const Json& record) {
        const bool pretty = layout_ == Layout::pretty;
        put(size_ == 0 ? (pretty ? "{\n " : "{") : (pretty ? ",\n " : ","));
        // Every text here came through the JSON reader, so it is UTF-8 already.
        put(Json(name).dump(-1, ' ', false, Json::error_handler_t::replace));
        put(pretty ? ": " : ":");
        if (!pretty) {
            put(record.dump(-1, ' ', false, Json::error_handler_t::replace));
            return;
        }
        // The record one level in: a blank more after every line feed, which only a line break
        // of the layout can be (one inside a text is written \n).
        std::string dumped = record.dump(1, ' ', false, Json::error_handler_t::replace);
        size_ += dumped.size() + static_cast<std::size_t>(std::ranges::count(dumped, '\n'));
        if (!fits()) return;
        for (char c : dumped) {
            text_ += c;
            if (c == '\n') text_ += ' ';
        }
    }

    // The whole text; none when it is more than the readers read.
    std::optional<std::string> text() && {
        put(size_ == 0 ? "{}" : (layout_ == Layout::pretty ? "\n}" : "}"));
        if (!fits()) return std::nullopt;
        return std::move(text_);
    }
    std::size_t size() const { return size_; }

  private:
    bool fits() const { return size_ <= base::MAX_FILE_BYTES; }
    void put(std::string_view piece) {
        size_ += piece.size();
        if (fits()) text_ += piece;
    }

    Layout layout_;
    std::string text_;
    std::size_t size_ = 0;
};

// Writes the app's recipes into a new text and says whether there is anything to publish, or why
// the file may not be written. Called once more when the first layout is too large.
using Rewrite = std::function<base::Result<bool>(RecipesText&)>;

// Publishes the recipes file that `rewrite` writes: in `layout`, or on one line where that
// layout would be more than the readers read. A file that would be more even on one line is
// refused, and stays as it is: a file its own readers refuse would leave every recipe of the
// app unusable.
base::Result<> publish_recipes(std::string_view app, Layout layout, std::size_t expected,
                               const Rewrite& rewrite) {
    for (Layout tried : {layout, Layout::one_line}) {
        RecipesText out(tried, expected);
        if (!TRY(rewrite(out))) return {};
        auto text = std::move(out).text();
        if (text) {
            if (auto published = publish(recipes_path(app), *text); !published)
                return base::err(published.error().text());
            return {};
        }
        if (tried == Layout::one_line)
            return base::errf(TOO_LARGE_TEXT, app, recipes_path(app).string(), out.size(),
                              base::MAX_FILE_BYTES);
    }
    return {};
}

// Writes the recipes in the layout their file had.
base::Result<std::string> write_stored(std::string_view app, const Recipes& recipes,
                                       Layout layout) {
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
    TRY(publish_recipes(app, layout, 0, [&](RecipesText& out) -> base::Result<bool> {
        for (const Recipe& recipe : recipes)
            out.add(recipe.name, recipe.record);
        return true;
    }));
    return file.string();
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
    return std::move(TRY(stored_recipes(app)).recipes);
}

base::Result<std::string> write_recipes(std::string_view app, const Recipes& recipes) {
    return write_stored(app, recipes, Layout::pretty);
}

std::string recipe_key(std::string_view name) {
    return base::lower(library::collapse_spaces(name));
}

base::Result<std::string> save_recipe(std::string_view app, std::string_view name,
                                      std::vector<Json> steps, std::string_view about) {
    std::string normalized = library::collapse_spaces(name);
    if (normalized.empty())
        return base::err("ValueError: give the recipe a name, e.g. 'dark theme'");

    std::lock_guard lock(LIBRARY_LOCK);
    Stored stored = TRY(stored_recipes(app));
    Json runs = 0;
    if (auto found = find_named(stored.recipes, recipe_key(normalized));
        found != stored.recipes.end()) {
        if (found->record.is_object())
            if (auto kept = found->record.find("runs"); kept != found->record.end()) runs = *kept;
        swap_remove(stored.recipes, found);
    } else if (stored.recipes.size() >= MAX_RECIPES) {
        return base::errf("ValueError: {} has {} recipes already; delete some (save one with no "
                          "steps)",
                          app, stored.recipes.size());
    }
    Json record = Json::object();
    record["about"] = std::string(base::trim(about));
    record["steps"] = Json(std::move(steps));
    record["saved"] = local_date();
    record["runs"] = std::move(runs);
    stored.recipes.push_back(Recipe{std::move(normalized), std::move(record)});
    return write_stored(app, stored.recipes, stored.layout);
}

base::Result<bool> delete_recipe(std::string_view app, std::string_view name) {
    std::lock_guard lock(LIBRARY_LOCK);
    Stored stored = TRY(stored_recipes(app));
    auto found = find_named(stored.recipes, recipe_key(name));
    if (found == stored.recipes.end()) return false;
    swap_remove(stored.recipes, found);
    TRY(write_stored(app, stored.recipes, stored.layout));
    return true;
}

base::Result<> record_run(std::string_view app, std::string_view name, const Json& steps) {
    std::lock_guard lock(LIBRARY_LOCK);
    auto text = TRY(recipes_text(app));
    if (!text) return {};
    // Rewritten one recipe at a time: a file of many small recipes takes many times its size
    // once parsed.
    return publish_recipes(app, layout_of(*text), text->size(),
                           [&](RecipesText& out) -> base::Result<bool> {
                               bool found = false;
                               bool counted = false;
                               auto walked = walk_recipes(*text, [&](Member& member) {
                                   Json record = record_of(*text, member);
                                   if (!found && member.name == name) {
                                       found = true;
                                       // Another call renamed, replaced or hand-edited the recipe
                                       // meanwhile: this run was of other steps.
                                       counted = count_run(record, steps);
                                   }
                                   out.add(member.name, record);
                               });
                               if (!walked) return base::err(damaged(app, walked.error()));
                               return counted;
                           });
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
