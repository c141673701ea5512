// The main thread's loop: the application's run loop with the 0.05 s heartbeat that watches
// the server thread's end, keeps the pill up to date, serves the feedback channel with the
// overlay panels and ticks the desktop window. The engine's main-thread hop is served by the
// same loop.
#pragma once

#include "app/channel.h"
#include "app/macos/core/feedback.h"
#include "app/macos/feedback/panels.h"
#include "app/macos/process/pill.h"
#include "app/macos/server/server.h"
#include "base/result.h"
#include "platform/appkit/target.h"

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app::macos::panel {

// Why run() could not start.
inline constexpr std::string_view NOT_MAIN_THREAD = "AppKit must run on the main thread";

// What one tick decided.
struct Tick {
    enum class Kind { go_on, quit, fail };
    Kind kind = Kind::go_on;
    std::string error; // fail: the line for standard error, without its line break
};

// The desktop window's side of the heartbeat, ticked last on every refresh.
class DesktopUi {
  public:
    virtual ~DesktopUi() = default;
    virtual void tick() = 0;
};

class Controller : public platform::appkit::Target {
  public:
    Controller(channel::Receiver<ExitReport> server_exit,
               channel::Receiver<feedback::Request> requests)
        : server_exit_(std::move(server_exit)), panels_(std::move(requests)) {}

    // The 0.05 s heartbeat. A normal end of the server terminates the application.
    Tick refresh();
    // The pill's stop button: the stop bit alone, then the pill.
    void pause();
    // The pill's resume button.
    void resume();
    // The close buttons' action: tag 2 closes the notice, tag 1 the answer.
    void dismiss_feedback(const platform::appkit::View& sender);
    void perform(std::string_view action, platform::appkit::View& sender) override;

    feedback::views::Panels& panels() { return panels_; }
    std::optional<Pill>& pill() { return pill_; }
    // Not owned; set once by run().
    void set_desktop(DesktopUi* desktop) { desktop_ = desktop; }

  private:
    void refresh_feedback();

    channel::Receiver<ExitReport> server_exit_;
    feedback::views::Panels panels_;
    std::optional<Pill> pill_;
    DesktopUi* desktop_ = nullptr;
};

// The whole life of the main thread: runs `start` (which starts the server thread), builds the
// app's AppKit objects, installs the heartbeat and runs the application until the server ends.
// The drawing the server cannot answer without is checked first, so a drawing library that is
// missing or cut short ends the process with its reason before the server announces its
// address; it is loaded as the menu bar is built, beside the server's start, so the first
// answers do not wait for it. A normal end returns success; a failure ends the process with
// status 1 after its line on standard error. `preferences` is the packed form of
// shell_ui::Preferences.
base::Result<> run(channel::Receiver<ExitReport> server_exit, boost::asio::ip::tcp::endpoint bound,
                   bool show_window, std::uint32_t preferences,
                   channel::Receiver<feedback::Request> requests,
                   const std::function<base::Result<>()>& start);

} // namespace app::macos::panel
