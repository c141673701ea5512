// The library tools: per-app notes and icon labels. Their argument records are declared here;
// the entries, the methods and the routes are in tools/library.cpp. The recipe tools are
// part of the do language (steps/recipes.h).
#pragma once

#include "app/macos/core/library.h"
#include "app/macos/core/record.h"
#include "base/result.h"
#include "engine/macos/emergency.h"

#include <cstddef>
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
    // What read() may take to make its answer, from the sizes of the notes and recipes files,
    // once `app` names the app (the front window's when none was given), so that read() reads
    // what was sized.
    std::size_t answer_bytes();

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

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);

} // namespace library

} // namespace app::macos
