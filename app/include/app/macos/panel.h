// The main thread's loop. In this build it runs headless: it watches the server thread's end
// and answers the feedback requests that no panel can show.
#pragma once

#include "app/channel.h"
#include "app/macos/feedback.h"
#include "app/macos/server.h"
#include "base/result.h"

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

class Controller {
  public:
    Controller(channel::Receiver<ExitReport> server_exit,
               channel::Receiver<feedback::Request> requests)
        : server_exit_(std::move(server_exit)), requests_(std::move(requests)) {}

    // The 0.05 s heartbeat.
    Tick refresh();

  private:
    channel::Receiver<ExitReport> server_exit_;
    channel::Receiver<feedback::Request> requests_;
};

// Runs the loop on the calling (main) thread until the server ends. A success report
// returns normally; a failure ends the process with status 1 after its line on standard
// error.
base::Result<> run(channel::Receiver<ExitReport> server_exit, boost::asio::ip::tcp::endpoint bound,
                   bool show_window, std::uint32_t preferences,
                   channel::Receiver<feedback::Request> requests);

} // namespace app::macos::panel
