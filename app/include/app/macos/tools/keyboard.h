// The keyboard tools: typing text and pressing keys. Their argument records are declared here; the
// entries, the methods and the routes are in tools/keyboard.cpp.
#pragma once

#include "app/macos/record.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace app::macos {

class ToolRouter;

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
    static base::Result<TypeArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

// Arguments of press.
struct PressArgs {
    std::optional<std::string> window;
    std::string keys;
    std::optional<std::uint32_t> repeat;
    std::optional<double> hold;
    bool observe = true;

    static const record::Record<PressArgs>& record();
    static base::Result<PressArgs> deserialize(const Json& value) {
        return record::decode(record(), value);
    }
};

namespace keyboard {

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);

} // namespace keyboard

} // namespace app::macos
