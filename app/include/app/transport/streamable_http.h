// MCP over streamable HTTP: JSON-RPC messages posted to one endpoint, answers as JSON or
// server-sent events, a standalone event stream per session, session end by DELETE.
#pragma once

#include "app/net/http_server.h"
#include "app/net/memory.h"
#include "app/transport/body_limit.h"
#include "app/transport/session.h"

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::transport {

struct TransportConfig {
    // Host header values that may reach the endpoint (lower case; IPv6 without brackets).
    std::vector<std::string> allowed_hosts = {"localhost", "127.0.0.1", "::1"};
    std::size_t max_body = MAX_BODY;
    // Bytes of larger bodies held at once by all requests together, the size from which a
    // body takes its share, and how long it may wait for it.
    std::size_t body_budget = 2 * MAX_BODY;
    std::size_t small_body = 64 * 1024;
    std::chrono::milliseconds body_wait = BODY_WAIT_LIMIT;
};

enum class HostError { missing, encoding, invalid };

// The host part of a Host header value or of an authority: lower-cased, an IPv6 address
// without its brackets; any port.
std::expected<std::string, HostError> authority_host(std::string_view value);

class StreamableHttpService {
  public:
    StreamableHttpService(std::shared_ptr<SessionManager> sessions, TransportConfig config);

    boost::asio::awaitable<net::Reply> handle(net::Exchange& exchange);
    SessionManager& sessions() { return *sessions_; }

  private:
    std::optional<net::Reply> check_host(const net::Exchange& exchange) const;
    std::optional<net::Reply> check_origin(const net::Exchange& exchange) const;
    boost::asio::awaitable<net::Reply> post(net::Exchange& exchange);

    net::Reply get(const net::Exchange& exchange);
    net::Reply remove(const net::Exchange& exchange);

    std::shared_ptr<SessionManager> sessions_;
    TransportConfig config_;
    std::shared_ptr<net::MemoryBudget> budget_;
};

} // namespace app::transport
