#include "app/macos/tools/library.h"

#include "app/access.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/notes.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/core/router.h"
#include "app/tool_result.h"
#include "base/base64.h"
#include "base/file.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/app_data.h"
#include "engine/cv/png.h"
#include "engine/macos/desktop.h"
#include "engine/macos/icon_labels.h"
#include "engine/macos/target.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <limits>
#include <system_error>

namespace app::macos {
namespace {

// What clients show the model about each tool.
constexpr std::string_view APP_NOTES = "Read saved Markdown notes and list recipes for an app. "
                                       "With no app, use the foreground application.";
constexpr std::string_view SAVE_APP_NOTES =
    "Save up to 6000 characters of notes for an app. Defaults to the foreground app. Replaces "
    "the notes unless append=true.";
constexpr std::string_view LABEL_ICONS =
    "Name detected pixel icons for the app that owns them. Pass labels such as "
    "{\"13.v4\":\"Save\"} from screen(icons=true). Later pixel maps recognize saved icons by "
    "their picture. An empty name forgets the icon.";

// Limits of one label_icons call.
constexpr std::size_t MAX_LABELLED = 64;
constexpr std::size_t MAX_ICON_ID_BYTES = 32;
constexpr std::size_t MAX_ICON_LABEL = 80;
// A stored picture is the same icon when its mean colour is this close and it matches this well.
constexpr double SAME_ICON_COLOUR = 50.0;
constexpr double SAME_ICON_SCORE = 0.95;

BodyResult one_block(base::Result<std::string> text) {
    if (!text) return std::unexpected(std::move(text.error()));
    return Blocks{mcp::TextContent{std::move(*text)}};
}

} // namespace

using namespace record;

namespace library {

const Record<AppNotesArgs>& AppNotesArgs::record() {
    using A = AppNotesArgs;
    static const Record<A> rec{
        "AppNotesArgs", "macos::library::AppNotesArgs", false, {opt_text("app", &A::app)}};
    return rec;
}

const Record<SaveNotesArgs>& SaveNotesArgs::record() {
    using A = SaveNotesArgs;
    static const Record<A> rec{"SaveNotesArgs",
                               "macos::library::SaveNotesArgs",
                               false,
                               {
                                   required_text("text", &A::text),
                                   opt_text("app", &A::app),
                                   flag("append", &A::append, false),
                               }};
    return rec;
}

const Record<LabelIconsArgs>& LabelIconsArgs::record() {
    using A = LabelIconsArgs;
    static const Record<A> rec{
        "LabelIconsArgs",
        "macos::library::LabelIconsArgs",
        false,
        {
            text_map("labels", &A::labels,
                     "Pixel icon IDs from screen(icons=true) mapped to names. An empty name "
                     "forgets an icon."),
            opt_text("app", &A::app,
                     "Optional app name, checked against the owner of the published icons."),
        }};
    return rec;
}

std::size_t AppNotesArgs::answer_bytes() {
    auto name = app_name(app);
    // No app to read for: read() says why.
    if (!name) return 0;
    app = std::move(*name);
    // The recipes file's text is held while the list is written beside it, and the list is
    // shorter than the file for recipes as they are saved: a name and a description out of
    // each record.
    return notes::readable_size(notes::path(*app)) +
           2 * notes::readable_size(notes::recipes_path(*app));
}

base::Result<std::string> AppNotesArgs::read() const {
    std::string name = TRY(app_name(app));
    std::string text;
    if (auto notes = notes::read_notes(name); !notes)
        text = notes::unreadable_notes(name, notes.error());
    else if (*notes)
        text = std::move(**notes);
    else
        text = fmt::format("No notes saved for {}. Use save_app_notes to remember controls and "
                           "workflows.",
                           name);
    // A synced or hand-edited recipes file may hold megabytes of descriptions, or a great many
    // small recipes: each line is written into the text as the file is read, in room made for
    // about as much as the file. The first line, which counts them, is known only at the end:
    // room for it with the widest count goes before them, and what its count leaves is cut.
    const std::string key = engine::app_data::app_key(name);
    auto first_line = [&](std::size_t count) {
        return fmt::format(
            "\n\nSaved recipes for {} (run one with recipe(name=...), {} total):", key, count);
    };
    const std::size_t notes_end = text.size();
    const std::string room = first_line(std::numeric_limits<std::size_t>::max());
    text.reserve(notes_end + room.size() + notes::readable_size(notes::recipes_path(name)));
    text += room;
    auto out = std::back_inserter(text);
    auto count = notes::list_recipes(name, [&](const notes::RecipeLine& recipe) {
        fmt::format_to(out, "\n- {}{}{} ({} steps)", recipe.name, recipe.about.empty() ? "" : ": ",
                       recipe.about, recipe.steps);
    });
    if (!count || *count == 0) {
        // None, or a file that cannot be read or turned out to be no recipes file, which is
        // said after the notes instead of the lines shown before that came to light.
        text.resize(notes_end);
        if (!count) fmt::format_to(out, "\n\n{}", count.error());
        return text;
    }
    text.replace(notes_end, room.size(), first_line(*count));
    return text;
}

base::Result<std::string>
SaveNotesArgs::save(const engine::macos::emergency::Permit& permit) const {
    std::string name = TRY(app_name(app));
    TRY(permit.check());
    std::string file = TRY(notes::save_notes(name, text, append));
    return fmt::format("saved notes for {} ({})", name, file);
}

namespace {

double colour_distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < 3; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

// A label file's records in file order, as one call changes and writes them: the usable ones
// decoded into templates, kept side by side as maps name icons with them, the others as read.
class LabelList {
  public:
    explicit LabelList(std::vector<engine::macos::icons::Record> read) {
        order_.reserve(read.size());
        for (engine::macos::icons::Record& record : read)
            add(std::move(record));
    }

    std::span<const engine::macos::icons::Template> templates() const { return templates_; }
    std::size_t size() const { return order_.size(); }

    // A new record at the end.
    void add(engine::macos::icons::Record record) {
        if (auto decoded = engine::macos::icons::decode(record)) {
            templates_.push_back(std::move(*decoded));
            order_.emplace_back();
        } else {
            order_.emplace_back(std::move(record));
        }
    }

    // Removes the template at `index` of templates(); the rest keep their order.
    void remove(std::size_t index) {
        std::size_t seen = 0;
        for (auto it = order_.begin(); it != order_.end(); ++it) {
            if (*it || seen++ != index) continue;
            order_.erase(it);
            break;
        }
        templates_.erase(templates_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    std::string serialize() const {
        Json list = Json::array();
        auto put = [&](const std::string& label, const std::string& png) {
            list.push_back(Json{{"label", label}, {"png", png}});
        };
        std::size_t next = 0;
        for (const auto& slot : order_) {
            if (slot) {
                put(slot->label, slot->png);
            } else {
                put(templates_[next].label, templates_[next].png);
                ++next;
            }
        }
        return list.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

  private:
    // In file order: a record that does not decode, or none where the next template stands.
    std::vector<std::optional<engine::macos::icons::Record>> order_;
    std::vector<engine::macos::icons::Template> templates_;
};

} // namespace

base::Result<std::string>
LabelIconsArgs::save(engine::macos::Desktop& desktop,
                     const engine::macos::emergency::Permit& permit) const {
    namespace icons = engine::macos::icons;
    if (labels.empty() || labels.size() > MAX_LABELLED ||
        std::ranges::any_of(labels,
                            [](const auto& l) { return l.first.size() > MAX_ICON_ID_BYTES; }))
        return base::err("Pass one to 64 pixel IDs from the current screen map");
    std::optional<std::string> given;
    if (app) given = TRY(app_name(app));

    std::lock_guard lock(notes::LIBRARY_LOCK);
    const engine::macos::PixelMap& map = TRY(desktop.current_pixel_map()).get();
    const std::string& owner = map.window.owner;
    if (given && !same_app(*given, owner))
        return base::errf("The published icons belong to {}", base::debug(owner));

    std::vector<std::pair<const icons::Icon*, std::string_view>> taken;
    std::vector<std::string_view> skipped;
    for (const auto& [id, label] : labels) {
        const icons::Icon* found = nullptr;
        if (auto icon = engine::macos::icon_id(id); icon && icon->window == map.window.number) {
            auto hit = std::ranges::find_if(
                map.icons, [&](const auto& entry) { return entry.first == icon->number; });
            if (hit != map.icons.end()) found = &hit->second;
        }
        if (found)
            taken.emplace_back(found, label);
        else
            skipped.push_back(id);
    }
    if (taken.empty())
        return base::err("Pass pixel icon IDs from the current screen map, such as 13.v4");
    const auto& folder = desktop.icons_dir();
    if (!folder) return base::err("App data folder is unavailable");

    std::filesystem::path file = icons::path(*folder, owner);
    std::vector<icons::Record> read = TRY(icons::records(file));
    if (read.size() > icons::MAX_RECORDS) read.resize(icons::MAX_RECORDS);
    LabelList list(std::move(read));

    std::size_t saved = 0;
    std::size_t forgotten = 0;
    for (const auto& [icon, given_label] : taken) {
        std::string label(base::char_prefix(collapse_spaces(given_label), MAX_ICON_LABEL));
        const icons::Bitmap& picture = icon->patch;
        auto mean = picture.mean();
        std::size_t removed = 0;
        // Stored pictures are searched for in the icon's box with its margin, as maps name
        // icons: a box that a nearby mark shifted still holds the picture.
        for (std::size_t k = 0; k < list.templates().size();) {
            const icons::Template& stored = list.templates()[k];
            if (colour_distance(stored.mean, mean) < SAME_ICON_COLOUR &&
                icon->surround.score(stored.bitmap) >= SAME_ICON_SCORE) {
                list.remove(k);
                ++removed;
            } else {
                ++k;
            }
        }
        // And whatever picture the map itself names this icon with, until it names it with
        // none: the agent forgets or renames the name it was shown.
        while (auto shown = icons::Labels{list.templates()}.best(*icon)) {
            list.remove(*shown);
            ++removed;
        }
        if (label.empty()) {
            forgotten += removed;
            continue;
        }
        auto png = engine::cv::png_encode(picture.data, std::uint32_t(picture.width),
                                          std::uint32_t(picture.height));
        if (!png) return base::err("Could not encode icon");
        list.add({std::move(label), base::base64_encode(*png)});
        ++saved;
    }
    if (list.size() > icons::MAX_RECORDS)
        return base::err(
            "This app already has 2000 icon labels; forget an icon before adding another");
    TRY(permit.check());

    std::error_code made;
    std::filesystem::create_directories(*folder, made);
    if (auto published = access::publish_macos(file, list.serialize(), true); !published)
        return base::err(published.error().text());
    // The next scan reads the new file, even one written within the same clock tick.
    desktop.label_templates() = {};
    std::string rest;
    if (!skipped.empty()) rest = fmt::format("; skipped: {}", fmt::join(skipped, ", "));
    return fmt::format("{}: {} icon label(s) saved, {} forgotten ({} known){}", owner, saved,
                       forgotten, list.size(), rest);
}

} // namespace library

mcp::Tool Pavonix::app_notes_tool_attr() {
    return tool_entry<library::AppNotesArgs>("app_notes", APP_NOTES);
}
mcp::Tool Pavonix::save_app_notes_tool_attr() {
    return tool_entry<library::SaveNotesArgs>("save_app_notes", SAVE_APP_NOTES);
}
mcp::Tool Pavonix::label_icons_tool_attr() {
    return tool_entry<library::LabelIconsArgs>("label_icons", LABEL_ICONS);
}

mcp::CallOutcome Pavonix::app_notes(library::AppNotesArgs args) {
    return run_tool(gate_of("app_notes"), OperationBody([args = std::move(args)](const Permit&) {
                        return one_block(args.read());
                    }));
}
mcp::CallOutcome Pavonix::save_app_notes(library::SaveNotesArgs args) {
    return run_tool(gate_of("save_app_notes"),
                    OperationBody([args = std::move(args)](const Permit& permit) {
                        return one_block(args.save(permit));
                    }));
}
mcp::CallOutcome Pavonix::label_icons(library::LabelIconsArgs args) {
    return run_tool(gate_of("label_icons"),
                    DesktopBody([args = std::move(args)](engine::macos::Desktop& desktop,
                                                         const Permit& permit) {
                        return one_block(args.save(desktop, permit));
                    }));
}
void library::add_routes(ToolRouter& router) {
    router.add_route(sized_route(Pavonix::app_notes_tool_attr(), &Pavonix::app_notes,
                                 &library::AppNotesArgs::answer_bytes));
    router.add_route(route(Pavonix::save_app_notes_tool_attr(), &Pavonix::save_app_notes));
    router.add_route(route(Pavonix::label_icons_tool_attr(), &Pavonix::label_icons));
}

} // namespace app::macos
