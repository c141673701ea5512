// Synthetic input events: sources, mouse, keyboard and scroll-wheel events with their
// integer fields, posting, and the hardware state (buttons, counters, pointer).
#pragma once

#include "base/geometry.h"
#include "platform/ids.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::events {

// Whose state a source reads: the combined session state or the hardware (HID) state.
enum class SourceState : std::int32_t { combined_session = 0, hid_system = 1 };

// The platform's event type numbers.
enum class Type : std::uint32_t {
    null = 0,
    left_mouse_down = 1,
    left_mouse_up = 2,
    right_mouse_down = 3,
    right_mouse_up = 4,
    mouse_moved = 5,
    left_mouse_dragged = 6,
    right_mouse_dragged = 7,
    key_down = 10,
    key_up = 11,
    flags_changed = 12,
    scroll_wheel = 22,
    other_mouse_down = 25,
    other_mouse_up = 26,
    other_mouse_dragged = 27,
};

// Mouse buttons: left 0, right 1, centre 2.
using MouseButton = std::uint32_t;

// Where a global post enters the event stream.
enum class Tap : std::uint32_t { hid = 0, session = 1, annotated_session = 2 };

enum class ScrollUnit : std::uint32_t { pixel = 0, line = 1 };

// Integer field numbers.
namespace field {
inline constexpr std::uint32_t mouse_click_state = 1;
inline constexpr std::uint32_t mouse_button_number = 3;
inline constexpr std::uint32_t keyboard_keycode = 9;
inline constexpr std::uint32_t scroll_delta_axis1 = 11;   // vertical wheel
inline constexpr std::uint32_t scroll_delta_axis2 = 12;   // horizontal wheel
inline constexpr std::uint32_t scroll_is_continuous = 88; // 1 for pixel units, 0 for lines
inline constexpr std::uint32_t source_unix_pid = 41;      // set by the system when a process posts
inline constexpr std::uint32_t source_user_data = 42;
} // namespace field

// Modifier flag bits.
namespace flag {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
} // namespace flag

// Virtual key codes the program sends.
namespace key {
inline constexpr std::uint16_t a = 0;
inline constexpr std::uint16_t return_key = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t delete_key = 51;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t home = 115;
inline constexpr std::uint16_t end = 119;
inline constexpr std::uint16_t left = 123;
inline constexpr std::uint16_t right = 124;
inline constexpr std::uint16_t down = 125;
inline constexpr std::uint16_t up = 126;

// The key of a lower-case letter, a digit or one of = - ] [ ' ; \\ , / . on the ANSI (US)
// keyboard layout; none for any other character.
std::optional<std::uint16_t> ansi(char c);
} // namespace key

struct Source {
    SourceState state = SourceState::hid_system;
};

// One event, a plain value. Fields not set read as 0.
class Event {
  public:
    Event() = default;
    Event(Type type, base::Point location) : type_(type), location_(location) {}

    Type type() const { return type_; }
    base::Point location() const { return location_; }
    void set_location(base::Point p) { location_ = p; }
    std::uint64_t flags() const { return flags_; }
    void set_flags(std::uint64_t f) { flags_ = f; }
    std::int64_t integer_field(std::uint32_t field) const;
    void set_integer_field(std::uint32_t field, std::int64_t value);
    // The text a keyboard event types, in UTF-16 units.
    const std::u16string& unicode_string() const { return unicode_; }
    void set_unicode_string(std::u16string_view units) { unicode_ = units; }

    bool operator==(const Event&) const = default;

  private:
    Type type_ = Type::null;
    base::Point location_;
    std::uint64_t flags_ = 0;
    std::map<std::uint32_t, std::int64_t> fields_;
    std::u16string unicode_;
};

bool is_mouse_type(Type t);
bool is_key_type(Type t);

class Events {
  public:
    virtual ~Events() = default;
    // None when no source can be made.
    virtual std::optional<Source> create_source(SourceState state) = 0;

    // Event constructors; none when no event can be made. A null event's location is the
    // pointer's position now, which is how the program reads the pointer.
    virtual std::optional<Event> create_event(const Source* source) = 0;
    virtual std::optional<Event> create_mouse_event(const Source* source, Type type,
                                                    base::Point location, MouseButton button) = 0;
    virtual std::optional<Event> create_keyboard_event(const Source* source, std::uint16_t keycode,
                                                       bool key_down) = 0;
    // Up to three wheels; wheel 1 is vertical, wheel 2 horizontal.
    virtual std::optional<Event> create_scroll_wheel_event(const Source* source, ScrollUnit unit,
                                                           std::uint32_t wheel_count,
                                                           std::int32_t wheel1, std::int32_t wheel2,
                                                           std::int32_t wheel3 = 0) = 0;

    // Into the global event stream, acting on whatever lies under the event.
    virtual void post(Tap tap, const Event& event) = 0;
    // Straight to one process.
    virtual void post_to_pid(Pid pid, const Event& event) = 0;

    virtual bool button_state(SourceState state, MouseButton button) = 0;
    // How many events of the type the state has seen; wraps around.
    virtual std::uint32_t counter_for_event_type(SourceState state, Type type) = 0;
    // Moves the pointer without posting an event; false when the system refused.
    virtual bool warp_pointer(base::Point p) = 0;
};

} // namespace platform::events
