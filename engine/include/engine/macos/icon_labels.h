// An app's labelled icon templates: the label file `<app key>.icons.json`, its records, the
// templates decoded from them, and the rule that names an icon found in pixels.
#pragma once

#include "base/result.h"
#include "engine/macos/icon.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::macos {
struct LabelTemplates;
}

namespace engine::macos::icons {

// Limits of a label file and of what is taken from it.
inline constexpr std::uintmax_t MAX_FILE_BYTES = 33'554'432;
inline constexpr std::size_t MAX_RECORDS = 2'000;
inline constexpr std::size_t MAX_PNG_TEXT = 100'000;
inline constexpr std::uint32_t MAX_TEMPLATE_SIDE = 128;

// One entry of a label file.
struct Record {
    std::string label;
    // A PNG file in standard Base64.
    std::string png;

    bool operator==(const Record&) const = default;
};

// A labelled icon picture of an app's label file.
struct Template {
    std::string label;
    // The stored PNG in Base64, unchanged.
    std::string png;
    Bitmap bitmap;
    // Averages of bytes 0, 1 and 2 (blue, green, red).
    std::array<double, 3> mean{};

    // None when every pixel of the bitmap has the same colour.
    static std::optional<Template> from(Record record, Bitmap bitmap);
};

// The app's label file in `folder`: its app key followed by ".icons.json".
std::filesystem::path path(const std::filesystem::path& folder, std::string_view app_name);

// The file's records in file order; a missing file has none.
base::Result<std::vector<Record>> records(const std::filesystem::path& file);

// The record's template, or none when the record is unusable (too long, not Base64, not a PNG
// of 1 to 128 pixels each way, or a single colour).
std::optional<Template> decode(Record record);

// The naming view over one file's templates.
struct Labels {
    std::span<const Template> templates;

    // The template that names the icon: the best match of a near-coloured template inside the
    // icon's surround, as its place in `templates`; none when no template matches.
    std::optional<std::size_t> best(const Icon& icon) const;
    // That template's label.
    std::optional<std::string> name(const Icon& icon) const;
};

// Brings `cache` up to date with the label file of `app_name` in `folder`: read again only
// when the path, modification time or length changed. An unreadable file gives no templates.
void load_templates(LabelTemplates& cache, const std::filesystem::path& folder,
                    std::string_view app_name);

} // namespace engine::macos::icons
