/*
 * Provides two tools, one that types text and one that presses a key chord, along with the
 * argument records and routes that expose them. A call enters through a Pavonix handler, which
 * hands a body to run_tool. That body starts an observation, moves the arguments into execute, and
 * finishes the observation with the text execute returned. Typing is passed on to the desktop or
 * input engine, while pressing parses the chord here and posts the key events itself. The
 * observation has to start first, because execute consumes the arguments and acts on the screen.
 */
#include "app/macos/tools/keyboard.h"

#include "app/macos/core/flags.h"
#include "app/macos/core/parse.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/core/router.h"
#include "app/macos/tools/observation.h"
#include "app/macos/tools/window_part.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/desktop.h"
#include "engine/macos/input.h"
#include "engine/macos/refusals.h"
#include "engine/macos/target.h"
#include "engine/macos/windows.h"
#include "platform/backend.h"
#include "platform/events.h"

#include <array>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace app::macos {
namespace {

// What clients show the model about each tool.
constexpr std::string_view TYPE_TEXT =
    "Type Unicode into an element ID, unique query or the focused field. clear=true replaces "
    "existing text, and enter=true submits it. Keyboard events can go to a named background "
    "window whose app still has keyboard focus on the intended field.";
constexpr std::string_view PRESS =
    "Send a key or shortcut such as enter, tab or cmd+a. Keys can go to a named background "
    "window if it remains its app's keyboard window. hold is in seconds.";

using engine::macos::Desktop;

constexpr std::string_view TEXT_SENT = "Text sent";
constexpr std::string_view KEYS_SENT = "Keys sent";
constexpr std::string_view EITHER_QUERY_TEXT = "Pass either query or target";
constexpr std::string_view HOLD_TEXT = "Use hold=0..2 seconds";
constexpr std::string_view REPEAT_TEXT = "Use repeat=1..20 and hold=0..2 seconds";
constexpr std::string_view RESERVED_TEXT = "Ctrl+Esc is reserved for the local emergency stop";
constexpr std::string_view SYSTEM_SHORTCUT_TEXT =
    "System shortcuts require the target window to be in front";

// In seconds, with the limit itself allowed. HOLD_TEXT and REPEAT_TEXT spell out this limit and
// the repeat limit, so change them together.
constexpr double HOLD_MAX = 2;
constexpr std::uint32_t REPEAT_MAX = 20;

using keyboard::COMMAND;
using keyboard::CONTROL;
using keyboard::OPTION;
using keyboard::SHIFT;

// These three codes must agree with the tab, space and esc entries in KEYS, since parsed chords
// are compared against them.
constexpr std::uint16_t KEY_TAB = 48;
constexpr std::uint16_t KEY_SPACE = 49;
constexpr std::uint16_t KEY_ESCAPE = 53;

struct Name {
    std::string_view name;
    std::uint64_t value;
};

// Names are in lower case because parse_chord lowers its input first. Aliases share one flag and
// flags are ORed together, so cmd+command+a gives the same chord as cmd+a.
constexpr std::array MODIFIERS = {
    Name{"cmd", COMMAND},   Name{"command", COMMAND}, Name{"meta", COMMAND},
    Name{"super", COMMAND}, Name{"ctrl", CONTROL},    Name{"control", CONTROL},
    Name{"alt", OPTION},    Name{"option", OPTION},   Name{"shift", SHIFT},
};

// The named keys; single characters are the ANSI layout's (platform::events::key::ansi).
constexpr std::array KEYS = {
    Name{"enter", 36},     Name{"return", 36},  Name{"tab", 48},    Name{"space", 49},
    Name{"backspace", 51}, Name{"esc", 53},     Name{"escape", 53}, Name{"home", 115},
    Name{"pageup", 116},   Name{"delete", 117}, Name{"end", 119},   Name{"pagedown", 121},
    Name{"left", 123},     Name{"right", 124},  Name{"down", 125},  Name{"up", 126},
    Name{"f1", 122},       Name{"f2", 120},     Name{"f3", 99},     Name{"f4", 118},
    Name{"f5", 96},        Name{"f6", 97},      Name{"f7", 98},     Name{"f8", 100},
    Name{"f9", 101},       Name{"f10", 109},    Name{"f11", 103},   Name{"f12", 111},
};

template <std::size_t N>
std::optional<std::uint64_t> look_up(const std::array<Name, N>& table, std::string_view name) {
    for (const Name& entry : table)
        if (entry.name == name) return entry.value;
    return std::nullopt;
}

// True when every wanted bit is set; extra bits do not matter. Command+Shift+Option therefore
// still satisfies a test for Command+Shift.
bool has(std::uint64_t flags, std::uint64_t wanted) {
    return (flags & wanted) == wanted;
}

// Shortcuts that the system itself takes: refused for a window behind others, where they
// would act on the front app instead.
bool system_shortcut(keyboard::Chord chord) {
    switch (chord.keycode) {
    case KEY_TAB:
    case KEY_SPACE:
        // Either modifier is enough here, unlike the cases below, which need both of theirs.
        return (chord.flags & (COMMAND | OPTION)) != 0;
    case 20:
    case 21:
    case 23:
        return has(chord.flags, COMMAND | SHIFT);
    case 12:
        return has(chord.flags, CONTROL | COMMAND);
    default:
        return false;
    }
}

} // namespace

// Splits at each plus: every piece before the last must be a modifier and the last is the key.
// "Cmd + Shift + Tab" is lowered and trimmed into two flags and key code 48. An empty piece
// matches no table entry, so "cmd+" fails as an unsupported key and "+a" as an unsupported
// modifier.
base::Result<keyboard::Chord> keyboard::parse_chord(std::string_view keys) {
    std::string lower = base::ascii_lower(keys);
    // A view into lower, which has to stay alive and unchanged while the pieces are read.
    std::string_view rest = lower;
    Chord chord;
    for (auto plus = rest.find('+'); plus != std::string_view::npos; plus = rest.find('+')) {
        std::string_view piece = base::trim_ascii(rest.substr(0, plus));
        auto flag = look_up(MODIFIERS, piece);
        if (!flag) return base::err(fmt::format("Unsupported modifier: {}", base::debug(piece)));
        chord.flags |= *flag;
        rest.remove_prefix(plus + 1);
    }
    std::string_view key = base::trim_ascii(rest);
    std::optional<std::uint64_t> code;
    // Exactly one byte goes to the ANSI layout. Everything else goes to the name table, including
    // an empty key or a character that takes several UTF-8 bytes, and is refused if it has no
    // entry there.
    if (key.size() == 1) {
        if (auto ansi = platform::events::key::ansi(key[0])) code = *ansi;
    } else {
        code = look_up(KEYS, key);
    }
    if (!code) return base::err(fmt::format("Unsupported key: {}", base::debug(key)));
    chord.keycode = std::uint16_t(*code);
    return chord;
}

// Picks one of three ways to find the field: a query, an element ID, or a window with no element
// named. Conflicting arguments are refused before anything is typed. A window may accompany a
// query, where it goes into the query's target, but not an element ID. Only the query path uses
// wait.
base::Result<std::string> TypeArgs::execute(const DesktopCall& call) && {
    namespace em = engine::macos;
    const bool pixels = pixels_only();
    if (target && pixels) return base::err(PIXELS_ONLY_TEXT);
    if (query) {
        if (target) return base::err(EITHER_QUERY_TEXT);
        if (pixels) return base::err(PIXELS_ONLY_TEXT);
        em::UiTarget ui = TRY(query_target(*query, window, wait));
        TRY(call.desktop.type_text_query(call.permit, ui, text, clear, enter));
        return std::string(TEXT_SENT);
    }
    if (target && window) return base::err(ONE_AREA_TEXT);
    TRY(em::require_accessibility());
    if (target) {
        // The ID resolves to both the window and the element, so this path needs no window list.
        auto [found, element] = TRY(call.desktop.resolve(*target));
        TRY(em::input::type_text(call.permit, found, element, text, clear, enter));
        return std::string(TEXT_SENT);
    }
    auto list = TRY(em::windows::windows());
    auto found = TRY(em::windows::select(list, window ? std::optional<std::string_view>(*window)
                                                      : std::nullopt));
    // No element is named here, so the engine gets nullopt in its place.
    TRY(em::input::type_text(call.permit, found, std::nullopt, text, clear, enter));
    return std::string(TEXT_SENT);
}

// Checks the arguments, finds the window and its element, then sends the chord once per repeat.
// All argument checks come before the first event, so a bad value never leaves part of the
// sequence sent.
base::Result<std::string> PressArgs::execute(const ToolCall& call) && {
    namespace em = engine::macos;
    double held = hold.value_or(0);
    // Written as a negated range so that NaN is refused too: every comparison with NaN is false,
    // and held < 0 || held > HOLD_MAX would let it through to llround.
    if (!(held >= 0 && held <= HOLD_MAX)) return base::err(HOLD_TEXT);
    std::uint32_t times = repeat.value_or(1);
    // Rounds to whole nanoseconds: 0.25 becomes 250000000, while 1e-10 becomes 0 and is caught by
    // the check below.
    auto hold_for = std::chrono::duration_cast<base::Duration>(
        std::chrono::nanoseconds(std::llround(held * 1e9)));
    // A positive hold that is not even one nanosecond is no hold anyone asks for.
    if (held > 0 && hold_for == base::Duration::zero()) return base::err(HOLD_TEXT);
    TRY(em::require_accessibility());
    auto list = TRY(em::windows::windows());
    auto found = TRY(em::windows::select(list, window ? std::optional<std::string_view>(*window)
                                                      : std::nullopt));
    keyboard::Chord chord = TRY(keyboard::parse_chord(keys));
    // Flags are compared for equality, so the reservation covers Escape with Control and no other
    // modifier.
    if (chord.keycode == KEY_ESCAPE && chord.flags == CONTROL) return base::err(RESERVED_TEXT);
    if (times < 1 || times > REPEAT_MAX) return base::err(REPEAT_TEXT);
    auto element = TRY(found.element());
    // Worked out once, before the loop. It decides whether system shortcuts are refused and is
    // passed to the focus check in every round.
    bool background = em::input::background_input(found, element);
    if (background && system_shortcut(chord)) return base::err(SYSTEM_SHORTCUT_TEXT);
    auto source = TRY(em::input::event_source());
    auto& events = platform::backend().events();
    // Each round builds a new event pair and checks focus and the permit again, so a change
    // between presses stops the rest. Presses already posted are not undone.
    for (std::uint32_t i = 0; i < times; ++i) {
        auto [down, up] = TRY(em::input::key_pair(source, chord.keycode, chord.flags));
        TRY(em::input::focussed(found, element, background));
        TRY(call.permit.check_input());
        // Nothing may return between this post and the matching key-up, or the app would be left
        // with a key held down. That is why the permit is checked again only after the release.
        events.post_to_pid(found.pid, down);
        if (hold_for > base::Duration::zero()) call.permit.hold(hold_for);
        events.post_to_pid(found.pid, up);
        // Also runs after the last round, so a permit that fails during the final hold yields an
        // error instead of the success text.
        TRY(call.permit.check_input());
    }
    return std::string(KEYS_SENT);
}

using namespace record;

// Ties argument names to members and sets the flag defaults. The static is built on the first call
// and shared afterwards, so the returned reference stays valid.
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

// Missing repeat and hold values stay empty here; execute supplies 1 and 0 and enforces the
// narrower ranges.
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

// The tool name is repeated in the handler's gate_of call, so a rename has to touch both.
mcp::Tool Pavonix::type_text_tool_attr() {
    return tool_entry<TypeArgs>("type_text", TYPE_TEXT);
}
mcp::Tool Pavonix::press_tool_attr() {
    return tool_entry<PressArgs>("press", PRESS);
}

mcp::CallOutcome Pavonix::type_text(TypeArgs args) {
    return run_tool(
        gate_of("type_text"),
        DesktopCallBody([args = std::move(args)](const DesktopCall& call) mutable -> BodyResult {
            // The window named, else the window part of the target's ID.
            std::optional<std::string_view> scope;
            // With a query and no window, neither branch applies and the scope stays empty.
            if (args.window)
                scope = *args.window;
            else if (args.target)
                scope = target_window(*args.target);
            // Has to come before execute: scope can point into args, which the next statement
            // moves away, and the observation should start before the typing.
            auto observation =
                Observation::with_icon_scan(call.desktop, args.observe, scope, false, true);
            // An error leaves the body here, so finish_with runs only after text was sent.
            std::string text = TRY(std::move(args).execute(call));
            return one_text(std::move(observation)
                                .finish_with(std::move(text), call.desktop, call.permit, false));
        }));
}
mcp::CallOutcome Pavonix::press(PressArgs args) {
    return run_tool(
        gate_of("press"),
        DesktopCallBody([args = std::move(args)](const DesktopCall& call) mutable -> BodyResult {
            // Same order as in type_text: the selector reads args.window before args is moved into
            // execute.
            auto observation = Observation::with_icon_scan(call.desktop, args.observe,
                                                           selector(args.window), false, true);
            std::string text = TRY(std::move(args).execute(call));
            return one_text(std::move(observation)
                                .finish_with(std::move(text), call.desktop, call.permit, false));
        }));
}

// Pairs each tool's entry with the handler that serves it; a further keyboard tool needs its own
// line.
void keyboard::add_routes(ToolRouter& router) {
    router.add_route(route(Pavonix::type_text_tool_attr(), &Pavonix::type_text));
    router.add_route(route(Pavonix::press_tool_attr(), &Pavonix::press));
}

} // namespace app::macos
