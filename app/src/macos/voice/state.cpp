/*
 * Holds the voice feature's shared state: the settings slot, the message shown to the user and the
 * sender that carries key edges to the voice thread. Messages go through show, which pairs the
 * text with a generation count.
 */
#include "app/macos/voice/state.h"

#include "engine/i18n.h"

#include <cstdio>
#include <fmt/format.h>
#include <memory>

namespace app::macos::voice {

constinit SettingsSlot VOICE_SETTINGS;
constinit MessageSlot MESSAGE;

void show(std::string message) {
    {
        std::lock_guard lock(MESSAGE.mutex);
        MESSAGE.text = std::move(message);
    }
    // Raised after the text is stored, so a reader that sees the new count finds this message or a
    // later one.
    MESSAGE_GENERATION.fetch_add(1);
}

void failed(std::string_view message) {
    std::fprintf(stderr, "Pavonix voice: %.*s\n", static_cast<int>(message.size()), message.data());
    show(fmt::format("{}. {}", engine::i18n::tr(FAILED_TEXT), message));
}

bool init_edge_sender(channel::Sender<Edge> sender) {
    auto owned = std::make_unique<channel::Sender<Edge>>(std::move(sender));
    channel::Sender<Edge>* expected = nullptr;
    // Only the first sender is installed; a later one is destroyed with `owned` on return.
    if (!EDGE_SENDER.compare_exchange_strong(expected, owned.get())) return false;
    // Lives for the rest of the process.
    owned.release();
    return true;
}

bool send_edge(Edge edge) {
    auto* sender = EDGE_SENDER.load();
    return sender && !sender->try_send(edge);
}

void reset_state_for_tests() {
    {
        std::lock_guard lock(VOICE_SETTINGS.mutex);
        VOICE_SETTINGS.settings.reset();
    }
    // Frees the sender that init_edge_sender released, so a test can install another.
    delete EDGE_SENDER.exchange(nullptr);
    {
        std::lock_guard lock(MESSAGE.mutex);
        MESSAGE.text.clear();
    }
    MESSAGE_GENERATION = 0;
    VOICE_GENERATION = 0;
    VOICE_ENABLED = false;
    VOICE_READY = false;
    VOICE_STATE = 0;
    MODEL_MISSING = true;
    MODEL_DOWNLOADING = false;
    MODEL_PROGRESS = 0;
    VOICE_HINT_ARMED = false;
    VOICE_HINT_LATCH = false;
    VOICE_HINT_REQUEST = false;
    PUSH_TO_TALK_KEY = 0;
    DICTATING = false;
    KEY_HELD = false;
}

} // namespace app::macos::voice
