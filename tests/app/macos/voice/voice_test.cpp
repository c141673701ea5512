/*
 * Exercises the voice settings: parsing and serialising them, loading them at start, choosing the
 * push-to-talk key, toggling, listing choices and reporting failures. The results are read back
 * from state shared across the voice namespace, such as the current settings, the atomics and the
 * locked message, so what one step leaves behind is visible to the next. The fixture points the
 * root at a temporary home, and the tests then drive the calls in order: settings are started or
 * applied first, and toggles act on what is current. Where permissions matter, a simulated Mac
 * stands in as the platform backend.
 */
#include "app/macos/voice/voice.h"
#include "sim/mac.h"
#include "temp_home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace voice = app::macos::voice;
using testing_support::read_file;
using testing_support::TempHome;
using testing_support::write_file;
using voice::Settings;

// The returned string is copied while the lock is still held, so a writer cannot change the text
// halfway through.
std::string message() {
    std::lock_guard lock(voice::MESSAGE.mutex);
    return voice::MESSAGE.text;
}

struct VoiceSettings : testing::Test {
    TempHome home;
    // Must stay below home, because members are initialised in declaration order and this one
    // reads it.
    std::filesystem::path root = home.dir() / "root";
    void SetUp() override {
        ::setenv("PAVONIX_ROOT", root.c_str(), 1);
        ::setenv("PAVONIX_LANG", "en", 1);
    }
};

TEST_F(VoiceSettings, FileForms) {
    struct Case {
        const char* text;
        // Compared through serialize, so a difference in any serialised field shows up.
        std::optional<Settings> settings; // none: the bare boolean below, or an error
        std::optional<bool> bare;
        bool error = false;
    };
    Settings partial;
    // Only the key differs from the defaults: fields the text leaves out keep theirs, and the
    // unknown "extra" is skipped.
    partial.voice_key = "f13";
    Settings listed;
    // The array form fills fields by position, here the first two; the rest keep their defaults.
    listed.voice = true;
    listed.voice_key = "rcmd";
    // The refused texts are a repeated key, a string where a boolean belongs, text after the
    // closing brace, and eight array elements for seven fields.
    Case cases[] = {
        {R"({"voice_key":"f13","extra":[1,2]})", partial, std::nullopt, false},
        {R"([true,"rcmd"])", listed, std::nullopt, false},
        {" true \n", std::nullopt, true, false},
        {"false", std::nullopt, false, false},
        {R"({"voice":true,"voice":false})", std::nullopt, std::nullopt, true},
        {R"({"voice":"yes"})", std::nullopt, std::nullopt, true},
        {R"({"voice":true} x)", std::nullopt, std::nullopt, true},
        {R"([true,"a","b","c","d",true,false,1])", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = voice::parse_settings(c.text);
        if (c.error) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error();
        // Tests whether a boolean is expected, not its value, so the "false" case takes this
        // branch too.
        if (c.bare) {
            ASSERT_TRUE(std::holds_alternative<bool>(*parsed));
            EXPECT_EQ(std::get<bool>(*parsed), *c.bare);
        } else {
            const auto& s = std::get<Settings>(*parsed);
            EXPECT_EQ(voice::serialize(s), voice::serialize(*c.settings));
        }
    }
    // Pins the exact file format: field order, two-space indent and no final newline.
    EXPECT_EQ(voice::serialize(Settings{}), "{\n"
                                            "  \"voice\": false,\n"
                                            "  \"voice_key\": \"ralt\",\n"
                                            "  \"voice_lang\": \"\",\n"
                                            "  \"voice_mic\": \"\",\n"
                                            "  \"voice_target\": \"\",\n"
                                            "  \"voice_send\": true,\n"
                                            "  \"voice_send_explicit\": false\n"
                                            "}");
}

TEST_F(VoiceSettings, StartReadsTheFileOverSettingsJson) {
    Settings defaults;
    defaults.voice_lang = "ru";
    defaults.voice_send = true;
    // A bare boolean changes only voice, so the language stays "ru"; an object replaces the passed
    // settings whole, so it becomes "". A voice_send of false counts only when voice_send_explicit
    // is true, otherwise it reads as true.
    struct Case {
        const char* file; // null: no file
        bool voice;
        std::string lang;
        bool send;
    } cases[] = {
        {nullptr, false, "ru", true},
        {"true", true, "ru", true},
        {R"({"voice":true,"voice_send":false})", true, "", true},
        {R"({"voice_send":false,"voice_send_explicit":true})", false, "", false},
        {R"({"voice":true,"voice":true})", false, "ru", true}, // ignored as a whole
        {"not json", false, "ru", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        // Clears what the previous case left in memory; removing its file below does the same on
        // disk, which the "no file" case depends on.
        voice::reset_for_tests();
        std::filesystem::remove(voice::preferences_path());
        if (c.file) write_file(voice::preferences_path(), c.file);
        voice::start(defaults);
        auto s = voice::current_settings();
        EXPECT_EQ(s.voice, c.voice);
        EXPECT_EQ(s.voice_lang, c.lang);
        EXPECT_EQ(s.voice_send, c.send);
        EXPECT_EQ(voice::VOICE_ENABLED.load(), c.voice);
        EXPECT_NE(voice::EDGE_SENDER.load(), nullptr);
        EXPECT_TRUE(voice::MODEL_MISSING.load());
    }
}

TEST_F(VoiceSettings, ApplyPicksTheKeyRowByExactName) {
    // The first entry spells out the pair type so that the braced ones can follow. Matching is
    // case-sensitive: "F13" and "" match no row and fall back to row 0, the same as "ralt".
    for (auto [name, row] : {std::pair{"ralt", 0},
                             {"rctrl", 1},
                             {"rshift", 2},
                             {"rcmd", 3},
                             {"f13", 4},
                             {"F13", 0},
                             {"", 0}}) {
        Settings s;
        s.voice_key = name;
        s.voice = true;
        voice::apply(s);
        EXPECT_EQ(voice::PUSH_TO_TALK_KEY.load(), row) << name;
        EXPECT_TRUE(voice::VOICE_ENABLED.load());
    }
}

TEST_F(VoiceSettings, TogglesWriteTheFileAndVoidTheDictation) {
    sim::Mac mac;
    // An undecided permission makes turning voice on ask once, and the simulated user grants it.
    mac.permission_state().microphone = platform::MicrophoneStatus::not_determined;
    mac.permission_state().microphone_answer = platform::MicrophoneStatus::authorised;
    base::Scoped<platform::Backend> backend(mac);
    voice::start({});
    voice::DICTATING = true;
    voice::toggle();
    EXPECT_TRUE(voice::current_settings().voice);
    EXPECT_TRUE(voice::VOICE_ENABLED.load());
    // The generation moves on with each change that takes effect, which voids a dictation begun
    // under the old one.
    EXPECT_EQ(voice::VOICE_GENERATION.load(), 1u);
    EXPECT_EQ(mac.permission_state().microphone_requests, 1);
    EXPECT_EQ(*read_file(voice::preferences_path()), voice::serialize(voice::current_settings()));
    voice::DICTATING = false;

    // The send mode: never while the key is held, then flipped and marked as chosen.
    voice::KEY_HELD = true;
    voice::toggle_send();
    EXPECT_TRUE(voice::current_settings().voice_send);
    voice::KEY_HELD = false;
    voice::toggle_send();
    EXPECT_FALSE(voice::current_settings().voice_send);
    EXPECT_TRUE(voice::current_settings().voice_send_explicit);
    // One step for toggle and one for toggle_send; the attempt with the key held added none.
    EXPECT_EQ(voice::VOICE_GENERATION.load(), 2u);
    EXPECT_EQ(voice::choices(99).selected, "");

    // A file that cannot be written changes nothing and says why.
    std::filesystem::remove(voice::preferences_path());
    // A directory in the file's place makes the write fail whatever the user's permissions.
    std::filesystem::create_directories(voice::preferences_path());
    voice::toggle();
    EXPECT_TRUE(voice::current_settings().voice);
    EXPECT_EQ(voice::VOICE_GENERATION.load(), 2u);
    EXPECT_TRUE(message().starts_with("Voice: failed. ")) << message();
}

TEST_F(VoiceSettings, Choices) {
    sim::Mac mac;
    base::Scoped<platform::Backend> backend(mac);
    // Flattens each option to "value=label", so a leading "=" means an empty value, the automatic
    // or default choice.
    auto labels = [](const voice::Choices& c) {
        std::vector<std::string> out;
        for (auto& [value, label] : c.options)
            out.push_back(value + "=" + label);
        return out;
    };
    EXPECT_EQ(voice::choices(0).selected, "ralt");
    EXPECT_EQ(labels(voice::choices(0)).back(), "f13=F13");
    EXPECT_EQ(labels(voice::choices(2)).front(), "=Automatic");
    EXPECT_EQ(voice::choices(2).options.size(), 11u);
    EXPECT_EQ(voice::choices(3).options.size(), 12u);
    EXPECT_EQ(labels(voice::choices(7)),
              (std::vector<std::string>{"=Insert draft", "send=Send immediately"}));
    EXPECT_EQ(voice::choices(7).selected, "send");
    // Without microphone access only the system microphone is offered.
    for (auto status :
         {platform::MicrophoneStatus::not_determined, platform::MicrophoneStatus::denied}) {
        mac.permission_state().microphone = status;
        EXPECT_EQ(labels(voice::choices(1)), std::vector<std::string>{"=System microphone"});
    }
}

TEST_F(VoiceSettings, FailedLogsAndShows) {
    // Compared relative to this value because other tests may already have moved the counter.
    auto before = voice::MESSAGE_GENERATION.load();
    testing::internal::CaptureStderr();
    voice::failed("The selected microphone is unavailable");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Pavonix voice: The selected microphone is unavailable\n");
    EXPECT_EQ(message(), "Voice: failed. The selected microphone is unavailable");
    EXPECT_EQ(voice::MESSAGE_GENERATION.load(), before + 1);
}

} // namespace
