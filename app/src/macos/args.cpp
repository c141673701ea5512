#include "app/macos/args.h"

#include "app/macos/schema.h"

namespace app::macos {

using namespace record;

const Record<ScreenArgs>& ScreenArgs::record() {
    using A = ScreenArgs;
    static const Record<A> rec{
        "ScreenArgs",
        "macos::ScreenArgs",
        false,
        {
            opt_int("since", &A::since, U64,
                    "Sequence number returned by a previous screen call with the same view."),
            opt_text("window", &A::window, "Window ID or a unique title or app substring."),
            opt_text("scope", &A::scope,
                     "Scan the foreground window (active) or all visible windows (all)."),
            opt_text("filter", &A::filter,
                     "Include all named elements or only interactive elements."),
            opt_text("query", &A::query),
            opt_text("region", &A::region, "l,t,r,b in global macOS screen points."),
            opt_int("limit", &A::limit, USIZE),
            opt_flag("ocr", &A::ocr,
                     "Use Vision even when text is available through Accessibility. false "
                     "disables OCR."),
            opt_flag("icons", &A::icons,
                     "Include detected pixel icons with IDs usable by label_icons. Defaults on "
                     "in screenshots-only mode."),
        }};
    return rec;
}

const Record<TargetArgs>& TargetArgs::record() {
    using A = TargetArgs;
    static const Record<A> rec{
        "TargetArgs",
        "macos::TargetArgs",
        false,
        {
            opt_text("target", &A::target),
            opt_text("window", &A::window),
            opt_text("region", &A::region),
            opt_flag("ocr", &A::ocr,
                     "true reads visible pixels with Vision. false reads only Accessibility "
                     "text."),
            flag("full", &A::full, false),
        }};
    return rec;
}

const Record<StatusArgs>& StatusArgs::record() {
    using A = StatusArgs;
    static const Record<A> rec{
        "StatusArgs",
        "macos::StatusArgs",
        false,
        {flag("threads", &A::threads, false, "Sample Pavonix's per-thread CPU for one second.")}};
    return rec;
}

const Record<ScreenshotArgs>& ScreenshotArgs::record() {
    using A = ScreenshotArgs;
    static const Record<A> rec{"ScreenshotArgs",
                               "macos::ScreenshotArgs",
                               false,
                               {
                                   opt_text("target", &A::target),
                                   opt_text("window", &A::window),
                                   opt_text("region", &A::region),
                                   opt_int("max_side", &A::max_side, U32),
                                   opt_int("quality", &A::quality, U8),
                                   flag("annotate", &A::annotate, false),
                               }};
    return rec;
}

const Record<ClickArgs>& ClickArgs::record() {
    using A = ClickArgs;
    static const Record<A> rec{"ClickArgs",
                               "macos::ClickArgs",
                               false,
                               {
                                   opt_text("target", &A::target),
                                   opt_text("query", &A::query),
                                   opt_number("wait", &A::wait),
                                   opt_text("window", &A::window),
                                   opt_number("x", &A::x),
                                   opt_number("y", &A::y),
                                   opt_text("button", &A::button),
                                   opt_int("count", &A::count, U32),
                                   flag("observe", &A::observe, true),
                               }};
    return rec;
}

const Record<ScrollArgs>& ScrollArgs::record() {
    using A = ScrollArgs;
    static const Record<A> rec{
        "ScrollArgs",
        "macos::ScrollArgs",
        false,
        {
            opt_text("target", &A::target),
            opt_text("query", &A::query),
            opt_number("wait", &A::wait),
            opt_text("window", &A::window),
            opt_number("x", &A::x),
            opt_number("y", &A::y),
            opt_int("amount", &A::amount, I32),
            flag("horizontal", &A::horizontal, false),
            flag("observe", &A::observe, true,
                 "Return the screen changes after scrolling. Defaults to true."),
        }};
    return rec;
}

const Record<TypeArgs>& TypeArgs::record() {
    using A = TypeArgs;
    static const Record<A> rec{"TypeArgs",
                               "macos::TypeArgs",
                               false,
                               {
                                   opt_text("target", &A::target),
                                   opt_text("query", &A::query),
                                   opt_number("wait", &A::wait),
                                   opt_text("window", &A::window),
                                   required_text("text", &A::text),
                                   flag("clear", &A::clear, false),
                                   flag("enter", &A::enter, false),
                                   flag("observe", &A::observe, true),
                               }};
    return rec;
}

const Record<PressArgs>& PressArgs::record() {
    using A = PressArgs;
    static const Record<A> rec{"PressArgs",
                               "macos::PressArgs",
                               false,
                               {
                                   opt_text("window", &A::window),
                                   required_text("keys", &A::keys),
                                   opt_int("repeat", &A::repeat, U32),
                                   opt_number("hold", &A::hold),
                                   flag("observe", &A::observe, true),
                               }};
    return rec;
}

const Record<OpenArgs>& OpenArgs::record() {
    using A = OpenArgs;
    static const Record<A> rec{
        "OpenArgs",
        "macos::OpenArgs",
        true,
        {
            required_text("target", &A::target),
            opt_text("app", &A::app, "Optional application for a file, folder or web address."),
            flag("background", &A::background, false,
                 "Ask macOS to open without activating the target app."),
            opt_number("wait", &A::wait),
            flag("reveal", &A::reveal, false),
            flag("show", &A::show, true),
        }};
    return rec;
}

const Record<ActivateArgs>& ActivateArgs::record() {
    using A = ActivateArgs;
    static const Record<A> rec{"ActivateArgs",
                               "macos::ActivateArgs",
                               false,
                               {
                                   required_text("window", &A::window),
                                   flag("observe", &A::observe, true),
                               }};
    return rec;
}

const Record<MenuArgs>& MenuArgs::record() {
    using A = MenuArgs;
    static const Record<A> rec{"MenuArgs",
                               "macos::MenuArgs",
                               false,
                               {
                                   opt_text("window", &A::window),
                                   required_text("path", &A::path),
                                   opt_number("wait", &A::wait),
                               }};
    return rec;
}

const Record<WaitArgs>& WaitArgs::record() {
    using A = WaitArgs;
    static const Record<A> rec{
        "WaitArgs",
        "macos::WaitArgs",
        false,
        {
            opt_text("window", &A::window),
            opt_text("text", &A::text),
            flag("gone", &A::gone, false),
            opt_number("timeout", &A::timeout),
            opt_int("since", &A::since, U64),
            flag("ocr", &A::ocr, false, "Match text in screen pixels using Vision OCR."),
            opt_text("region", &A::region,
                     "Optional l,t,r,b region in screen points, clipped to the target window. "
                     "Requires ocr=true."),
        }};
    return rec;
}

namespace pointer {

const Record<DragArgs>& DragArgs::record() {
    using A = DragArgs;
    static const Record<A> rec{
        "DragArgs",
        "macos::pointer::DragArgs",
        true,
        {
            opt_text("from_target", &A::from_target,
                     "Choose from_target or the coordinate pair x1,y1."),
            opt_text("to_target", &A::to_target, "Choose to_target or the coordinate pair x2,y2."),
            opt_number("x1", &A::x1),
            opt_number("y1", &A::y1),
            opt_number("x2", &A::x2),
            opt_number("y2", &A::y2),
            opt_text("window", &A::window, "Optional window to require at both endpoints."),
            opt_text("button", &A::button, "left (default), right or middle."),
            flag("observe", &A::observe, true),
        }};
    return rec;
}

const Record<MoveMouseArgs>& MoveMouseArgs::record() {
    using A = MoveMouseArgs;
    static const Record<A> rec{
        "MoveMouseArgs",
        "macos::pointer::MoveMouseArgs",
        true,
        {
            opt_text("target", &A::target, "Element ID from screen."),
            opt_text("query", &A::query,
                     "A unique Accessibility label or identifier in window (foreground by "
                     "default)."),
            opt_number("x", &A::x, "Global screen points. Provide both x and y."),
            opt_number("y", &A::y),
            opt_text("window", &A::window,
                     "Optional window to search or require at the destination."),
            opt_number("wait", &A::wait, "Seconds to wait for query, between 0 and 10."),
            flag("observe", &A::observe, true),
        }};
    return rec;
}

} // namespace pointer

namespace steps {

const Record<UiActionArgs>& UiActionArgs::record() {
    using A = UiActionArgs;
    static const Record<A> rec{
        "UiActionArgs",
        "macos::steps::UiActionArgs",
        true,
        {
            opt_text("target", &A::target,
                     "Accessibility ID returned by screen. Supply either target or query."),
            opt_text("query", &A::query,
                     "Search for a unique element by label or Accessibility identifier."),
            opt_text("window", &A::window,
                     "Window to search by query. Defaults to the foreground window."),
            opt_text("action", &A::action,
                     "invoke (default), focus, set_value, toggle, expand, collapse, select or "
                     "scroll_into_view."),
            opt_text("value", &A::value),
            opt_number("wait", &A::wait, "Seconds to find a query, between 0 and 10."),
            flag("observe", &A::observe, true, "Include the resulting screen diff."),
        }};
    return rec;
}

const Record<Confirmation>& Confirmation::record() {
    using A = Confirmation;
    static const Record<A> rec{
        "Confirmation",
        "macos::steps::Confirmation",
        true,
        {
            required_text("text", &A::text, "Text to wait for in the window."),
            opt_text("window", &A::window,
                     "Overrides the batch window. Required if the actions target different "
                     "windows."),
            flag("gone", &A::gone, false, "Wait for the text to disappear instead."),
            opt_number("timeout", &A::timeout, "Seconds to wait, from 0 to 60. Defaults to 5."),
            flag("ocr", &A::ocr, false, "Match text in screen pixels using Vision OCR."),
            opt_text("region", &A::region,
                     "Optional l,t,r,b region in screen points, clipped to the target window. "
                     "Requires ocr=true."),
        }};
    return rec;
}

const Record<DoArgs>& DoArgs::record() {
    using A = DoArgs;
    static const Record<A> rec{
        "DoArgs",
        "macos::steps::DoArgs",
        true,
        {
            json_list("steps", &A::steps,
                      "Ordered steps, each an object with one tool name. Maximum 40."),
            flag("stop_on_error", &A::stop_on_error, true,
                 "Stop on the first failing step. Defaults to true."),
            flag("observe", &A::observe, true,
                 "Return one screen diff after the batch. Defaults to true."),
            opt_text("window", &A::window,
                     "Optional window to observe. Actions use the window or target in each "
                     "step."),
            opt_record("wait_for", &A::wait_for,
                       "After the actions succeed, wait for confirmation text before returning "
                       "the final diff."),
        }};
    return rec;
}

} // namespace steps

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

namespace feedback {

const Record<HighlightArgs>& HighlightArgs::record() {
    using A = HighlightArgs;
    static const Record<A> rec{
        "HighlightArgs",
        "macos::feedback::HighlightArgs",
        true,
        {
            opt_text("target", &A::target, "One or more comma-separated element IDs from screen."),
            opt_text("query", &A::query,
                     "Accessibility label or identifier in window (foreground by default)."),
            flag("all", &A::all, false, "Match multiple distinct visible areas when using query."),
            opt_text("window", &A::window, "Window to scope target IDs or a query."),
            opt_number("x", &A::x, "Global screen point, when used with y."),
            opt_number("y", &A::y),
            opt_text("region", &A::region, "Region in global screen points, l,t,r,b."),
            opt_text_list("regions", &A::regions,
                          "Up to twelve regions in global screen points, each formatted l,t,r,b."),
            opt_text("label", &A::label),
            flag("move_mouse", &A::move_mouse, true,
                 "Move the mouse to the first area when control is enabled."),
            opt_number("timeout", &A::timeout, "Seconds to keep the frame, between 2 and 600."),
            opt_number("wait", &A::wait, "Seconds to wait for a query, from 0 to 10."),
        }};
    return rec;
}

const Record<NotifyArgs>& NotifyArgs::record() {
    using A = NotifyArgs;
    static const Record<A> rec{
        "NotifyArgs",
        "macos::feedback::NotifyArgs",
        true,
        {
            required_text("message", &A::message),
            opt_text("kind", &A::kind, "ask for a user reply, or done (default)."),
        }};
    return rec;
}

const Record<AnswerArgs>& AnswerArgs::record() {
    using A = AnswerArgs;
    static const Record<A> rec{
        "AnswerArgs",
        "macos::feedback::AnswerArgs",
        true,
        {
            text_or("text", &A::text, "",
                    "Plain text or light Markdown. Empty text and no images closes the panel."),
            opt_text_list("images", &A::images,
                          "Up to eight image files, public HTTP(S) URLs, element IDs, regions or "
                          "\"screen\".",
                          true),
            opt_text("title", &A::title),
        }};
    return rec;
}

} // namespace feedback

// Every record decodes through the same machinery.
#define PAVONIX_DESERIALIZE(Type)                                                                  \
    base::Result<Type> Type::deserialize(const Json& value) {                                      \
        return decode(record(), value);                                                            \
    }

PAVONIX_DESERIALIZE(ScreenArgs)
PAVONIX_DESERIALIZE(TargetArgs)
PAVONIX_DESERIALIZE(StatusArgs)
PAVONIX_DESERIALIZE(ScreenshotArgs)
PAVONIX_DESERIALIZE(ClickArgs)
PAVONIX_DESERIALIZE(ScrollArgs)
PAVONIX_DESERIALIZE(TypeArgs)
PAVONIX_DESERIALIZE(PressArgs)
PAVONIX_DESERIALIZE(OpenArgs)
PAVONIX_DESERIALIZE(ActivateArgs)
PAVONIX_DESERIALIZE(MenuArgs)
PAVONIX_DESERIALIZE(WaitArgs)
PAVONIX_DESERIALIZE(pointer::DragArgs)
PAVONIX_DESERIALIZE(pointer::MoveMouseArgs)
PAVONIX_DESERIALIZE(steps::UiActionArgs)
PAVONIX_DESERIALIZE(steps::Confirmation)
PAVONIX_DESERIALIZE(steps::DoArgs)
PAVONIX_DESERIALIZE(library::AppNotesArgs)
PAVONIX_DESERIALIZE(library::SaveNotesArgs)
PAVONIX_DESERIALIZE(library::LabelIconsArgs)
PAVONIX_DESERIALIZE(library::SaveRecipeArgs)
PAVONIX_DESERIALIZE(library::RecipeArgs)
PAVONIX_DESERIALIZE(feedback::HighlightArgs)
PAVONIX_DESERIALIZE(feedback::NotifyArgs)
PAVONIX_DESERIALIZE(feedback::AnswerArgs)

#undef PAVONIX_DESERIALIZE

} // namespace app::macos
