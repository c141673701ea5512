#include "app/macos/tools/library.h"

#include "app/macos/pavonix.h"
#include "app/macos/tools.h"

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
constexpr std::string_view SAVE_RECIPE =
    "Save or replace a named recipe for an app, using portable do steps. Use queries, unique "
    "window titles and menu paths instead of session IDs. No steps deletes it unless "
    "draft=true, which uses the latest portable batch from this session.";
constexpr std::string_view RECIPE =
    "Replay a named recipe in its foreground app with do semantics. See app_notes for available "
    "recipes. stop_on_error defaults to true.";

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

const Record<SaveRecipeArgs>& SaveRecipeArgs::record() {
    using A = SaveRecipeArgs;
    static const Record<A> rec{
        "SaveRecipeArgs",
        "macos::library::SaveRecipeArgs",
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
                               "macos::library::RecipeArgs",
                               false,
                               {
                                   required_text("name", &A::name),
                                   opt_text("app", &A::app),
                                   flag("stop_on_error", &A::stop_on_error, true),
                               }};
    return rec;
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
mcp::Tool Pavonix::save_recipe_tool_attr() {
    return tool_entry<library::SaveRecipeArgs>("save_recipe", SAVE_RECIPE);
}
mcp::Tool Pavonix::recipe_tool_attr() {
    return tool_entry<library::RecipeArgs>("recipe", RECIPE);
}

mcp::CallOutcome Pavonix::app_notes(library::AppNotesArgs) {
    return not_available("app_notes");
}
mcp::CallOutcome Pavonix::save_app_notes(library::SaveNotesArgs) {
    return not_available("save_app_notes");
}
mcp::CallOutcome Pavonix::label_icons(library::LabelIconsArgs) {
    return not_available("label_icons");
}
mcp::CallOutcome Pavonix::save_recipe(library::SaveRecipeArgs) {
    return not_available("save_recipe");
}
mcp::CallOutcome Pavonix::recipe(library::RecipeArgs) {
    return not_available("recipe");
}

void library::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::app_notes_tool_attr(), &Pavonix::app_notes));
    router.add_route(route(Pavonix::save_app_notes_tool_attr(), &Pavonix::save_app_notes));
    router.add_route(route(Pavonix::label_icons_tool_attr(), &Pavonix::label_icons));
    router.add_route(route(Pavonix::save_recipe_tool_attr(), &Pavonix::save_recipe));
    router.add_route(route(Pavonix::recipe_tool_attr(), &Pavonix::recipe));
}

} // namespace app::macos
