/*
 * Reads, packs, writes out and applies the interface preferences. Loading takes the preferences
 * file, or the shared settings when that file gives nothing usable, then lays environment
 * variables over the result and returns it packed into one 32-bit number. unpack() turns that
 * number back into fields, text() produces the JSON that parse() accepts, and the apply functions
 * pass the values on to the process-wide flags and the application's appearance. The numeric order
 * of `Appearance` is shared by pack(), unpack() and text(), so it has to change in all of them
 * together.
 */
#include "app/macos/shell_ui/preferences.h"

#include "app/data_folder.h"
#include "app/fileio.h"
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/mcp.h"
#include "app/upgrade.h"
#include "platform/appkit/app_object.h"

#include <cstdlib>
#include <set>
#include <string>

namespace app::macos::shell_ui {

namespace {

// Exact, case-sensitive names; "Dark" or a number yields nothing, which makes parse() refuse the
// whole text.
std::optional<Appearance> appearance_of(const mcp::Json& v) {
    if (!v.is_string()) return std::nullopt;
    auto s = v.get<std::string>();
    if (s == "system") return Appearance::System;
    if (s == "light") return Appearance::Light;
    if (s == "dark") return Appearance::Dark;
    return std::nullopt;
}

// Sets field `index` (in the file's order) from `v`; false when the value does not fit.
bool set_field(Preferences& p, std::size_t index, const mcp::Json& v) {
    if (index == 0) {
        auto a = appearance_of(v);
        if (!a) return false;
        p.appearance = *a;
        return true;
    }
    // Fields 1 to 3 are strict booleans: 0, 1 or "true" do not fit. An index above 2 lands in
    // `indicator`, so callers must keep it below 4.
    if (!v.is_boolean()) return false;
    bool b = v.get<bool>();
    (index == 1 ? p.readonly : index == 2 ? p.pixels_only : p.indicator) = b;
    return true;
}

// An unset variable gives nullopt, while one set to an empty text gives an empty string.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

} // namespace

std::filesystem::path Preferences::path() {
    return data_folder::root() / "ui-macos.json";
}

// All or nothing: one bad value discards the fields already read, and the caller gets nullopt
// instead of a half-filled result.
std::optional<Preferences> Preferences::parse(std::string_view text) {
    // This reader keeps repeated keys, so a key given twice can be refused.
    auto json = mcp::read_json(text);
    if (!json) return std::nullopt;
    static constexpr std::string_view keys[] = {"appearance", "readonly", "pixels_only",
                                                "indicator"};
    Preferences p;
    if (json->is_array()) {
        // An array gives the fields by position and may be short: ["dark", true] sets the
        // appearance and `readonly` and leaves the other two at their defaults. A fifth element is
        // refused.
        if (json->size() > 4) return std::nullopt;
        for (std::size_t i = 0; i < json->size(); ++i) {
            if (!set_field(p, i, (*json)[i])) return std::nullopt;
        }
        return p;
    }
    if (!json->is_object()) return std::nullopt;
    std::set<std::string> seen;
    for (auto& [key, value] : json->items()) {
        // This covers unknown keys too: one such key is skipped, but the same one twice refuses
        // the text.
        if (!seen.insert(key).second) return std::nullopt;
        for (std::size_t i = 0; i < 4; ++i) {
            if (key == keys[i] && !set_field(p, i, value)) return std::nullopt;
        }
    }
    return p;
}

// One byte per field, lowest first: readonly, pixels_only, indicator, appearance. With readonly
// and indicator on and the dark look (2) the result is 0x02010001.
std::uint32_t Preferences::pack() const {
    return std::uint32_t(readonly) | std::uint32_t(pixels_only) << 8 |
           std::uint32_t(indicator) << 16 | std::uint32_t(appearance) << 24;
}

Preferences Preferences::unpack(std::uint32_t packed) {
    Preferences p;
    p.readonly = (packed & 0xff) != 0;
    p.pixels_only = ((packed >> 8) & 0xff) != 0;
    p.indicator = ((packed >> 16) & 0xff) != 0;
    auto a = (packed >> 24) & 0xff;
    // An appearance byte other than 1 or 2 reads as System, so every packed number unpacks to a
    // valid value.
    p.appearance = a == 1 ? Appearance::Light : a == 2 ? Appearance::Dark : Appearance::System;
    return p;
}

std::uint32_t Preferences::load() {
    std::optional<Preferences> loaded;
    if (auto text = fileio::read(path())) loaded = parse(*text);
    Preferences p;
    if (loaded) {
        p = *loaded;
    } else {
        // Reached when the file cannot be read or is refused by parse(). The appearance is not
        // taken from these settings and keeps its default.
        auto settings = upgrade::settings(data_folder::root());
        p.readonly = settings.readonly;
        p.pixels_only = settings.source == "vision";
        p.indicator = settings.indicator;
    }
    // The environment is applied last and so wins over both sources. Values not listed here,
    // "system" among them, change nothing.
    if (auto theme = env("PAVONIX_THEME")) {
        if (*theme == "light") p.appearance = Appearance::Light;
        if (*theme == "dark") p.appearance = Appearance::Dark;
    }
    // This variable can switch read-only on but not off; "0" leaves the loaded value as it is.
    if (env("PAVONIX_READONLY") == "1") p.readonly = true;
    if (auto source = env("PAVONIX_SOURCE")) {
        if (*source == "uia") p.pixels_only = false;
        if (*source == "vision") p.pixels_only = true;
    }
    return p.pack();
}

std::string Preferences::text() const {
    static constexpr std::string_view names[] = {"system", "light", "dark"};
    nlohmann::ordered_json j;
    // The enumerator is the index into `names`, so System, Light and Dark must stay 0, 1 and 2.
    j["appearance"] = names[static_cast<std::size_t>(appearance)];
    j["readonly"] = readonly;
    j["pixels_only"] = pixels_only;
    j["indicator"] = indicator;
    return j.dump(2);
}

void apply_flags(const Preferences& preferences) {
    // exchange() stores the new value and returns the old one in a single step, so the comparison
    // below needs no separate read. The flags are all set before the change is announced. A change
    // to the indicator alone is stored without an announcement.
    bool was_read_only = READ_ONLY.exchange(preferences.readonly, std::memory_order_acq_rel);
    bool was_pixels_only = PIXELS_ONLY.exchange(preferences.pixels_only, std::memory_order_acq_rel);
    INDICATOR.store(preferences.indicator, std::memory_order_release);
    if (was_read_only != preferences.readonly || was_pixels_only != preferences.pixels_only)
        activity::settings_changed();
}

void apply_appearance(Appearance appearance) {
    using platform::appkit::AppearanceName;
    switch (appearance) {
    case Appearance::System:
        // No named appearance means the application follows the system's own.
        platform::appkit::set_appearance(std::nullopt);
        break;
    case Appearance::Light:
        platform::appkit::set_appearance(AppearanceName::aqua);
        break;
    case Appearance::Dark:
        platform::appkit::set_appearance(AppearanceName::dark_aqua);
        break;
    }
}

bool is_dark() {
    // Asks for the appearance in effect, not the stored preference, so it also answers correctly
    // while the choice is System.
    return platform::appkit::effective_appearance() == platform::appkit::AppearanceName::dark_aqua;
}

ControlSettings ControlSettings::load() {
    auto settings = upgrade::settings(data_folder::root());
    // Designated initialisers must keep the order in which the struct declares its fields.
    return {.port = settings.port,
            .ocr = settings.ocr,
            .start_hidden = settings.start_hidden,
            .answer_panel = settings.answer_panel,
            .hotkey = settings.hotkey,
            .detector = settings.detector};
}

} // namespace app::macos::shell_ui
