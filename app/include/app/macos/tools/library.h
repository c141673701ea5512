// The library tools: per-app notes, icon labels and recipes. Their argument records are declared
// here; the entries, the methods and the routes are in tools/library.cpp.
#pragma once

#include "app/macos/record.h"
#include "base/result.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace app::macos {

class ToolRouter;

namespace library {

// Arguments of app_notes.
struct AppNotesArgs {
    std::optional<std::string> app;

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

    static const record::Record<SaveNotesArgs>& record();
    static base::Result<SaveNotesArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of label_icons: pixel icon IDs mapped to names, in byte order of the IDs.
struct LabelIconsArgs {
    std::map<std::string, std::string> labels;
    std::optional<std::string> app;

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

    static const record::Record<SaveRecipeArgs>& record();
    static base::Result<SaveRecipeArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of recipe.
struct RecipeArgs {
    std::string name;
    std::optional<std::string> app;
    bool stop_on_error = true;

    static const record::Record<RecipeArgs>& record();
    static base::Result<RecipeArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);

} // namespace library

} // namespace app::macos
