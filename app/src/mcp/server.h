// What the MCP transport asks of the server object of one session.
#pragma once

#include <array>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mcp/jsonrpc.h"

namespace mcp {

// The protocol revisions this transport speaks, oldest first.
inline constexpr std::array<std::string_view, 5> protocol_versions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};

bool known_version(std::string_view version);
// The client's revision when this transport knows it, else the server's own.
std::string negotiate(std::string_view requested, std::string_view server_version);

// What the client said of itself in its initialize request.
struct Peer {
    Json client_info;  // the `clientInfo` object, or null
    Json capabilities; // or null
    std::string protocol_version;
};

using Outcome = std::expected<Json, Error>;
// Answers one request; call at most once, from any thread.
using Respond = std::move_only_function<void(Outcome)>;

struct RequestContext {
    Json id;
    // None while the session has no initialize on record.
    std::shared_ptr<const Peer> peer;
    // Set when the client cancelled the request or the session ended: nobody waits for the
    // answer any more.
    std::shared_ptr<const std::atomic<bool>> abandoned;
    // Runs blocking work on the runtime's blocking pool; false when it cannot run.
    std::function<bool(std::move_only_function<void()>)> spawn_blocking;

    bool is_abandoned() const { return abandoned && abandoned->load(); }
};

class Server {
public:
    virtual ~Server() = default;
    // The answer to initialize: protocolVersion (the newest revision the server speaks),
    // capabilities, serverInfo, instructions.
    virtual Json get_info() = 0;
    // Every request other than the handshake and discovery. Must not block: slow work goes
    // to ctx.spawn_blocking.
    virtual void handle_request(const std::string& method, const Json& params,
                                RequestContext ctx, Respond respond) = 0;
};

} // namespace mcp
