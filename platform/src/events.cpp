#include "platform/events.h"

namespace platform::events {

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

bool is_key_type(Type t) {
    return t == Type::key_down || t == Type::key_up || t == Type::flags_changed;
}

} // namespace platform::events
