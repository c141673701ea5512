// The keyboard tools: typing text and pressing keys. Their argument records are declared here; the
// entries, the methods and the routes are in tools/keyboard.cpp.
#pragma once

#include "app/macos/core/call.h"
#include "app/macos/core/record.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos {

class ToolRouter;

// Arguments of type_text.
struct TypeArgs {
    static constexpr std::string_view TOOL = "type_text";

    std::optional<std::string> target;
    std::optional<std::string> query;
    std::optional<double> wait;
    std::optional<std::string> window;
    std::string text;
    bool clear = false;
    bool enter = false;
    bool observe = true;

    static const record::Record<TypeArgs>& record();
    static base::Result<TypeArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Types the text into the chosen field; gives "Text sent" or why not.
    base::Result<std::string> execute(const DesktopCall& call) &&;
};

// Arguments of press.
struct PressArgs {
    static constexpr std::string_view TOOL = "press";

    std::optional<std::string> window;
    std::string keys;
    std::optional<std::uint32_t> repeat;
    std::optional<double> hold;
    bool observe = true;

    static const record::Record<PressArgs>& record();
    static base::Result<PressArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
    // Presses the key or shortcut in the selected window; gives "Keys sent" or why not.
    base::Result<std::string> execute(const ToolCall& call) &&;
};

namespace keyboard {

// A key and its modifiers as the Mac's virtual key code and event flags.
struct Chord {
    std::uint16_t keycode = 0;
    std::uint64_t flags = 0;

    bool operator==(const Chord&) const = default;
};

inline constexpr std::uint64_t COMMAND = 0x100000;
inline constexpr std::uint64_t CONTROL = 0x40000;
inline constexpr std::uint64_t OPTION = 0x80000;
inline constexpr std::uint64_t SHIFT = 0x20000;

// Reads "cmd+shift+a": modifiers, then one key name, joined with '+' (ASCII case ignored,
// pieces trimmed).
base::Result<Chord> parse_chord(std::string_view keys);

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);
// This family's tools that a do step may run.
using StepArgs = StepList<TypeArgs, PressArgs>;

} // namespace keyboard

} // namespace app::macos
