// The library tools: per-app notes, icon labels and recipes. Their argument records are declared
// here; the entries, the methods and the routes are in tools/library.cpp.
#pragma once

#include "app/macos/feedback.h"
#include "app/macos/library.h"
#include "app/macos/record.h"
#include "app/macos/steps/batch.h"
#include "base/result.h"
#include "engine/macos/emergency.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace engine::macos {
struct Desktop;
}

namespace app::macos {

class ToolRouter;

namespace library {

// Arguments of app_notes.
struct AppNotesArgs {
    std::optional<std::string> app;

    // The app's notes file, else the no-notes sentence, followed by the list of its recipes.
    base::Result<std::string> read() const;

    static const record::Record<AppNotesArgs>& record();
    static base::Result<AppNotesArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of save_app_notes.
struct SaveNotesArgs {
    std::string text;
    std::optional<std::string> app;
    bool append = false;

    // Writes the notes once the stop generation is seen unchanged; gives the tool's answer.
    base::Result<std::string> save(const engine::macos::emergency::Permit& permit) const;

    static const record::Record<SaveNotesArgs>& record();
    static base::Result<SaveNotesArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of label_icons: pixel icon IDs mapped to names, in byte order of the IDs.
struct LabelIconsArgs {
    std::map<std::string, std::string> labels;
    std::optional<std::string> app;

    // Names or forgets the icons of the session's last icon scan in their owner's label file;
    // gives the tool's answer.
    base::Result<std::string> save(engine::macos::Desktop& desktop,
                                   const engine::macos::emergency::Permit& permit) const;

    static const record::Record<LabelIconsArgs>& record();
    static base::Result<LabelIconsArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of save_recipe.
struct SaveRecipeArgs {
    std::string name;
    std::optional<std::vector<Json>> steps;
    std::string about;
    std::optional<std::string> app;
    bool draft = false;

    // Saves, replaces or deletes the named recipe, from the given steps or from the session's
    // kept draft (a copy, taken under the draft lock that the caller holds throughout).
    base::Result<std::string> save(std::optional<Draft> kept,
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
    base::Result<std::string> run(engine::macos::Desktop& desktop,
                                  const engine::macos::emergency::Permit& permit, bool takeover,
                                  const feedback::Feedback& feedback) &&;
};

// Arguments of recipe.
struct RecipeArgs {
    std::string name;
    std::optional<std::string> app;
    bool stop_on_error = true;

    // Finds the recipe (its name matched without regard to case after trimming) and checks
    // that its steps can be replayed.
    base::Result<Replay> load() const;

    static const record::Record<RecipeArgs>& record();
    static base::Result<RecipeArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);

} // namespace library

} // namespace app::macos
