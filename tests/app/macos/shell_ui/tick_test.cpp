/*
 * Drives the shell's periodic tick and its screen map scans on a simulated Mac, with a manual
 * clock that moves only when a test advances it. A map result travels through a channel: the
 * worker holds the sender, the UI state keeps the receiver in map_receiver, and a later tick takes
 * the result in and clears the receiver. While map_receiver is set, a scan counts as running.
 * Tests that start a real scan wait for it on the steady clock instead.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "engine/macos/windows.h"
#include "shell_fixture.h"

#include <chrono>

namespace {

using namespace shell_test;
using namespace std::chrono_literals;
namespace activity = app::macos::activity;

// Two apps with one window each, so that a scan has a window to choose besides the front one.
sim::Scene notes() {
    sim::Scene s;
    s.app("Notes", "com.example.notes").window("Shopping", {100, 80, 640, 420});
    s.app("Mail", "com.example.mail").window("Inbox", {200, 120, 640, 420});
    return s;
}

class Tick : public Shell {};

// The first tick sets the next one 250 ms on. At 50 ms a tick changes nothing, so the menu item
// still shows 0; at 50 + 200 = 250 ms it acts and picks up the flag.
TEST_F(Tick, ActsAtMostEveryQuarterSecond) {
    actions.tick(); // the first tick acts at once
    app::macos::READ_ONLY = true;
    clock.advance(50ms);
    actions.tick();
    EXPECT_EQ(ui().menu_bar.read_only_item->state, 0);
    clock.advance(200ms);
    actions.tick();
    EXPECT_EQ(ui().menu_bar.read_only_item->state, 1);
    EXPECT_EQ(ui().next_tick, base::now() + 250ms);
}

TEST_F(Tick, RendersOnlyAVisibleWindowNobodyIsEditing) {
    // Hidden: no rebuild.
    actions.tick();
    EXPECT_FALSE(ui().rendered);

    // Visible now, but a held mouse button still keeps the page from being rebuilt under the
    // pointer.
    ui().window->make_key_and_order_front();
    mac.user_press_button(0);
    clock.advance(250ms);
    actions.tick();
    EXPECT_FALSE(ui().rendered);
    mac.user_release_button(0);

    // An editable label that is first responder stands for a port being typed; a rebuild here
    // would replace the field in mid-edit.
    auto field = std::make_shared<appkit::Label>("8765", base::Rect{0, 0, 80, 24});
    field->editable = true;
    ui().window->content_view->add_subview(field);
    ui().port_field = field;
    ui().window->make_first_responder(field);
    clock.advance(250ms);
    actions.tick();
    EXPECT_FALSE(ui().rendered);

    // The first tick after the edit ends rebuilds.
    ui().window->make_first_responder(nullptr);
    clock.advance(250ms);
    actions.tick();
    EXPECT_TRUE(ui().rendered);
}

// The generation rises when either the text or the window list differs: the third result has the
// same text, "map", but a new window label, and still counts as a change.
TEST_F(Tick, TakesInTheMapWorkersResultOnlyWhenItChanged) {
    auto deliver = [&](shell_ui::MapResult result) {
        auto [sender, receiver] = app::channel::make<shell_ui::MapResult>();
        ui().map_receiver.emplace(std::move(receiver));
        sender.try_send(std::move(result));
        clock.advance(250ms);
        actions.tick();
        EXPECT_FALSE(ui().map_receiver);
    };
    deliver({{{7, "w7 \"A\" App [0,0,1,1]"}}, "map"});
    EXPECT_EQ(ui().map.text, "map");
    EXPECT_EQ(ui().map_generation, 1u);
    deliver({{{7, "w7 \"A\" App [0,0,1,1]"}}, "map"});
    EXPECT_EQ(ui().map_generation, 1u);
    deliver({{{7, "w7 \"B\" App [0,0,1,1]"}}, "map"});
    EXPECT_EQ(ui().map_generation, 2u);

    // A worker gone without a word leaves the page as it was.
    {
        // The sender dies at the end of this block with nothing sent, so the tick finds a closed
        // channel.
        auto [sender, receiver] = app::channel::make<shell_ui::MapResult>();
        ui().map_receiver.emplace(std::move(receiver));
    }
    clock.advance(250ms);
    actions.tick();
    EXPECT_FALSE(ui().map_receiver);
    EXPECT_EQ(ui().map_generation, 2u);
}

class MapWorker : public Shell {
  protected:
    MapWorker() : Shell(notes()) {}

    // Runs the worker on the test's own thread, so its result is already in the channel when
    // try_recv looks, with no waiting.
    shell_ui::MapResult scan(std::optional<std::uint32_t> window, bool pixels_only = false) {
        auto [sender, receiver] = app::channel::make<shell_ui::MapResult>();
        shell_ui::UiState::map_worker(window, pixels_only, std::move(sender));
        auto [status, result] = receiver.try_recv();
        EXPECT_TRUE(result);
        return result ? std::move(*result) : shell_ui::MapResult{};
    }
};

TEST_F(MapWorker, TextsForAPauseNoWindowsAndAFreshMap) {
    auto listed = engine::macos::windows::windows();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    const auto& front = listed->front();

    shell_ui::MapResult map = scan(std::nullopt);
    ASSERT_EQ(map.windows.size(), 2u);
    EXPECT_EQ(map.windows[0], std::make_pair(front.number, front.label()));
    EXPECT_NE(map.text.find(front.title), std::string::npos);
    // A chosen window that has gone: the front one instead.
    EXPECT_EQ(scan(999).text.find((*listed)[1].title), std::string::npos);
    EXPECT_NE(scan((*listed)[1].number).text.find((*listed)[1].title), std::string::npos);

    // A pause replaces only the map's text; the window list is still filled.
    activity::stop();
    map = scan(std::nullopt);
    EXPECT_EQ(map.text, "Pavonix на паузе");
    EXPECT_EQ(map.windows.size(), 2u);
    activity::resume();

    for (const auto& w : *listed)
        mac.user_quit(w.pid);
    map = scan(std::nullopt);
    EXPECT_EQ(map.text, "Нет видимых окон");
    EXPECT_TRUE(map.windows.empty());
}

TEST_F(MapWorker, OneScanAtATimeAndTheUsersRequestIsDeferred) {
    // The sender stays alive unused, so the scan seems to run throughout. An automatic request
    // then leaves map_due alone, while the user's sets it to now.
    auto [sender, receiver] = app::channel::make<shell_ui::MapResult>();
    ui().map_receiver.emplace(std::move(receiver));
    clock.advance(1s);
    ui().refresh_map(false);
    EXPECT_NE(ui().map_due, base::now());
    ui().refresh_map(true);
    EXPECT_EQ(ui().map_due, base::now());

    // With nothing running, a scan starts and the next is due two seconds on.
    ui().map_receiver.reset();
    ui().refresh_map(true);
    ASSERT_TRUE(ui().map_receiver);
    EXPECT_EQ(ui().map_due, base::now() + 2s);
    auto [status, result] = ui().map_receiver->recv_until(std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->windows.size(), 2u);
}

// Opening the page starts a scan. A tick at 250 ms is too early for the next; one at 2.25 s is
// past the two seconds and starts it.
TEST_F(MapWorker, TheMapPageRefreshesItselfWhenDue) {
    actions.command(2);
    ASSERT_TRUE(ui().map_receiver);
    ui().map_receiver->recv_until(std::chrono::steady_clock::now() + 30s);
    ui().map_receiver.reset();
    clock.advance(250ms);
    actions.tick();
    EXPECT_FALSE(ui().map_receiver); // not due yet
    clock.advance(2s);
    actions.tick();
    EXPECT_TRUE(ui().map_receiver);
    // Lets the second scan deliver before the fixture and its simulated Mac are torn down.
    ui().map_receiver->recv_until(std::chrono::steady_clock::now() + 30s);
}

} // namespace
