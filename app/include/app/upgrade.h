// settings.json, and the import of an earlier installation's data folder.
#pragma once

#include "app/fileio.h"
#include "app/voice/settings.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::upgrade {

// Text recognition mode; the value is what OCR_MODE holds. Written in JSON as its lower-case
// name.
enum class Ocr : std::uint8_t { Auto = 0, On = 1, Off = 2 };

// The record of settings.json. Every key the file lacks keeps the default given here.
struct Settings {
    // "vision" starts the UI in pixels-only mode when its own preferences are missing.
    std::string source = "uia";
    // Apps the agent may neither see nor touch, by name or bundle identifier.
    std::vector<std::string> block;
    // "ru", "en", or empty for the system's language.
    std::string language;
    // The voice keys, which stand at the top level of the file like the others.
    voice::Settings dictation;
    std::uint16_t port = 8765;
    bool start_hidden = false;
    bool macos_permissions_setup_seen = false;
    bool readonly = false;
    bool indicator = true;
    bool answer_panel = true;
    bool share_overlays = false;
    bool allow_takeover = true;
    bool detector = true;
    bool hotkey = true;
    Ocr ocr = Ocr::Auto;
};

// Reads settings.json in `folder`. Never fails: a missing file gives the defaults silently;
// any other problem (unreadable, not UTF-8, not exactly one JSON object, a wrong type, a key
// given twice) is printed on standard error and gives the defaults for every key.
Settings settings(const std::filesystem::path& folder);

using Option = std::pair<std::string_view, nlohmann::ordered_json>;

// Sets keys of settings.json in the data folder in one read and one atomic write: a present
// key keeps its place, a new one goes to the end, every other member is kept as it is. A file
// that cannot be read or is not a JSON object is left alone and its error returned.
base::Result<> set_options(std::initializer_list<Option> options);
base::Result<> set_option(std::string_view key, const nlohmann::ordered_json& value);

// Copies `source` to `target` unless something is already at `target`. A missing source, or a
// target that appears meanwhile, is success.
fileio::Result<> copy_if_missing(const std::filesystem::path& source,
                                 const std::filesystem::path& target);

// Copies settings.json, .connected.json and the recipes, notes and icon-label files of apps
// from an earlier data folder into `target`, skipping whatever `target` already has. Symbolic
// links and sub-folders in apps are not followed. Stops at the first error.
fileio::Result<> migrate_data(const std::filesystem::path& source,
                              const std::filesystem::path& target);

// Start-up's import: from the folder morvale beside config_dir() into it, only when
// PAVONIX_ROOT is not set.
fileio::Result<> import_former_folder();

} // namespace app::upgrade
