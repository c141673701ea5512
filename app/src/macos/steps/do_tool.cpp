/*
 * Answers a do call: the arguments are parsed into a batch, which then runs inside a gated desktop
 * call and returns one text. Beside the run it keeps a draft, the raw steps and their app, that
 * save_recipe can store later. A candidate is picked before the run, the old draft is cleared, and
 * the candidate takes its place if the batch succeeds and ends in the same app. The draft slot
 * belongs to the session and is read and written under its mutex.
 */
#include "app/macos/steps/do_tool.h"

#include "app/macos/core/flags.h"
#include "app/macos/core/library.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/core/router.h"
#include "app/macos/core/table.h"
#include "app/macos/steps/batch.h"
#include "app/macos/steps/recipes.h"
#include "engine/macos/desktop.h"
#include "engine/macos/windows.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace app::macos {
namespace {

// What clients show the model about the tool: the step tools of the tool table, in its order,
// between these two.
constexpr std::string_view DO_HEAD =
    "Run up to 40 ordered steps and return one final screen diff. Set wait_for={text: "
    "\"Saved\", timeout: 3} to confirm the result after the actions succeed. With "
    "wait_for.ocr=true, match text in the target window's pixels. Set wait_for.region="
    "\"l,t,r,b\" to scan just the text area. Each step is {tool: arguments}, e.g. {ui_action: "
    "{target: \"12.3\", action: \"toggle\"}} or {wait: \"Saved\"}. Supports ";
constexpr std::string_view DO_TAIL = ". On error, subsequent steps are skipped by default. "
                                     "observe=false skips the map diff and still runs wait_for.";

// Joins the step tools' names between head and tail, once per process: names a, b and c come out
// as "a, b and c", and a single name stands alone.
const std::string& do_description() {
    static const std::string text = [] {
        std::vector<std::string_view> names;
        for (const ToolRow& row : TOOLS)
            if (row.step != StepUse::no) names.push_back(row.name);
        std::string out(DO_HEAD);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
            out += names[i];
        }
        out += DO_TAIL;
        return out;
    }();
    return text;
}

namespace em = engine::macos;

// The confirmation as a plain wait step, so that a stored batch waits for the same thing.
Json wait_step(const WaitArgs& confirm) {
    Json args = Json::object();
    args["window"] = confirm.window ? Json(*confirm.window) : Json(nullptr);
    args["text"] = confirm.text ? Json(*confirm.text) : Json(nullptr);
    args["gone"] = confirm.gone;
    // JSON has no infinity or NaN, so such a timeout is written as null, like one not given.
    args["timeout"] =
        confirm.timeout && std::isfinite(*confirm.timeout) ? Json(*confirm.timeout) : Json(nullptr);
    args["ocr"] = confirm.ocr;
    // A null region is passed over by uses_coordinates, so it does not mark the step as tied to
    // screen positions.
    args["region"] = confirm.region ? Json(*confirm.region) : Json(nullptr);
    Json step = Json::object();
    step["wait"] = std::move(args);
    return step;
}

// The batch's raw steps with the app in front, when they could be replayed in another
// session: nothing opened, no drag across windows, every window they name belongs to the app
// in front, and the steps pass the library's check.
std::optional<library::Draft> draft_candidate(const steps::Batch& batch, std::vector<Json> raw) {
    // One window list serves both the front app and every lookup below, so all of them are judged
    // against the same state.
    auto list = em::windows::windows();
    if (!list) return std::nullopt;
    auto front = em::windows::select(*list, std::nullopt);
    if (!front) return std::nullopt;
    const std::string app = front->owner;
    for (const steps::Step& step : batch.steps) {
        if (std::holds_alternative<steps::Step::Of<OpenArgs>>(step.kind)) return std::nullopt;
        // A drag across windows can report no window of its own, so the owner check below would
        // let it through.
        if (auto* drag = std::get_if<steps::Step::Of<pointer::DragArgs>>(&step.kind);
            drag && drag->args.spans_windows())
            return std::nullopt;
        if (auto window = step.window()) {
            auto found = em::windows::select(*list, *window);
            if (!found || !library::same_app(found->owner, app)) return std::nullopt;
        }
    }
    // The confirmation sits last in the parsed batch but is absent from the raw steps, which were
    // copied from the steps argument alone.
    if (auto* confirm = std::get_if<steps::Step::Confirm>(&batch.steps.back().kind))
        raw.push_back(wait_step(confirm->args));
    // Here portable refuses session IDs, such as a target of e12. Steps with fixed coordinates
    // pass, since it lists those without failing.
    if (raw.size() <= 2 || !recipes::portable(raw)) return std::nullopt;
    return library::Draft{app, std::move(raw)};
}

} // namespace

mcp::Tool Pavonix::do_steps_tool_attr() {
    return tool_entry<steps::DoArgs>("do", do_description());
}

mcp::CallOutcome Pavonix::do_steps(steps::DoArgs args) {
    std::optional<std::vector<Json>> raw;
    // Copied before parse consumes the arguments. The confirmation does not count: two steps with
    // wait_for leave no draft.
    if (args.steps.size() >= 3) raw = args.steps;
    auto parsed = steps::Batch::parse(std::move(args));
    if (!parsed) return mcp::CallToolResult::error(std::move(parsed).error());
    ToolGate gate = gate_of("do");
    gate.input = parsed->input();
    auto batch = std::make_shared<steps::Batch>(std::move(*parsed));
    return run_tool(gate, DesktopCallBody([batch, raw = std::move(raw), holder = draft](
                                              const DesktopCall& call) mutable -> BodyResult {
                        std::optional<library::Draft> candidate;
                        // Must come before the run, which consumes the batch and may change which
                        // windows exist or which app is in front.
                        if (raw) candidate = draft_candidate(*batch, std::move(*raw));
                        {
                            // Locked briefly and released before the run, because save_recipe
                            // takes the same mutex for its whole body.
                            std::lock_guard lock(holder->mutex);
                            // Cleared whatever the outcome, so a failed or unportable batch leaves
                            // no older draft behind. Arguments that fail to parse return earlier
                            // and keep it.
                            holder->draft.reset();
                        }
                        auto [text, failed] = std::move(*batch).run(call);
                        if (failed) return base::err(std::move(text));
                        if (candidate) {
                            auto after = library::app_name(std::nullopt);
                            // If the batch ended in another app, or the app cannot be read, the
                            // slot stays empty and the call still succeeds.
                            if (after && library::same_app(*after, candidate->app)) {
                                std::lock_guard lock(holder->mutex);
                                holder->draft = std::move(candidate);
                            }
                        }
                        return Blocks{mcp::TextContent{std::move(text)}};
                    }));
}

void steps::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::do_steps_tool_attr(), &Pavonix::do_steps));
}

} // namespace app::macos
