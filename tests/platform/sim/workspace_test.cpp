#include "base/clock.h"
#include "platform/appkit.h"
#include "platform/system.h"
#include "platform/workspace.h"
#include "sim/mac.h"
#include "small_desktop.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace act = platform::activation;

// What a completion reported, and on which thread.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool called = false;
    std::optional<platform::Pid> pid;
    std::optional<std::string> error;
    std::thread::id thread;

    platform::OpenCompletion handler() {
        return
            [this](std::optional<platform::RunningApplication> app, std::optional<std::string> e) {
                std::lock_guard lock(mutex);
                called = true;
                if (app) pid = app->pid();
                error = std::move(e);
                thread = std::this_thread::get_id();
                done.notify_all();
            };
    }
    bool wait() {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, 10s, [&] { return called; });
    }
};

TEST(SimWorkspace, RunningAppsAndActivationBehaviours) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    sim::Scene scene = test::small_desktop();
    scene.apps[1].activation = sim::Activation::late;
    scene.apps[1].activation_delay = 200ms;
    sim::Mac mac(scene);
    auto& ws = mac.workspace();

    auto front = ws.frontmost_application();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid(), 501);
    EXPECT_EQ(front->localized_name(), "Editor");
    EXPECT_EQ(front->bundle_identifier(), "com.example.Editor");
    EXPECT_EQ(front->bundle_path(), "/Applications/Editor.app");
    EXPECT_TRUE(front->is_active());
    // This program is among the running apps, under its own pid.
    EXPECT_TRUE(ws.running_application(getpid()));

    auto form = *ws.running_application(502);
    EXPECT_TRUE(form.activate(act::ignoring_other_apps));
    EXPECT_FALSE(form.is_active());
    clock.advance(199ms);
    EXPECT_FALSE(form.is_active());
    clock.advance(1ms);
    EXPECT_TRUE(form.is_active());
    EXPECT_FALSE(front->is_active());
    EXPECT_EQ(mac.window_order().front(), 77u);

    // Setting AXFrontmost asks the same way.
    mac.user_activate(501);
    ASSERT_EQ(mac.accessibility().application(502).set_attribute("AXFrontmost",
                                                                 platform::Value::boolean(true)),
              platform::ax::Error::success);
    EXPECT_EQ(mac.frontmost_pid(), 501);
    clock.advance(200ms);
    EXPECT_EQ(mac.frontmost_pid(), 502);

    mac.user_quit(502);
    EXPECT_TRUE(form.is_terminated());
    EXPECT_FALSE(form.activate(0));
    EXPECT_FALSE(ws.running_application(502));
}

TEST(SimWorkspace, AnAppThatNeverComesForward) {
    sim::Scene scene = test::small_desktop();
    scene.apps[1].activation = sim::Activation::never;
    sim::Mac mac(scene);
    EXPECT_TRUE(mac.workspace().running_application(502)->activate(act::ignoring_other_apps));
    EXPECT_EQ(mac.frontmost_pid(), 501);
    mac.user_activate(502); // the user still can
    EXPECT_EQ(mac.frontmost_pid(), 502);
}

TEST(SimWorkspace, OpeningLaunchesAndCompletesOnAnotherThread) {
    auto loaded = sim::Mac::from_file(sim::demo_scene_path());
    ASSERT_TRUE(loaded) << loaded.error();
    sim::Mac& mac = **loaded;
    auto& ws = mac.workspace();
    auto safari = ws.application_for_bundle_identifier("com.apple.Safari");
    ASSERT_EQ(safari, "/Applications/Safari.app");
    EXPECT_EQ(ws.full_path_for_application("Safari"), safari);
    EXPECT_EQ(ws.application_to_open_url("https://example.com/"), safari);
    EXPECT_EQ(ws.application_to_open_url("file:///tmp/a%20b.txt"),
              "/System/Applications/TextEdit.app");
    EXPECT_FALSE(ws.application_to_open_url("ftp://example.com/"));
    EXPECT_EQ(ws.bundle_at(*safari)->identifier, "com.apple.Safari");
    EXPECT_FALSE(ws.bundle_at("/Applications/Nothing.app"));
    EXPECT_FALSE(ws.running_application(mac.pid_of("Safari")));

    Completion c;
    ws.open_urls({"https://example.com/"}, *safari, {}, c.handler());
    ASSERT_TRUE(c.wait());
    EXPECT_NE(c.thread, std::this_thread::get_id());
    EXPECT_EQ(c.pid, mac.pid_of("Safari"));
    EXPECT_FALSE(c.error);
    EXPECT_EQ(mac.frontmost_pid(), mac.pid_of("Safari"));
    EXPECT_EQ(mac.window_order().front(), 103u);
    ASSERT_EQ(mac.open_log().size(), 1u);
    EXPECT_EQ(mac.open_log()[0].urls, std::vector<std::string>{"https://example.com/"});

    Completion missing;
    ws.open_application("/Applications/Nothing.app", {}, missing.handler());
    ASSERT_TRUE(missing.wait());
    EXPECT_FALSE(missing.pid);
    EXPECT_EQ(missing.error, "The application could not be found.");
}

TEST(SimWorkspace, OpenOutcomesAndHeldCompletions) {
    sim::Mac mac(test::small_desktop());
    auto& ws = mac.workspace();
    mac.set_open_outcome({.report_app = true, .error = "The file is damaged."});
    Completion both;
    ws.open_application("/Applications/Form.app", {.activates = false}, both.handler());
    ASSERT_TRUE(both.wait());
    EXPECT_EQ(both.pid, 502);
    EXPECT_EQ(both.error, "The file is damaged.");
    EXPECT_EQ(mac.frontmost_pid(), 501); // not activated

    mac.set_open_outcome({.report_app = false, .error = std::nullopt});
    mac.hold_open_completions(true);
    Completion held;
    ws.open_application("/Applications/Form.app", {}, held.handler());
    EXPECT_EQ(mac.frontmost_pid(), 502);
    {
        std::lock_guard lock(held.mutex);
        EXPECT_FALSE(held.called);
    }
    mac.release_open_completions();
    ASSERT_TRUE(held.wait());
    EXPECT_FALSE(held.pid);
    EXPECT_FALSE(held.error);
}

TEST(SimWorkspace, RevealShowsTheFileViewer) {
    auto mac = sim::Mac::from_file(sim::demo_scene_path());
    ASSERT_TRUE(mac);
    (*mac)->workspace().activate_file_viewer_selecting({"file:///tmp/report.pdf"});
    ASSERT_EQ((*mac)->revealed().size(), 1u);
    EXPECT_EQ((*mac)->frontmost_pid(), (*mac)->pid_of("Finder"));
}

TEST(SimWorkspace, OwnWindows) {
    sim::Scene scene = test::small_desktop();
    sim::AppSpec& own = scene.app("Pavonix");
    own.own = true;
    auto& overlay = own.window("", {0, 0, 1440, 900});
    overlay.number = 900;
    overlay.layer = 25;
    overlay.ignores_mouse_events = true;
    own.window("Pavonix", {50, 50, 300, 200}).number = 901;
    scene.order = {900};
    sim::Mac mac(scene);
    auto& appkit = mac.appkit();
    EXPECT_EQ(appkit.window_ignores_mouse_events(900), true);
    EXPECT_EQ(appkit.window_ignores_mouse_events(901), false);
    EXPECT_EQ(appkit.window_ignores_mouse_events(77), std::nullopt);
    EXPECT_EQ(mac.pid_of("Pavonix"), getpid());
    // The program tells its own windows by the id the system gives it.
    EXPECT_EQ(mac.system().process_id(), getpid());
    // Clicks pass through the overlay.
    mac.user_click({740, 565});
    EXPECT_EQ(mac.press_count("ok"), 1);

    EXPECT_TRUE(appkit.make_key_and_order_front(901));
    EXPECT_FALSE(appkit.make_key_and_order_front(77));
    appkit.activate_ignoring_other_apps();
    EXPECT_EQ(mac.frontmost_pid(), getpid());
    // In front of the other apps' windows, still below the overlay's higher layer.
    EXPECT_EQ(mac.window_order(), (std::vector<platform::WindowNumber>{900, 901, 77, 100}));
}

} // namespace
