#include "app/macos/panel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace app::macos::panel {

Tick Controller::refresh() {
    auto [status, report] = server_exit_.try_recv();
    if (status == channel::Receiver<ExitReport>::Status::item) {
        if (*report) return {Tick::Kind::quit, {}};
        return {Tick::Kind::fail, fmt::format("Pavonix: {}", report->error())};
    }
    if (status == channel::Receiver<ExitReport>::Status::closed)
        return {Tick::Kind::fail, "Pavonix: the MCP server stopped unexpectedly"};

    // At most 8 requests a tick, so a burst cannot hold the loop.
    for (int i = 0; i < 8; ++i) {
        auto [got, request] = requests_.try_recv();
        if (got != channel::Receiver<feedback::Request>::Status::item) break;
        if (base::now() > request->deadline) {
            request->reply.try_send(base::err("Pavonix's feedback request expired"));
            continue;
        }
        // No panels in this build: the request is dropped unanswered, which its sender
        // sees at once as a window that did not respond.
    }
    return {};
}

base::Result<> run(channel::Receiver<ExitReport> server_exit, boost::asio::ip::tcp::endpoint, bool,
                   std::uint32_t, channel::Receiver<feedback::Request> requests) {
    Controller controller(std::move(server_exit), std::move(requests));
    for (;;) {
        auto tick = controller.refresh();
        if (tick.kind == Tick::Kind::quit) return {};
        if (tick.kind == Tick::Kind::fail) {
            std::fputs((tick.error + "\n").c_str(), stderr);
            std::fflush(stderr);
            // Other threads still run: end without tearing down what they use.
            std::fflush(stdout);
            std::_Exit(1);
        }
        base::sleep(std::chrono::milliseconds(50));
    }
}

} // namespace app::macos::panel
