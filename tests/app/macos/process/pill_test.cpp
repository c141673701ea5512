/*
 * Checks what the floating status pill shows, when it hides, how its button works and how its
 * pictures are drawn. MainThread puts a Controller with a built pill on a simulated desktop with
 * virtual time. Tests change the shared activity, voice and settings flags, call tick, and then
 * read the pill's fields, because most changes reach the pill on a tick. The activity state is
 * global, and a running tool lasts as long as its Track object, so the lifetime of that object is
 * part of each scenario. The last test leaves the pill out and renders the artwork directly.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/process/panel.h"
#include "app/macos/process/pill.h"
#include "app/macos/process/test_state.h"
#include "app/macos/shell_ui/panel_art.h"
#include "app/macos/voice/state.h"
#include "base/clock.h"
#include "engine/i18n.h"
#include "platform/appkit.h"
#include "platform/appkit/render.h"
#include "sim/mac.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>

namespace {

using namespace std::chrono_literals;
namespace appkit = platform::appkit;
namespace activity = app::macos::activity;
namespace voice = app::macos::voice;
using app::macos::panel::Pill;
using app::macos::panel_art::Art;
using app::macos::panel_art::ArtKind;

// The pill's position and the click arithmetic below both depend on this 1440 by 900 display.
sim::Scene desktop() {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 1440, 900}, 2}};
    scene.app("Notes", "com.example.notes").window("Notes", {100, 100, 600, 400});
    scene.frontmost = "Notes";
    return scene;
}

// The main thread with the pill built as the loop builds it, driven on virtual time.
struct MainThread {
    // The body runs after the members are built, so the clock and the simulated Mac are already
    // installed when the pill is made.
    explicit MainThread(const char* language = "en") {
        ::setenv("PAVONIX_LANG", language, 1);
        controller.pill() = Pill::build(&controller);
    }
    Pill& pill() { return *controller.pill(); }
    // A failed ASSERT leaves only this method, not the test that called it; the failure is still
    // recorded.
    void tick() { ASSERT_EQ(controller.refresh().kind, app::macos::panel::Tick::Kind::go_on); }
    bool shown() { return pill().panel->visible(); }
    // A person's click on the pill's button, where the screen shows it.
    void click_button() {
        const base::Rect& p = pill().panel->frame;
        const base::Rect& b = pill().button->frame;
        // Frames count y from the bottom of the screen and clicks from the top, so y is subtracted
        // from the display height of 900. A point at height 18, the pill's lower edge, becomes
        // 882.
        mac.user_click({p.x + b.x + b.width / 2, 900 - (p.y + b.y + b.height / 2)});
        // The click is only queued until the run loop turns; this turn delivers it to the button.
        platform::backend().appkit().main_run_loop().run_once();
    }

    // The order of the members matters. The clock and the Mac come first, so they exist before the
    // controller and outlive it, and the two channels precede the controller because it takes
    // their receivers.
    base::ManualClock clock;
    base::Scoped<base::Clock> clock_installed{clock};
    sim::Mac mac{desktop()};
    base::Scoped<platform::Backend> installed{mac};
    // The sender stays here unused but alive. If it were dropped, the controller would take the
    // server for vanished and tick would fail.
    std::pair<app::channel::Sender<app::macos::ExitReport>,
              app::channel::Receiver<app::macos::ExitReport>>
        exit = app::channel::make<app::macos::ExitReport>();
    std::pair<app::macos::feedback::Feedback, app::channel::Receiver<app::macos::feedback::Request>>
        channel = app::macos::feedback::Feedback::channel(true);
    app::macos::panel::Controller controller{std::move(exit.second), std::move(channel.second)};
};

// Puts a notice in place under the lock, good for 60 seconds from the installed clock's time. The
// counter gives it a new number, so two notices with the same text still differ; ask selects the
// waiting form over the finished one.
void show_notice(std::string text, bool ask) {
    std::lock_guard lock(activity::ACTIVITY_STATE.mutex);
    auto& s = activity::ACTIVITY_STATE.state;
    s.notice = activity::Notice{std::move(text), base::now() + 60s, ++s.notices, ask};
}

appkit::Color tint(ArtKind kind) {
    auto c = app::macos::panel_art::color(kind);
    return appkit::Color::bytes(c.red, c.green, c.blue);
}

// Every row runs twice, in English with full checks and in Russian for the pictures alone.
TEST(Pill, EachModeShowsItsTitleDetailAndButton) {
    struct Row {
        std::string name;
        // The optional belongs to the loop, so a Track stored in it keeps the tool running until
        // the row is done.
        std::function<void(MainThread&, std::optional<activity::Track>&)> setup;
        std::string title, detail, button; // an empty button is hidden
        std::string_view action;
        ArtKind kind;
    };
    // Returns a setup function that holds its own copy of the tool name, since it is called long
    // after this lambda has returned.
    auto track = [](std::string tool) {
        return [tool](MainThread&, std::optional<activity::Track>& t) {
            t.emplace(*activity::track(tool));
        };
    };
    std::vector<Row> rows = {
        {"listening", [](auto&, auto&) { voice::VOICE_STATE = 1; }, "Listening",
         "Release the key to transcribe", "Stop", app::macos::panel::PAUSE, ArtKind::Active},
        {"transcribing", [](auto&, auto&) { voice::VOICE_STATE = 2; }, "Recognising speech…",
         "Local Whisper transcription", "Stop", app::macos::panel::PAUSE, ArtKind::Active},
        {"model-needed",
         [](auto&, auto&) {
             voice::VOICE_HINT_ARMED = true;
             voice::VOICE_HINT_REQUEST = true;
         },
         "Whisper model required", "Settings → Download model", "", app::macos::panel::PAUSE,
         ArtKind::Active},
        {"active-click", track("click"), "The AI is controlling the computer", "Click", "Stop",
         app::macos::panel::PAUSE, ArtKind::Active},
        {"active-screenshot", track("screenshot"), "The AI is controlling the computer",
         "Takes a screenshot", "Stop", app::macos::panel::PAUSE, ArtKind::Active},
        // Tool names are matched exactly.
        {"active-unknown", track("Click"), "The AI is controlling the computer", "Click", "Stop",
         app::macos::panel::PAUSE, ArtKind::Active},
        {"active-wait", track("wait"), "The AI is controlling the computer", "wait", "Stop",
         app::macos::panel::PAUSE, ArtKind::Active},
        {"thinking",
         [](MainThread& m, auto&) {
             activity::track("click").value(); // ends at once
             m.clock.advance(3s);
         },
         "The AI is thinking…  3 s", "waiting for the next step", "Stop", app::macos::panel::PAUSE,
         ArtKind::Thinking},
        {"ask", [](auto&, auto&) { show_notice("Which folder should I use?", true); },
         "The AI is waiting for your answer", "Which folder should I use?", "",
         app::macos::panel::PAUSE, ArtKind::Ask},
        {"done", [](auto&, auto&) { show_notice("The report is ready.", false); },
         "The AI has finished", "The report is ready.", "", app::macos::panel::PAUSE,
         ArtKind::Done},
        {"stopped", [](auto&, auto&) { activity::stop(); }, "Agent stopped",
         "Click Resume on the panel", "Resume", app::macos::panel::RESUME, ArtKind::Stopped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The globals are reset first, then the pill is built, and only then is the row's state
        // set up, because notices and tool times must be taken from the clock MainThread installs.
        app::macos::reset_for_tests();
        voice::reset_state_for_tests();
        MainThread main;
        // Declared after main, so the Track ends while the virtual clock is still installed.
        std::optional<activity::Track> running;
        row.setup(main, running);
        main.tick();
        Pill& pill = main.pill();
        ASSERT_TRUE(main.shown());
        EXPECT_EQ(pill.title->text, row.title);
        EXPECT_EQ(pill.detail->text, row.detail);
        EXPECT_EQ(pill.button->hidden, row.button.empty());
        // The title is checked only on a visible button, but the action is checked in every row: a
        // hidden button is expected to have PAUSE.
        if (!row.button.empty()) {
            EXPECT_EQ(pill.button->title, row.button);
        }
        EXPECT_EQ(pill.button->action, row.action);
        EXPECT_EQ(pill.button->content_tint, tint(row.kind));
        EXPECT_EQ(pill.shown_kind, static_cast<std::uint8_t>(row.kind));
        EXPECT_TRUE(pill.background->image && pill.eye->image);
        // The pictures go to the temporary folder under the row's name and replace those of an
        // earlier run.
        EXPECT_TRUE(appkit::write_png(
            *pill.panel,
            std::filesystem::temp_directory_path() / ("pavonix-pill-" + row.name + ".png"), 2));
    }
    // The Russian source texts, for a person to look at.
    engine::i18n::reset_for_tests();
    // The texts are not compared here. A row passes if the pill is visible and its picture could
    // be written.
    for (const Row& row : rows) {
        app::macos::reset_for_tests();
        voice::reset_state_for_tests();
        MainThread main("ru");
        std::optional<activity::Track> running;
        row.setup(main, running);
        main.tick();
        ASSERT_TRUE(main.shown()) << row.name;
        EXPECT_TRUE(appkit::write_png(
            *main.pill().panel,
            std::filesystem::temp_directory_path() / ("pavonix-pill-" + row.name + "-ru.png"), 2));
    }
    EXPECT_EQ(engine::i18n::language(), "ru");
}

TEST(Pill, BuiltAtTheBottomCentreAsAFloatingNonActivatingPanel) {
    MainThread main;
    // The expected x is (1440 - 340) / 2 = 550, which centres the pill, and its lower edge is 18
    // points above the bottom of the screen.
    Pill& pill = main.pill();
    // The visible frame is the screen without the 24-point menu bar.
    EXPECT_EQ(pill.panel->frame, (base::Rect{550, 18, 340, 64}));
    // A non-activating panel can be clicked without taking the focus from the application in
    // front.
    EXPECT_EQ(pill.panel->style_mask, appkit::style::non_activating_panel);
    EXPECT_EQ(pill.panel->level, 25);
    EXPECT_EQ(pill.panel->collection_behavior, 321u);
    EXPECT_TRUE(pill.panel->floating_panel && pill.panel->movable_by_window_background);
    EXPECT_FALSE(pill.panel->opaque || pill.panel->hides_on_deactivate);
    EXPECT_FALSE(main.shown()); // until there is something to show
    EXPECT_EQ(pill.button->title, "Stop");

    // Moved by the user, it stays where it was put across hiding and showing.
    std::optional<activity::Track> t = activity::track("click").value();
    main.tick();
    // Stands in for a drag by the user.
    pill.panel->frame.x = 40;
    t.reset();
    // Ending the tool alone would leave the thinking text on show; after 40 more seconds without a
    // tool the pill hides.
    main.clock.advance(40s);
    main.tick();
    EXPECT_FALSE(main.shown());
    auto again = activity::track("press");
    main.tick();
    EXPECT_TRUE(main.shown());
    EXPECT_EQ(pill.panel->frame.x, 40);
}

// The steps build on each other: the indicator stays off and the tool stays running to the end, so
// their order cannot be changed freely.
TEST(Pill, HideRules) {
    MainThread main;
    // The indicator switched off hides the working agent...
    app::macos::INDICATOR = false;
    auto t = activity::track("click");
    main.tick();
    EXPECT_FALSE(main.shown());
    // ...but not the stop that Ctrl+Esc made (the stop bit alone).
    activity::stop();
    main.tick();
    EXPECT_TRUE(main.shown());
    EXPECT_EQ(main.pill().title->text, "Agent stopped");
    // Dictation while stopped shows the stopped state.
    voice::VOICE_STATE = 1;
    main.tick();
    EXPECT_EQ(main.pill().title->text, "Agent stopped");
    // A pause from the menu (stop bit and USER_PAUSED) hides it.
    activity::USER_PAUSED = true;
    main.tick();
    EXPECT_FALSE(main.shown());
    // Hiding also resets the recorded mode to idle.
    EXPECT_EQ(main.pill().shown_mode, activity::Mode::idle());
}

// Goes through a full round: a running tool, a stop by click, a refused tool, a resume by click
// and a tool that is allowed again.
TEST(Pill, StopAndResumeByClickingItsButton) {
    MainThread main;
    app::macos::HOTKEY_ACTIVE = false;
    std::optional<activity::Track> t = activity::track("click").value();
    main.tick();
    EXPECT_EQ(main.pill().button->title, "Stop");
    // The hotkey's tap starts: the next tick changes the label.
    app::macos::HOTKEY_ACTIVE = true;
    main.tick();
    EXPECT_EQ(main.pill().button->title, "Ctrl+Esc — stop");

    main.click_button();
    EXPECT_TRUE(activity::stopped());
    // The pill's own stop must not count as a pause from the menu, which would hide the pill and
    // with it the Resume button.
    EXPECT_FALSE(activity::USER_PAUSED.load());
    // The same press brought the pill up to date.
    EXPECT_TRUE(main.shown());
    EXPECT_EQ(main.pill().title->text, "Agent stopped");
    EXPECT_EQ(main.pill().button->title, "Resume");
    // While the agent is stopped no new tool can start: track returns nothing.
    EXPECT_FALSE(activity::track("click"));

    // The first tool has to end before the resume, or the pill would go on showing it and the idle
    // check below would fail.
    t.reset();
    main.click_button();
    EXPECT_FALSE(activity::stopped());
    // The tool ended a moment ago, yet after the resume the pill does not fall back to the
    // thinking text.
    EXPECT_FALSE(main.shown()); // idle again
    EXPECT_TRUE(activity::track("click"));
}

TEST(Pill, AnimationFramesAndTheThinkingClock) {
    MainThread main;
    std::optional<activity::Track> t = activity::track("click").value();
    main.clock.advance(500ms); // 0.55 turns of the arc
    main.tick();
    // The arc turns 1.1 times a second and a turn has 24 frames: 0.55 × 24 = 13.2, so frame 13.
    EXPECT_EQ(main.pill().shown_frame, 13u);
    EXPECT_EQ(main.pill().eye->image->same_pixels(main.pill().arts[0]->frames[13]->pixels), true);
    main.clock.advance(1s); // 1.65 turns
    main.tick();
    // After 1.5 seconds only the part of a turn counts: 0.65 × 24 = 15.6, so frame 15.
    EXPECT_EQ(main.pill().shown_frame, 15u);

    // The tool ends at 1.5 seconds, and the seconds in the title count from here, while the
    // animation keeps its own time from the start.
    t.reset();
    main.tick();
    EXPECT_EQ(main.pill().title->text, "The AI is thinking…  0 s");
    // 2.5 s after the epoch: 2.5 × 2.4 / 2π turns.
    main.clock.advance(1s);
    main.tick();
    EXPECT_EQ(main.pill().title->text, "The AI is thinking…  1 s");
    // 2.5 × 2.4 is 6.0, or about 0.955 of a turn; times 24 that is 22.9, so frame 22.
    EXPECT_EQ(main.pill().shown_frame,
              static_cast<unsigned>(std::floor(std::fmod(2.5 * 2.4 / 6.2831854820251465, 1) * 24)));
    // The artwork is rendered when a kind is first shown: the active and thinking sets exist by
    // now, the next one does not.
    EXPECT_TRUE(main.pill().arts[1] && !main.pill().arts[2]);
}

TEST(Pill, TheModelHintLastsFiveSeconds) {
    MainThread main;
    app::macos::INDICATOR = false; // the hint shows anyway
    voice::VOICE_HINT_ARMED = true;
    voice::VOICE_HINT_REQUEST = true;
    main.tick();
    EXPECT_EQ(main.pill().title->text, "Whisper model required");
    EXPECT_TRUE(main.pill().button->hidden);
    EXPECT_FALSE(voice::VOICE_HINT_REQUEST.load()); // taken
    main.clock.advance(4s);
    // This press comes at 4 seconds and moves the end of the hint from 5 to 9. It is therefore
    // still visible at 8 seconds and gone at 9.
    voice::VOICE_HINT_REQUEST = true; // a second press restarts it
    main.tick();
    main.clock.advance(4s);
    main.tick();
    EXPECT_TRUE(main.shown());
    main.clock.advance(1s);
    main.tick();
    EXPECT_FALSE(main.shown());

    // While the agent works, its own texts stay.
    app::macos::INDICATOR = true;
    auto t = activity::track("click");
    // The request alone is not enough to replace the text of a running tool.
    voice::VOICE_HINT_REQUEST = true;
    main.tick();
    EXPECT_EQ(main.pill().title->text, "The AI is controlling the computer");
}

// A new panel has the system's default until the first tick applies the setting. With overlays not
// shared the type is none, which keeps the window out of other programs' screen captures.
TEST(Pill, SharingFollowsTheSettingFromTheFirstUpdate) {
    MainThread main;
    EXPECT_EQ(main.pill().panel->sharing, appkit::SharingType::read_only); // the system default
    main.tick();
    EXPECT_EQ(main.pill().panel->sharing, appkit::SharingType::none);
    app::macos::set_share_overlays(true);
    main.tick();
    EXPECT_EQ(main.pill().panel->sharing, appkit::SharingType::read_only);
    EXPECT_EQ(main.pill().sharing, 1);
}

// The colour of a frame's pixel at an angle on the ring, 18 points from the centre.
appkit::Color ring_pixel(const appkit::Picture& frame, double degrees) {
    // Rows run downwards, so a growing angle moves clockwise on screen: 0 degrees is the pixel
    // (80, 44) and 90 degrees is (44, 80).
    double t = degrees * std::numbers::pi / 180;
    // A frame is 44 points wide with two pixels to a point, so the centre lies at pixel 44 and 18
    // points make a radius of 36 pixels.
    auto x = static_cast<std::uint32_t>(std::lround(44 + 36 * std::cos(t)));
    auto y = static_cast<std::uint32_t>(std::lround(44 + 36 * std::sin(t)));
    // Blue, green, red, alpha in memory.
    auto px = frame.pixels.row(y).subspan(x * 4, 4);
    return {px[2] / 255.0, px[1] / 255.0, px[0] / 255.0, px[3] / 255.0};
}

TEST(PillArt, FramesBackgroundsAndPointSizes) {
    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    auto active = Art::render(ArtKind::Active);
    // 24 frames of 15 degrees make up one full turn.
    ASSERT_EQ(active.frames.size(), 24u);
    ASSERT_TRUE(active.background);
    EXPECT_EQ(active.background->size, (base::Size{340, 64}));
    EXPECT_EQ(active.background->pixels.width(), 680u);
    EXPECT_EQ(active.frames[0]->size, (base::Size{44, 44}));
    // The arcs of neighbouring frames start 15 degrees apart, turning clockwise on screen.
    auto blue = appkit::Color::bytes(46, 160, 255);
    EXPECT_EQ(ring_pixel(*active.frames[0], 5), blue);
    // The arc of frame 1 starts at 15 degrees, so 5 degrees lies just before it and is
    // transparent, while 20 degrees is covered.
    EXPECT_EQ(ring_pixel(*active.frames[1], 5).alpha, 0);
    EXPECT_EQ(ring_pixel(*active.frames[1], 20), blue);
    // The arc does not close the ring: at 305 degrees frame 0 is empty.
    EXPECT_EQ(ring_pixel(*active.frames[0], 305).alpha, 0);

    EXPECT_EQ(Art::render(ArtKind::Thinking).frames.size(), 24u);
    // These kinds do not move, so one frame is enough, with the ring in the kind's own colour.
    for (ArtKind k : {ArtKind::Ask, ArtKind::Done, ArtKind::Stopped}) {
        auto art = Art::render(k);
        ASSERT_EQ(art.frames.size(), 1u);
        auto c = app::macos::panel_art::color(k);
        EXPECT_EQ(ring_pixel(*art.frames[0], 200), appkit::Color::bytes(c.red, c.green, c.blue));
    }

    app::pill_art::Pixmap small(36, 36);
    app::pill_art::draw_eye_with_iris(small, app::pill_art::IRIS, 0, 0, 36);
    auto image = app::macos::panel_art::image(std::move(small));
    ASSERT_TRUE(image);
    // 36 pixels become 18 points, because the picture is made for two pixels to a point.
    EXPECT_EQ(image->size, (base::Size{18, 18}));
}

} // namespace
