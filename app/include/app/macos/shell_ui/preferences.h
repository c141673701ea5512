// The menu-bar app's own preferences in ui-macos.json: appearance, read-only mode,
// pixels-only mode and the pill indicator.
#pragma once

#include "app/upgrade.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos::shell_ui {

enum class Appearance : std::uint8_t { System = 0, Light = 1, Dark = 2 };

struct Preferences {
    Appearance appearance = Appearance::System;
    bool readonly = false;
    bool pixels_only = false;
    bool indicator = true;

    // ui-macos.json in the data folder.
    static std::filesystem::path path();
    // The file's values, else those of settings.json, then the environment's overrides;
    // packed: readonly in bits 0-7, pixels_only 8-15, indicator 16-23, appearance 24-31.
    static std::uint32_t load();
    // The file's text read as preferences; none when it is not usable.
    static std::optional<Preferences> parse(std::string_view text);

    // The file's text as the window writes it: the four keys in order, pretty-printed with
    // a two-space indent, no line break after the closing brace.
    std::string text() const;

    std::uint32_t pack() const;
    static Preferences unpack(std::uint32_t packed);
};

// Puts the read-only and pixels-only modes and the indicator into their process-wide flags; a
// mode that changed voids the calls in flight.
void apply_flags(const Preferences& preferences);

// Sets the application's appearance: System follows the system, Light and Dark force one.
void apply_appearance(Appearance appearance);
// Whether the app draws dark now.
bool is_dark();

// The settings.json values the Settings page shows.
struct ControlSettings {
    std::uint16_t port = 8765;
    upgrade::Ocr ocr = upgrade::Ocr::Auto;
    bool start_hidden = false;
    bool answer_panel = true;
    bool hotkey = true;
    bool detector = true;

    // From settings.json in the data folder, with its defaults.
    static ControlSettings load();
};

} // namespace app::macos::shell_ui
