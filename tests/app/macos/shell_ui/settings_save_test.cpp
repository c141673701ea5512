/*
 * Drives the save action of the Settings page on a simulated window and checks what it leaves
 * behind. A test puts text into the port field and the block list, calls save_server_settings(),
 * then compares the status text, settings.json in the temporary home, the port held by the
 * controls and the engine's running block list. Permits taken from the activity module before a
 * save show whether work in flight was interrupted. A refused save has to leave the file and the
 * running state as they were.
 */
#include "app/macos/core/activity.h"
#include "engine/blocklist.h"
#include "window_fixture.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace shell_test;
namespace page = shell_ui::page;

// Asks the engine, not the settings file, so a test can tell whether a save reached the running
// block list.
bool blocked(const char* name) {
    return engine::blocklist::name_blocked({name});
}

constexpr const char* PORT_MESSAGE = "Порт должен быть целым числом от 0 до 65535.";

struct SettingsWindow : WindowFixture {
    // The Settings page has to be shown first, because enter() dereferences the port field and
    // block view that belong to it.
    SettingsWindow() { show(page::SETTINGS); }
    std::filesystem::path settings() { return home.data() / "settings.json"; }
    void enter(std::string port, std::string blocked) {
        ui.port_field->text = std::move(port);
        ui.block_view->set_string(std::move(blocked));
    }
    nlohmann::ordered_json saved() {
        // The ordered variant of the JSON type keeps keys as they stand in the file, which the
        // dump() and begin() comparisons below rely on.
        return nlohmann::ordered_json::parse(testing_support::read_file(settings()).value_or(""));
    }
};

TEST(SettingsSave, PortTexts) {
    struct Case {
        const char* typed;
        std::optional<int> port;
    };
    // Outer spaces, one plus sign and leading zeros are accepted, so "007" saves 7. The range ends
    // at 65535, inner spaces and a second sign are refused, and full-width digits do not count as
    // digits.
    for (const Case& c :
         {Case{"8080", 8080}, Case{" 8080 ", 8080}, Case{"+8080", 8080}, Case{"0", 0},
          Case{"007", 7}, Case{"65535", 65535}, Case{"", {}}, Case{"   ", {}}, Case{"-1", {}},
          Case{"65536", {}}, Case{"80a", {}}, Case{"8 080", {}}, Case{"+", {}}, Case{"-", {}},
          Case{"++80", {}}, Case{"８０", {}}}) {
        // A new window for each case keeps an earlier save from supplying the file or port that a
        // refused case must not have.
        SettingsWindow w;
        w.enter(c.typed, "");
        w.ui.save_server_settings();
        if (c.port) {
            EXPECT_EQ(w.saved()["port"], *c.port) << c.typed;
            EXPECT_EQ(w.ui.controls.port, *c.port);
        } else {
            EXPECT_EQ(w.ui.status, PORT_MESSAGE) << c.typed;
            EXPECT_FALSE(std::filesystem::exists(w.settings())) << c.typed;
            EXPECT_EQ(w.ui.controls.port, 8765);
        }
    }
}

TEST(SettingsSave, MessagesTellWhetherARestartIsNeeded) {
    SettingsWindow w;
    auto in_flight = app::macos::activity::permit();
    w.enter("8765", "Steam\r\n  Discord  \n\n");
    w.ui.save_server_settings();
    EXPECT_EQ(w.ui.status, "Сохранено");
    EXPECT_EQ(w.saved().dump(), R"({"port":8765,"block":["Steam","Discord"]})");
    // The permit was taken before the block list changed, so the save makes it fail its check,
    // while the agent as a whole is not stopped.
    EXPECT_FALSE(in_flight.check());
    EXPECT_FALSE(app::macos::activity::stopped());
    EXPECT_TRUE(blocked("discord"));

    // A port another program listens on is stored all the same: it is used at the next start.
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port, and the acceptor holds it through the save.
    boost::asio::ip::tcp::acceptor busy(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto taken = busy.local_endpoint().port();
    w.enter(std::to_string(taken), "Steam");
    w.ui.save_server_settings();
    EXPECT_EQ(w.ui.status, "Сохранено · новый порт после перезапуска");
    EXPECT_EQ(w.saved()["port"], taken);
    EXPECT_FALSE(blocked("discord"));
}

TEST(SettingsSave, BlockedAppsAreKeptAsTyped) {
    SettingsWindow w;
    // The file begins with a UTF-8 byte order mark and has a "voice" key that enter() does not
    // touch; the save must read past the first and keep the second.
    testing_support::write_file(
        w.settings(), "\xEF\xBB\xBF{\"block\": [\"Old\"], \"voice\": true, \"port\": 8765}");
    std::string long_name(5000, 'x');
    w.enter("8765", "Game\nGame\n\t\n" + long_name);
    w.ui.save_server_settings();
    EXPECT_EQ(w.ui.status, "Сохранено");
    auto saved = w.saved();
    // Keys keep their places; duplicates stay.
    EXPECT_EQ(saved.begin().key(), "block");
    EXPECT_EQ(saved["block"], (nlohmann::ordered_json{"Game", "Game", long_name}));
    EXPECT_EQ(saved["voice"], true);

    // Blank lines only: an empty list.
    w.enter("8765", "\n  \n");
    w.ui.save_server_settings();
    EXPECT_EQ(w.saved()["block"], nlohmann::ordered_json::array());
    // "tarkov" is blocked although no test text names it, so an empty saved list does not mean
    // that nothing is blocked.
    EXPECT_TRUE(blocked("tarkov"));
    EXPECT_FALSE(blocked("game"));
}

TEST(SettingsSave, ABrokenSettingsFileAppliesNothing) {
    SettingsWindow w;
    // This is valid JSON, but an array where the settings need an object.
    testing_support::write_file(w.settings(), "[1, 2]");
    auto in_flight = app::macos::activity::permit();
    w.enter("9000", "Steam");
    w.ui.save_server_settings();
    EXPECT_FALSE(w.ui.status.empty());
    EXPECT_NE(w.ui.status, "Сохранено");
    EXPECT_EQ(testing_support::read_file(w.settings()), std::optional<std::string>("[1, 2]"));
    EXPECT_EQ(w.ui.controls.port, 8765);
    // Compare the successful save above, which ends its permit: a failed one must leave work in
    // flight alone.
    EXPECT_TRUE(in_flight.check());
    EXPECT_FALSE(blocked("steam"));
}

TEST(SettingsSave, WithoutTheControls) {
    SettingsWindow w;
    w.ui.block_view.reset();
    w.ui.save_server_settings();
    EXPECT_EQ(w.ui.status, "Не удалось прочитать чёрный список.");
    w.ui.port_field.reset();
    w.ui.save_server_settings();
    // With both controls gone the port message appears, so the port is checked before the block
    // list.
    EXPECT_EQ(w.ui.status, PORT_MESSAGE);
    EXPECT_FALSE(std::filesystem::exists(w.settings()));
}

TEST(SettingsSave, TheSavedResultShowsInTheBottomBar) {
    SettingsWindow w;
    w.enter("9100", "Steam");
    w.ui.save_server_settings();
    w.ui.rendered.reset();
    w.render();
    EXPECT_TRUE(w.label("Сохранено · новый порт после перезапуска"));
    w.png("settings-saved");
}

} // namespace
