#include "engine/macos/timing.h"

namespace engine::macos::timing {

thread_local std::optional<SpanMap> SPANS;

Span::Span(std::string_view name) : name_(name) {
    // Without an open record a span reads no clock.
    if (SPANS) start_ = base::now();
}

Span::~Span() {
    if (!start_ || !SPANS) return;
    base::Duration elapsed = base::now() - *start_;
    double ms = elapsed > base::Duration::zero() ? base::millis(elapsed) : 0.0;
    (*SPANS)[name_] += ms;
}

} // namespace engine::macos::timing
