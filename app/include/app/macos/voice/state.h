// The voice state that the event tap, the voice controls, the voice thread, the microphone,
// the speech model and the menu-bar app share: the push-to-talk edges, the status message
// and the flags and counters below. Flags and counters are lock-free atomics; the settings
// and the message are each behind their own lock, taken in that order.
#pragma once

#include "app/channel.h"
#include "app/voice/settings.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos::voice {

using Settings = app::voice::Settings;

// The push-to-talk events on the voice channel.
enum class Edge : std::uint8_t { Press = 0, Release = 1, Cancel = 2 };

// Room on the edge channel; a full channel loses the edge.
inline constexpr std::size_t EDGE_SLOTS = 4;

struct SettingsSlot {
    std::mutex mutex;
    // Set once by start; afterwards only its content changes.
    std::optional<Settings> settings;
};
extern SettingsSlot VOICE_SETTINGS;

// Set once by start, after the voice thread was spawned; null means push-to-talk is inert.
// A pointer, so that the event tap reads it without taking a lock.
inline constinit std::atomic<channel::Sender<Edge>*> EDGE_SENDER{nullptr};

// Sets EDGE_SENDER unless it is set already (then `sender` is dropped); true when it was set.
bool init_edge_sender(channel::Sender<Edge> sender);
// Sends an edge without waiting; false when the sender is unset or the channel full or closed.
bool send_edge(Edge edge);

struct MessageSlot {
    std::mutex mutex;
    // The status line the settings window shows; empty shows nothing.
    std::string text;
};
extern MessageSlot MESSAGE;
// Moved on after every change of MESSAGE, so that the window knows when to redraw.
inline constinit std::atomic<std::uint64_t> MESSAGE_GENERATION{0};
// The prefix of a failure's message, as its Russian source.
inline constexpr std::string_view FAILED_TEXT = "Голос: не получилось";
// Replaces the status message.
void show(std::string message);
// Logs "Pavonix voice: {message}" and shows it behind the failure prefix.
void failed(std::string_view message);

// A dictation is abandoned when this no longer holds the value read at its Press.
inline constinit std::atomic<std::uint64_t> VOICE_GENERATION{0};
// Dictation is switched on.
inline constinit std::atomic<bool> VOICE_ENABLED{false};
// The push-to-talk key may start a dictation: enabled, a model and microphone access.
inline constinit std::atomic<bool> VOICE_READY{false};
// 0 idle, 1 listening, 2 transcribing.
inline constinit std::atomic<std::uint8_t> VOICE_STATE{0};
// The speech model is absent or failed to load.
inline constinit std::atomic<bool> MODEL_MISSING{true};
// A model download runs.
inline constinit std::atomic<bool> MODEL_DOWNLOADING{false};
// Download progress in percent, 0 to 99 while it runs.
inline constinit std::atomic<std::uint8_t> MODEL_PROGRESS{0};
// A push-to-talk press should show the model hint.
inline constinit std::atomic<bool> VOICE_HINT_ARMED{false};
// The hint was already requested during this press.
inline constinit std::atomic<bool> VOICE_HINT_LATCH{false};
// One hint for the pill to take and show.
inline constinit std::atomic<bool> VOICE_HINT_REQUEST{false};
// Row of KEYS: 0 ralt, 1 rctrl, 2 rshift, 3 rcmd, 4 f13.
inline constinit std::atomic<std::uint8_t> PUSH_TO_TALK_KEY{0};
// A dictation runs from its Press until its cycle ends.
inline constinit std::atomic<bool> DICTATING{false};
// The push-to-talk key is down and a Release is owed.
inline constinit std::atomic<bool> KEY_HELD{false};

// Tests only: every value above as a new process finds it.
void reset_state_for_tests();

} // namespace app::macos::voice
