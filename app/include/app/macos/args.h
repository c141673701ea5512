// The argument records of the tools, decoded from a call's JSON arguments object (and
// from the steps of do batches). Each record's description (record.h) gives its fields
// in declaration order, which is also the order of its schema's properties.
#pragma once

#include "app/macos/record.h"
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace app::macos {

using Json = nlohmann::ordered_json;

// Arguments of screen.
struct ScreenArgs {
    std::optional<std::uint64_t> since;
    std::optional<std::string> window;
    std::optional<std::string> scope;
    std::optional<std::string> filter;
    std::optional<std::string> query;
    std::optional<std::string> region;
    std::optional<std::size_t> limit;
    std::optional<bool> ocr;
    std::optional<bool> icons;

    static const record::Record<ScreenArgs>& record();
    static base::Result<ScreenArgs> deserialize(const Json& value);
};

// Arguments of read_text.
struct TargetArgs {
    std::optional<std::string> target;
    std::optional<std::string> window;
    std::optional<std::string> region;
    std::optional<bool> ocr;
    bool full = false;

    static const record::Record<TargetArgs>& record();
    static base::Result<TargetArgs> deserialize(const Json& value);
};

// Arguments of status.
struct StatusArgs {
    bool threads = false;

    static const record::Record<StatusArgs>& record();
    static base::Result<StatusArgs> deserialize(const Json& value);
};

// Arguments of screenshot.
struct ScreenshotArgs {
    std::optional<std::string> target;
    std::optional<std::string> window;
    std::optional<std::string> region;
    std::optional<std::uint32_t> max_side;
    std::optional<std::uint8_t> quality;
    bool annotate = false;

    static const record::Record<ScreenshotArgs>& record();
    static base::Result<ScreenshotArgs> deserialize(const Json& value);
};

// Arguments of click.
struct ClickArgs {
    std::optional<std::string> target;
    std::optional<std::string> query;
    std::optional<double> wait;
    std::optional<std::string> window;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> button;
    std::optional<std::uint32_t> count;
    bool observe = true;

    static const record::Record<ClickArgs>& record();
    static base::Result<ClickArgs> deserialize(const Json& value);
};

// Arguments of scroll.
struct ScrollArgs {
    std::optional<std::string> target;
    std::optional<std::string> query;
    std::optional<double> wait;
    std::optional<std::string> window;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::int32_t> amount;
    bool horizontal = false;
    bool observe = true;

    static const record::Record<ScrollArgs>& record();
    static base::Result<ScrollArgs> deserialize(const Json& value);
};

// Arguments of type_text.
struct TypeArgs {
    std::optional<std::string> target;
    std::optional<std::string> query;
    std::optional<double> wait;
    std::optional<std::string> window;
    std::string text;
    bool clear = false;
    bool enter = false;
    bool observe = true;

    static const record::Record<TypeArgs>& record();
    static base::Result<TypeArgs> deserialize(const Json& value);
};

// Arguments of press.
struct PressArgs {
    std::optional<std::string> window;
    std::string keys;
    std::optional<std::uint32_t> repeat;
    std::optional<double> hold;
    bool observe = true;

    static const record::Record<PressArgs>& record();
    static base::Result<PressArgs> deserialize(const Json& value);
};

// Arguments of open; keys that name no field are refused.
struct OpenArgs {
    std::string target;
    std::optional<std::string> app;
    bool background = false;
    std::optional<double> wait;
    bool reveal = false;
    bool show = true;

    static const record::Record<OpenArgs>& record();
    static base::Result<OpenArgs> deserialize(const Json& value);
};

// Arguments of activate_window.
struct ActivateArgs {
    std::string window;
    bool observe = true;

    static const record::Record<ActivateArgs>& record();
    static base::Result<ActivateArgs> deserialize(const Json& value);
};

// Arguments of menu.
struct MenuArgs {
    std::optional<std::string> window;
    std::string path;
    std::optional<double> wait;

    static const record::Record<MenuArgs>& record();
    static base::Result<MenuArgs> deserialize(const Json& value);
};

// Arguments of wait, and of a do batch's confirmation.
struct WaitArgs {
    std::optional<std::string> window;
    std::optional<std::string> text;
    bool gone = false;
    std::optional<double> timeout;
    std::optional<std::uint64_t> since;
    bool ocr = false;
    std::optional<std::string> region;

    static const record::Record<WaitArgs>& record();
    static base::Result<WaitArgs> deserialize(const Json& value);
};

namespace pointer {

// Arguments of drag; keys that name no field are refused.
struct DragArgs {
    std::optional<std::string> from_target;
    std::optional<std::string> to_target;
    std::optional<double> x1;
    std::optional<double> y1;
    std::optional<double> x2;
    std::optional<double> y2;
    std::optional<std::string> window;
    std::optional<std::string> button;
    bool observe = true;

    static const record::Record<DragArgs>& record();
    static base::Result<DragArgs> deserialize(const Json& value);
};

// Arguments of move_mouse; keys that name no field are refused.
struct MoveMouseArgs {
    std::optional<std::string> target;
    std::optional<std::string> query;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> window;
    std::optional<double> wait;
    bool observe = true;

    static const record::Record<MoveMouseArgs>& record();
    static base::Result<MoveMouseArgs> deserialize(const Json& value);
};

} // namespace pointer

namespace steps {

// Arguments of ui_action; keys that name no field are refused.
struct UiActionArgs {
    std::optional<std::string> target;
    std::optional<std::string> query;
    std::optional<std::string> window;
    std::optional<std::string> action;
    std::optional<std::string> value;
    std::optional<double> wait;
    bool observe = true;

    static const record::Record<UiActionArgs>& record();
    static base::Result<UiActionArgs> deserialize(const Json& value);
};

// The confirmation text of a do batch (its `wait_for`); keys that name no field are
// refused.
struct Confirmation {
    std::string text;
    std::optional<std::string> window;
    bool gone = false;
    std::optional<double> timeout;
    bool ocr = false;
    std::optional<std::string> region;

    static const record::Record<Confirmation>& record();
    static base::Result<Confirmation> deserialize(const Json& value);
};

// Arguments of do; keys that name no field are refused. The steps stay raw JSON values
// until the batch is parsed.
struct DoArgs {
    std::vector<Json> steps;
    bool stop_on_error = true;
    bool observe = true;
    std::optional<std::string> window;
    std::optional<Confirmation> wait_for;

    static const record::Record<DoArgs>& record();
    static base::Result<DoArgs> deserialize(const Json& value);
};

} // namespace steps

namespace library {

// Arguments of app_notes.
struct AppNotesArgs {
    std::optional<std::string> app;

    static const record::Record<AppNotesArgs>& record();
    static base::Result<AppNotesArgs> deserialize(const Json& value);
};

// Arguments of save_app_notes.
struct SaveNotesArgs {
    std::string text;
    std::optional<std::string> app;
    bool append = false;

    static const record::Record<SaveNotesArgs>& record();
    static base::Result<SaveNotesArgs> deserialize(const Json& value);
};

// Arguments of label_icons: pixel icon IDs mapped to names, in byte order of the IDs.
struct LabelIconsArgs {
    std::map<std::string, std::string> labels;
    std::optional<std::string> app;

    static const record::Record<LabelIconsArgs>& record();
    static base::Result<LabelIconsArgs> deserialize(const Json& value);
};

// Arguments of save_recipe.
struct SaveRecipeArgs {
    std::string name;
    std::optional<std::vector<Json>> steps;
    std::string about;
    std::optional<std::string> app;
    bool draft = false;

    static const record::Record<SaveRecipeArgs>& record();
    static base::Result<SaveRecipeArgs> deserialize(const Json& value);
};

// Arguments of recipe.
struct RecipeArgs {
    std::string name;
    std::optional<std::string> app;
    bool stop_on_error = true;

    static const record::Record<RecipeArgs>& record();
    static base::Result<RecipeArgs> deserialize(const Json& value);
};

} // namespace library

namespace feedback {

// Arguments of highlight; keys that name no field are refused.
struct HighlightArgs {
    std::optional<std::string> target;
    std::optional<std::string> query;
    bool all = false;
    std::optional<std::string> window;
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::string> region;
    std::optional<std::vector<std::string>> regions;
    std::optional<std::string> label;
    bool move_mouse = true;
    std::optional<double> timeout;
    std::optional<double> wait;

    static const record::Record<HighlightArgs>& record();
    static base::Result<HighlightArgs> deserialize(const Json& value);
};

// Arguments of notify_user; keys that name no field are refused.
struct NotifyArgs {
    std::string message;
    std::optional<std::string> kind;

    static const record::Record<NotifyArgs>& record();
    static base::Result<NotifyArgs> deserialize(const Json& value);
};

// Arguments of show_answer; keys that name no field are refused.
struct AnswerArgs {
    std::string text;
    std::optional<std::vector<std::string>> images;
    std::optional<std::string> title;

    static const record::Record<AnswerArgs>& record();
    static base::Result<AnswerArgs> deserialize(const Json& value);
};

} // namespace feedback

} // namespace app::macos
