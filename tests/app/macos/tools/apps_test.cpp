/*
 * Exercises opening apps, files and web addresses, revealing items, choosing menus and waiting,
 * against a simulated Mac and a clock moved by hand. Some tests go through the server and read the
 * tool's text and error flag; others run an operation directly under the fixture's own permit and
 * see its raw result. Timeline events change the simulated apps at set moments, so durations can
 * be checked closely without real waiting. The Launch tests cover the path helpers, the completion
 * channel and the window lists on their own.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/feedback.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/tools/apps.h"
#include "app/macos/tools/launch.h"
#include "app/macos/tools/observe.h"
#include "base/clock.h"
#include "engine/blocklist.h"
#include "sim/mac.h"
#include "sim/vision.h"
#include "temp_home.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::chrono_literals;
using app::macos::Launch;
using app::macos::OpenArgs;
using app::macos::Pavonix;
using app::macos::WaitArgs;
using app::macos::mcp::CallOutcome;
using app::macos::mcp::Json;
using app::macos::mcp::TextContent;
using platform::Value;
namespace launch = app::macos::launch;

const std::string STOPPED =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";

// Editor is in front; Browser, Slow, Broken and Ghost are installed but not running; Finder
// shows a home folder with a file row.
sim::Scene scene() {
    // Rectangles here are left, top, width and height, while the tools print left, top, right and
    // bottom: 100,100,400,300 is shown as [100,100,500,400]. A window's number gives its id, so 10
    // is w10.
    sim::Scene s;
    auto& editor = s.app("Editor", "com.example.editor");
    editor.bundle_path = "/Applications/Editor.app";
    auto& draft = editor.window("Draft", {100, 100, 400, 300});
    draft.number = 10;
    // The name "status" is the tests' handle for changing this field's value while a wait runs.
    draft.add(sim::text_field("Loading", {10, 40, 200, 24}).named("status"));

    auto& browser = s.app("Browser", "com.example.browser");
    browser.bundle_path = "/Applications/Browser.app";
    browser.running = false;
    browser.window("Start Page", {50, 50, 800, 600}).number = 20;

    auto& slow = s.app("Slow", "com.example.slow");
    slow.bundle_path = "/Applications/Slow.app";
    slow.running = false;
    slow.launch_delay = 3s;
    slow.window("Slow Window", {200, 200, 300, 200}).number = 30;

    auto& broken = s.app("Broken", "com.example.broken");
    broken.bundle_path = "/Applications/Broken.app";
    broken.running = false;
    broken.launch_error = "The application is damaged.";
    broken.window("Never", {0, 0, 100, 100}).number = 40;

    auto& ghost = s.app("Ghost", "com.example.ghost");
    ghost.bundle_path = "/Applications/Ghost.app";
    // Ghost has no window, so its launch can succeed with nothing to show.
    ghost.running = false;

    auto& blocked = s.app("Blocked", "com.example.blocked");
    blocked.bundle_path = "/Applications/Blocked.app";
    blocked.running = false;

    auto& finder = s.app("Finder", "com.apple.finder");
    finder.bundle_path = "/System/Library/CoreServices/Finder.app";
    auto& home = finder.window("home", {500, 300, 400, 300});
    home.number = 50;
    // The row starts unselected, so a later true in AXSelected shows the reveal at work.
    home.add(sim::element("AXRow", "report.txt")
                 .at({10, 40, 300, 20})
                 .with_attribute("AXSelected", Value::boolean(false))
                 .named("row"));

    // No entry covers .xyz, which makes data.xyz an existing item without an app to open it.
    s.default_apps = {{"https", "com.example.browser"},
                      {".txt", "com.example.editor"},
                      {"folder", "com.apple.finder"}};
    s.frontmost = "Editor";
    s.order = {10, 50};
    s.pointer = {700, 800};
    return s;
}

std::string text_of(const CallOutcome& outcome) {
    if (!outcome || outcome->content.size() != 1) return "not one block";
    auto* text = std::get_if<TextContent>(&outcome->content.front());
    return text ? text->text : "not text";
}

template <class Args> Args decode(const std::string& json) {
    auto args = Args::deserialize(Json::parse(json));
    EXPECT_TRUE(args) << json;
    return *args;
}

// Declaration order matters: the clock is installed before the parts that use it, generation
// stands before the permit that refers to it, and destruction runs the other way round.
class Apps : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::blocklist::set_blocked({"Blocked"});
        std::ofstream(home.home() / "report.txt") << "report";
        std::ofstream(home.home() / "data.xyz") << "data";
    }

    // The open tool's outcome, straight from its operation.
    base::Result<app::macos::Opened> open(const std::string& json) {
        // The braces carry the permit, the pointer takeover setting and the feedback channel.
        // Errors come back in the Result, not as an outcome with is_error.
        return decode<OpenArgs>(json).execute({permit, true, feedback});
    }
    std::string wait(const std::string& json) {
        // Shares the server's desktop record, so a revision made by server.screen can be waited on
        // here. A failure gets the prefix "error: " to tell it from a result.
        auto r =
            decode<WaitArgs>(json).execute({{permit, true, feedback}, server.desktop->desktop});
        return r ? *r : "error: " + r.error();
    }

    testing_support::TempHome home;
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped_clock{clock};
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> backend{mac};
    sim::Timeline timeline{clock};
    // The permit holds while generation is still 2. Setting the lowest bit makes it 3, which ends
    // a wait that runs under this permit.
    std::atomic<std::uint64_t> generation{2};
    engine::macos::emergency::Permit permit{generation, 2};
    app::macos::feedback::Feedback feedback;
    Pavonix server;
};

// Each refusal is the first check that fails, and nothing is opened or revealed.
TEST_F(Apps, OpenRefusesBadInputAndOpensNothing) {
    struct Case {
        std::string args;
        std::string sentence;
    };
    const Case cases[] = {
        {R"({"target":"  "})", "Pass an app, file, folder or http(s) URL"},
        {R"({"target":"a\u0000b"})", "Pass an app, file, folder or http(s) URL"},
        {R"({"target":"ftp://example.com/"})", "Use an http(s) address or pass a local file path"},
        {R"({"target":"https://"})", "Use an http(s) address or pass a local file path"},
        {R"({"target":"HTTPS://example.com"})", "Use an http(s) address or pass a local file path"},
        {R"({"target":"https://exa mple.com"})", "Invalid URL"},
        {R"({"target":"notes.txt"})",
         R"(Application "notes.txt" was not found. Use its bundle identifier or .app path)"},
        {R"({"target":"/no/such/file"})",
         R"(Cannot find "/no/such/file": No such file or directory)"},
        {R"({"target":"Browser","app":"Editor"})",
         "Use app only when opening a file, folder or web address"},
        {R"({"target":"https://example.com","app":"  "})",
         "Pass an application name, bundle identifier or .app path"},
        {R"({"target":"https://example.com","app":"Apps/Nope.app"})",
         R"(Application path "Apps/Nope.app" was not found)"},
        {R"({"target":"~/data.xyz"})", "macOS found no app to open this item"},
        {R"({"target":"Browser","wait":61})", "Duration must be between 0 and 60 seconds"},
        {R"({"target":"Blocked"})", "Opening this application is disabled"},
        {R"({"target":"~/report.txt","app":"Blocked"})", "Opening this application is disabled"},
        {R"({"target":"~/report.txt","reveal":true,"app":"Editor"})",
         "Reveal uses Finder in the foreground; omit app and background"},
        {R"({"target":"~/report.txt","reveal":true,"background":true})",
         "Reveal uses Finder in the foreground; omit app and background"},
        {R"({"target":"https://example.com","reveal":true})",
         "Pass an existing file or folder path to reveal it in Finder"},
        {R"({"target":"~/missing.txt","reveal":true})",
         R"(Cannot find "~/missing.txt": No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto outcome = server.open_item(decode<OpenArgs>(c.args));
        EXPECT_EQ(text_of(outcome), c.sentence);
        EXPECT_TRUE(outcome->is_error);
    }
    ::unsetenv("HOME");
    // HOME is taken away last, since rows above need it to expand the tilde.
    auto no_home = open(R"({"target":"~"})");
    ASSERT_FALSE(no_home);
    EXPECT_EQ(no_home.error(), "Home directory is unavailable");
    EXPECT_TRUE(mac.open_log().empty());
    EXPECT_TRUE(mac.revealed().empty());
}

TEST_F(Apps, AnAppThatTakesTimeShowsItsWindow) {
    base::Instant start = clock.now();
    auto opened = open(R"({"target":"Slow"})");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->text, "Opened \"Slow\"\nw30 \"Slow Window\" Slow [200,200,500,400]");
    EXPECT_EQ(opened->launch, Launch::confirmed);
    // The app needs three simulated seconds to start; the upper bound leaves less than one more
    // for noticing its window.
    EXPECT_GE(clock.now() - start, 3s);
    EXPECT_LT(clock.now() - start, 4s);
    ASSERT_EQ(mac.open_log().size(), 1u);
    EXPECT_EQ(mac.open_log()[0].app, "/Applications/Slow.app");
    EXPECT_TRUE(mac.open_log()[0].activates);
}

TEST_F(Apps, AppsAddressesAndFilesOpenWithTheirHandlers) {
    struct Case {
        std::string args;
        std::string text;
        std::filesystem::path app;
        std::vector<std::string> urls;
        bool activates = true;
    };
    // open must pass on the path with symbolic links resolved, so the expected address is built
    // from the canonical path.
    std::string report = launch::file_url(std::filesystem::canonical(home.home() / "report.txt"));
    // The rows share one Mac and depend on their order: the first starts Browser, which the second
    // finds running. In the last row the blanks around the target are trimmed, in the reply too,
    // and app takes the place of Editor, the default for .txt.
    const Case cases[] = {
        {R"({"target":"https://example.com/a?b=1"})",
         "Opened \"https://example.com/a?b=1\"\nw20 \"Start Page\" Browser [50,50,850,650]",
         "/Applications/Browser.app",
         {"https://example.com/a?b=1"}},
        // By bundle identifier; the app runs now and shows its one window.
        {R"({"target":"com.example.browser","background":true})",
         "Opened \"com.example.browser\"\nw20 \"Start Page\" Browser [50,50,850,650]",
         "/Applications/Browser.app",
         {},
         false},
        {R"({"target":"~/report.txt"})",
         "Opened \"~/report.txt\"\nw10 \"Draft\" Editor [100,100,500,400]",
         "/Applications/Editor.app",
         {report}},
        {R"({"target":" ~/report.txt ","app":"Browser"})",
         "Opened \"~/report.txt\"\nw20 \"Start Page\" Browser [50,50,850,650]",
         "/Applications/Browser.app",
         {report}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Clearing for each row is what lets it expect exactly one entry.
        mac.clear_logs();
        auto opened = open(c.args);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->text, c.text);
        EXPECT_EQ(opened->launch, Launch::confirmed);
        ASSERT_EQ(mac.open_log().size(), 1u);
        EXPECT_EQ(mac.open_log()[0].app, c.app);
        EXPECT_EQ(mac.open_log()[0].urls, c.urls);
        EXPECT_EQ(mac.open_log()[0].activates, c.activates);
    }
}

TEST_F(Apps, FailuresTimeoutsAndUnconfirmedLaunches) {
    auto broken = server.open_item(decode<OpenArgs>(R"({"target":"Broken"})"));
    EXPECT_TRUE(broken->is_error);
    EXPECT_EQ(text_of(broken), R"(Cannot open "Broken": The application is damaged.)");
    EXPECT_EQ(std::ranges::count(mac.window_order(), 40u), 0); // nothing started

    auto ghost = open(R"({"target":"Ghost","wait":2})");
    ASSERT_TRUE(ghost);
    EXPECT_EQ(ghost->text, "Opened \"Ghost\"; no unique visible window appeared. Use windows to "
                           "list windows.");
    // The launch state and the window search are separate: macOS confirmed the start, though no
    // window came within two seconds.
    EXPECT_EQ(ghost->launch, Launch::confirmed);

    // A wait of zero sends the request and does not stay for the answer, so the state is requested
    // and not unconfirmed.
    auto requested = open(R"({"target":"Slow","wait":0})");
    ASSERT_TRUE(requested);
    EXPECT_EQ(requested->text, "Open requested for \"Slow\"");
    EXPECT_EQ(requested->launch, Launch::requested);

    // macOS never answers: reported as unconfirmed, a result of the tool and not an error.
    mac.hold_open_completions(true);
    base::Instant start = clock.now();
    auto unconfirmed = open(R"({"target":"Browser","wait":1.5})");
    ASSERT_TRUE(unconfirmed);
    EXPECT_EQ(unconfirmed->text,
              "Open requested for \"Browser\"; macOS did not confirm within the timeout");
    EXPECT_EQ(unconfirmed->launch, Launch::unconfirmed);
    // Equality can be asked for because the clock is simulated: the wait uses up its 1.5 seconds
    // and not a millisecond more.
    EXPECT_EQ(clock.now() - start, 1500ms);
    auto tool = server.open_item(decode<OpenArgs>(R"({"target":"Browser","wait":0.1})"));
    EXPECT_FALSE(tool->is_error);
    mac.release_open_completions(); // late answers find nobody waiting

    // macOS now answers with neither an app nor an error, which the tool must turn into an error
    // of its own. Holding has to be switched off too, or this open would end as unconfirmed like
    // those above.
    mac.set_open_outcome({.report_app = false, .error = std::nullopt});
    mac.hold_open_completions(false);
    auto nobody = open(R"({"target":"Editor"})");
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error(),
              R"(Cannot open "Editor": macOS did not identify the app that opened the item)");
}

TEST_F(Apps, RevealSelectsTheItemInTheFileViewer) {
    auto revealed =
        server.open_item(decode<OpenArgs>(R"({"target":"~/report.txt","reveal":true})"));
    EXPECT_FALSE(revealed->is_error);
    EXPECT_EQ(text_of(revealed), R"(Reveal requested in Finder for "~/report.txt")");
    ASSERT_EQ(mac.revealed().size(), 1u);
    EXPECT_EQ(mac.revealed()[0],
              std::vector<std::string>{launch::file_url(home.home() / "report.txt")});
    EXPECT_EQ(mac.frontmost_pid(), mac.pid_of("Finder"));
    EXPECT_EQ(mac.element("row").copy_attribute("AXSelected")->as_bool(), true);

    // A dangling link is an item too; with show off nothing is outlined.
    std::filesystem::create_symlink(home.home() / "gone", home.home() / "link");
    // The link points to nothing, so the existence check must look at the link itself and not
    // follow it. A path with no entry at all, such as ~/missing.txt, is refused.
    auto link = open(R"({"target":"~/link","reveal":true,"show":false})");
    ASSERT_TRUE(link) << link.error();
    // A reveal ends as requested even when it works, and it is logged apart from the opens.
    EXPECT_EQ(link->launch, Launch::requested);
    EXPECT_EQ(mac.revealed().size(), 2u);
    EXPECT_TRUE(mac.open_log().empty());
}

// The Finder outline around the revealed item comes only with show.
TEST_F(Apps, TheRevealOutlineShowsOnlyWithShow) {
    auto [outlines, requests] = app::macos::feedback::Feedback::channel(true);
    // Both rounds use one channel, so an outline left over from the first would be found in the
    // second.
    for (bool show : {true, false}) {
        SCOPED_TRACE(show);
        auto json = fmt::format(R"({{"target":"~/report.txt","reveal":true,"show":{}}})", show);
        auto revealed = decode<OpenArgs>(json).execute({permit, true, outlines});
        ASSERT_TRUE(revealed) << revealed.error();
        // try_recv does not wait, so the outline must have been sent by the time execute returns.
        auto [status, request] = requests.try_recv();
        ASSERT_EQ(request.has_value(), show);
        if (!request) continue;
        auto* frame = std::get_if<app::macos::feedback::Frame>(&request->command);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->label, "report.txt");
    }
}

// With pointer takeover off, menu works only in the focused window; an app without a menu bar
// says so.
TEST_F(Apps, MenuRefusesABackgroundWindowWithoutTakeoverAndAnAppWithoutAMenuBar) {
    auto menu = [&](const char* window, bool takeover) {
        auto args = decode<app::macos::MenuArgs>(
            fmt::format(R"({{"window":"{}","path":"File > Save"}})", window));
        auto r = std::move(args).execute({permit, takeover, feedback});
        return r ? "chosen: " + *r : r.error();
    };
    EXPECT_EQ(menu("home", false), "Pavonix is configured to leave the current window in front. "
                                   "Focus the target window before using menu.");
    EXPECT_EQ(mac.frontmost_pid(), mac.pid_of("Editor"));
    // Draft is already in front, so it passes the takeover check and fails at the next one.
    EXPECT_EQ(menu("Draft", false), "The selected app exposes no Accessibility menu bar");
    EXPECT_EQ(menu("home", true), "The selected app exposes no Accessibility menu bar");
    // With takeover on, home is brought to the front before the missing menu bar is noticed.
    EXPECT_EQ(mac.frontmost_pid(), mac.pid_of("Finder"));
}

TEST(Launch, PathsAndFileUrls) {
    testing_support::TempHome home;
    ::setenv("HOME", "/Users/ann", 1);
    EXPECT_EQ(launch::expand_path("~"), std::filesystem::path("/Users/ann"));
    EXPECT_EQ(launch::expand_path("~/a b"), std::filesystem::path("/Users/ann/a b"));
    // After "~/" the rest is "/etc", an absolute path, and joining an absolute path replaces what
    // stood before it.
    EXPECT_EQ(launch::expand_path("~//etc"), std::filesystem::path("/etc"));
    EXPECT_EQ(launch::expand_path("~ann/x"), std::filesystem::path("~ann/x"));
    EXPECT_EQ(launch::expand_path("rel/x"), std::filesystem::path("rel/x"));
    ::setenv("HOME", "/", 1);
    EXPECT_EQ(launch::expand_path("~/x"), std::filesystem::path("/x"));
    // Slashes stay as they are. The space becomes %20, the two UTF-8 bytes of ü become %C3 and
    // %BC, and the percent sign itself becomes %25, so it cannot be read as the start of an
    // escape.
    EXPECT_EQ(launch::file_url("/tmp/a b/ü%.txt"), "file:///tmp/a%20b/%C3%BC%25.txt");
}

TEST(Launch, TheCompletionSendsOneMessage) {
    launch::OpenChannel channel;
    auto completion = channel.completion();
    // An answer with neither app nor error becomes the fixed sentence for an unidentified app.
    completion(std::nullopt, std::nullopt);
    completion(std::nullopt, "late");
    auto first = channel.take();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<std::string>(*first), launch::UNIDENTIFIED_TEXT);
    EXPECT_FALSE(channel.take()); // the second was dropped
    EXPECT_FALSE(channel.abandoned());

    launch::OpenChannel dropped;
    { auto gone = dropped.completion(); }
    // A completion destroyed without being called marks the channel, so a waiter can tell that no
    // answer will come.
    EXPECT_TRUE(dropped.abandoned());

    // The receiving end may be gone first.
    platform::OpenCompletion orphan;
    {
        launch::OpenChannel short_lived;
        orphan = short_lived.completion();
    }
    // Runs after its channel is destroyed, so the completion may not depend on the channel object
    // still existing.
    orphan(std::nullopt, "The file is damaged.");

    using engine::macos::windows::Window;
    auto window = [](platform::WindowNumber number, platform::Pid pid) {
        Window w;
        w.number = number;
        w.pid = pid;
        return w;
    };
    std::vector<Window> list = {window(1, 5), window(2, 6), window(3, 5)};
    auto mine = launch::windows_of_pid(list, 5);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].number, 1u);
    EXPECT_EQ(mine[1].number, 3u);
    EXPECT_TRUE(launch::windows_of_pid(list, 7).empty());
    // With window 1 known, 3 is the new one; with both known, or with an empty list, no window is
    // returned.
    EXPECT_EQ(launch::first_new_window(mine, {1})->number, 3u);
    EXPECT_FALSE(launch::first_new_window(mine, {}));
    EXPECT_FALSE(launch::first_new_window(mine, {1, 3}));
}

TEST_F(Apps, WaitRefusesBadArguments) {
    struct Case {
        const char* args;
        const char* sentence;
    };
    // Blank text counts as missing for OCR. A region needs four numbers, and 5,5,1,1 has four but
    // its right and bottom lie before its left and top. The timeout of 61 is one over the limit.
    const Case cases[] = {
        {R"({"ocr":true,"text":"   "})", "An OCR wait requires nonempty text and cannot use since"},
        {R"({"ocr":true})", "An OCR wait requires nonempty text and cannot use since"},
        {R"({"ocr":true,"text":"Saved","since":1})",
         "An OCR wait requires nonempty text and cannot use since"},
        {R"({"region":"0,0,10,10"})", "region requires ocr=true for a text wait"},
        {R"({"ocr":true,"text":"a","region":"1,2,3"})", "Region must be l,t,r,b"},
        {R"({"ocr":true,"text":"a","region":"5,5,1,1"})",
         "Region must be a positive rectangle in points: l,t,r,b"},
        {R"({"timeout":61})", "Duration must be between 0 and 60 seconds"},
        {R"({"since":999999})", "The requested screen revision expired. Call screen again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto outcome = server.wait(decode<WaitArgs>(c.args));
        EXPECT_EQ(text_of(outcome), c.sentence);
        EXPECT_TRUE(outcome->is_error);
    }
}

TEST_F(Apps, OcrWaitsMatchRecognisedLines) {
    // The test keeps a share of the recogniser, so it can change the recognised lines while a wait
    // runs.
    auto ocr = std::make_shared<sim::ScriptedRecognition>();
    ocr->answer = std::vector<platform::vision::Observation>{{"File saved.", {0.1, 0.5, 0.5, 0.1}}};
    mac.set_text_recognition(ocr);
    // "Saved" is found inside "File saved.", so case is ignored and part of a line is enough.
    EXPECT_EQ(wait(R"({"ocr":true,"text":"Saved","window":"w10"})"),
              R"(Found "Saved" with OCR in w10)");
    EXPECT_EQ(wait(R"({"ocr":true,"text":"Saved","gone":true,"timeout":0})"),
              "TIMEOUT: OCR condition did not occur in w10 within 0.00 s");

    // The line goes away after a second: the gone wait sees it on a later poll.
    timeline.after(1s, [&] { ocr->answer = std::vector<platform::vision::Observation>{}; });
    base::Instant start = clock.now();
    EXPECT_EQ(wait(R"({"ocr":true,"text":"saved","gone":true,"timeout":3})"),
              R"("saved" is no longer present according to OCR in w10)");
    EXPECT_GE(clock.now() - start, 1s);
    // The line goes at one second, which leaves the next poll less than 200 milliseconds to see
    // it.
    EXPECT_LT(clock.now() - start, 1200ms);
    EXPECT_EQ(wait(R"({"ocr":true,"text":"Saved","timeout":0.5,"region":"100,100,300,200"})"),
              "TIMEOUT: OCR condition did not occur in w10 within 0.50 s");
}

TEST_F(Apps, RevisionWaitsReturnTheChangesOfThatView) {
    auto map = text_of(server.screen(decode<app::macos::ScreenArgs>(R"({"window":"w10"})")));
    ASSERT_TRUE(map.starts_with("[seq ")) << map;
    // "[seq " is five characters long, and the number ends at the next space or bar: for "[seq 12
    // |" that is 7 - 5 = 2 characters, "12".
    std::string seq = map.substr(5, map.find_first_of(" |", 5) - 5);
    EXPECT_EQ(wait(R"({"since":)" + seq + R"(,"timeout":0})"),
              "TIMEOUT: no changes since seq " + seq);
    EXPECT_EQ(wait(R"({"since":)" + seq + R"(,"window":"w50"})"),
              "error: Use a screen revision recorded with the same window");

    timeline.after(1s, [&] { mac.app_set_attribute("status", "AXValue", Value::string("Done")); });
    base::Instant start = clock.now();
    std::string changed = wait(R"({"since":)" + seq + R"(,"window":"w10","timeout":5})");
    EXPECT_TRUE(changed.starts_with("[seq ")) << changed;
    EXPECT_NE(changed.find("changes since seq " + seq), std::string::npos) << changed;
    EXPECT_NE(changed.find("Done"), std::string::npos) << changed;
    EXPECT_LT(clock.now() - start, 1200ms);
    // One entry comes from the screen call and one from the wait that saw a change; the waits that
    // timed out or failed recorded none.
    EXPECT_EQ(server.desktop->desktop.history().entries.size(), 2u);
    // With text, since is ignored and the accessibility wait runs.
    EXPECT_EQ(wait(R"({"since":)" + seq + R"(,"text":"Done","window":"w10"})"),
              R"(Found "Done" in w10)");
}

TEST_F(Apps, AStopEndsAWaitEarly) {
    // Through the tool: the user's stop ends an accessibility wait.
    timeline.after(2s, [] { app::macos::activity::stop(); });
    base::Instant start = clock.now();
    auto outcome = server.wait(decode<WaitArgs>(R"({"text":"never","timeout":30})"));
    EXPECT_TRUE(outcome->is_error);
    EXPECT_EQ(text_of(outcome), STOPPED);
    // The stop comes at two seconds and gets ten milliseconds to take effect, out of a timeout of
    // thirty seconds.
    EXPECT_LT(clock.now() - start, 2010ms);

    // An OCR wait ends the same way.
    mac.set_text_recognition(std::make_shared<sim::ScriptedRecognition>());
    // The wait helper runs under the fixture's permit, so the stop is made by turning generation
    // from 2 into 3 and not by activity::stop.
    timeline.after(1s, [&] { generation.fetch_or(1); });
    start = clock.now();
    EXPECT_EQ(wait(R"({"ocr":true,"text":"never","timeout":30})"), "error: " + STOPPED);
    EXPECT_LT(clock.now() - start, 1010ms);
}

} // namespace
