// Stage timers for the performance record of a tool call. A record is open on a thread while
// that thread's span map is installed; stage code measures itself with a Span and never needs
// to know whether anyone listens.
#pragma once

#include "base/clock.h"

#include <map>
#include <optional>
#include <string_view>

namespace engine::macos::timing {

// Stage name to accumulated milliseconds, in byte order of the names. Names are literals.
using SpanMap = std::map<std::string_view, double>;

// This thread's span map; empty while no record is open on the thread.
extern thread_local std::optional<SpanMap> SPANS;

// Times one stage. The start is taken only when the creating thread has a span map; at the
// end the elapsed milliseconds are added under the name to the map that is installed then.
class Span {
  public:
    // `name` must outlive the span map (a literal).
    explicit Span(std::string_view name);
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

  private:
    std::string_view name_;
    std::optional<base::Instant> start_;
};

} // namespace engine::macos::timing
