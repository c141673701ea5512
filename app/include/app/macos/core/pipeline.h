// The road every gated tool body runs: the locks it takes, the input guard in front of it and
// the tool gates (which tool takes which lock, read from the tool table). The frame around a
// whole call, with its performance record and the final stop check, is Pavonix::on_operation
// (app/macos/core/pavonix.h).
#pragma once

#include "app/macos/core/flags.h"
#include "app/macos/core/mcp.h"
#include "app/macos/core/table.h"
#include "base/clock.h"
#include "base/result.h"
#include "engine/macos/emergency.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace app::macos {

using Permit = engine::macos::emergency::Permit;

// What a tool body gives: its content blocks, or one sentence that says what went wrong.
using Blocks = std::vector<mcp::Content>;
using BodyResult = base::Result<Blocks>;

// A body's answer of one sentence.
inline BodyResult one_text(std::string text) {
    return Blocks{mcp::TextContent{std::move(text)}};
}

// A window argument as the selector the engine takes: none picks the foreground window.
inline std::optional<std::string_view> selector(const std::optional<std::string>& window) {
    return window ? std::optional<std::string_view>(*window) : std::nullopt;
}

inline constexpr std::string_view INPUT_UNAVAILABLE_TEXT = "Input is unavailable";
inline constexpr std::string_view DESKTOP_UNAVAILABLE_TEXT = "Desktop session is unavailable";
inline constexpr std::string_view READ_ONLY_TEXT =
    "Pavonix is in read-only mode. Enable control in the Pavonix window.";
// How long a call waits for another call's input (a batch may hold it for minutes), and what
// it answers then.
inline constexpr auto INPUT_WAIT_LIMIT = std::chrono::seconds(30);
inline constexpr std::string_view INPUT_BUSY_TEXT =
    "Another call has been producing input for the last 30 seconds. Try again when it ends.";

// A mutex that a holder leaves poisoned when it is left by an exception: whatever it guarded
// may be half changed, so every later lock fails and the lock stays unusable for good.
class PoisonableMutex {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept : mutex_(other.mutex_), exceptions_(other.exceptions_) {
            other.mutex_ = nullptr;
        }
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!mutex_) return;
            if (std::uncaught_exceptions() > exceptions_)
                mutex_->poisoned_.store(true, std::memory_order_release);
            mutex_->mutex_.unlock();
        }

      private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex& mutex)
            : mutex_(&mutex), exceptions_(std::uncaught_exceptions()) {}
        PoisonableMutex* mutex_;
        int exceptions_;
    };

    // Waits for the lock; a poisoned lock is released again and answers with `poisoned_text`.
    base::Result<Guard> lock(std::string_view poisoned_text) {
        mutex_.lock();
        if (poisoned_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            return base::err(poisoned_text);
        }
        return Guard(*this);
    }

    // `lock` that gives up: once `permit` no longer holds (its sentence), and after `limit`
    // (`busy_text`). Waits in short slices, so a stop ends the wait at once.
    base::Result<Guard> lock_within(std::string_view poisoned_text, const Permit& permit,
                                    base::Duration limit, std::string_view busy_text) {
        // Before the wait, so that a test that sees this call waiting may move its clock.
        const base::Instant deadline = base::now() + limit;
        while (!mutex_.try_lock_for(std::chrono::milliseconds(8))) {
            TRY(permit.check());
            if (base::now() >= deadline) return base::err(busy_text);
        }
        if (poisoned_.load(std::memory_order_acquire)) {
            mutex_.unlock();
            return base::err(poisoned_text);
        }
        return Guard(*this);
    }

  private:
    std::timed_mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

// Held by whoever produces synthetic input, process-wide; taken after a session's desktop lock,
// never before it.
extern PoisonableMutex INPUT_LOCK;

// The input guard. With `input`: INPUT_LOCK (held until `closure` returns; waited for at most
// INPUT_WAIT_LIMIT, and only until a stop), the stop generation, read-only mode and the stop
// permit's input check. Without: the stop generation alone. Then runs `closure`, which gives
// a base::Result of any type.
template <class F>
std::invoke_result_t<F> with_input(bool input, const Permit& permit, F&& closure) {
    std::optional<PoisonableMutex::Guard> held;
    if (input)
        held.emplace(TRY(INPUT_LOCK.lock_within(INPUT_UNAVAILABLE_TEXT, permit, INPUT_WAIT_LIMIT,
                                                INPUT_BUSY_TEXT)));
    // Read after the lock, so a stop pressed while this call waited for it is seen now.
    TRY(permit.check());
    if (input) {
        if (READ_ONLY.load(std::memory_order_acquire)) return base::err(READ_ONLY_TEXT);
        TRY(permit.check_input());
    }
    return std::forward<F>(closure)();
}

// The gate of a tool named in the table (app/macos/core/table.h) that runs through the
// pipeline; any other name does not compile.
consteval ToolGate gate_of(std::string_view tool) {
    if (auto gate = tool_row(tool).gate()) return *gate;
    throw "a tool without a gate";
}

} // namespace app::macos
