// What the MCP transport asks of the server object of one session.
#pragma once

#include "app/transport/jsonrpc.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace app::net {
class MemoryBudget;
}

namespace app::transport {

// The protocol revisions this transport speaks, oldest first; the last is the newest.
inline constexpr std::array<std::string_view, 5> PROTOCOL_VERSIONS = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};

// A protocol revision this transport speaks.
bool known_version(std::string_view version);
// The newest of them.
std::string_view newest_version();

// What the client said of itself in its initialize request.
struct Peer {
    Json client_info;  // the `clientInfo` object, or null
    Json capabilities; // or null
    std::string protocol_version;
};

// A request's result: a JSON value, or one already written as compact JSON text (large or
// fixed answers skip copies that way).
class Result {
  public:
    Result(Json value) : value_(std::move(value)) {}
    // Text that outlives the answer (a listing written once) is shared, not copied.
    static Result shared(std::shared_ptr<const std::string> text) {
        Result r{Json()};
        r.text_ = std::move(text);
        return r;
    }
    // The compact JSON text.
    std::string dump() const;
    // The JSON-RPC response to request `id` with this result, written in one piece.
    std::string response(const Json& id) const;
    // The value (parsed back when it came as text).
    Json json() const { return text_ ? Json::parse(*text_) : value_; }
    // Memory the answer stands for (its share of the answers' budget), kept with its text
    // until the text has gone out to the client.
    Result&& holding(std::shared_ptr<void> hold) && {
        hold_ = std::move(hold);
        return std::move(*this);
    }
    const std::shared_ptr<void>& hold() const { return hold_; }

  private:
    Json value_;
    std::shared_ptr<const std::string> text_;
    std::shared_ptr<void> hold_;
};

// The JSON-RPC error message of a large answer that was not made because the client reading
// it had closed its connection (RequestContext::left), for a client that comes back for it.
inline constexpr std::string_view LEFT_TEXT =
    "The connection closed before the answer was made, so none was made; make the call again.";

using Outcome = std::expected<Result, Error>;
// Answers one request; call at most once, from any thread.
using Respond = std::move_only_function<void(Outcome)>;

struct RequestContext {
    Json id;
    // None while the session has no initialize on record.
    std::shared_ptr<const Peer> peer;
    // Set when the client cancelled the request or the session ended: nobody waits for the
    // answer any more, and work done for it is of use to nobody.
    std::shared_ptr<const std::atomic<bool>> abandoned;
    // Set while the client reading the answer is gone for good: it closed or reset its
    // connection and cannot come back for the answer (Last-Event-Id), or could and did not
    // within the stream's resumption window. A disconnect is no cancel, but a large answer is
    // made for nobody (LEFT_TEXT instead).
    std::shared_ptr<const std::atomic<bool>> left;
    // Held until the request's work has ended.
    std::shared_ptr<void> hold;
    // The share of memory the request's body was given: held while what was parsed from the
    // body is, and let go (reset) by work that keeps nothing of it any more.
    std::shared_ptr<void> body;
    // Runs blocking work on the runtime's blocking pool; false when it cannot run.
    std::function<bool(std::move_only_function<void()>)> spawn_blocking;
    // Waits, holding no thread, for a share of `bytes` of `budget` until `deadline`, then calls
    // `then` with it: none when it did not come in time, or when the request was abandoned,
    // which ends the wait at once. The session's waits stand in a line of their own, which
    // takes turns with other sessions' lines. A wait calls `then` on an I/O thread.
    std::function<void(std::shared_ptr<net::MemoryBudget> budget, std::size_t bytes,
                       std::chrono::steady_clock::time_point deadline,
                       std::move_only_function<void(std::shared_ptr<void>)> then)>
        wait_for_memory;

    bool is_abandoned() const { return abandoned && abandoned->load(); }
    bool has_left() const { return left && left->load(); }
};

class Server {
  public:
    virtual ~Server() = default;
    // The answer to a client's initialize: protocolVersion (negotiated from the client's),
    // capabilities, serverInfo, instructions.
    virtual Json initialize(const Peer& peer) = 0;
    // Every request other than the handshake and discovery, its params handed over. Must not
    // block: slow work goes to ctx.spawn_blocking.
    virtual void handle_request(const std::string& method, Json params, RequestContext ctx,
                                Respond respond) = 0;
};

} // namespace app::transport
