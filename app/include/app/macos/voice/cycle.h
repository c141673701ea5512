// One dictation, from the push-to-talk press to the text in the chat: the checks, the chat
// window captured at the press, the recording while the key is held, the speech test, the
// transcription, the spoken addressee and the delivery under the input guard.
#pragma once

#include "app/macos/voice/state.h"
#include "app/macos/voice/target.h"
#include "base/clock.h"
#include "base/result.h"
#include "engine/macos/emergency.h"
#include "platform/ids.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace app::macos::voice {

// A recording is cut here (the device's own cap is the same 30 seconds of samples).
inline constexpr base::Duration RECORDING_LIMIT = std::chrono::seconds(30);
// While recording, the thread looks at stops, toggles and the limit this often.
inline constexpr std::chrono::milliseconds EDGE_POLL{50};
// A third of a second at 16 kHz: anything shorter was a tap of the key.
inline constexpr std::size_t MIN_SAMPLES = 5'333;
// Speech is a 0.1 s chunk whose mean square is above the threshold.
inline constexpr std::size_t SPEECH_CHUNK = 1'600;
inline constexpr double SPEECH_THRESHOLD = 0.00001;

// UI sentences, as their Russian sources.
inline constexpr std::string_view MICROPHONE_TEXT = "Разрешите Pavonix доступ к микрофону.";
inline constexpr std::string_view LISTENING_TEXT = "Слушаю";
inline constexpr std::string_view RECOGNISING_TEXT = "Распознаю речь…";
inline constexpr std::string_view NO_WORDS_TEXT = "не разобрал слов, попробуйте ещё раз";
inline constexpr std::string_view NO_COMMAND_TEXT = "после «{named}» нет команды";
inline constexpr std::string_view SENT_TEXT = "Текст отправлен в чат.";
inline constexpr std::string_view INSERTED_TEXT = "Текст вставлен в чат.";

// What a dictation came to: the window it delivered to, none when it was abandoned, or the
// sentence that says why it failed.
using Outcome = base::Result<std::optional<platform::WindowNumber>>;

// Some 0.1 s chunk of the recording is louder than silence.
bool has_speech(std::span<const float> samples);

// What the delivery of one dictation works with.
struct Dictation {
    // The chat window captured at the press, when one was found then.
    const std::optional<target::Chosen>& captured;
    // The agent named at the front of the transcript.
    std::optional<std::string_view> addressee;
    std::string_view command;
    const Settings& settings;
    // VOICE_GENERATION at the press.
    std::uint64_t generation;
    std::optional<platform::WindowNumber> last_window;
};

// The delivery, run under the input guard: the chat found again when an addressee was spoken
// (or none was captured), then the text typed and, with voice_send, sent.
Outcome dictate(const engine::macos::emergency::Permit& permit, const Dictation& dictation);

} // namespace app::macos::voice
