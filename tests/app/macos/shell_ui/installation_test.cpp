/*
 * Checks how start at login is read and changed through a property list in the LaunchAgents folder
 * of a temporary home. The state is 0 for off, 1 for on and 2 for unavailable, while set_autostart
 * succeeds or returns an error text. Both work out the .app folder from the path of the
 * executable, and both depend on the environment, so the order in which a test sets and clears its
 * variables matters.
 */
#include "app/macos/shell_ui/installation.h"
#include "temp_home.h"

#include <gtest/gtest.h>

namespace {

namespace installation = app::macos::installation;
using testing_support::mode_of;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::TempHome;
using testing_support::write_file;

const std::filesystem::path bundle_exe = "/Applications/Pavonix.app/Contents/MacOS/pavonix";

TEST(Installation, AgentPath) {
    TempHome t;
    std::string file = fmt::format("{}.plist", installation::LABEL);
    EXPECT_EQ(installation::agent(), t.home() / "Library" / "LaunchAgents" / file);
    ::setenv("PAVONIX_ROOT", "", 1);
    // While PAVONIX_ROOT is set there is no agent path. It is cleared again before HOME is, so
    // that the last check fails for want of HOME alone.
    EXPECT_FALSE(installation::agent());
    ::unsetenv("PAVONIX_ROOT");
    ::unsetenv("HOME");
    EXPECT_FALSE(installation::agent());
}

TEST(Installation, PropertyListText) {
    std::string label(installation::LABEL);
    // The path holds an ampersand and angle brackets because XML needs them escaped. In the
    // arguments, -g keeps the app in the background, and what follows --args goes to the app and
    // not to open.
    EXPECT_EQ(installation::property_list("/Apps/R&D <new>.app"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\"><dict>\n"
              "<key>Label</key><string>" +
                  label +
                  "</string>\n"
                  "<key>ProgramArguments</key><array><string>/usr/bin/open</string>"
                  "<string>-g</string><string>-a</string>"
                  "<string>/Apps/R&amp;D &lt;new&gt;.app</string><string>--args</string>"
                  "<string>app</string><string>--hidden</string></array>\n"
                  "<key>RunAtLoad</key><true/>\n"
                  "<key>ProcessType</key><string>Interactive</string>\n"
                  "</dict></plist>\n");
}

TEST(Installation, TurningAutostartOnAndOff) {
    TempHome t;
    auto plist = *installation::agent();
    EXPECT_EQ(installation::autostart(bundle_exe), 0);
    EXPECT_TRUE(installation::set_autostart(false, bundle_exe)); // nothing to remove

    ASSERT_TRUE(installation::set_autostart(true, bundle_exe));
    EXPECT_EQ(installation::autostart(bundle_exe), 1);
    auto written = read_file(plist);
    EXPECT_EQ(written, installation::property_list("/Applications/Pavonix.app"));
    EXPECT_EQ(mode_of(plist), 0600u);

    // Turning it on twice changes nothing: the file keeps the same bytes, and the folder holds no
    // second file, such as a temporary one left by the write.
    ASSERT_TRUE(installation::set_autostart(true, bundle_exe));
    EXPECT_EQ(read_file(plist), written);
    EXPECT_EQ(names_in(plist.parent_path()), std::vector<std::string>{plist.filename()});

    ASSERT_TRUE(installation::set_autostart(false, bundle_exe));
    EXPECT_EQ(installation::autostart(bundle_exe), 0);
    EXPECT_FALSE(std::filesystem::exists(plist));
}

TEST(Installation, StateFollowsWhatIsAtThePath) {
    TempHome t;
    auto plist = *installation::agent();
    write_file(t.dir() / "real.plist", "x");
    std::filesystem::create_directories(plist.parent_path());
    std::filesystem::create_symlink(t.dir() / "real.plist", plist);
    // The link counts as on although its target holds just "x", so the state comes from a file
    // being at the path and not from its content.
    EXPECT_EQ(installation::autostart(bundle_exe), 1);

    std::filesystem::remove(plist);
    std::filesystem::create_directory(plist);
    EXPECT_EQ(installation::autostart(bundle_exe), 0);
    // A state of 0 does not promise that turning it off succeeds: it does with nothing at the
    // path, but a directory there is reported as an error.
    auto off = installation::set_autostart(false, bundle_exe);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), "Is a directory (os error 21)");
}

TEST(Installation, Unavailable) {
    TempHome t;
    // Not run from a bundle: the test binary itself, or a command-line tools folder.
    EXPECT_EQ(installation::autostart(), 2);
    EXPECT_EQ(installation::set_autostart(true).error(), "Launch Pavonix from its .app bundle");
    EXPECT_EQ(installation::autostart(std::filesystem::path("/usr/local/bin/pavonix")), 2);
    EXPECT_EQ(
        installation::set_autostart(true, std::filesystem::path("/usr/local/bin/pavonix")).error(),
        "Launch Pavonix from its .app bundle");

    // When the executable's path could not be found, that error's own text is passed on instead of
    // the bundle message.
    base::Result<std::filesystem::path> unknown = base::err("No such process");
    EXPECT_EQ(installation::autostart(unknown), 2);
    EXPECT_EQ(installation::set_autostart(true, unknown).error(), "No such process");

    ::setenv("PAVONIX_ROOT", (t.dir() / "root").c_str(), 1);
    EXPECT_EQ(installation::autostart(bundle_exe), 2);
    for (bool on : {true, false})
        EXPECT_EQ(installation::set_autostart(on, bundle_exe).error(),
                  "Login settings are unavailable for this copy");
    EXPECT_FALSE(std::filesystem::exists(t.home() / "Library"));

    ::unsetenv("PAVONIX_ROOT");
    // This path has the shape of a bundle, so it gets past that check; the byte ff is what stops
    // it, as it cannot occur in UTF-8, the encoding the property list declares.
    EXPECT_EQ(
        installation::set_autostart(true, std::filesystem::path("/A/\xff.app/Contents/MacOS/p"))
            .error(),
        "Invalid bundle path");
}

} // namespace
