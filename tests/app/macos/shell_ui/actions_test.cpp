#include "app/activity.h"
#include "app/clients/setup.h"
#include "app/clients/table.h"
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/process/test_state.h"
#include "app/macos/voice/voice.h"
#include "app/upgrade.h"
#include "platform/appkit/app_object.h"
#include "platform/appkit/controls.h"
#include "platform/pasteboard.h"
#include "shell_fixture.h"

#include <functional>
#include <nlohmann/json.hpp>

namespace {

using namespace shell_test;
namespace activity = app::macos::activity;
using app::macos::ALLOW_TAKEOVER;
using app::macos::INDICATOR;
using app::macos::PIXELS_ONLY;
using app::macos::READ_ONLY;

nlohmann::json settings_of(const fs::path& root) {
    std::string text = slurp(root / "settings.json");
    return text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text);
}

// A desktop where folders open in a file viewer.
sim::Scene finder() {
    sim::Scene s;
    s.app("Finder", "com.apple.finder").bundle_path = "/System/Library/CoreServices/Finder.app";
    s.default_apps["folder"] = "com.apple.finder";
    return s;
}

class Commands : public Shell {
  protected:
    Commands() : Shell(finder()) {}
};

// Each command's effect on the process flags and the files, and how many of its commands void
// the calls in flight.
TEST_F(Commands, TagsTakeTheirEffects) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> tags;
        std::uint64_t voiding; // commands that void the calls in flight
        std::function<void(Shell&, const fs::path&)> check;
    };
    const Case cases[] = {
        {"read-only on and off",
         {12, 12},
         2,
         [](Shell&, const fs::path& root) {
             EXPECT_FALSE(READ_ONLY.load());
             EXPECT_EQ(slurp(root / "ui-macos.json"),
                       "{\n  \"appearance\": \"system\",\n  \"readonly\": false,\n"
                       "  \"pixels_only\": false,\n  \"indicator\": true\n}");
         }},
        {"pixels-only",
         {13},
         1,
         [](Shell& s, const fs::path&) {
             EXPECT_TRUE(PIXELS_ONLY.load());
             EXPECT_EQ(s.ui().map_due, base::now());
         }},
        {"indicator and dark appearance",
         {19, 32},
         0,
         [](Shell& s, const fs::path& root) {
             EXPECT_FALSE(INDICATOR.load());
             EXPECT_EQ(appkit::effective_appearance(), appkit::AppearanceName::dark_aqua);
             EXPECT_TRUE(s.ui().is_dark());
             EXPECT_NE(slurp(root / "ui-macos.json").find("\"dark\""), std::string::npos);
         }},
        {"the appearance already set writes nothing",
         {30},
         0,
         [](Shell&, const fs::path& root) { EXPECT_FALSE(fs::exists(root / "ui-macos.json")); }},
        {"pointer takeover",
         {47},
         1,
         [](Shell& s, const fs::path& root) {
             EXPECT_FALSE(ALLOW_TAKEOVER.load());
             EXPECT_EQ(settings_of(root)["allow_takeover"], false);
             EXPECT_EQ(s.ui().status, "");
         }},
        {"start hidden",
         {51},
         0,
         [](Shell& s, const fs::path& root) {
             EXPECT_EQ(settings_of(root)["start_hidden"], true);
             EXPECT_TRUE(s.ui().controls.start_hidden);
             EXPECT_EQ(s.ui().status, "Сохранено · вступит в силу после перезапуска");
         }},
        {"hotkey and text recognition",
         {53, 57},
         0,
         [](Shell& s, const fs::path& root) {
             EXPECT_EQ(settings_of(root)["hotkey"], false);
             EXPECT_EQ(settings_of(root)["ocr"], "off");
             EXPECT_FALSE(app::macos::EMERGENCY_HOTKEY.load());
             EXPECT_EQ(app::macos::OCR_MODE.load(), 2);
             EXPECT_EQ(s.ui().status, "Сохранено");
         }},
        {"the settings folder",
         {50},
         0,
         [](Shell& s, const fs::path& root) {
             ASSERT_FALSE(s.mac.open_log().empty());
             EXPECT_EQ(s.mac.open_log().back().urls,
                       std::vector<std::string>{"file://" + root.string() + "/"});
         }},
        {"an activity entry",
         {1004},
         0,
         [](Shell& s, const fs::path&) { EXPECT_EQ(s.ui().selected_entry, 4u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        app::macos::reset_for_tests();
        std::uint64_t voided = 0;
        for (std::int64_t tag : c.tags) {
            auto in_flight = activity::permit();
            actions.command(tag);
            if (!in_flight.check()) ++voided;
        }
        EXPECT_EQ(voided, c.voiding);
        EXPECT_FALSE(activity::stopped());
        c.check(*this, root);
    }
}

TEST_F(Commands, PauseStopsOnceAndResumesWhoeverStopped) {
    auto before = activity::permit();
    actions.command(11);
    EXPECT_TRUE(activity::stopped());
    EXPECT_TRUE(activity::USER_PAUSED.load());
    EXPECT_EQ(ui().menu_bar.pause_item->title, "Продолжить");
    actions.command(11);
    EXPECT_FALSE(activity::stopped());
    EXPECT_FALSE(before.check()); // a call from before the pause stays void
    EXPECT_FALSE(activity::USER_PAUSED.load());
    EXPECT_EQ(ui().menu_bar.pause_item->title, "Пауза");

    // Stopped by the pill: the same command resumes, and a stop it did not make is no pause.
    activity::stop();
    actions.command(11);
    EXPECT_FALSE(activity::stopped());
    EXPECT_FALSE(activity::USER_PAUSED.load());
}

TEST_F(Commands, FailedSettingsWritesLeaveEverythingAsItWas) {
    put(root / "settings.json", "[1, 2]");
    auto in_flight = activity::permit();
    actions.command(48);
    EXPECT_FALSE(app::macos::SHARE_OVERLAYS.load());
    EXPECT_TRUE(in_flight.check());
    EXPECT_FALSE(ui().status.empty());
    actions.command(52);
    EXPECT_TRUE(ui().controls.answer_panel);
    EXPECT_FALSE(ui().status.empty());
    EXPECT_EQ(slurp(root / "settings.json"), "[1, 2]");
}

TEST_F(Commands, PagesSwitchOpenTheWindowAndClearTheStatus) {
    ui().status = "old";
    ui().scroll_offset = 120;
    actions.command(3);
    EXPECT_EQ(ui().page, 3u);
    EXPECT_EQ(ui().status, "");
    EXPECT_EQ(ui().scroll_offset, 0);
    EXPECT_TRUE(ui().window->visible());
    EXPECT_TRUE(ui().window->is_key_window());
    EXPECT_EQ(appkit::activation_policy(), appkit::ActivationPolicy::regular);

    // The same page again keeps its scroll position.
    actions.command(5);
    ASSERT_TRUE(ui().scroll_view);
    ui().scroll_view->scroll_to({0, 80});
    ui().status = "old";
    actions.command(5);
    ASSERT_TRUE(ui().scroll_view);
    EXPECT_EQ(ui().scroll_view->content_offset.y, 80);
    EXPECT_EQ(ui().status, "");

    // The Settings page reads settings.json anew.
    put(root / "settings.json", R"({"port": 9000, "detector": false})");
    actions.command(5);
    EXPECT_EQ(ui().controls.port, 9000);
    EXPECT_FALSE(ui().controls.detector);

    // Closing only hides the window and leaves the Dock.
    EXPECT_FALSE(actions.close_window());
    EXPECT_FALSE(ui().window->visible());
    EXPECT_EQ(appkit::activation_policy(), appkit::ActivationPolicy::accessory);
}

// What a person typed into the Settings page's fields stays there while they look at other
// pages, until Save writes it or the window's Settings button pressed on its own page reverts it
// to what settings.json holds.
TEST_F(Commands, TypedSettingsStayUntilSavedOrReverted) {
    auto page_button = [&](std::uint64_t page) { actions.command(shell_ui::tag::of_page(page)); };
    auto type_over = [&](const auto& control, std::string_view text) {
        ui().window->make_first_responder(control);
        auto* typed = static_cast<appkit::TextView*>(ui().window->first_responder());
        typed->select_all();
        typed->insert_text(text);
    };
    auto shown = [&] { return std::pair{ui().port_field->text, ui().block_view->string()}; };
    page_button(shell_ui::page::SETTINGS);
    type_over(ui().port_field, "9400");
    type_over(ui().block_view, "Notes\nMail");
    page_button(shell_ui::page::CONNECTION);
    page_button(shell_ui::page::SETTINGS);
    EXPECT_EQ(shown(), (std::pair<std::string, std::string>{"9400", "Notes\nMail"}));
    EXPECT_EQ(ui().window->first_responder(), nullptr);

    actions.command(shell_ui::tag::SAVE_SERVER);
    EXPECT_EQ(settings_of(root)["port"], 9400);
    EXPECT_EQ(settings_of(root)["block"], nlohmann::json({"Notes", "Mail"}));
    EXPECT_EQ(ui().status, "Сохранено · новый порт после перезапуска");

    type_over(ui().port_field, "9500");
    type_over(ui().block_view, "Music");
    page_button(shell_ui::page::OVERVIEW);
    page_button(shell_ui::page::SETTINGS);
    EXPECT_EQ(shown(), (std::pair<std::string, std::string>{"9500", "Music"}));
    // The popover's Settings button only brings the page to the front.
    actions.command(shell_ui::tag::QUICK_PANEL);
    page_button(shell_ui::page::SETTINGS);
    EXPECT_EQ(shown(), (std::pair<std::string, std::string>{"9500", "Music"}));
    page_button(shell_ui::page::SETTINGS);
    EXPECT_EQ(shown(), (std::pair<std::string, std::string>{"9400", "Notes\nMail"}));
    // Saved as it is, nothing new: the file as it was.
    actions.command(shell_ui::tag::SAVE_SERVER);
    EXPECT_EQ(settings_of(root)["port"], 9400);
    EXPECT_EQ(settings_of(root)["block"], nlohmann::json({"Notes", "Mail"}));

    // Fields nobody typed into show what settings.json holds when the page comes back.
    put(root / "settings.json", R"({"port": 9600, "block": ["Books"]})");
    page_button(shell_ui::page::ACTIVITY);
    page_button(shell_ui::page::SETTINGS);
    EXPECT_EQ(shown(), (std::pair<std::string, std::string>{"9600", "Books"}));
}

// The status line says only what holds of the Settings page's fields as they stand: an edit
// after a message empties it, on the next tick or command, and the save of one setting says so
// while what was typed into the fields is not saved.
TEST_F(Commands, TheStatusLineHoldsOnlyForTheFieldsAsTheyStand) {
    using namespace std::chrono_literals;
    constexpr std::string_view NOT_ALL = "; введённое ещё не сохранено";
    const std::string restart = "Сохранено · вступит в силу после перезапуска";
    auto type_over = [&](const auto& control, std::string_view text) {
        ui().window->make_first_responder(control);
        auto* typed = static_cast<appkit::TextView*>(ui().window->first_responder());
        typed->select_all();
        typed->insert_text(text);
    };
    auto tick = [&] {
        clock.advance(250ms);
        actions.tick();
    };
    auto shown = [&] { return ui().status_label ? ui().status_label->text : "(none)"; };
    ui().permission_setup_pending = false;
    actions.command(shell_ui::tag::of_page(shell_ui::page::SETTINGS));

    // An edit of either field, valid or not, while it is being edited.
    struct Edit {
        const char* what;
        std::function<void()> edit;
    };
    const Edit edits[] = {
        {"another port", [&] { type_over(ui().port_field, "9004"); }},
        {"a port out of range", [&] { type_over(ui().port_field, "90061"); }},
        {"a name in the blocklist", [&] { type_over(ui().block_view, "Zoom"); }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        type_over(ui().port_field, "9003");
        type_over(ui().block_view, "");
        actions.command(shell_ui::tag::SAVE_SERVER);
        ASSERT_EQ(settings_of(root)["port"], 9003);
        EXPECT_FALSE(ui().status.empty());
        EXPECT_EQ(shown(), ui().status);
        tick();
        EXPECT_FALSE(ui().status.empty());
        e.edit();
        tick();
        EXPECT_EQ(ui().status, "");
        EXPECT_EQ(shown(), "");
    }
    // A command that says nothing does not bring back a message an edit made untrue.
    type_over(ui().port_field, "9003");
    actions.command(shell_ui::tag::SAVE_SERVER);
    EXPECT_EQ(ui().status, "Сохранено");
    type_over(ui().port_field, "9005");
    actions.command(shell_ui::tag::APPEARANCE_DARK);
    EXPECT_EQ(ui().status, "");

    // One setting saved while the typed port is not: the message says what is not saved.
    actions.settings_language(2);
    EXPECT_EQ(ui().status, restart + std::string(NOT_ALL));
    EXPECT_EQ(shown(), ui().status);
    actions.command(shell_ui::tag::HOTKEY);
    EXPECT_EQ(ui().status, "Сохранено" + std::string(NOT_ALL));
    // Saved, the fields hold what is saved, even as typed with spaces around the port.
    type_over(ui().port_field, " 9005 ");
    actions.command(shell_ui::tag::SAVE_SERVER);
    actions.settings_language(1);
    EXPECT_EQ(ui().status, restart);
    // A blocklist typed and not saved counts too; one that saves as the same list does not.
    type_over(ui().block_view, "Zoom\nSlack");
    actions.command(shell_ui::tag::START_HIDDEN);
    EXPECT_EQ(ui().status, restart + std::string(NOT_ALL));
    actions.command(shell_ui::tag::SAVE_SERVER);
    type_over(ui().block_view, "  Zoom\n\nSlack ");
    actions.command(shell_ui::tag::START_HIDDEN);
    EXPECT_EQ(ui().status, restart);
}

// Another call's details, and another window's map, are read from their start; the same
// ones stay where they were read.
TEST_F(Commands, AnotherCallOrWindowIsReadFromItsStart) {
    app::activity::reset_for_tests();
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "line " + std::to_string(i) + "\n";
    {
        std::lock_guard lock(app::activity::ACTIVITY_LOG.mutex);
        auto& log = app::activity::ACTIVITY_LOG.log.emplace();
        for (std::uint64_t id : {1, 2})
            log.entries.push_back({"screen", text, "{}", id, 1700000000.0 + id, 5, 10, true});
        log.calls = 2;
    }
    auto offset = [&] { return ui().text_boxes.at(0).view->content_offset.y; };
    actions.command(shell_ui::tag::of_page(shell_ui::page::ACTIVITY));
    actions.command(shell_ui::tag::entry(1));
    ui().text_boxes.at(0).view->scroll_to({0, 200});
    actions.command(shell_ui::tag::entry(1));
    EXPECT_EQ(offset(), 200);
    actions.command(shell_ui::tag::entry(2));
    EXPECT_EQ(offset(), 0);

    ui().map.text = text;
    actions.command(shell_ui::tag::of_page(shell_ui::page::SCREEN_MAP));
    ui().text_boxes.at(0).view->scroll_to({0, 200});
    actions.map_window(shell_ui::tag::FRONT_WINDOW_ITEM);
    ui().rendered.reset();
    ui().render(&actions);
    EXPECT_EQ(offset(), 200);
    actions.map_window(201);
    ui().rendered.reset();
    ui().render(&actions);
    EXPECT_EQ(offset(), 0);
    // The scan the page started ends before the desktop it reads goes.
    ASSERT_TRUE(ui().map_receiver);
    ui().map_receiver->recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    app::activity::reset_for_tests();
}

// The invariant: as the window's delegate, Actions hides the window for its close button and
// rebuilds the page for every new size of it.
TEST_F(Commands, TheWindowsDelegateHidesItAndLaysItOutAgain) {
    appkit::Window& window = *ui().window;
    window.style_mask |= appkit::style::closable | appkit::style::resizable;
    window.delegate = &actions;
    actions.open();
    window.set_content_size({1000, 700});
    ASSERT_TRUE(ui().rendered);
    EXPECT_EQ(ui().rendered->width, 1000u);
    EXPECT_EQ(ui().rendered->height, 700u);
    window.perform_close();
    EXPECT_FALSE(window.visible());
    EXPECT_EQ(appkit::activation_policy(), appkit::ActivationPolicy::accessory);
}

TEST_F(Commands, UnknownTagsDoNothingAtAll) {
    ui().rendered = shell_ui::PageSnapshot{};
    ui().status = "kept";
    for (std::int64_t tag : {4, 22, 24, 29, 49, 109, 999}) {
        actions.command(tag);
        EXPECT_TRUE(ui().rendered.has_value()) << tag;
        EXPECT_EQ(ui().status, "kept") << tag;
    }
    // A command that ran forgets the snapshot so the page is rebuilt.
    actions.command(19);
    EXPECT_FALSE(ui().rendered.has_value());
}

TEST_F(Commands, ClientButtonsInstallAndRemoveThroughTheWindow) {
    auto rows = app::clients::clients();
    std::size_t cursor = 0;
    while (rows[cursor].key != "cursor")
        ++cursor;
    fs::path config = base_dir / "clients" / ".cursor" / "mcp.json";
    std::int64_t tag = 100 + static_cast<std::int64_t>(cursor);

    // Not installed: nothing, not even a rebuild.
    ui().rendered = shell_ui::PageSnapshot{};
    actions.command(tag);
    EXPECT_TRUE(ui().rendered.has_value());
    EXPECT_FALSE(fs::exists(config));

    fs::create_directories(config.parent_path());
    actions.command(tag);
    EXPECT_EQ(ui().status, rows[cursor].note);
    auto entry = nlohmann::json::parse(slurp(config))["mcpServers"]["pavonix"];
    EXPECT_EQ(entry["url"], "http://127.0.0.1:8765/mcp");
    EXPECT_EQ(app::clients::status(rows[cursor], "http://127.0.0.1:8765/mcp"), "on");

    actions.command(tag);
    EXPECT_EQ(app::clients::status(rows[cursor], "http://127.0.0.1:8765/mcp"), "off");
    // An index past the table ends quietly.
    actions.command(108);
}

TEST_F(Commands, TheKeyIsRevealedAndCopiedOnlyOnRequest) {
    std::string shown = ui().connection_prompt(false);
    EXPECT_EQ(shown.find(KEY), std::string::npos);
    EXPECT_NE(shown.find("\"Authorization\": \"Bearer ••••••••\""), std::string::npos);
    EXPECT_EQ(shown.rfind("Подключи локальный MCP-сервер Pavonix через HTTP", 0), 0u);
    EXPECT_EQ(ui().client_config(false),
              "{\n  \"mcpServers\": {\n    \"pavonix\": {\n      \"url\": "
              "\"http://127.0.0.1:8765/mcp\",\n      \"headers\": {\n        \"Authorization\": "
              "\"Bearer ••••••••\"\n      }\n    }\n  }\n}");

    platform::Pasteboard& pasteboard = mac.pasteboard();
    actions.command(23);
    EXPECT_EQ(pasteboard.string(platform::PASTEBOARD_STRING), ui().client_config(true));
    EXPECT_NE(ui().client_config(true).find(std::string("Bearer ") + KEY), std::string::npos);
    EXPECT_EQ(ui().status, "Скопировано");
    actions.command(21);
    EXPECT_EQ(pasteboard.string(platform::PASTEBOARD_STRING), ui().connection_prompt(true));
    actions.command(15);
    EXPECT_EQ(pasteboard.string(platform::PASTEBOARD_STRING), "http://127.0.0.1:8765/mcp");
    ui().map.text = "Нет видимых окон";
    actions.command(20);
    EXPECT_EQ(pasteboard.string(platform::PASTEBOARD_STRING), "Нет видимых окон");

    mac.refuse_pasteboard_writes(true);
    actions.command(23);
    EXPECT_EQ(ui().status, "Не удалось скопировать");
    EXPECT_EQ(pasteboard.string(platform::PASTEBOARD_STRING), std::nullopt);
}

// The Settings page's microphone button shows only the system's prompt, and its answer clears
// the voice status so that the page shows the new state.
TEST_F(Commands, TheMicrophoneAnswerClearsTheVoiceStatus) {
    namespace voice = app::macos::voice;
    mac.permission_state().microphone = platform::MicrophoneStatus::not_determined;
    mac.permission_state().microphone_answer = platform::MicrophoneStatus::authorised;
    voice::show("Разрешите Pavonix доступ к микрофону.");
    std::uint64_t generation = voice::MESSAGE_GENERATION.load();

    actions.command(shell_ui::tag::PERMISSION_MICROPHONE);
    EXPECT_EQ(mac.permission_state().microphone_requests, 1);
    EXPECT_TRUE(mac.open_log().empty());
    EXPECT_EQ(voice::MESSAGE_GENERATION.load(), generation + 1);
    std::lock_guard lock(voice::MESSAGE.mutex);
    EXPECT_EQ(voice::MESSAGE.text, "");
}

TEST_F(Commands, VoicePopupsWriteTheVoiceFileUnlessADictationRuns) {
    {
        std::lock_guard lock(app::macos::voice::VOICE_SETTINGS.mutex);
        app::macos::voice::VOICE_SETTINGS.settings = app::voice::Settings{};
    }
    auto choices = app::macos::voice::choices(0);
    ASSERT_GE(choices.options.size(), 2u);
    const auto& [value, label] = choices.options[1];
    std::uint64_t generation = app::macos::voice::VOICE_GENERATION.load();

    app::macos::voice::DICTATING = true;
    actions.voice_preference(0, label);
    EXPECT_FALSE(fs::exists(root / "voice-macos.json"));
    app::macos::voice::DICTATING = false;

    actions.voice_preference(0, std::string("no such key"));
    EXPECT_FALSE(fs::exists(root / "voice-macos.json"));
    actions.voice_preference(0, label);
    EXPECT_EQ(app::macos::voice::current_settings().voice_key, value);
    EXPECT_EQ(app::macos::voice::VOICE_GENERATION.load(), generation + 1);
    EXPECT_NE(slurp(root / "voice-macos.json").find(value), std::string::npos);
}

TEST_F(Commands, PopUpButtonsSendTheirSelectionToTheirHandlers) {
    auto popup = [&](std::string_view action, std::int64_t tag,
                     const std::vector<std::pair<std::string, std::int64_t>>& items) {
        auto p = std::make_unique<appkit::PopUpButton>(base::Rect{0, 0, 220, 28}, false);
        p->target = &actions;
        p->action = std::string(action);
        p->tag = tag;
        for (const auto& [title, item_tag] : items) {
            p->add_item(title);
            p->last_item()->tag = item_tag;
        }
        return p;
    };

    // The map popup: the chosen window's number, or the front window.
    auto map = popup(shell_ui::selector::MAP_WINDOW_CHANGED, 0,
                     {{"Последнее видимое окно", 0}, {"w40", 40}});
    map->choose(1);
    EXPECT_EQ(ui().map_window, 40u);
    map->choose(0);
    EXPECT_EQ(ui().map_window, std::nullopt);

    // The language popup: its index, written to the settings.
    auto language = popup(shell_ui::selector::SETTINGS_LANGUAGE_CHANGED, 0,
                          {{"Как в системе", 0}, {"Русский", 0}, {"English", 0}});
    language->choose(2);
    EXPECT_EQ(app::upgrade::settings(root).language, "en");
    EXPECT_EQ(ui().status, "Сохранено · вступит в силу после перезапуска");

    // A voice popup: its tag is the setting, its chosen title the option's label.
    {
        std::lock_guard lock(app::macos::voice::VOICE_SETTINGS.mutex);
        app::macos::voice::VOICE_SETTINGS.settings = app::voice::Settings{};
    }
    auto choices = app::macos::voice::choices(0);
    ASSERT_GE(choices.options.size(), 2u);
    auto voice = popup(shell_ui::selector::VOICE_PREFERENCE_CHANGED, 0,
                       {{choices.options[0].second, 0}, {choices.options[1].second, 0}});
    voice->choose(1);
    EXPECT_EQ(app::macos::voice::current_settings().voice_key, choices.options[1].first);
}

} // namespace
