// The event AppKit is dispatching on the main thread (NSApplication's currentEvent): its type,
// modifier flags and, for keys, the characters and the key code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::appkit {

// Event types the program tells apart.
enum class EventType : std::uint64_t {
    left_mouse_down = 1,
    left_mouse_up = 2,
    right_mouse_down = 3,
    right_mouse_up = 4,
    left_mouse_dragged = 6,
    key_down = 10,
};

// The mask bit of an event type, as sendActionOn: takes it.
constexpr std::uint64_t event_mask(EventType type) {
    return std::uint64_t{1} << static_cast<std::uint64_t>(type);
}

// Modifier-flag bits.
namespace modifier {
inline constexpr std::uint64_t shift = 1u << 17;
inline constexpr std::uint64_t control = 1u << 18;
inline constexpr std::uint64_t option = 1u << 19;
inline constexpr std::uint64_t command = 1u << 20;
// The four keys together: what a key's meaning depends on.
inline constexpr std::uint64_t keys = shift | control | option | command;
} // namespace modifier

struct Event {
    EventType type = EventType::left_mouse_up;
    std::uint64_t modifier_flags = 0;
    // Key events: the characters the key types, the characters it gives without its
    // modifiers, and the hardware key.
    std::string characters;
    std::string characters_ignoring_modifiers;
    std::uint16_t key_code = 0;
};

// The event being dispatched; none outside a dispatch.
std::optional<Event> current_event();

// Makes an event the current one for its lifetime (the dispatch of one event).
class Dispatching {
  public:
    explicit Dispatching(Event event);
    ~Dispatching();
    Dispatching(const Dispatching&) = delete;
    Dispatching& operator=(const Dispatching&) = delete;

  private:
    std::optional<Event> previous_;
};

} // namespace platform::appkit
