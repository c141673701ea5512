/*
 * Tracks which tool calls are running and turns that into one Mode to show. track() registers a
 * call and hands back a Track whose destruction removes it; mode() reads the list, the notice and
 * the last end time under one mutex. Stops live outside that mutex in the atomic STOP_GENERATION:
 * stop() sets its low bit, resume() steps past it and settings_changed() adds 2, so work that
 * remembers an older number can tell it has been voided.
 */
#include "app/macos/core/activity.h"

#include <algorithm>
#include <chrono>

namespace app::macos::activity {

constinit StateSlot ACTIVITY_STATE;

namespace {

// How long the mode reads thinking after the last call ended.
constexpr std::uint64_t THINKING_SECONDS = 30;

std::uint64_t generation() {
    return STOP_GENERATION.load(std::memory_order_acquire);
}

} // namespace

// The source goes dead, so one call is removed and timed once, by the Track that now holds its id.
Track::Track(Track&& other) noexcept
    : state_(other.state_), expected_(other.expected_), id_(other.id_), live_(other.live_) {
    other.live_ = false;
}

Track::~Track() {
    if (!live_) return;
    std::lock_guard lock(ACTIVITY_STATE.mutex);
    State& s = ACTIVITY_STATE.state;
    std::erase_if(s.running, [&](const auto& call) { return call.first == id_; });
    // A call voided by a stop or a settings change leads to no thinking period.
    if (state_->load() == expected_) s.last_end = base::now();
}

base::Result<Track> track(std::string_view tool) {
    std::lock_guard lock(ACTIVITY_STATE.mutex);
    State& s = ACTIVITY_STATE.state;
    // Read once, so the value tested here is the one the Track later compares; a stop landing
    // after this line makes the two differ.
    const std::uint64_t started = generation();
    if (stopped(started)) return base::err(STOPPED_TEXT);
    s.notice.reset();
    std::uint64_t id = ++s.calls;
    s.running.emplace_back(id, std::string(tool));
    AGENT_ENGAGED.store(true, std::memory_order_release);
    return Track(STOP_GENERATION, started, id);
}

bool Mode::operator==(const Mode& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    // Two calls of the same tool in a row compare equal, while thinking differs with each new
    // second.
    case Kind::Active:
        return tool == other.tool;
    case Kind::Thinking:
    case Kind::Ask:
    case Kind::Done:
        return value == other.value;
    case Kind::Idle:
    case Kind::Stopped:
        return true;
    }
    return true;
}

std::string_view name(const Mode& mode) {
    switch (mode.kind) {
    case Mode::Kind::Idle:
        return "idle";
    case Mode::Kind::Active:
        return "active";
    case Mode::Kind::Thinking:
        return "thinking";
    case Mode::Kind::Ask:
        return "ask";
    case Mode::Kind::Done:
        return "done";
    case Mode::Kind::Stopped:
        return "stopped";
    }
    return "idle";
}

// Precedence is stopped, running call, unexpired notice, thinking, idle. Reading also writes: an
// expired notice or thinking period is dropped here, and AGENT_ENGAGED is cleared for a notice or
// idle but left set while thinking.
Mode mode() {
    std::lock_guard lock(ACTIVITY_STATE.mutex);
    State& s = ACTIVITY_STATE.state;
    if (stopped()) return Mode::stopped();
    if (!s.running.empty()) return Mode::active(s.running.back().second);
    base::Instant now = base::now();
    if (s.notice) {
        if (now < s.notice->deadline) {
            AGENT_ENGAGED.store(false, std::memory_order_release);
            return s.notice->ask ? Mode::ask(s.notice->id) : Mode::done(s.notice->id);
        }
        s.notice.reset();
    }
    if (!s.last_end) {
        AGENT_ENGAGED.store(false, std::memory_order_release);
        return Mode::idle();
    }
    base::Duration since = now - *s.last_end;
    std::uint64_t seconds =
        since > base::Duration::zero()
            ? static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::seconds>(since).count())
            : 0;
    // Whole seconds, rounded down: 29.9 s gives thinking(29), and 30 s falls through to idle.
    if (seconds < THINKING_SECONDS) return Mode::thinking(seconds);
    s.last_end.reset();
    AGENT_ENGAGED.store(false, std::memory_order_release);
    return Mode::idle();
}

std::string notice_text(std::uint64_t id) {
    std::lock_guard lock(ACTIVITY_STATE.mutex);
    const State& s = ACTIVITY_STATE.state;
    if (s.notice && s.notice->id == id) return s.notice->text;
    return {};
}

bool stopped() {
    return stopped(generation());
}

engine::macos::emergency::Permit permit() {
    return {STOP_GENERATION, generation()};
}

bool user_paused() {
    return USER_PAUSED.load(std::memory_order_acquire) && stopped();
}

void resume() {
    std::lock_guard lock(ACTIVITY_STATE.mutex);
    State& s = ACTIVITY_STATE.state;
    // Tracks still alive find nothing to erase later; the calls counter is kept, so their ids
    // never match a newer call.
    s.running.clear();
    s.last_end.reset();
    s.notice.reset();
    AGENT_ENGAGED.store(false, std::memory_order_release);
    USER_PAUSED.store(false, std::memory_order_release);
    std::uint64_t now = generation();
    // One attempt: a writer that changed the value in between keeps its value.
    if (stopped(now))
        STOP_GENERATION.compare_exchange_strong(now, now + 1, std::memory_order_acq_rel,
                                                std::memory_order_acquire);
}

bool stop() {
    // True only for the caller that set the bit; a repeated stop changes nothing.
    return !stopped(STOP_GENERATION.fetch_or(1, std::memory_order_acq_rel));
}

void pause() {
    // Marks a user pause only when this call did the stopping, so an earlier stop is not
    // relabelled.
    if (stop()) USER_PAUSED.store(true, std::memory_order_release);
}

void settings_changed() {
    // Adding 2 keeps the low bit: running calls are voided, yet a stopped state stays stopped.
    STOP_GENERATION.fetch_add(2, std::memory_order_acq_rel);
}

void reset_for_tests() {
    STOP_GENERATION = 0;
    AGENT_ENGAGED = false;
    USER_PAUSED = false;
    std::lock_guard lock(ACTIVITY_STATE.mutex);
    ACTIVITY_STATE.state = {};
}

} // namespace app::macos::activity
