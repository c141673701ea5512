#include "app/macos/process/hotkey.h"

#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/voice/voice.h"
#include "base/clock.h"
#include "engine/macos/input.h"
#include "platform/backend.h"
#include "platform/permissions.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string_view>
#include <thread>

namespace app::macos::hotkey {

namespace {

namespace ev = platform::events;
using namespace voice;

constexpr std::uint16_t ESCAPE = ev::key::escape;
constexpr std::uint16_t F13 = 105;

// The key code and the right-hand flag bit of each push-to-talk row (by kind).
struct KeyTest {
    std::uint16_t code;
    std::uint64_t mask; // 0 for F13, which sends key down and key up
};
constexpr std::array<KeyTest, 5> KEY_TESTS = {{
    {61, 0x40},
    {62, 0x2000},
    {60, 0x4},
    {54, 0x10},
    {F13, 0},
}};

void log(std::string_view text) {
    std::fprintf(stderr, "Pavonix Ctrl+Esc: %.*s\n", static_cast<int>(text.size()), text.data());
}

using Answer = std::optional<ev::Event>;

Answer swallow_escape() {
    VOICE_GENERATION.fetch_add(1);
    if (DICTATING.load()) send_edge(Edge::Cancel);
    return std::nullopt;
}

Answer press(const ev::Event& event) {
    if (KEY_HELD.load()) return std::nullopt; // autorepeat of a held key
    if (activity::stopped()) return event;
    if (READ_ONLY.load()) return event;
    if (VOICE_READY.load()) {
        // The previous dictation is still being processed: the key is the application's.
        if (DICTATING.exchange(true)) return event;
        KEY_HELD = true;
        if (send_edge(Edge::Press)) return std::nullopt;
        KEY_HELD = false;
        DICTATING = false;
        return event;
    }
    if (VOICE_HINT_ARMED.load() && !VOICE_HINT_LATCH.exchange(true)) VOICE_HINT_REQUEST = true;
    return event;
}

Answer release(const ev::Event& event) {
    VOICE_HINT_LATCH = false;
    if (!KEY_HELD.exchange(false)) return event;
    send_edge(Edge::Release);
    return std::nullopt;
}

} // namespace

Answer intercept(std::uint32_t type, const std::optional<ev::Event>& event, TapContext& context) {
    if (type >= ev::tap_disabled_by_timeout) {
        context.escape_held = false;
        VOICE_GENERATION.fetch_add(1);
        bool sender = EDGE_SENDER.load() != nullptr;
        if (DICTATING.load() && sender) send_edge(Edge::Cancel);
        if (sender) {
            VOICE_HINT_LATCH = false;
            if (KEY_HELD.exchange(false)) send_edge(Edge::Release);
        }
        if (context.port) context.port->enable(true);
        return event;
    }
    if (!event) return std::nullopt;

    auto code = event->integer_field(ev::field::keyboard_keycode);
    auto source_pid = event->integer_field(ev::field::source_unix_pid);
    auto user_data = event->integer_field(ev::field::source_user_data);
    // Our own input and every other program's synthetic input pass untouched.
    if (user_data == engine::macos::input::EVENT_MARKER || source_pid != 0) return event;

    if (code == ESCAPE) {
        if (type == static_cast<std::uint32_t>(ev::Type::key_down)) {
            if ((event->flags() & MODIFIER_MASK) == ev::flag::control && EMERGENCY_HOTKEY.load() &&
                activity::AGENT_ENGAGED.load() && activity::stop())
                context.escape_held = true;
            // Autorepeats of a swallowed Ctrl+Esc are swallowed with it.
            if (!context.escape_held) return event;
            return swallow_escape();
        }
        bool held = context.escape_held;
        context.escape_held = false;
        if (!held) return event;
        return swallow_escape();
    }

    const KeyTest& key = KEY_TESTS[KEYS[std::min<std::size_t>(PUSH_TO_TALK_KEY.load(), 4)].kind];
    bool sender = EDGE_SENDER.load() != nullptr;
    if (key.code != code) return event;
    if (key.mask != 0) {
        if (type != static_cast<std::uint32_t>(ev::Type::flags_changed) || !sender) return event;
        return (event->flags() & key.mask) ? press(*event) : release(*event);
    }
    if (!sender) return event;
    if (type == static_cast<std::uint32_t>(ev::Type::key_down)) return press(*event);
    if (type == static_cast<std::uint32_t>(ev::Type::key_up)) return release(*event);
    return event;
}

void start() {
    try {
        std::thread thread([] { tap_thread(); });
        pthread_setname_np(thread.native_handle(), "pavonix-emergency-hotkey");
        thread.detach();
    } catch (const std::system_error& e) {
        log(e.what());
    }
}

void tap_thread(std::stop_token stop) {
    auto& backend = platform::backend();
    std::optional<bool> previous_listen;
    bool previous_trusted = false;
    // The running tap, so that a stop request can end its loop.
    std::mutex running_mutex;
    ev::EventTap* running = nullptr;
    std::stop_callback on_stop(stop, [&] {
        std::lock_guard lock(running_mutex);
        if (running) running->stop();
    });

    while (!stop.stop_requested()) {
        bool listen = backend.permissions().listen_event_access();
        bool trusted = backend.permissions().accessibility_trusted(false);
        if (!previous_listen || listen != *previous_listen || trusted != previous_trusted) {
            if (listen || trusted) {
                previous_trusted = trusted;
                TapContext context;
                auto tap = backend.event_taps().create_tap(
                    TAP_MASK, [&context](std::uint32_t type, const Answer& event) {
                        return intercept(type, event, context);
                    });
                if (!tap) {
                    log("macOS refused the event tap. Check Input Monitoring and Accessibility");
                } else {
                    context.port = tap.get();
                    {
                        std::lock_guard lock(running_mutex);
                        running = tap.get();
                    }
                    tap->enable(true);
                    HOTKEY_ACTIVE = true;
                    if (!stop.stop_requested()) tap->run();
                    tap->enable(false);
                    std::lock_guard lock(running_mutex);
                    running = nullptr;
                }
                HOTKEY_ACTIVE = false;
            } else {
                previous_trusted = false;
            }
            previous_listen = listen;
        }
        if (stop.stop_requested()) break;
        base::sleep(std::chrono::seconds(1));
    }
}

} // namespace app::macos::hotkey
