/*
 * Keeps the voice settings in a JSON file and in memory, and connects them to the voice thread.
 * start reads the file over the defaults, applies it, starts the thread and installs its edge
 * sender. The toggles copy the current settings under VOICE_SETTINGS.mutex, change the copy and
 * pass it to commit, which writes the file before anything in memory changes. choices lists the
 * menu options, and refresh_flags derives the ready and hint flags.
 */
#include "app/macos/voice/voice.h"

#include "app/access.h"
#include "app/data_folder.h"
#include "app/macos/core/permissions.h"
#include "app/macos/voice/audio.h"
#include "app/macos/voice/model.h"
#include "app/macos/voice/target.h"
#include "base/json_reader.h"
#include "engine/i18n.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

namespace app::macos::voice {

namespace {

using Json = base::json::Json;

// The position is the contract: decode switches on the index, and an array in the file is read in
// this order. A change here needs the same change in decode.
constexpr std::array<std::string_view, 7> KEY_NAMES = {
    "voice",        "voice_key",  "voice_lang",          "voice_mic",
    "voice_target", "voice_send", "voice_send_explicit",
};

std::string type_error(std::string_view key) {
    return fmt::format("invalid type for `{}`", key);
}

// One value into the field the key names (an index into KEY_NAMES).
base::Result<> decode(Settings& s, std::size_t index, const Json& value) {
    auto flag = [&](bool& out) -> base::Result<> {
        if (!value.is_boolean()) return base::err(type_error(KEY_NAMES[index]));
        out = value.get<bool>();
        return {};
    };
    auto text = [&](std::string& out) -> base::Result<> {
        if (!value.is_string()) return base::err(type_error(KEY_NAMES[index]));
        out = value.get<std::string>();
        return {};
    };
    switch (index) {
    case 0:
        return flag(s.voice);
    case 1:
        return text(s.voice_key);
    case 2:
        return text(s.voice_lang);
    case 3:
        return text(s.voice_mic);
    case 4:
        return text(s.voice_target);
    case 5:
        return flag(s.voice_send);
    // Index 6, the last name; callers keep the index below KEY_NAMES.size().
    default:
        return flag(s.voice_send_explicit);
    }
}

} // namespace

// The caller holds VOICE_SETTINGS.mutex, as `current` is the shared slot itself. When the write
// fails, the user sees the error, and the slot and the flags keep their old values, in step with
// the file.
void commit(std::optional<Settings>& current, const Settings& changed) {
    auto written = access::publish_macos(preferences_path(), serialize(changed), true);
    if (!written) {
        failed(written.error().text());
        return;
    }
    apply(changed);
    current = changed;
    VOICE_GENERATION.fetch_add(1);
    // A dictation under way began with the old settings, so it is told to cancel.
    if (DICTATING.load()) send_edge(Edge::Cancel);
    // An empty text clears an earlier failure and still raises the message generation.
    show({});
}

// Accepts three forms: a bare boolean for the voice switch alone, an array by position, or an
// object by name. [true, "f13"] sets `voice` and `voice_key` and leaves the other five at their
// defaults. A value of the wrong type fails the whole parse.
base::Result<FileSettings> parse_settings(std::string_view text) {
    auto doc = TRY(base::json::read(text));
    if (doc.is_boolean()) return FileSettings(doc.get<bool>());
    Settings s;
    if (doc.is_array()) {
        if (doc.size() > KEY_NAMES.size()) return base::err("invalid length, expected 7 elements");
        for (std::size_t i = 0; i < doc.size(); ++i)
            TRY(decode(s, i, doc[i]));
        return FileSettings(std::move(s));
    }
    if (!doc.is_object()) return base::err("invalid type, expected struct Settings");
    std::array<bool, KEY_NAMES.size()> seen{};
    // The reader keeps a repeated key as a second member, so it can be refused here.
    for (const auto& [key, value] : doc.items()) {
        auto it = std::ranges::find(KEY_NAMES, key);
        // Unknown keys are passed over, so a file with extra members still loads.
        if (it == KEY_NAMES.end()) continue;
        auto index = static_cast<std::size_t>(it - KEY_NAMES.begin());
        if (seen[index]) return base::err(base::json::duplicate_field(key));
        seen[index] = true;
        TRY(decode(s, index, value));
    }
    return FileSettings(std::move(s));
}

// Writes the object form that parse_settings reads, so the names must match KEY_NAMES. The ordered
// type keeps the members in the order they are set here.
std::string serialize(const Settings& s) {
    nlohmann::ordered_json doc;
    doc["voice"] = s.voice;
    doc["voice_key"] = s.voice_key;
    doc["voice_lang"] = s.voice_lang;
    doc["voice_mic"] = s.voice_mic;
    doc["voice_target"] = s.voice_target;
    doc["voice_send"] = s.voice_send;
    doc["voice_send_explicit"] = s.voice_send_explicit;
    return doc.dump(2);
}

std::filesystem::path preferences_path() {
    return data_folder::root() / "voice-macos.json";
}

void start(Settings defaults) {
    Settings settings = defaults;
    // A file that cannot be read or parsed leaves the defaults in force.
    if (auto text = fileio::read(preferences_path()))
        if (auto parsed = parse_settings(*text)) {
            if (const bool* flag = std::get_if<bool>(&*parsed)) {
                settings.voice = *flag;
            } else {
                const auto& file = std::get<Settings>(*parsed);
                settings = file;
                // A send mode never chosen here follows settings.json when that says send.
                if (!file.voice_send_explicit)
                    settings.voice_send = file.voice_send || defaults.voice_send;
            }
        }
    apply(settings);
    {
        std::lock_guard lock(VOICE_SETTINGS.mutex);
        if (!VOICE_SETTINGS.settings) VOICE_SETTINGS.settings = settings;
    }
    struct stat st {};
    // Only a regular file counts as a model; a directory at that path is still missing.
    MODEL_MISSING = !(::stat(model::path().c_str(), &st) == 0 && S_ISREG(st.st_mode));

    auto [sender, receiver] = channel::make<Edge>(EDGE_SLOTS);
    try {
        // The receiver moves into the thread, which runs detached.
        std::thread thread(voice_thread, std::move(receiver));
        pthread_setname_np(thread.native_handle(), "pavonix-voice");
        thread.detach();
    } catch (const std::system_error& e) {
        failed(e.what());
        return;
    }
    // Installed only once the thread exists: if starting it failed, there is no sender and
    // send_edge returns false.
    init_edge_sender(std::move(sender));
    refresh_flags();
}

void toggle() {
    {
        std::lock_guard lock(VOICE_SETTINGS.mutex);
        if (VOICE_SETTINGS.settings) {
            // A copy is changed, so a failed commit leaves the slot as it was.
            Settings changed = *VOICE_SETTINGS.settings;
            changed.voice = !changed.voice;
            commit(VOICE_SETTINGS.settings, changed);
        }
    }
    // Asked after the lock is released. The flag shows what commit applied, so a failed attempt to
    // switch on asks for nothing.
    if (VOICE_ENABLED.load()) permissions::request_microphone(microphone_answered);
}

void toggle_send() {
    // The send mode may not change between pressing the key and delivering the text.
    if (DICTATING.load() || KEY_HELD.load()) return;
    std::lock_guard lock(VOICE_SETTINGS.mutex);
    if (!VOICE_SETTINGS.settings) return;
    Settings changed = *VOICE_SETTINGS.settings;
    changed.voice_send = !changed.voice_send;
    // Marks the mode as chosen here, so the next start no longer takes it from the defaults.
    changed.voice_send_explicit = true;
    commit(VOICE_SETTINGS.settings, changed);
}

// Returns a copy, or default settings while the slot is still empty.
Settings current_settings() {
    std::lock_guard lock(VOICE_SETTINGS.mutex);
    return VOICE_SETTINGS.settings.value_or(Settings{});
}

void apply(const Settings& settings) {
    // A key name missing from KEYS gives 0, meaning no push-to-talk key.
    auto row = std::ranges::find(KEYS, settings.voice_key, &Key::name);
    PUSH_TO_TALK_KEY = row == KEYS.end() ? 0 : row->kind;
    VOICE_ENABLED = settings.voice;
}

// Builds one menu: 0 is the key, 1 the microphone, 2 the language, 3 the target, and any other
// number the send mode. `selected` holds a stored value rather than a label, and an empty value
// stands for the default choice.
Choices choices(int kind) {
    Settings s = current_settings();
    using engine::i18n::tr;
    Choices out;
    auto add = [&](std::string value, std::string label) {
        out.options.emplace_back(std::move(value), std::move(label));
    };
    switch (kind) {
    case 0:
        out.selected = s.voice_key;
        add("ralt", "⌥ Right Option");
        add("rctrl", "⌃ Right Control");
        add("rshift", "⇧ Right Shift");
        add("rcmd", "⌘ Right Command");
        add("f13", "F13");
        break;
    case 1:
        out.selected = s.voice_mic;
        add("", tr("Системный микрофон"));
        // Microphones are listed only once access is granted; until then the system default is the
        // sole option.
        if (permissions::microphone_authorised())
            for (auto& name : audio::microphones())
                add(name, name);
        break;
    case 2:
        out.selected = s.voice_lang;
        add("", tr("Автоматически"));
        for (const char* code : {"en", "ru", "be", "uk", "de", "es", "fr", "pl", "pt", "zh"})
            add(code, code);
        break;
    case 3:
        out.selected = s.voice_target;
        add("", tr("Автоматически"));
        for (auto name : target::TARGETS)
            add(std::string(name), std::string(name));
        break;
    default:
        // The boolean becomes one of the two option values below, so the menu can find its
        // selected row.
        out.selected = s.voice_send ? "send" : "";
        add("", tr("Вставить черновик"));
        add("send", tr("Отправить сразу"));
        break;
    }
    return out;
}

// Ready and armed exclude each other, since one needs the model present and the other needs it
// missing. Enabled with no model and no download running gives ready false and armed true. Run it
// again after any of these inputs changes.
void refresh_flags() {
    bool enabled = VOICE_ENABLED.load();
    bool missing = MODEL_MISSING.load();
    VOICE_READY = enabled && !missing && permissions::microphone_authorised();
    VOICE_HINT_ARMED = enabled && missing && !MODEL_DOWNLOADING.load();
}

// The answer is ignored because refresh_flags asks for the authorisation itself; this clears the
// message and raises its generation.
void microphone_answered(bool) {
    show({});
}

void reset_for_tests() {
    reset_state_for_tests();
}

} // namespace app::macos::voice
