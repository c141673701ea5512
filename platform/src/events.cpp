/*
 * Stores integer fields of an input event by number, sorts event types into mouse and key ones,
 * and maps characters to virtual key codes.
 */
#include "platform/events.h"

namespace platform::events {

// A field that was never set reads as 0, the same as one set to 0.
std::int64_t Event::integer_field(std::uint32_t field) const {
    auto it = fields_.find(field);
    return it == fields_.end() ? 0 : it->second;
}

void Event::set_integer_field(std::uint32_t field, std::int64_t value) {
    fields_[field] = value;
}

bool is_mouse_type(Type t) {
    switch (t) {
    case Type::left_mouse_down:
    case Type::left_mouse_up:
    case Type::right_mouse_down:
    case Type::right_mouse_up:
    case Type::mouse_moved:
    case Type::left_mouse_dragged:
    case Type::right_mouse_dragged:
    case Type::other_mouse_down:
    case Type::other_mouse_up:
    case Type::other_mouse_dragged:
        return true;
    default:
        return false;
    }
}

std::optional<std::uint16_t> key::ansi(char c) {
    // Apple's virtual key codes of the ANSI layout, in key-code order.
    using namespace std::string_view_literals;
    // The position is the key code: 'a' gives 0 and 'b' gives 11. A NUL fills a code without a
    // character here, and the sv suffix keeps the text from ending at the first one. Capitals are
    // not found.
    static constexpr std::string_view BY_CODE =
        "asdfhgzxcv\0bqweryt123465=97-80]ou[ip\0lj'k;\\,/nm."sv;
    if (c == '\0') return std::nullopt;
    auto at = BY_CODE.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    return std::uint16_t(at);
}

bool is_key_type(Type t) {
    return t == Type::key_down || t == Type::key_up || t == Type::flags_changed;
}

} // namespace platform::events
