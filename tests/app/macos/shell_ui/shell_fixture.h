// The desktop shell as the main loop builds it, on a simulated Mac with a temporary data folder
// and access key, the window hidden and the clock in the test's hand.
#pragma once

#include "app/access.h"
#include "app/macos/shell_ui/actions.h"
#include "base/clock.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/window.h"
#include "sim/mac.h"

#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

namespace shell_test {

namespace fs = std::filesystem;
namespace shell_ui = app::macos::shell_ui;
namespace appkit = platform::appkit;

inline constexpr const char* KEY = "shell-key-0123456789abcdefghijklmnopqrstu";

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Creates the parent folders as needed and replaces what the file held before.
inline void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class Shell : public testing::Test {
  public:
    explicit Shell(sim::Scene scene = {}) : mac(std::move(scene)) {}

    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The suite and test names give each test its own folder, and removing it first clears
        // what an aborted run may have left.
        base_dir = fs::path(testing::TempDir()) /
                   (std::string("shell-") + info->test_suite_name() + "-" + info->name());
        fs::remove_all(base_dir);
        root = base_dir / "root";
        fs::create_directories(root);
        // Environment variables belong to the whole process and are not restored in TearDown().
        // Setting them here for each test keeps a language changed by one test from reaching the
        // next.
        setenv("PAVONIX_ROOT", root.c_str(), 1);
        setenv("PAVONIX_CLIENT_HOME", (base_dir / "clients").c_str(), 1);
        setenv("HOME", (base_dir / "home").c_str(), 1);
        setenv("PAVONIX_LANG", "ru", 1);
        put(root / ".mcp_key", KEY);
        ASSERT_TRUE(app::access::init_macos());

        // The menu bar takes the address of actions before any UiState exists; the state is handed
        // over by set_state() below, and ui() can be used from then on.
        auto bar = shell_ui::MenuBar::build(&actions);
        ASSERT_TRUE(bar) << bar.error();
        auto window = std::make_unique<shell_ui::DesktopWindow>(base::Rect{100, 100, 960, 640},
                                                                appkit::style::titled, false);
        auto popover = std::make_unique<appkit::Popover>();
        popover->content_view_controller = std::make_shared<appkit::ViewController>();
        boost::asio::ip::tcp::endpoint bound(boost::asio::ip::make_address("127.0.0.1"), 8765);
        actions.set_state(std::make_unique<shell_ui::UiState>(bound, std::move(window),
                                                              std::move(popover), std::move(*bar),
                                                              shell_ui::Preferences{}));
        ui().menu_bar.update();
    }

  protected:
    void TearDown() override {
        // The state goes before the data folder does. After this line ui() has nothing to return.
        actions.set_state(nullptr);
        fs::remove_all(base_dir);
    }

  public:
    shell_ui::UiState& ui() { return *actions.state(); }

    // Declaration order matters here. The clock and the Mac precede the Scoped objects that
    // install them, and actions comes after both, so it is destroyed while they are still
    // installed.
    base::ManualClock clock;
    base::Scoped<base::Clock> clock_installed{clock};
    sim::Mac mac;
    base::Scoped<platform::Backend> installed{mac};
    shell_ui::Actions actions;
    fs::path base_dir;
    fs::path root;
};

} // namespace shell_test
