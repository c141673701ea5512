#include "app/channel.h"
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/process/hotkey.h"
#include "app/macos/voice/cycle.h"
#include "app/macos/voice/speech.h"
#include "app/macos/voice/target.h"
#include "app/macos/voice/voice.h"
#include "chat_scene.h"
#include "fake_audio.h"
#include "sim/mac.h"
#include "temp_home.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace voice = app::macos::voice;
namespace activity = app::macos::activity;
namespace ev = platform::events;
namespace pa = platform::audio;
using testing_support::FakeAudio;
using voice::Edge;

// A speech engine that answers with the test's text and notes what it was given.
class ScriptedSpeech : public voice::speech::Engine {
  public:
    struct State {
        std::mutex mutex;
        std::string answer;
        std::optional<std::string> load_error;
        int loads = 0;
        std::vector<std::size_t> heard; // samples per transcription
        std::vector<std::string> languages;
        // Runs on the voice thread while it transcribes, outside the lock.
        std::function<void()> meanwhile;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    void answer(std::string text) {
        std::lock_guard lock(state->mutex);
        state->answer = std::move(text);
    }

    base::Result<std::shared_ptr<voice::speech::Recogniser>>
    load(const std::filesystem::path&) override {
        std::lock_guard lock(state->mutex);
        if (state->load_error) return base::err(*state->load_error);
        ++state->loads;
        return std::make_shared<Recogniser>(state);
    }

  private:
    struct Recogniser : voice::speech::Recogniser {
        explicit Recogniser(std::shared_ptr<State> s) : state(std::move(s)) {}
        base::Result<std::string> transcribe(std::span<const float> samples,
                                             std::string_view language) override {
            std::function<void()> meanwhile;
            {
                std::lock_guard lock(state->mutex);
                meanwhile = state->meanwhile;
            }
            if (meanwhile) meanwhile();
            std::lock_guard lock(state->mutex);
            state->heard.push_back(samples.size());
            state->languages.emplace_back(language);
            return state->answer;
        }
        std::shared_ptr<State> state;
    };
};

// Half a second of a tone, as the microphone hands it over at 16 kHz.
std::vector<float> speech(std::size_t samples = 8000) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
    return out;
}

// Waits, up to ten seconds of real time, until the condition holds.
bool eventually(const std::function<bool()>& condition) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string message() {
    std::lock_guard lock(voice::MESSAGE.mutex);
    return voice::MESSAGE.text;
}

// Shown before a dictation starts, so that its own last message can be told apart.
constexpr std::string_view PENDING = "pending";

// The chat desktop with a microphone and a speech engine, the voice thread running on the
// voice channel, dictation switched on and ready.
class Cycle : public testing::Test {
  protected:
    testing_support::TempHome home;
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped_clock{clock};
    sim::Mac mac{testing_support::chat_desktop()};
    base::Scoped<platform::Backend> backend{mac};
    std::shared_ptr<FakeAudio> microphone = std::make_shared<FakeAudio>();
    ScriptedSpeech engine;
    base::Scoped<voice::speech::Engine> scoped_engine{engine};
    std::thread thread;

    void SetUp() override {
        ::setenv("PAVONIX_ROOT", (home.dir() / "root").c_str(), 1);
        ::setenv("PAVONIX_LANG", "en", 1);
        mac.use_audio(microphone);
        microphone->default_device = pa::Device{"built-in", "Built-in", true};
        microphone->configs["built-in"] = {1, 16'000, pa::SampleFormat::f32};
        settings(true);
        voice::VOICE_READY = true;
        voice::MODEL_MISSING = false;
        auto [sender, receiver] = app::channel::make<Edge>(voice::EDGE_SLOTS);
        voice::init_edge_sender(std::move(sender));
        thread = std::thread(voice::voice_thread, std::move(receiver));
    }
    void TearDown() override {
        // Dropping the sender closes the channel, which ends the thread.
        voice::reset_for_tests();
        thread.join();
    }

    void settings(bool send) {
        voice::Settings s;
        s.voice = true;
        s.voice_send = send;
        voice::apply(s);
        std::lock_guard lock(voice::VOICE_SETTINGS.mutex);
        voice::VOICE_SETTINGS.settings = s;
    }

    // The key goes down as the event tap would have it: held, dictating, Press sent.
    void press() {
        voice::show(std::string(PENDING));
        voice::KEY_HELD = true;
        voice::DICTATING = true;
        ASSERT_TRUE(voice::send_edge(Edge::Press));
    }
    // The cycle shows its message just after it changes the state: wait for both.
    bool listening() {
        return eventually(
            [] { return voice::VOICE_STATE.load() == 1 && message() == "Listening"; });
    }
    void release() {
        voice::KEY_HELD = false;
        voice::send_edge(Edge::Release);
    }
    // Waits for the end of the cycle and gives its message, which comes after the cycle
    // cleared DICTATING.
    std::string finished() {
        EXPECT_TRUE(eventually([] {
            std::string m = message();
            return !voice::DICTATING.load() && m != PENDING && m != "Listening" &&
                   m != "Recognising speech\u2026";
        }));
        EXPECT_EQ(voice::VOICE_STATE.load(), 0);
        return message();
    }
    // One dictation of `samples` that the engine hears as `said`.
    std::string dictate(std::string said, std::vector<float> samples = speech()) {
        engine.answer(std::move(said));
        press();
        if (!listening()) return "never listened";
        microphone->deliver(samples);
        release();
        return finished();
    }
};

// The whole road on the simulated Mac: the user's key through the event tap, the microphone,
// the speech engine, and the text typed and sent in the agent's chat window.
TEST_F(Cycle, PushToTalkTypesAndSendsIntoTheChat) {
    std::jthread tap([](std::stop_token stop) { app::macos::hotkey::tap_thread(stop); });
    ASSERT_TRUE(mac.wait_for_event_taps(1));
    engine.answer(" Claude, please run the tests ");
    auto right_option = [](std::uint64_t flags) {
        ev::Event e(ev::Type::flags_changed, {});
        e.set_integer_field(ev::field::keyboard_keycode, 61);
        e.set_flags(flags);
        return e;
    };
    voice::show(std::string(PENDING));
    EXPECT_FALSE(mac.user_key(right_option(0x40)));
    ASSERT_TRUE(listening());
    EXPECT_EQ(message(), "Listening");
    EXPECT_TRUE(app::macos::activity::AGENT_ENGAGED.load());
    microphone->deliver(speech());
    EXPECT_FALSE(mac.user_key(right_option(0)));
    EXPECT_EQ(finished(), "Text sent to the chat.");
    tap.request_stop();

    EXPECT_EQ(mac.text("composer"), "please run the tests");
    EXPECT_EQ(mac.press_count("send"), 1);
    // The user's Notes is in front again, the note untouched; the key never reached it.
    EXPECT_EQ(mac.frontmost_pid(), 600);
    EXPECT_EQ(mac.text("note"), "");
    std::lock_guard lock(engine.state->mutex);
    EXPECT_EQ(engine.state->heard, std::vector<std::size_t>{8000});
    EXPECT_EQ(engine.state->languages, std::vector<std::string>{""});
}

TEST_F(Cycle, DraftsTheModelStaysLoadedAndTheLastWindowIsPreferred) {
    settings(false);
    // The browser tab is the only chat at first: it becomes the last delivery's window.
    mac.user_focus("web_composer");
    EXPECT_EQ(dictate("draft one"), "Text inserted into the chat.");
    EXPECT_EQ(mac.text("web_composer"), "draft one");
    EXPECT_EQ(mac.press_count("web_send"), 0);
    // Back in Notes, the next dictation goes to the same tab, not to the Claude app.
    mac.user_focus("note");
    EXPECT_EQ(dictate("draft two"), "Text inserted into the chat.");
    EXPECT_EQ(mac.text("web_composer"), "draft onedraft two");
    EXPECT_EQ(mac.text("composer"), "");
    // A spoken name looks again, and prefers the app's own window to the browser tab.
    EXPECT_EQ(dictate("Claude: draft three"), "Text inserted into the chat.");
    EXPECT_EQ(mac.text("composer"), "draft three");
    std::lock_guard lock(engine.state->mutex);
    EXPECT_EQ(engine.state->loads, 1);
}

TEST_F(Cycle, Outcomes) {
    struct Case {
        const char* name;
        std::function<void()> before;
        std::string said;
        std::vector<float> samples;
        std::string message;
        bool heard = true;
    } cases[] = {
        // First, while no model is loaded yet.
        {"the model does not load",
         [this] { engine.state->load_error = "The model path must be UTF-8"; }, "hi", speech(),
         "Voice: failed. The model path must be UTF-8", false},
        {"a tap of the key", {}, "hi", speech(5332), "", false},
        {"silence", {}, "hi", std::vector<float>(16000, 0.001f), "", false},
        {"nothing understood",
         {},
         "  ",
         speech(),
         "Voice: failed. could not make out the words, try again"},
        {"only an addressee", {}, "Клод", speech(), "Voice: failed. no command after \"Claude\""},
        {"a spoken window that is not there",
         {},
         "Gemini, hello",
         speech(),
         "Voice: failed. could not find the Gemini window \u2014 open it and repeat"},
        {"read-only mode", [] { app::macos::READ_ONLY = true; }, "hi", speech(),
         "Voice: failed. Pavonix is in read-only mode. Enable control in the Pavonix window."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::macos::READ_ONLY = false;
        engine.state->load_error.reset();
        voice::MODEL_MISSING = false;
        std::size_t heard = engine.state->heard.size();
        if (c.before) c.before();
        EXPECT_EQ(dictate(c.said, c.samples), c.message);
        EXPECT_EQ(engine.state->heard.size(), heard + (c.heard ? 1 : 0));
        EXPECT_EQ(voice::MODEL_MISSING.load(), std::string_view(c.name) == cases[0].name);
    }
    EXPECT_EQ(mac.text("composer"), "");
    EXPECT_EQ(mac.press_count("send"), 0);
}

TEST_F(Cycle, HoldingTheKeyPastTheLimitEndsWithoutTranscribing) {
    // Thirty seconds of samples fill the recording while the key is still down.
    engine.answer("hi");
    press();
    ASSERT_TRUE(listening());
    microphone->deliver(speech(16000 * 30 + 100));
    EXPECT_EQ(finished(), "Voice: failed. the recording passed 30 seconds, release the key sooner");
    release();
    // The same when the clock passes the limit first.
    press();
    ASSERT_TRUE(listening());
    microphone->deliver(speech());
    clock.advance(std::chrono::seconds(30));
    EXPECT_EQ(finished(), "Voice: failed. the recording passed 30 seconds, release the key sooner");
    release();
    std::lock_guard lock(engine.state->mutex);
    EXPECT_TRUE(engine.state->heard.empty());
    EXPECT_EQ(mac.text("composer"), "");
}

TEST_F(Cycle, StopsSwitchesAndTheMicrophoneEndTheDictation) {
    // The user stops the agent while speaking: the permit's sentence.
    press();
    ASSERT_TRUE(listening());
    activity::stop();
    EXPECT_EQ(finished(),
              "Voice: failed. Pavonix was stopped by the user. Resume on the Pavonix activity "
              "panel.");
    activity::resume();

    // Switching dictation off, or a Cancel, ends it silently.
    press();
    ASSERT_TRUE(listening());
    voice::VOICE_ENABLED = false;
    EXPECT_EQ(finished(), "");
    voice::VOICE_ENABLED = true;
    press();
    ASSERT_TRUE(listening());
    voice::send_edge(Edge::Cancel);
    EXPECT_EQ(finished(), "");

    // No microphone access: nothing is recorded.
    mac.permission_state().microphone = platform::MicrophoneStatus::denied;
    press();
    EXPECT_EQ(finished(), "Voice: failed. Allow Pavonix to use the microphone.");
    EXPECT_EQ(mac.text("composer"), "");
}

// The user's Ctrl+Esc through the event tap stops the agent and cancels the dictation (the
// Cancel reaches the voice thread before it looks at the stop): the dictation still ends with
// the stop sentence, whether it was recording or transcribing. A voice setting changed meanwhile
// voids it the same way, and that ends it silently.
TEST_F(Cycle, CtrlEscThroughTheTapEndsTheDictationWithTheStopSentence) {
    std::jthread tap([](std::stop_token stop) { app::macos::hotkey::tap_thread(stop); });
    ASSERT_TRUE(mac.wait_for_event_taps(1));
    engine.answer("please run the tests");
    auto key = [](ev::Type type, std::uint16_t code, std::uint64_t flags) {
        ev::Event e(type, {});
        e.set_integer_field(ev::field::keyboard_keycode, code);
        e.set_flags(flags);
        return e;
    };
    auto talk = [&](bool down) {
        return mac.user_key(key(ev::Type::flags_changed, 61, down ? 0x40 : 0));
    };
    auto ctrl_esc = [&] {
        EXPECT_FALSE(mac.user_key(key(ev::Type::key_down, ev::key::escape, ev::flag::control)));
        EXPECT_FALSE(mac.user_key(key(ev::Type::key_up, ev::key::escape, ev::flag::control)));
    };
    const std::string stopped = "Voice: failed. Pavonix was stopped by the user. Resume on the "
                                "Pavonix activity panel.";

    // While recording.
    voice::show(std::string(PENDING));
    EXPECT_FALSE(talk(true));
    ASSERT_TRUE(listening());
    ctrl_esc();
    EXPECT_EQ(finished(), stopped);
    EXPECT_FALSE(talk(false));
    app::macos::activity::resume();

    // While transcribing.
    engine.state->meanwhile = ctrl_esc;
    voice::show(std::string(PENDING));
    EXPECT_FALSE(talk(true));
    ASSERT_TRUE(listening());
    microphone->deliver(speech());
    EXPECT_FALSE(talk(false));
    EXPECT_EQ(finished(), stopped);
    app::macos::activity::resume();
    engine.state->meanwhile = nullptr;

    // A voice setting saved while recording.
    voice::show(std::string(PENDING));
    EXPECT_FALSE(talk(true));
    ASSERT_TRUE(listening());
    std::optional<voice::Settings> current = voice::current_settings();
    voice::commit(current, *current);
    EXPECT_EQ(finished(), "");
    EXPECT_FALSE(talk(false));

    EXPECT_EQ(mac.text("composer"), "");
    std::lock_guard lock(engine.state->mutex);
    EXPECT_EQ(engine.state->heard.size(), 1u);
}

TEST(SpeechTest, OneLoudChunkIsSpeech) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool speech;
    } cases[] = {
        {"empty", {}, false},
        {"at the threshold", std::vector<float>(1600, std::sqrt(0.00001f) * 0.999f), false},
        {"above it", std::vector<float>(1600, 0.004f), true},
        {"a short loud tail",
         [] {
             std::vector<float> v(3200, 0.0f);
             v.push_back(0.5f);
             return v;
         }(),
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(voice::has_speech(c.samples), c.speech) << c.name;
}

} // namespace
