#include "app/macos/steps/recipes.h"

#include "app/macos/core/flags.h"
#include "app/macos/core/notes.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/core/router.h"
#include "app/macos/core/table.h"
#include "app/macos/steps/do_args.h"
#include "app/macos/tools/window_part.h"
#include "base/decimal.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/desktop.h"
#include "engine/macos/target.h"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <mutex>
#include <numeric>
#include <ranges>

namespace app::macos {
namespace {

// What clients show the model about each tool.
constexpr std::string_view SAVE_RECIPE =
    "Save or replace a named recipe for an app, using portable do steps. Use queries, unique "
    "window titles and menu paths instead of session IDs. No steps deletes it unless "
    "draft=true, which uses the latest portable batch from this session.";
constexpr std::string_view RECIPE =
    "Replay a named recipe in its foreground app with do semantics. See app_notes for available "
    "recipes. stop_on_error defaults to true.";

// The longest recipe name, in characters.
constexpr std::size_t MAX_RECIPE_NAME = 120;
// The most characters of a recipe's description; more is cut off.
constexpr std::size_t MAX_ABOUT = 300;
// The most bytes of a recipe's steps as compact JSON.
constexpr std::size_t MAX_STEPS_BYTES = 131072;

} // namespace

namespace recipes {
namespace {

// The pieces of a text between its commas.
std::vector<std::string_view> comma_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        std::size_t comma = text.find(',');
        pieces.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return pieces;
        text.remove_prefix(comma + 1);
    }
}

bool any_transient(std::string_view text) {
    return std::ranges::any_of(comma_pieces(text), is_transient);
}

// 12 or +12, trimmed: a window named by its bare number.
bool bare_window_number(std::string_view text) {
    return base::unsigned_decimal<std::uint32_t>(base::trim(text)).has_value();
}

// The step's value names something by a session's ID. `tool` is the name the step gives, an
// alias or the tool's own.
bool uses_session_id(std::string_view tool, const Json& value) {
    if (value.is_object()) {
        for (std::string_view member : {"target", "from_target", "to_target", "window"}) {
            auto found = value.find(std::string(member));
            if (found == value.end() || !found->is_string()) continue;
            const auto& text = found->get_ref<const std::string&>();
            if (any_transient(text)) return true;
            if (member == "window" && bare_window_number(text)) return true;
        }
        auto images = value.find("images");
        if (images != value.end() && images->is_array())
            for (const Json& image : *images)
                if (image.is_string() && is_transient(image.get_ref<const std::string&>()))
                    return true;
        return false;
    }
    const ToolRow* row = find_step_tool(tool);
    if (value.is_string() && row && row->shorthand_names_ids()) {
        const auto& text = value.get_ref<const std::string&>();
        if (any_transient(text)) return true;
        if (row->field == "window" && bare_window_number(text)) return true;
    }
    return false;
}

bool uses_coordinates(const Json& value) {
    if (!value.is_object()) return false;
    for (std::string_view member : {"x", "y", "x1", "y1", "x2", "y2", "region"}) {
        auto found = value.find(std::string(member));
        if (found != value.end() && !found->is_null()) return true;
    }
    return false;
}

} // namespace

bool is_transient(std::string_view text) {
    text = base::trim(text);
    if (target_window(text) || engine::macos::icon_id(text)) return true;
    if (text.size() < 2 || std::string_view("etvw").find(text.front()) == std::string_view::npos)
        return false;
    return std::ranges::all_of(text.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

base::Result<std::vector<std::size_t>> portable(const std::vector<Json>& steps) {
    steps::DoArgs batch;
    batch.steps = steps;
    TRY(steps::Batch::parse(std::move(batch)));
    std::vector<std::size_t> fixed;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto member = steps[i].begin();
        const std::string& tool = member.key();
        if (uses_session_id(tool, member.value()))
            return base::errf("Step {} ({}) uses a session-specific ID. Use a unique query, "
                              "window title or menu path.",
                              i + 1, tool);
        if (uses_coordinates(member.value())) fixed.push_back(i + 1);
    }
    return fixed;
}

namespace {

// The saved names that the refusal of a name not found lists: all of them, in file order, while
// there are no more than a save lets an app have; else that many of those closest to the name
// asked for, closest first, so that a synced or generated file of thousands of recipes gives a
// sentence of a few kilobytes.
class SavedNames {
  public:
    // `key`: the recipe_key of the name asked for.
    explicit SavedNames(std::string_view key) : key_(compared(key)) {}

    // The next name in file order, and its recipe_key.
    void add(std::string_view name, std::string_view folded) {
        Saved saved{distance(compared(folded)), seen_++, std::string(name)};
        if (kept_.size() < notes::MAX_RECIPES) {
            kept_.push_back(std::move(saved));
            std::ranges::push_heap(kept_, {}, &Saved::rank);
        } else if (saved.rank() < kept_.front().rank()) {
            std::ranges::pop_heap(kept_, {}, &Saved::rank);
            kept_.back() = std::move(saved);
            std::ranges::push_heap(kept_, {}, &Saved::rank);
        }
    }

    // The list, and when not all are in it, which they are.
    std::string text() && {
        const bool all = seen_ <= notes::MAX_RECIPES;
        if (all)
            std::ranges::sort(kept_, {}, &Saved::order);
        else
            std::ranges::sort(kept_, {}, &Saved::rank);
        std::string out =
            fmt::format("{}", fmt::join(kept_ | std::views::transform(&Saved::name), ", "));
        if (!all)
            fmt::format_to(std::back_inserter(out), " (the {} closest of {})", kept_.size(), seen_);
        return out;
    }

  private:
    struct Saved {
        std::size_t distance;
        std::size_t order;
        std::string name;
        std::pair<std::size_t, std::size_t> rank() const { return {distance, order}; }
    };

    // A name's characters as they are compared: no further than the longest name a save keeps.
    static std::u32string compared(std::string_view text) {
        std::u32string out;
        for (std::size_t at = 0; at < text.size() && out.size() < MAX_RECIPE_NAME;)
            out.push_back(base::next_char(text, at));
        return out;
    }

    // How many characters must be put in, taken out or changed to make `name` the key.
    std::size_t distance(const std::u32string& name) {
        row_.resize(key_.size() + 1);
        std::iota(row_.begin(), row_.end(), std::size_t{0});
        for (std::size_t i = 1; i <= name.size(); ++i) {
            std::size_t diagonal = row_[0];
            row_[0] = i;
            for (std::size_t j = 1; j <= key_.size(); ++j) {
                std::size_t above = row_[j];
                row_[j] = std::min(
                    {above + 1, row_[j - 1] + 1, diagonal + (name[i - 1] == key_[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        return row_.back();
    }

    std::u32string key_;
    // The closest so far: a heap with the farthest on top, while there are more than it holds.
    std::vector<Saved> kept_;
    std::size_t seen_ = 0;
    std::vector<std::size_t> row_;
};

} // namespace

using namespace record;

const Record<SaveRecipeArgs>& SaveRecipeArgs::record() {
    using A = SaveRecipeArgs;
    static const Record<A> rec{
        "SaveRecipeArgs",
        "macos::recipes::SaveRecipeArgs",
        false,
        {
            required_text("name", &A::name),
            opt_json_list("steps", &A::steps),
            text_or("about", &A::about, ""),
            opt_text("app", &A::app),
            flag("draft", &A::draft, false,
                 "Use the most recent portable batch draft from this session when steps are "
                 "omitted."),
        }};
    return rec;
}

const Record<RecipeArgs>& RecipeArgs::record() {
    using A = RecipeArgs;
    static const Record<A> rec{"RecipeArgs",
                               "macos::recipes::RecipeArgs",
                               false,
                               {
                                   required_text("name", &A::name),
                                   opt_text("app", &A::app),
                                   flag("stop_on_error", &A::stop_on_error, true),
                               }};
    return rec;
}

base::Result<std::string>
SaveRecipeArgs::save(std::optional<library::Draft> kept,
                     const engine::macos::emergency::Permit& permit) const {
    std::string recipe = library::collapse_spaces(name);
    if (recipe.empty() || base::char_count(recipe) > MAX_RECIPE_NAME)
        return base::err("Pass a recipe name up to 120 characters");

    std::vector<Json> chosen = steps.value_or(std::vector<Json>{});
    std::string owner;
    if (draft && chosen.empty()) {
        if (!kept)
            return base::err("No portable batch draft. Run a successful do with at least three "
                             "steps, or pass steps explicitly.");
        if (app) {
            std::string given = TRY(library::app_name(app));
            if (!library::same_app(given, kept->app))
                return base::errf("The current draft belongs to {}", base::debug(kept->app));
        }
        chosen = std::move(kept->steps);
        owner = std::move(kept->app);
    } else {
        owner = TRY(library::app_name(app));
    }
    TRY(permit.check());

    if (chosen.empty()) {
        bool removed = TRY(notes::delete_recipe(owner, recipe));
        if (removed) return fmt::format("recipe {} for {} deleted", base::debug(recipe), owner);
        return fmt::format("no recipe {} for {}", base::debug(recipe), owner);
    }

    std::vector<std::size_t> fixed = TRY(portable(chosen));
    std::string compact;
    try {
        compact = Json(chosen).dump();
    } catch (const Json::exception& e) {
        return base::err(library::json_error_text({e.what(), 0, 0}));
    }
    if (compact.size() > MAX_STEPS_BYTES) return base::err("The recipe's steps exceed 128 KB");
    std::string description(base::char_prefix(library::collapse_spaces(about), MAX_ABOUT));
    TRY(permit.check());

    std::size_t count = chosen.size();
    std::string file = TRY(notes::save_recipe(owner, recipe, std::move(chosen), description));
    std::string suffix;
    if (!fixed.empty())
        suffix = fmt::format("; steps {} use fixed screen coordinates", fmt::join(fixed, ", "));
    return fmt::format("saved recipe {} for {}: {} steps ({}){}", base::debug(recipe), owner, count,
                       file, suffix);
}

base::Result<> Replay::require_front_app() const {
    std::string current = TRY(library::app_name(std::nullopt));
    if (!library::same_app(app, current))
        return base::errf("Focus {} before running its recipe. The current app is {}.",
                          base::debug(app), base::debug(current));
    return {};
}

base::Result<std::string> Replay::run(const DesktopCall& call) && {
    TRY(require_front_app());
    auto [text, failed] = std::move(batch).run(call);
    if (failed) return base::errf("recipe {} ({}) FAILED\n{}", base::debug(name), app, text);
    std::string suffix;
    if (auto counted = notes::record_run(app, name, steps); !counted)
        suffix = "\nCould not update the run counter: " + counted.error();
    return fmt::format("recipe {} ({})\n{}{}", base::debug(name), app, text, suffix);
}

std::size_t RecipeArgs::answer_bytes() {
    auto owner = library::app_name(app);
    // No app to read for: load() says why.
    if (!owner) return 0;
    app = std::move(*owner);
    // The recipes file's text is held while it is read; of its records, only the one found.
    return notes::readable_size(notes::recipes_path(*app));
}

base::Result<Replay> RecipeArgs::load() const {
    std::string owner = TRY(library::app_name(app));
    std::string key = notes::recipe_key(name);
    SavedNames saved(key);
    notes::Found found = TRY(notes::find_recipe(owner, [&](std::string_view stored) {
        std::string folded = notes::recipe_key(stored);
        if (folded == key) return true;
        saved.add(stored, folded);
        return false;
    }));
    if (!found.recipe)
        return base::errf("no recipe {} for {}; saved: {}", base::debug(name), owner,
                          std::move(saved).text());
    const Json& record = found.recipe->record;
    auto steps = record.find("steps"); // end() for a record that is no object
    if (steps == record.end()) return base::err("Recipe does not contain steps");
    if (!steps->is_array()) return base::err("Invalid recipe steps");
    TRY(portable(steps->get<std::vector<Json>>()));
    steps::DoArgs args;
    args.steps = steps->get<std::vector<Json>>();
    args.stop_on_error = stop_on_error;
    steps::Batch batch = TRY(steps::Batch::parse(std::move(args)));
    return Replay{owner, std::move(found.recipe->name), std::move(batch), *steps};
}

} // namespace recipes

mcp::Tool Pavonix::save_recipe_tool_attr() {
    return tool_entry<recipes::SaveRecipeArgs>("save_recipe", SAVE_RECIPE);
}
mcp::Tool Pavonix::recipe_tool_attr() {
    return tool_entry<recipes::RecipeArgs>("recipe", RECIPE);
}

mcp::CallOutcome Pavonix::save_recipe(recipes::SaveRecipeArgs args) {
    return run_tool(gate_of("save_recipe"), OperationBody([args = std::move(args), holder = draft](
                                                              const Permit& permit) -> BodyResult {
                        // Held for the whole body: a do call of this session waits meanwhile.
                        std::lock_guard lock(holder->mutex);
                        return one_text(TRY(args.save(holder->draft, permit)));
                    }));
}
mcp::CallOutcome Pavonix::recipe(recipes::RecipeArgs args, AnswerShare share) {
    // Loaded before the call is registered: a missing or broken recipe is never tracked.
    auto loaded = args.load();
    // The file is read: the replay holds nothing of it.
    share.reset();
    if (!loaded) return mcp::CallToolResult::error(std::move(loaded.error()));
    ToolGate gate = gate_of("recipe");
    gate.input = loaded->batch.input();
    auto replay = std::make_shared<recipes::Replay>(std::move(*loaded));
    return run_tool(gate, DesktopCallBody([replay](const DesktopCall& call) -> BodyResult {
                        return one_text(TRY(std::move(*replay).run(call)));
                    }));
}

void recipes::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::save_recipe_tool_attr(), &Pavonix::save_recipe));
    router.add_route(sized_route(Pavonix::recipe_tool_attr(), &Pavonix::recipe,
                                 &recipes::RecipeArgs::answer_bytes));
}

} // namespace app::macos
