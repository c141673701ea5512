#include "app/macos/voice/cycle.h"

#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/pipeline.h"
#include "app/macos/voice/audio.h"
#include "app/macos/voice/model.h"
#include "app/macos/voice/speech.h"
#include "app/macos/voice/voice.h"
#include "base/unicode.h"
#include "engine/i18n.h"
#include "platform/backend.h"
#include "platform/permissions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace app::macos::voice {

namespace {

using engine::i18n::tr;
using Status = channel::Receiver<Edge>::Status;

// What the voice thread keeps from one dictation to the next.
struct Kept {
    // Loaded by the first dictation that reaches transcription.
    std::shared_ptr<speech::Recogniser> speech;
    // The window of the last successful delivery.
    std::optional<platform::WindowNumber> last_window;
};

void log(std::string_view line) {
    std::fprintf(stderr, "Pavonix voice: %.*s\n", static_cast<int>(line.size()), line.data());
}

// From the checks after the press to the delivery. The activity record and the recording end
// with this call.
Outcome run(channel::Receiver<Edge>& edges, Kept& kept, const Settings& settings,
            std::uint64_t generation) {
    auto voided = [&] { return !VOICE_ENABLED.load() || VOICE_GENERATION.load() != generation; };
    if (voided() || !KEY_HELD.load()) return std::nullopt;

    auto microphone = platform::backend().permissions().microphone_status();
    if (microphone != platform::MicrophoneStatus::authorised) return base::err(tr(MICROPHONE_TEXT));

    activity::Track track = TRY(activity::track("voice"));
    const Permit permit{track.state(), track.expected()};

    // The chat in front at the press; looked for again before delivery when none was found.
    std::optional<target::Chosen> captured;
    if (auto found = target::find(std::nullopt, settings.voice_target, kept.last_window))
        captured = std::move(*found);

    // Ctrl+Esc moves the generation and sends a Cancel just after it stops the agent: a
    // dictation ended that way says so; one ended by a settings change ends silently.
    auto abandoned = [&]() -> Outcome {
        TRY(permit.check());
        return std::nullopt;
    };

    audio::Recording recording = TRY(audio::Recording::open(settings.voice_mic));
    TRY(permit.check());
    if (voided() || !KEY_HELD.load()) return abandoned();
    TRY(recording.begin());

    VOICE_STATE = 1;
    show(tr(LISTENING_TEXT));
    base::Instant deadline = base::now() + RECORDING_LIMIT;
    for (;;) {
        TRY(permit.check());
        if (voided()) return abandoned();
        // Whatever was said after the limit is lost, so the user hears why nothing came.
        if (base::now() >= deadline || recording.at_limit())
            return base::err(tr(RECORDING_LIMIT_TEXT));
        auto [status, edge] = edges.recv_until(std::chrono::steady_clock::now() + EDGE_POLL);
        if (status == Status::closed) return std::nullopt;
        if (status == Status::empty || *edge == Edge::Press) continue;
        if (*edge == Edge::Cancel) return abandoned();
        break;
    }

    std::vector<float> samples = TRY(std::move(recording).finish());
    if (samples.size() < MIN_SAMPLES || !has_speech(samples)) return std::nullopt;

    VOICE_STATE = 2;
    show(tr(RECOGNISING_TEXT));
    log("recognizing speech");
    if (!kept.speech) {
        auto loaded = base::Installed<speech::Engine>::get().load(model::path());
        if (!loaded) {
            MODEL_MISSING = true;
            return base::err(std::move(loaded).error());
        }
        kept.speech = std::move(*loaded);
    }
    std::string text = TRY(kept.speech->transcribe(samples, settings.voice_lang));
    if (voided()) return abandoned();
    if (base::trim(text).empty()) return base::err(tr(NO_WORDS_TEXT));

    target::Addressed addressed = target::address(text);
    if (addressed.agent && addressed.command.empty())
        return base::err(tr(NO_COMMAND_TEXT, {{"named", std::string(*addressed.agent)}}));

    const Dictation dictation{captured, addressed.agent, addressed.command,
                              settings, generation,      kept.last_window};
    return with_input(true, permit, [&] { return dictate(permit, dictation); });
}

} // namespace

bool has_speech(std::span<const float> samples) {
    for (std::size_t at = 0; at < samples.size(); at += SPEECH_CHUNK) {
        std::span<const float> chunk =
            samples.subspan(at, std::min(SPEECH_CHUNK, samples.size() - at));
        double sum = 0;
        for (float s : chunk)
            sum += static_cast<double>(s) * static_cast<double>(s);
        if (sum / static_cast<double>(chunk.size()) > SPEECH_THRESHOLD) return true;
    }
    return false;
}

Outcome dictate(const Permit& permit, const Dictation& d) {
    if (!VOICE_ENABLED.load() || VOICE_GENERATION.load() != d.generation) return std::nullopt;
    std::optional<target::Chosen> found;
    if (d.addressee || !d.captured)
        found = TRY(target::find(d.addressee, d.settings.voice_target, d.last_window));
    const target::Chosen& chosen = found ? *found : *d.captured;
    log("delivering to the chat composer");
    TRY(chosen.target.deliver(permit, d.command, d.settings.voice_send, takeover_allowed()));
    log("delivery completed");
    return chosen.target.window.number;
}

void voice_thread(channel::Receiver<Edge> edges) {
    Kept kept;
    for (;;) {
        auto [status, edge] =
            edges.recv_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
        if (status == Status::closed) return;
        if (status == Status::empty || *edge != Edge::Press) continue;

        Settings settings = current_settings();
        std::uint64_t generation = VOICE_GENERATION.load();
        Outcome outcome = run(edges, kept, settings, generation);
        if (outcome && *outcome) kept.last_window = **outcome;

        VOICE_STATE = 0;
        DICTATING = false;
        if (!outcome)
            failed(outcome.error());
        else if (!*outcome)
            show({});
        else
            show(tr(settings.voice_send ? SENT_TEXT : INSERTED_TEXT));
    }
}

} // namespace app::macos::voice
