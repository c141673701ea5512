// The main thread's loop: the AppKit run loop with the 0.05 s heartbeat that watches the
// server thread's end and serves the feedback channel with the overlay panels. The engine's
// main-thread hop is served by the same loop.
#pragma once

#include "app/channel.h"
#include "app/macos/feedback.h"
#include "app/macos/feedback/panels.h"
#include "app/macos/server.h"
#include "base/result.h"
#include "platform/appkit/target.h"

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace app::macos::panel {

// What one tick decided.
struct Tick {
    enum class Kind { go_on, quit, fail };
    Kind kind = Kind::go_on;
    std::string error; // fail: the line for standard error, without its line break
};

class Controller : public platform::appkit::Target {
  public:
    Controller(channel::Receiver<ExitReport> server_exit,
               channel::Receiver<feedback::Request> requests)
        : server_exit_(std::move(server_exit)), panels_(std::move(requests)) {}

    // The 0.05 s heartbeat.
    Tick refresh();
    // The close buttons' action: tag 2 closes the notice, tag 1 the answer.
    void dismiss_feedback(const platform::appkit::View& sender);
    void perform(std::string_view action, platform::appkit::View& sender) override;

    feedback::views::Panels& panels() { return panels_; }

  private:
    void refresh_feedback();

    channel::Receiver<ExitReport> server_exit_;
    feedback::views::Panels panels_;
};

// Runs the loop on the calling (main) thread until the server ends. A success report
// returns normally; a failure ends the process with status 1 after its line on standard
// error.
base::Result<> run(channel::Receiver<ExitReport> server_exit, boost::asio::ip::tcp::endpoint bound,
                   bool show_window, std::uint32_t preferences,
                   channel::Receiver<feedback::Request> requests);

} // namespace app::macos::panel
