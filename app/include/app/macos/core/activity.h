// The agent's activity state and the user's stop switch: which recorded calls run, the notice
// the agent last showed, when the last call ended, and the stop generation that voids calls.
#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "engine/macos/emergency.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::macos::activity {

// Bit 0 set while the user has stopped the agent. Changed only by atomic read-modify-writes:
// an OR for a stop, a compare-and-swap for a resume, an add of 2 for a settings change; any
// change voids the calls that started under the earlier value. The program reads and changes
// it only through the functions below.
inline constinit std::atomic<std::uint64_t> STOP_GENERATION{0};
// Set when a call is registered; the emergency hotkey stops the agent only while it is set.
inline constinit std::atomic<bool> AGENT_ENGAGED{false};
// Set by the window's and menu's stop command when that command set bit 0 (`pause`).
inline constinit std::atomic<bool> USER_PAUSED{false};

// The stop permit's sentence, kept in one place.
inline constexpr std::string_view STOPPED_TEXT = engine::macos::emergency::STOPPED_TEXT;

// The notice the agent last showed the user.
struct Notice {
    std::string text;
    base::Instant deadline{};
    std::uint64_t id = 0;
    bool ask = false;
};

struct State {
    // (call id, tool name) in registration order.
    std::vector<std::pair<std::uint64_t, std::string>> running;
    std::optional<Notice> notice;
    std::optional<base::Instant> last_end;
    // Calls registered since start; also the id of the last one.
    std::uint64_t calls = 0;
    // Notices shown since start; also the id of the last one.
    std::uint64_t notices = 0;
};

struct StateSlot {
    std::mutex mutex;
    State state;
};

extern StateSlot ACTIVITY_STATE;

// The guard of one registered call; its end removes the call from the running list and, when
// the stop generation did not move meanwhile, stamps the last end.
class Track {
  public:
    Track(Track&& other) noexcept;
    Track& operator=(Track&&) = delete;
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;
    ~Track();

    // The stop generation and its value when the call was registered: the call's permit.
    const std::atomic<std::uint64_t>& state() const { return *state_; }
    std::uint64_t expected() const { return expected_; }
    std::uint64_t id() const { return id_; }

  private:
    friend base::Result<Track> track(std::string_view tool);
    Track(std::atomic<std::uint64_t>& state, std::uint64_t expected, std::uint64_t id)
        : state_(&state), expected_(expected), id_(id) {}

    std::atomic<std::uint64_t>* state_;
    std::uint64_t expected_;
    std::uint64_t id_;
    bool live_ = true;
};

// Registers a call, or refuses it with STOPPED_TEXT while the user has stopped the agent.
base::Result<Track> track(std::string_view tool);

struct Mode {
    enum class Kind { Idle, Active, Thinking, Ask, Done, Stopped };
    Kind kind = Kind::Idle;
    // Active: the tool name of the newest running call.
    std::string tool;
    // Thinking: whole seconds since the last call ended; Ask and Done: the notice id.
    std::uint64_t value = 0;

    static Mode idle() { return {}; }
    static Mode active(std::string tool) { return {Kind::Active, std::move(tool), 0}; }
    static Mode thinking(std::uint64_t seconds) { return {Kind::Thinking, {}, seconds}; }
    static Mode ask(std::uint64_t notice) { return {Kind::Ask, {}, notice}; }
    static Mode done(std::uint64_t notice) { return {Kind::Done, {}, notice}; }
    static Mode stopped() { return {Kind::Stopped, {}, 0}; }

    // Equal when the same value with the same payload.
    bool operator==(const Mode& other) const;
};

// "idle", "active", "thinking", "ask", "done" or "stopped".
std::string_view name(const Mode& mode);

// The agent's current mode. Expires a stale notice and a finished thinking period.
Mode mode();

// The current notice's text when its id is `id`, else empty.
std::string notice_text(std::uint64_t id);

// That value of the stop generation says the user has stopped the agent.
constexpr bool stopped(std::uint64_t generation) {
    return (generation & 1) != 0;
}

// The user has stopped the agent.
bool stopped();

// The permit of work outside a registered call that starts now: it holds while the stop
// generation keeps its present value.
engine::macos::emergency::Permit permit();

// The user stopped the agent with the window's or the menu's pause command, and it is still
// stopped.
bool user_paused();

// The user's resume: clears the state and ends the stopped period.
void resume();

// The user's stop: sets bit 0. True when this call is the one that set it.
bool stop();

// The window's and the menu's pause command: a stop that, when it is the one that stopped the
// agent, is remembered as the user's pause.
void pause();

// A change that voids the calls in flight without stopping the agent (a settings change).
void settings_changed();

// Tests only: not stopped, no agent engaged, no calls or notices.
void reset_for_tests();

} // namespace app::macos::activity
