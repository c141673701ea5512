#include "platform/appkit/event.h"

namespace platform::appkit {

namespace {
// Events are dispatched on the main thread only.
thread_local std::optional<Event> current;
} // namespace

std::optional<Event> current_event() {
    return current;
}

Dispatching::Dispatching(Event event) : previous_(std::move(current)) {
    current = std::move(event);
}

Dispatching::~Dispatching() {
    current = std::move(previous_);
}

} // namespace platform::appkit
