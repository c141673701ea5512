#include "app/transport/streamable_http.h"

#include "base/json_reader.h"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cctype>
#include <charconv>
#include <fmt/format.h>

namespace app::transport {

namespace asio = boost::asio;
namespace http = net::http;
using net::Reply;

namespace {

std::optional<std::string_view> header(const net::Exchange& ex, std::string_view name) {
    auto& h = ex.header();
    auto it = h.find(boost::beast::string_view(name.data(), name.size()));
    if (it == h.end()) return std::nullopt;
    auto v = it->value();
    return std::string_view(v.data(), v.size());
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The media type of a header value without its parameters, lower-cased.
std::string essence(std::string_view value) {
    return lower(trim(value.substr(0, value.find(';'))));
}

struct Accepts {
    bool events = false;
    bool json = false;
    bool anything = false;
};

Accepts accepts(const net::Exchange& ex) {
    auto value = header(ex, "Accept");
    if (!value) return {false, false, true};
    Accepts a;
    std::string_view rest = *value;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto type = essence(rest.substr(0, comma));
        if (type == "text/event-stream") a.events = true;
        if (type == "application/json") a.json = true;
        if (type == "*/*" || type == "application/*" || type == "text/*") a.anything = true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return a;
}

bool valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), value);
    return r.ec == std::errc() && r.ptr == port.data() + port.size() && value <= 65535;
}

bool reg_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

Reply plain(http::status status, std::string text) {
    return Reply::text(status, std::move(text));
}

Reply session_not_found() {
    return plain(http::status::not_found, "Not Found: Session not found");
}
Reply invalid_host() {
    return plain(http::status::bad_request, "Bad Request: Invalid Host header");
}
Reply session_required() {
    return plain(http::status::bad_request, "Bad Request: Session ID is required");
}

// A body that could not get memory to be read: the request fails alone, as one that cannot
// get memory later does.
Reply no_memory(std::string what) {
    Reply r;
    r.status = http::status::internal_server_error;
    r.fields.set(http::field::content_type, "application/json");
    r.body = error_text(Json(), {code::internal_error, std::move(what), std::nullopt});
    return r;
}

std::optional<Reply> check_version(const net::Exchange& ex) {
    auto version = header(ex, "MCP-Protocol-Version");
    if (!version || known_version(trim(*version))) return std::nullopt;
    return plain(http::status::bad_request,
                 fmt::format("Bad Request: Unsupported MCP-Protocol-Version: {}", *version));
}

// Priming events (an event id before the first message) came with the 2025-11-25 revision;
// older clients may choke on an event without data.
bool primes(std::string_view version) {
    return version >= "2025-11-25";
}

std::string preface(std::uint64_t stream, std::size_t seen, bool priming,
                    std::chrono::milliseconds retry) {
    std::string out;
    // With an empty data field: an event without one is never dispatched, so its id would
    // never reach the client, which then cannot come back for a stream cut before its first
    // message.
    if (priming) out += fmt::format("id: {}/{}\ndata: \n", stream, seen);
    out += fmt::format("retry: {}\n\n", retry.count());
    return out;
}

// An event stream that starts with `preface` and goes on with what `source` gives.
Reply event_stream(std::string preface, std::shared_ptr<net::EventSource> source) {
    Reply r;
    r.fields.set(http::field::content_type, "text/event-stream");
    r.fields.set(http::field::cache_control, "no-cache");
    r.body = std::move(preface);
    r.source = std::move(source);
    r.stream = true;
    return r;
}

} // namespace

std::string too_large_text(std::size_t limit) {
    return fmt::format("Payload Too Large: request body exceeds {} bytes", limit);
}

std::expected<std::string, HostError> authority_host(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 32 || c > 126)) return std::unexpected(HostError::encoding);
    }
    auto v = trim(value);
    if (v.empty() || v.find('@') != std::string_view::npos)
        return std::unexpected(HostError::invalid);
    std::string_view host;
    std::optional<std::string_view> port;
    if (v.front() == '[') {
        auto close = v.find(']');
        if (close == std::string_view::npos) return std::unexpected(HostError::invalid);
        host = v.substr(1, close - 1);
        auto rest = v.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::unexpected(HostError::invalid);
            port = rest.substr(1);
        }
        bool ok = host.find(':') != std::string_view::npos && std::ranges::all_of(host, [](char c) {
                      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
                  });
        if (!ok) return std::unexpected(HostError::invalid);
    } else {
        auto colon = v.find(':');
        host = v.substr(0, colon);
        if (colon != std::string_view::npos) port = v.substr(colon + 1);
        if (host.empty() || !std::ranges::all_of(host, reg_name_char))
            return std::unexpected(HostError::invalid);
    }
    if (port && !valid_port(*port)) return std::unexpected(HostError::invalid);
    return lower(host);
}

StreamableHttpService::StreamableHttpService(std::shared_ptr<SessionManager> sessions,
                                             TransportConfig config)
    : sessions_(std::move(sessions)), config_(std::move(config)),
      budget_(std::make_shared<net::MemoryBudget>(config_.body_budget)) {}

std::optional<Reply> StreamableHttpService::check_host(const net::Exchange& ex) const {
    // Both the Host header and an absolute target's authority must name an allowed host.
    // Two Host headers may be read differently by whoever relays the request: refused.
    if (ex.header().count(http::field::host) > 1) return invalid_host();
    std::vector<std::string_view> named;
    if (auto h = header(ex, "Host")) named.push_back(*h);
    if (auto a = ex.target_authority()) named.push_back(*a);
    if (named.empty()) return plain(http::status::bad_request, "Bad Request: missing Host header");
    for (auto value : named) {
        auto host = authority_host(value);
        if (!host && host.error() == HostError::encoding)
            return plain(http::status::bad_request, "Bad Request: Invalid Host header encoding");
        if (!host) return invalid_host();
        if (std::ranges::find(config_.allowed_hosts, *host) == config_.allowed_hosts.end())
            return plain(http::status::forbidden, "Forbidden: Host header is not allowed");
    }
    return std::nullopt;
}

std::optional<Reply> StreamableHttpService::check_origin(const net::Exchange& ex) const {
    // A web page's requests carry its origin: only pages served from this machine's
    // loopback names may talk to the desktop (no DNS rebinding).
    auto origin = header(ex, "Origin");
    if (!origin) return std::nullopt;
    auto forbidden = plain(http::status::forbidden, "Forbidden: Origin header is not allowed");
    auto v = trim(*origin);
    auto scheme = v.find("://");
    if (scheme == std::string_view::npos) return forbidden;
    auto authority = v.substr(scheme + 3);
    authority = authority.substr(0, authority.find('/'));
    auto host = authority_host(authority);
    if (!host || std::ranges::find(config_.allowed_hosts, *host) == config_.allowed_hosts.end())
        return forbidden;
    return std::nullopt;
}

asio::awaitable<Reply> StreamableHttpService::handle(net::Exchange& ex) {
    if (auto refused = check_host(ex)) co_return std::move(*refused);
    if (auto refused = check_origin(ex)) co_return std::move(*refused);
    // Its connection is the session's from the request's head on, before any body is read.
    if (auto id = header(ex, "Mcp-Session-Id")) {
        if (auto session = sessions_->find(*id)) ex.belongs_to(session->client());
    }
    switch (ex.header().method()) {
    case http::verb::post:
        co_return co_await post(ex);
    case http::verb::get:
        co_return get(ex);
    case http::verb::delete_:
        co_return remove(ex);
    default: {
        auto r = plain(http::status::method_not_allowed, "Method Not Allowed");
        r.fields.set(http::field::allow, "GET, POST, DELETE");
        co_return r;
    }
    }
}

asio::awaitable<Reply> StreamableHttpService::post(net::Exchange& ex) {
    auto accept = accepts(ex);
    if (!accept.events && !accept.json && !accept.anything) {
        co_return plain(http::status::not_acceptable,
                        "Not Acceptable: Client must accept application/json or "
                        "text/event-stream");
    }
    auto type = header(ex, "Content-Type");
    if (!type || essence(*type) != "application/json") {
        co_return plain(http::status::unsupported_media_type,
                        "Unsupported Media Type: Content-Type must be application/json");
    }
    if (auto refused = check_version(ex)) co_return std::move(*refused);

    // A large body waits for its share of memory before it is read, for a while; one beyond
    // the limit is refused unread. A streamed body (no declared length) is read up to the
    // small size first and takes its share only when it goes on past it, so that a small one
    // costs what it is.
    std::shared_ptr<void> share;
    auto length = ex.body_length();
    auto deadline = net::Signal::Clock::now() + config_.body_wait;
    std::optional<net::Exchange::Growth> growth;
    if (!length) {
        growth =
            net::Exchange::Growth{config_.small_body, budget_, config_.max_body, deadline, &share};
    } else if (*length > config_.small_body && *length <= config_.max_body) {
        share = co_await budget_->take(co_await asio::this_coro::executor, *length, deadline);
        if (!share) co_return plain(http::status::service_unavailable, std::string(BODY_WAIT_TEXT));
    }
    auto body = co_await ex.read_body(config_.max_body, std::move(growth));
    if (!body) {
        switch (body.error()) {
        case net::Exchange::BodyError::too_large:
            co_return plain(http::status::payload_too_large, too_large_text(config_.max_body));
        case net::Exchange::BodyError::refused:
            co_return plain(http::status::service_unavailable, std::string(BODY_WAIT_TEXT));
        case net::Exchange::BodyError::failed:
            break;
        }
        co_return plain(http::status::bad_request, "Bad Request: Could not read the body");
    }
    auto value = base::json::parse(*body);
    if (!value && value.error().refusal == base::json::Refusal::no_memory)
        co_return no_memory(std::move(value.error().text));
    if (!value) {
        co_return plain(http::status::bad_request,
                        fmt::format("Bad Request: Invalid JSON: {}",
                                    base::json::untagged_message(value.error().text)));
    }
    auto message = read_message(std::move(*value));
    if (!message)
        co_return plain(http::status::bad_request, "Bad Request: Invalid JSON-RPC message");

    bool is_request = message->kind == Message::Kind::request;
    bool initialize = is_request && message->method == "initialize";
    std::shared_ptr<Session> session;
    bool created = false;
    if (auto id = header(ex, "Mcp-Session-Id")) {
        session = sessions_->find(*id);
        if (!session) co_return session_not_found();
    } else if (initialize) {
        session = sessions_->create();
        if (!session) {
            co_return plain(http::status::service_unavailable,
                            "Service Unavailable: Cannot create a session");
        }
        created = true;
        ex.belongs_to(session->client());
    } else {
        co_return session_required();
    }

    std::string version;
    if (initialize) {
        if (message->params.is_object()) {
            auto v = message->params.value("protocolVersion", Json());
            version = v.is_string() && known_version(v.get<std::string>())
                          ? v.get<std::string>()
                          : std::string(newest_version());
        }
    } else {
        version = std::string(trim(header(ex, "MCP-Protocol-Version").value_or("2025-03-26")));
    }

    body = {};
    auto stream = co_await session->accept(std::move(*message), std::move(share));
    if (!stream) co_return session_not_found();
    if (!is_request) {
        Reply r;
        r.status = http::status::accepted;
        co_return r;
    }
    Reply r;
    auto mode = accept.events ? Stream::Mode::events : Stream::Mode::json;
    auto start = accept.events
                     ? preface((*stream)->id(), 0, primes(version), sessions_->limits().retry)
                     : std::string();
    if ((*stream)->finished() || !accept.events) {
        // Answered already (most requests are), or by a client that takes JSON only: one
        // plain body, gathered and written at once.
        r.body = std::move(start);
        r.source = (*stream)->gathered(mode, r.body);
        if (accept.events) r.fields.set(http::field::cache_control, "no-cache");
    } else {
        // A tool on a blocking thread: the head and the priming event go out now, so the
        // client is ready by the time the answer comes, and may come back for it with the
        // priming event's id.
        r = event_stream(std::move(start), (*stream)->reader(mode, 0, primes(version)));
    }
    r.fields.set(http::field::content_type,
                 accept.events ? "text/event-stream" : "application/json");
    if (created) r.fields.set("Mcp-Session-Id", session->id());
    co_return r;
}

Reply StreamableHttpService::get(const net::Exchange& ex) {
    auto accept = accepts(ex);
    if (!accept.events && !accept.anything) {
        return plain(http::status::not_acceptable,
                     "Not Acceptable: Client must accept text/event-stream");
    }
    if (auto refused = check_version(ex)) return std::move(*refused);
    auto id = header(ex, "Mcp-Session-Id");
    if (!id) return session_required();
    auto session = sessions_->find(*id);
    if (!session) return session_not_found();
    auto resumed = session->resume(header(ex, "Last-Event-Id"));
    auto version = trim(header(ex, "MCP-Protocol-Version").value_or("2025-03-26"));
    auto start =
        preface(resumed.stream_id, resumed.seen, primes(version), sessions_->limits().retry);
    switch (resumed.kind) {
    case Resumption::Kind::closed:
        return session_not_found();
    case Resumption::Kind::unknown:
        // Not 404, which tells a client that its session is gone.
        return plain(http::status::bad_request,
                     "Bad Request: Last-Event-ID names no stream of this session");
    case Resumption::Kind::dropped: {
        // The request's answer is gone: its stream ends with the error for the request, which
        // the client hands to whoever waits for it.
        Reply r;
        r.fields.set(http::field::content_type, "text/event-stream");
        r.fields.set(http::field::cache_control, "no-cache");
        r.body = std::move(start);
        fmt::format_to(std::back_inserter(r.body), "id: {}/{}\nevent: message\ndata: {}\n\n",
                       resumed.stream_id, resumed.seen + 1,
                       error_text(Json::parse(resumed.request),
                                  {code::internal_error, std::string(DROPPED_ANSWER_TEXT), {}}));
        return r;
    }
    case Resumption::Kind::stream:
        break;
    }
    auto r = event_stream(std::move(start),
                          resumed.stream->reader(Stream::Mode::events, resumed.seen, true));
    // The standalone stream runs until the client leaves; a request's ends with its answer.
    r.open_ended = resumed.stream_id == 0;
    return r;
}

Reply StreamableHttpService::remove(const net::Exchange& ex) {
    if (auto refused = check_version(ex)) return std::move(*refused);
    auto id = header(ex, "Mcp-Session-Id");
    if (!id) return session_required();
    if (!sessions_->close(*id)) return session_not_found();
    return Reply{};
}

} // namespace app::transport
