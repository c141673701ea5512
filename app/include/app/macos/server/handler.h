// The handling of one MCP session's requests: the handshake answer, ping, the tool list and
// tool calls with their activity records; every other method is unknown.
#pragma once

#include "app/macos/core/pavonix.h"
#include "app/transport/server.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace app::macos {

// Numbers the tool calls of the process, from 1.
inline constinit std::atomic<std::uint64_t> CALL_COUNTER{1};

// The transport's server object of one session, around the session's Pavonix.
class SessionServer : public transport::Server {
  public:
    // Serves this build's catalogue.
    explicit SessionServer(std::shared_ptr<Pavonix> server)
        : server_(std::move(server)), catalogue_(Pavonix::catalogue()) {}
    // Serves the tools that `router` builds, built once for the session (tests script tools
    // this way).
    SessionServer(std::shared_ptr<Pavonix> server, const std::function<ToolRouter()>& router)
        : server_(std::move(server)), catalogue_(std::make_shared<const Catalogue>(router())) {}

    transport::Json initialize(const transport::Peer& peer) override;
    void handle_request(const std::string& method, transport::Json params,
                        transport::RequestContext ctx, transport::Respond respond) override;

    // Every tool of the catalogue, sorted by name, as the tools/list result.
    transport::Result list_tools();
    // Runs one tool, on the blocking pool unless its route answers at once, and records it in
    // the activity log before answering.
    void call_tool(std::string name, std::optional<transport::Json> arguments,
                   transport::RequestContext ctx, transport::Respond respond);

    Pavonix& pavonix() { return *server_; }

  private:
    std::shared_ptr<Pavonix> server_;
    std::shared_ptr<const Catalogue> catalogue_;
};

} // namespace app::macos
