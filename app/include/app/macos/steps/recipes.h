// The recipe tools: named batches of portable do steps, saved per app and replayed in the app
// they belong to. A stored batch must hold in another session: no element, window or icon is
// named by a session's ID. The argument records are declared here; the entries, the methods and
// the routes are in steps/recipes.cpp.
#pragma once

#include "app/macos/core/library.h"
#include "app/macos/core/record.h"
#include "app/macos/steps/batch.h"
#include "base/result.h"
#include "engine/macos/emergency.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::macos {

class ToolRouter;

namespace recipes {

// The text, trimmed, is an ID that holds only in the session that saw it: an element ID
// (12.5, w12.5), a pixel icon ID (12.v3) or a short ID such as w12, e7, t3 or v4.
bool is_transient(std::string_view text);

// Checks that the steps can be stored and replayed later: they parse as a batch and no step
// names an element, window or icon by a session's ID. Gives the 1-based positions of the
// steps that use fixed screen coordinates, ascending.
base::Result<std::vector<std::size_t>> portable(const std::vector<Json>& steps);

// Arguments of save_recipe.
struct SaveRecipeArgs {
    // The steps are stored as they were given.
    static constexpr bool KEEPS_JSON = true;
    std::string name;
    std::optional<std::vector<Json>> steps;
    std::string about;
    std::optional<std::string> app;
    bool draft = false;

    // Saves, replaces or deletes the named recipe, from the given steps or from the session's
    // kept draft (a copy, taken under the draft lock that the caller holds throughout).
    base::Result<std::string> save(std::optional<library::Draft> kept,
                                   const engine::macos::emergency::Permit& permit) const;

    static const record::Record<SaveRecipeArgs>& record();
    static base::Result<SaveRecipeArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// A recipe loaded for replay.
struct Replay {
    // The app as app_name gave it.
    std::string app;
    // The recipe's name exactly as stored.
    std::string name;
    // The stored steps parsed as a batch.
    steps::Batch batch;
    // The stored steps, by which the run is counted only if the recipe still holds them.
    Json steps;

    // The app of the front window is the recipe's app.
    base::Result<> require_front_app() const;
    // Replays the batch while the recipe's app is in front and counts a successful run; gives
    // the batch's text under the recipe's name, or the whole text of a failed batch.
    base::Result<std::string> run(const DesktopCall& call) &&;
};

// Arguments of recipe.
struct RecipeArgs {
    std::string name;
    std::optional<std::string> app;
    bool stop_on_error = true;

    // Finds the recipe (its name matched by notes::recipe_key, as a save stores it) and checks
    // that its steps can be replayed.
    base::Result<Replay> load() const;
    // What load() may take, from the size of the recipes file, once `app` names the app (the
    // front window's when none was given), so that load() reads what was sized.
    std::size_t answer_bytes();

    static const record::Record<RecipeArgs>& record();
    static base::Result<RecipeArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);

} // namespace recipes

} // namespace app::macos
