/*
 * Tests the program's command line and the work behind it: start-up, the perf and migrate
 * commands, detector setup, the main loop's end, preferences and the log for standard error. Most
 * tests make a temporary folder, point PAVONIX_ROOT at it, write the input files and then call run
 * or one of the functions below it. Failures come back as results with a text, and the tests
 * compare that text exactly. Environment variables belong to the whole process, so they must be
 * set before the call that reads them.
 */
#include "app/macos/process/commands.h"
#include "app/macos/process/panel.h"
#include "app/macos/process/run.h"
#include "app/macos/shell_ui/preferences.h"
#include "base/clock.h"
#include "engine/macos/icons.h"
#include "platform/ax.h"
#include "platform/backend.h"
#include "sim/mac.h"
#include "temp_home.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testing_support::TempHome;
using testing_support::write_file;

// A process serial number is dropped wherever it stands, even as the sole argument. Plain "-psn"
// without the underscore is kept.
TEST(RunArgs, DropsFinderProcessSerialNumbers) {
    EXPECT_EQ(app::macos::run_args({"app", "-psn_0_12345"}), std::vector<std::string>{"app"});
    EXPECT_EQ(app::macos::run_args({"-psn_0_1"}), std::vector<std::string>{});
    EXPECT_EQ(app::macos::run_args({"-psn", "serve"}), (std::vector<std::string>{"-psn", "serve"}));
}

// Two kinds of failure are told apart: a wrong shape of the command line gives a usage text, while
// a malformed number after --last gives the parser's own message.
TEST(Run, RefusesWrongCommandLinesAndBadEnvironment) {
    TempHome home;
    ::setenv("PAVONIX_ROOT", home.dir().c_str(), 1);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    std::vector<Case> cases = {
        {{"serve", "--hidden"}, app::macos::USAGE},
        {{"bridge", "now"}, app::macos::USAGE},
        {{"icon"}, app::macos::USAGE},
        {{"migrate"}, app::macos::USAGE},
        {{"app", "--shown"}, app::macos::USAGE},
        {{"frobnicate"}, app::macos::USAGE},
        {{"perf", "x"}, app::macos::PERF_USAGE},
        {{"perf", "--last"}, app::macos::PERF_USAGE},
        {{"perf", "--last", "-5"}, "invalid digit found in string"},
        {{"perf", "--last", ""}, "cannot parse integer from empty string"},
    };
    for (auto& c : cases) {
        auto got = app::macos::run(c.args);
        ASSERT_FALSE(got) << c.args[0];
        EXPECT_EQ(got.error(), c.error) << c.args[0];
    }

    ::setenv("PAVONIX_PORT", "0", 1);
    // Port 0 asks the system for any free port. The bridge has to know its port beforehand, so it
    // refuses 0.
    EXPECT_EQ(app::macos::run({"bridge"}).error(), "The bridge requires a fixed MCP port");
    ::setenv("PAVONIX_PORT", "-1", 1);
    EXPECT_EQ(app::macos::run({"serve"}).error(), "invalid digit found in string");
    ::unsetenv("PAVONIX_PORT");

    // An empty value is refused like a relative path; it does not count as unset.
    for (std::string value : {"", "relative/home"}) {
        ::setenv("PAVONIX_CLIENT_HOME", value.c_str(), 1);
        EXPECT_EQ(app::macos::run({"perf"}).error(),
                  "PAVONIX_CLIENT_HOME must be an absolute path");
    }
    ::unsetenv("PAVONIX_CLIENT_HOME");
}

TEST(Run, SettingsLanguageIsCopiedOnlyWhenTheVariableIsUnset) {
    TempHome home;
    ::setenv("PAVONIX_ROOT", home.dir().c_str(), 1);
    write_file(home.dir() / "settings.json", R"({"language": "ru"})");
    // The log may be empty but has to exist, since perf fails without one. That makes perf a quick
    // command for running the common start-up.
    write_file(home.dir() / "perf.log", "");
    ::unsetenv("PAVONIX_LANG");
    ASSERT_TRUE(app::macos::run({"perf"}));
    // run writes the language from the settings into the process's own environment, where later
    // code can read it.
    EXPECT_STREQ(std::getenv("PAVONIX_LANG"), "ru");
    ::setenv("PAVONIX_LANG", "", 1);
    ASSERT_TRUE(app::macos::run({"perf"}));
    // A variable set to the empty string counts as set, so the settings do not replace it.
    EXPECT_STREQ(std::getenv("PAVONIX_LANG"), "");
}

TEST(Run, PortInUseEndsStartUpWithTheSystemsText) {
    TempHome home;
    ::setenv("PAVONIX_ROOT", home.dir().c_str(), 1);
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor holds it until the test ends, so the
    // server cannot bind it.
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    ::setenv("PAVONIX_PORT", std::to_string(taken.local_endpoint().port()).c_str(), 1);
    auto got = app::macos::run({"serve"});
    ASSERT_FALSE(got);
    // 98 is the number Linux gives to an address in use, so the expected text is that of a Linux
    // host.
    EXPECT_EQ(got.error(), "Address already in use (os error 98)");
}

TEST(Run, StartUpBoundsEveryAccessibilityCallOfTheProcess) {
    TempHome home;
    ::setenv("PAVONIX_ROOT", home.dir().c_str(), 1);
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    ::setenv("PAVONIX_PORT", std::to_string(taken.local_endpoint().port()).c_str(), 1);
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    sim::Scene scene;
    auto& slow = scene.app("Slow");
    slow.pid = 700;
    slow.window("Slow", {0, 0, 400, 300}).add(sim::button("OK", {10, 10, 60, 20}).named("ok"));
    sim::Mac mac(scene);
    base::Scoped<platform::Backend> installed(mac);
    // The application answers after 2 seconds, far beyond the limit under test, so the call below
    // has to end by timeout.
    mac.set_response_delay(700, 2s);

    // The call fails, but the limit for accessibility calls has been set by then and stays in
    // force for the process.
    ASSERT_FALSE(app::macos::run({"serve"})); // the port is taken: start-up ends early
    // An element read through attributes, with no timeout of its own.
    const base::Instant start = clock.now();
    EXPECT_EQ(mac.element("ok").copy_attribute("AXTitle").error(),
              platform::ax::Error::cannot_complete);
    // Measured on the virtual clock: the call gives up after 0.3 seconds and does not wait out the
    // 2 seconds of the application.
    EXPECT_NEAR(base::seconds(clock.now() - start), 0.3, 1e-6);
}

// The detector is configured from the bundle of the running program, only with the setting
// on and both files in place; the status report tells which.
TEST(Run, StartUpConfiguresTheDetectorFromTheBundle) {
    namespace icons = engine::macos::icons;
    TempHome home;
    // The layout of a macOS bundle: the program sits in Contents/MacOS, and the model and runtime
    // are looked up by their paths below Contents.
    const auto contents = home.dir() / "Pavonix.app" / "Contents";
    const auto executable = contents / "MacOS" / "pavonix";
    const auto model = contents / icons::DETECTOR_MODEL;
    const auto runtime = contents / icons::DETECTOR_RUNTIME;
    struct Case {
        const char* name;
        bool setting;
        bool model;
        bool runtime;
        // A result and not a plain path, so that a row can also stand for a program whose own path
        // could not be read.
        base::Result<std::filesystem::path> executable;
        bool configured;
    };
    // In the last two rows both files are on disk, yet nothing is configured, because the bundle
    // cannot be found from the path given.
    const Case cases[] = {
        {"both files", true, true, true, executable, true},
        {"setting off", false, true, true, executable, false},
        {"no model", true, false, true, executable, false},
        {"no runtime", true, true, false, executable, false},
        {"model is a folder", true, false, true, executable, false},
        {"unreadable executable path", true, true, true, base::err("No such file"), false},
        {"no bundle around it", true, true, true, std::filesystem::path("pavonix"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The detector's state and the bundle are cleared in every row, or the files of an earlier
        // row would still be found.
        icons::reset_for_tests();
        std::filesystem::remove_all(contents);
        std::filesystem::create_directories(model.parent_path());
        std::filesystem::create_directories(runtime.parent_path());
        if (c.model) write_file(model, "model");
        // The path exists but is a folder, which must not pass for a model file.
        if (std::string_view(c.name) == "model is a folder")
            std::filesystem::create_directories(model);
        if (c.runtime) write_file(runtime, "runtime");
        app::macos::configure_detector(c.setting, c.executable);
        auto state = icons::detector_state();
        // Configuring does not build the detector: the state is still Unbuilt and merely records
        // whether both files were accepted. The ASSERT also guards the std::get below, which
        // throws on another alternative.
        ASSERT_TRUE(std::holds_alternative<icons::Unbuilt>(state));
        EXPECT_EQ(std::get<icons::Unbuilt>(state).configured, c.configured);
    }
}

// The second argument of perf_report is the number of log lines, counted from the end, that go
// into the report.
TEST(Perf, ReportsPercentilesAndStageTotals) {
    auto line = [](double ms) { return fmt::format(R"({{"tool":"click","ms":{}}})", ms) + "\n"; };
    EXPECT_EQ(*app::macos::commands::perf_report(line(5), 200),
              "click                 1 calls   p50      5.0 ms   p95      5.0 ms\n");
    // The slower call comes first in the log, yet both figures are 2.0: the times are sorted
    // before a percentile is taken.
    EXPECT_EQ(*app::macos::commands::perf_report(line(2) + line(1), 200),
              "click                 2 calls   p50      2.0 ms   p95      2.0 ms\n");
    std::string twenty, twenty_one;
    for (int i = 1; i <= 20; ++i)
        twenty += line(i);
    twenty_one = twenty + line(21);
    // The figures fit the sorted value at index (n - 1) × p, rounded with halves up. For 20 calls
    // p50 gives 9.5, so index 10 and the value 11; p95 gives 18.05, so index 18 and the value 19.
    // For 21 calls the indexes are 10 and 19, hence 11 and 20.
    EXPECT_EQ(*app::macos::commands::perf_report(twenty, 200),
              "click                20 calls   p50     11.0 ms   p95     19.0 ms\n");
    EXPECT_EQ(*app::macos::commands::perf_report(twenty_one, 200),
              "click                21 calls   p50     11.0 ms   p95     20.0 ms\n");

    // Mixes the cases a reader of the log has to bear: a line ending in CR LF, a record without a
    // tool, a span that is not a number, and a line that is not JSON.
    std::string log = R"({"tool":"screen","ms":12.25,"spans":{"map.scan":10,"capture":1.5}})"
                      "\r\n"
                      R"({"spans":{"map.scan":2.5,"bad":"x"}})"
                      "\n"
                      "not json\n";
    // The last line is the one that is not JSON. It uses up the limit of one and adds nothing.
    EXPECT_EQ(*app::macos::commands::perf_report(log, 1), "");
    EXPECT_EQ(*app::macos::commands::perf_report(log, 0), "");
    // map.scan adds up over both records, 10 + 2.5 = 12.5, although the second has no tool and
    // counts as no call. 12.25 lies exactly between two tenths and is printed as 12.2, the even
    // one. Stages are listed by name.
    EXPECT_EQ(*app::macos::commands::perf_report(log, 3),
              "screen                1 calls   p50     12.2 ms   p95     12.2 ms\n"
              "capture                 1.5 ms total\n"
              "map.scan               12.5 ms total\n");
}

TEST(Perf, MissingLogIsAnErrorEvenForNoLines) {
    TempHome home;
    ::setenv("PAVONIX_ROOT", home.dir().c_str(), 1);
    // Zero lines would need nothing from the log, but the file is read all the same and its
    // absence reported.
    auto got = app::macos::run({"perf", "--last", "0"});
    ASSERT_FALSE(got);
    // The data folder is new: no call has been recorded, and the file named is where one will.
    EXPECT_EQ(got.error(), "No calls have been recorded yet; they will be recorded in " +
                               (home.dir() / "perf.log").string());
    // Any other failure to read it is the system's.
    std::filesystem::create_directory(home.dir() / "perf.log");
    EXPECT_EQ(app::macos::run({"perf"}).error(), "Is a directory (os error 21)");
    std::filesystem::remove(home.dir() / "perf.log");
    write_file(home.dir() / "perf.log", "{}\n");
    // A leading plus sign is accepted in the number, unlike the minus sign refused above. A record
    // without tool or time is no error.
    EXPECT_TRUE(app::macos::run({"perf", "--last", "+5"}));
}

TEST(Migrate, ImportsTheKeyOnlyWhenItAgrees) {
    TempHome home;
    auto data = home.dir() / "data";
    ::setenv("PAVONIX_ROOT", data.c_str(), 1);
    auto old = home.dir() / "old";
    std::string key(40, 'k');
    // The old key file starts with a UTF-8 byte order mark and ends with a line break; the
    // imported key has neither.
    write_file(old / ".mcp_key", "\xef\xbb\xbf" + key + "\n");
    write_file(old / "settings.json", R"({"port": 9000})");

    ASSERT_TRUE(app::macos::run({"migrate", old.string()}));
    EXPECT_EQ(testing_support::read_file(data / ".mcp_key"), key);
    EXPECT_EQ(testing_support::read_file(data / "settings.json"), R"({"port": 9000})");
    // The same key again is fine.
    EXPECT_TRUE(app::macos::run({"migrate", old.string()}));

    // A key that differs from the one already in place stops the migration, and both key files
    // keep their contents.
    write_file(old / ".mcp_key", std::string(40, 'z'));
    auto different = app::macos::run({"migrate", old.string()});
    ASSERT_FALSE(different);
    EXPECT_EQ(different.error(),
              "Pavonix already has a different access key; its file was left unchanged");
    EXPECT_EQ(testing_support::read_file(data / ".mcp_key"), key);
    EXPECT_EQ(testing_support::read_file(old / ".mcp_key"), std::string(40, 'z'));

    // 31 characters are too few for a key, where 40 were accepted. The message blames the old
    // installation and does not mention a difference, so validity is judged first.
    write_file(old / ".mcp_key", std::string(31, 'k'));
    EXPECT_EQ(app::macos::run({"migrate", old.string()}).error(),
              "The selected installation has no valid .mcp_key");
}

TEST(MainLoop, EndsAsTheServerThreadReports) {
    using app::macos::panel::Tick;
    // Builds a controller in the wanted state and runs a single tick. A report is queued before
    // the sender is dropped, and the controller still reads it: a normal end gives quit, not the
    // message for a vanished server.
    auto tick = [](std::optional<app::macos::ExitReport> report, bool keep_sender = false) {
        auto [sender, receiver] = app::channel::make<app::macos::ExitReport>();
        auto [feedback, requests] = app::macos::feedback::Feedback::channel(true);
        if (report) sender.try_send(*report);
        if (!keep_sender) sender = {};
        app::macos::panel::Controller controller(std::move(receiver), std::move(requests));
        return controller.refresh();
    };
    EXPECT_EQ(tick(app::macos::ExitReport{}).kind, Tick::Kind::quit);
    auto failed = tick(base::err("Broken pipe (os error 32)"));
    EXPECT_EQ(failed.kind, Tick::Kind::fail);
    EXPECT_EQ(failed.error, "Pavonix: Broken pipe (os error 32)");
    auto vanished = tick(std::nullopt);
    EXPECT_EQ(vanished.error, "Pavonix: the MCP server stopped unexpectedly");
    // With the sender alive and nothing reported, the server is still running and the loop
    // continues.
    EXPECT_EQ(tick(std::nullopt, true).kind, Tick::Kind::go_on);
}

TEST(MainLoop, ExpiredFeedbackRequestsAreAnsweredAsExpired) {
    base::ManualClock clock;
    base::Scoped<base::Clock> installed(clock);
    auto [sender, receiver] = app::channel::make<app::macos::ExitReport>();
    auto [feedback, requests] = app::macos::feedback::Feedback::channel(true);
    auto [reply, verdicts] = app::channel::make<app::macos::feedback::Verdict>();
    // The deadline is the present moment, so the three seconds below put the request well past it
    // before the first tick.
    feedback.sender().try_send({reply, app::macos::feedback::Clear{}, base::now()});
    reply = {};
    clock.advance(std::chrono::seconds(3));
    app::macos::panel::Controller controller(std::move(receiver), std::move(requests));
    EXPECT_EQ(controller.refresh().kind, app::macos::panel::Tick::Kind::go_on);
    auto [status, verdict] = verdicts.try_recv();
    // Two layers: the optional says that an answer arrived, and the result inside it holds the
    // error.
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->error(), "Pavonix's feedback request expired");
}

TEST(Preferences, FileThenSettingsThenEnvironment) {
    using app::macos::shell_ui::Appearance;
    using app::macos::shell_ui::Preferences;
    auto parsed = [](std::string_view text) { return Preferences::parse(text); };
    // Keys that are absent take their defaults: the indicator is on and pixels_only is off.
    auto only_readonly = parsed(R"({"readonly": true})");
    ASSERT_TRUE(only_readonly);
    EXPECT_TRUE(only_readonly->readonly && only_readonly->indicator);
    EXPECT_FALSE(only_readonly->pixels_only);
    // An array is accepted too, its values taken by position: appearance first, then readonly. It
    // may be shorter than the list of settings, but five values are too many.
    auto array = parsed(R"(["dark", true])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->appearance, Appearance::Dark);
    EXPECT_TRUE(array->readonly);
    // One flaw spoils the whole text: an unknown appearance, a repeated key, a number for a
    // boolean, too many values, a bare value, or anything after the closing brace.
    for (auto bad : {R"({"appearance": "blue"})", R"({"readonly": true, "readonly": false})",
                     R"({"indicator": 1})", R"([1,2,3,4,5])", "true", R"({} x)"})
        EXPECT_FALSE(parsed(bad)) << bad;

    TempHome home;
    ::setenv("PAVONIX_ROOT", home.dir().c_str(), 1);
    write_file(home.dir() / "settings.json", R"({"source": "vision", "readonly": true})");
    write_file(home.dir() / "ui-macos.json", R"({"appearance": "blue"})");
    // The unknown appearance makes ui-macos.json unusable, so settings.json decides: the source
    // "vision" turns into pixels_only, and the appearance falls back to the system's.
    auto fallback = Preferences::unpack(Preferences::load());
    EXPECT_TRUE(fallback.pixels_only && fallback.readonly && fallback.indicator);
    EXPECT_EQ(fallback.appearance, Appearance::System);

    write_file(home.dir() / "ui-macos.json", R"({"appearance": "dark"})");
    ::setenv("PAVONIX_THEME", "system", 1);
    ::setenv("PAVONIX_READONLY", "1", 1);
    ::setenv("PAVONIX_SOURCE", "vision", 1);
    auto overridden = Preferences::unpack(Preferences::load());
    // The dark appearance from the file stands, although PAVONIX_THEME says "system".
    EXPECT_EQ(overridden.appearance, Appearance::Dark);
    EXPECT_TRUE(overridden.readonly && overridden.pixels_only);
}

TEST(Preferences, WrittenFormAppearanceAndTheSettingsPageValues) {
    using app::macos::shell_ui::Appearance;
    using app::macos::shell_ui::Preferences;
    Preferences p{Appearance::Dark, false, true, true};
    EXPECT_EQ(p.text(), "{\n  \"appearance\": \"dark\",\n  \"readonly\": false,\n  "
                        "\"pixels_only\": true,\n  \"indicator\": true\n}");
    // Writing and reading back must lose nothing; the packed form allows all four settings to be
    // compared at once.
    auto back = Preferences::parse(p.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pack(), p.pack());

    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    // The system is dark, so Light has to override it, and going back to System has to bring the
    // dark appearance back.
    mac.user_set_dark_appearance(true);
    app::macos::shell_ui::apply_appearance(Appearance::Light);
    EXPECT_FALSE(app::macos::shell_ui::is_dark());
    app::macos::shell_ui::apply_appearance(Appearance::System);
    EXPECT_TRUE(app::macos::shell_ui::is_dark());

    TempHome home;
    ::setenv("PAVONIX_ROOT", home.dir().c_str(), 1);
    write_file(home.dir() / "settings.json", R"({"port": 9001, "ocr": "off", "hotkey": false})");
    auto c = app::macos::shell_ui::ControlSettings::load();
    EXPECT_EQ(c.port, 9001);
    EXPECT_EQ(c.ocr, app::upgrade::Ocr::Off);
    EXPECT_FALSE(c.hotkey);
    // Settings missing from the file keep their defaults, which differ: the answer panel and the
    // detector are on, a hidden start is off.
    EXPECT_TRUE(c.answer_panel && c.detector && !c.start_hidden);
}

} // namespace

namespace {

TEST(StderrLog, OnlyANullStandardErrorGoesToTheLogWhichRotatesAboveTwoMillionBytes) {
    TempHome home;
    ::setenv("PAVONIX_ROOT", home.dir().c_str(), 1);
    auto log = home.dir() / "pavonix-macos.log";
    auto old = home.dir() / "pavonix-macos.old.log";
    // Keeps the test runner's standard error, so that the last lines can put it back.
    int saved = dup(STDERR_FILENO);

    // A file as standard error: left alone.
    auto file = home.dir() / "stderr.txt";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
    app::macos::redirect_stderr_to_log();
    EXPECT_FALSE(std::filesystem::exists(log));

    // Exactly at the limit: the log is not rotated, because only a larger one is.
    write_file(log, std::string(2'000'000, 'a'));
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
    app::macos::redirect_stderr_to_log();
    EXPECT_FALSE(std::filesystem::exists(old));
    std::fputs("one\n", stderr);
    // The 4 bytes of "one" and its line break were added to the 2,000,000 already there, so the
    // log was opened for appending.
    EXPECT_EQ(std::filesystem::file_size(log), 2'000'004u);
    EXPECT_EQ(testing_support::mode_of(log), 0644u); // made by the test, kept as it was

    // Standard error now leads to the log and would be left alone like any other file. It must be
    // null again before the second call does anything.
    null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
    app::macos::redirect_stderr_to_log();
    std::fputs("two\n", stderr);
    // At 2,000,004 bytes the log is over the limit, so it becomes the old one and a new log starts
    // with the next text.
    EXPECT_EQ(std::filesystem::file_size(old), 2'000'004u);
    EXPECT_EQ(testing_support::read_file(log), "two\n");
    // A log the program creates itself can be read and written by its owner alone.
    EXPECT_EQ(testing_support::mode_of(log), 0600u);

    dup2(saved, STDERR_FILENO);
    close(saved);
}

} // namespace
