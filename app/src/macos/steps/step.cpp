#include "app/macos/steps/step.h"

#include "app/macos/core/schema.h"
#include "app/macos/tools/window_part.h"
#include "base/text.h"
#include "base/unicode.h"

#include <fmt/format.h>
#include <functional>
#include <set>
#include <string>
#include <utility>

namespace app::macos::steps {
namespace {

constexpr std::string_view UNSUPPORTED_TEXT = "unsupported tool in do";

// A step kind at the variant index I.
template <std::size_t I> using KindAt = std::variant_alternative_t<I, Step::Kind>;

// Kinds a step may be written as: all but the batch's own confirmation.
template <class K> constexpr bool WRITTEN = !std::is_same_v<K, Step::Confirm>;

template <std::size_t... I>
consteval bool has_kind(std::string_view name, std::index_sequence<I...>) {
    return ((WRITTEN<KindAt<I>> && KindAt<I>::NAME == name) || ...);
}

template <std::size_t... I> consteval bool kinds_have_rows(std::index_sequence<I...>) {
    // Compared by name rather than through find_tool: GCC's sanitizers make a pointer's
    // comparison with null no constant expression.
    auto step_row = [](std::string_view name) {
        for (const ToolRow& row : TOOLS)
            if (row.name == name) return row.step != StepUse::no;
        return false;
    };
    return (step_row(KindAt<I>::NAME) && ...);
}

consteval bool kinds_match_rows() {
    constexpr auto kinds = std::make_index_sequence<std::variant_size_v<Step::Kind>>();
    for (const ToolRow& row : TOOLS)
        if (row.step != StepUse::no && !has_kind(row.name, kinds)) return false;
    return kinds_have_rows(kinds);
}
static_assert(kinds_match_rows(),
              "every step row of the tool table needs its record in its family's StepArgs, and "
              "every step kind a step row");

// The step tool named by its own name (after aliases), or none.
const ToolRow* step_tool(std::string_view name) {
    const ToolRow* row = find_tool(name);
    return row && row->step != StepUse::no ? row : nullptr;
}

// The name a step gives, with an alias read as its tool's name.
std::string_view resolve_alias(std::string_view name) {
    const ToolRow* row = find_step_tool(name);
    return row ? row->name : name;
}

// The top-level property names of the published input schema of `Args`; computed once.
template <class Args> const std::set<std::string, std::less<>>& allowed_keys() {
    static const std::set<std::string, std::less<>> keys = [] {
        std::set<std::string, std::less<>> out;
        const auto& schema = schema::input_schema<Args>();
        auto properties = schema->find("properties");
        if (properties != schema->end() && properties->is_object())
            for (const auto& [key, value] : properties->items())
                out.insert(key);
        return out;
    }();
    return keys;
}

// The object as a step of kind K: exactly the keys its tool publishes.
template <class K> base::Result<Step::Kind> decode_as(const Json& object) {
    if constexpr (requires { K::args; }) {
        using Args = decltype(K::args);
        const auto& allowed = allowed_keys<Args>();
        for (const auto& [key, value] : object.items())
            if (!allowed.contains(key)) return base::errf("unknown argument {}", base::debug(key));
        return Step::Kind(K{TRY(Args::deserialize(object))});
    } else {
        if (!object.empty()) return base::errf("{} takes no arguments", K::NAME);
        return Step::Kind(K{});
    }
}

template <std::size_t I = 0>
base::Result<Step::Kind> decode_kind(std::string_view name, const Json& object) {
    if constexpr (I == std::variant_size_v<Step::Kind>) {
        return base::err(UNSUPPORTED_TEXT);
    } else {
        using K = KindAt<I>;
        if constexpr (WRITTEN<K>)
            if (K::NAME == name) return decode_as<K>(object);
        return decode_kind<I + 1>(name, object);
    }
}

// The arguments as an object, or why they cannot be one. The name is the resolved one,
// not yet known to be a step tool.
base::Result<Json> arguments_object(std::string_view name, Json args) {
    if (args.is_null()) return Json::object();
    if (args.is_object()) return args;
    if (!args.is_string())
        return base::errf("{} needs an arguments object or string shorthand", name);
    const ToolRow* tool = step_tool(name);
    if (!tool || tool->step == StepUse::object)
        return base::errf("{} needs an arguments object", name);
    std::string_view key = tool->field;
    if (tool->step == StepUse::target_or_query)
        key = target_window(args.get_ref<const std::string&>()) ? "target" : "query";
    Json object = Json::object();
    object[std::string(key)] = std::move(args);
    return object;
}

// Takes `observe` out of the object: its last member moves into the freed place.
base::Result<> drop_observe(Json& object) {
    auto found = object.find("observe");
    if (found == object.end()) return {};
    if (!found->is_boolean()) return base::err("observe must be true or false");
    const auto& members = object.get_ref<const Json::object_t&>();
    std::size_t freed = 0;
    while (members.begin()[freed].first != "observe")
        ++freed;
    Json rebuilt = Json::object();
    const std::size_t last = members.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        const std::size_t from = i == freed ? last : i;
        const auto& [key, value] = members.begin()[from];
        rebuilt[key] = value;
    }
    object = std::move(rebuilt);
    return {};
}

base::Result<Step::Kind> decode_step(std::string_view name, const Json& object) {
    const ToolRow* tool = step_tool(name);
    if (!tool) return base::err(UNSUPPORTED_TEXT);
    return decode_kind(tool->name, object);
}

std::optional<std::string_view> window_of(const std::optional<std::string>& target) {
    if (!target) return std::nullopt;
    return target_window(*target);
}

// The window a step's arguments address: their window argument, else their target's window.
template <class Args> std::optional<std::string_view> addressed_window(const Args& args) {
    if constexpr (requires {
                      args.target;
                      args.window;
                  }) {
        if (args.window) return *args.window;
        return window_of(args.target);
    } else if constexpr (requires { args.window; }) {
        if constexpr (std::is_same_v<decltype(args.window), std::string>)
            return args.window;
        else if (args.window)
            return *args.window;
        return std::nullopt;
    } else {
        return std::nullopt;
    }
}

// A drag: its window, else the one window its endpoints name; none across two.
std::optional<std::string_view> addressed_window(const pointer::DragArgs& args) {
    if (args.window) return *args.window;
    if (args.spans_windows()) return std::nullopt;
    if (auto from = window_of(args.from_target)) return from;
    return window_of(args.to_target);
}

// A highlight: its window, else the window of the first of its targets.
std::optional<std::string_view> addressed_window(const feedback::HighlightArgs& args) {
    if (args.window) return *args.window;
    if (!args.target) return std::nullopt;
    std::string_view first = *args.target;
    first = base::trim(first.substr(0, first.find(',')));
    return target_window(first);
}

} // namespace

base::Result<Step> parse_step(std::size_t position, Json value) {
    const std::size_t n = position + 1;
    if (!value.is_object()) return base::errf("step {}: Write a step as {{tool: arguments}}", n);
    if (value.size() != 1) return base::errf("step {}: Each step must have one tool name", n);
    auto member = value.items().begin();
    const std::string name(resolve_alias(member.key()));
    auto object = arguments_object(name, std::move(member.value()));
    if (!object) return base::errf("step {}: {}", n, object.error());
    if (auto dropped = drop_observe(*object); !dropped)
        return base::errf("step {}: {}", n, dropped.error());
    auto kind = decode_step(name, std::move(*object));
    if (!kind) return base::errf("step {}: {}: {}", n, name, kind.error());
    return Step{std::move(*kind)};
}

std::string_view Step::name() const {
    return std::visit([](const auto& step) { return std::decay_t<decltype(step)>::NAME; }, kind);
}

bool Step::input() const {
    return std::visit(
        [](const auto& step) {
            constexpr bool input = tool_row(std::decay_t<decltype(step)>::NAME).input;
            return input;
        },
        kind);
}

std::optional<std::string_view> Step::window() const {
    return std::visit(
        [](const auto& step) -> std::optional<std::string_view> {
            if constexpr (requires { step.args; })
                return addressed_window(step.args);
            else
                return std::nullopt;
        },
        kind);
}

} // namespace app::macos::steps
