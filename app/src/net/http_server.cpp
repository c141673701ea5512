#include "app/net/http_server.h"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>
#include <limits>

namespace app::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

// Header lines of up to 64 KiB: bearer keys and session ids are short, but clients add
// their own headers.
constexpr std::uint32_t header_limit = 64 * 1024;
// An unwanted body up to this size is read past; a larger one ends the connection.
constexpr std::size_t discard_limit = 1024 * 1024;
// What a closing connection reads and drops, at most, before it closes.
constexpr std::size_t linger_limit = 8 * 1024 * 1024;

} // namespace

Reply Reply::text(http::status status, std::string body) {
    Reply r;
    r.status = status;
    r.fields.set(http::field::content_type, "text/plain; charset=utf-8");
    r.body = std::move(body);
    return r;
}

Exchange::Exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                   http::request_parser<http::empty_body>& parser)
    : stream_(stream), buffer_(buffer), head_(parser) {}

const Header& Exchange::header() const {
    if (body_) return body_->get().base();
    return head_.get().base();
}

std::string_view Exchange::method() const {
    auto m = header().method_string();
    return std::string_view(m.data(), m.size());
}

namespace {

std::string_view strip_query(std::string_view target) {
    auto q = target.find_first_of("?#");
    return q == std::string_view::npos ? target : target.substr(0, q);
}

// "http://authority/path" splits into authority and path; anything else has no authority.
std::optional<std::pair<std::string_view, std::string_view>> split_absolute(std::string_view t) {
    auto scheme = t.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    for (char c : t.substr(0, scheme)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    auto rest = t.substr(scheme + 3);
    auto slash = rest.find_first_of("/?#");
    if (slash == std::string_view::npos) return std::pair{rest, std::string_view("/")};
    return std::pair{rest.substr(0, slash), rest.substr(slash)};
}

} // namespace

std::string_view Exchange::path() const {
    std::string_view target(header().target().data(), header().target().size());
    if (auto abs = split_absolute(target)) target = abs->second;
    return strip_query(target);
}

std::optional<std::string_view> Exchange::target_authority() const {
    std::string_view target(header().target().data(), header().target().size());
    if (auto abs = split_absolute(target)) return abs->first;
    return std::nullopt;
}

bool Exchange::body_pending() const {
    return broken_ || (!body_read_ && !head_.is_done());
}

asio::awaitable<std::expected<std::string, Exchange::BodyError>>
Exchange::read_body(std::size_t limit) {
    if (body_read_ || broken_) co_return std::unexpected(BodyError::failed);
    if (head_.is_done()) {
        body_read_ = true;
        co_return std::string();
    }
    // The header is parsed already, so the parser no longer checks a declared length.
    if (auto length = head_.content_length(); length && *length > limit) {
        broken_ = true;
        co_return std::unexpected(BodyError::too_large);
    }
    body_.emplace(std::move(head_));
    body_->body_limit(limit);
    try {
        // A client that asked first (curl does for larger bodies) waits for this.
        auto expect = body_->get()[http::field::expect];
        if (beast::iequals(expect, "100-continue")) {
            http::response<http::empty_body> go_on(http::status::continue_, 11);
            co_await http::async_write(stream_, go_on, use_awaitable);
        }
        co_await http::async_read(stream_, buffer_, *body_, use_awaitable);
    } catch (const boost::system::system_error& e) {
        broken_ = true;
        if (e.code() == http::error::body_limit) co_return std::unexpected(BodyError::too_large);
        co_return std::unexpected(BodyError::failed);
    }
    body_read_ = true;
    co_return std::move(body_->get().body());
}

struct Server::Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    // Waiting for the next request: a stop closes the connection at once.
    bool idle = true;
};

Server::Server(asio::io_context& io, tcp::acceptor acceptor, Handler handler)
    : io_(io), accept_strand_(asio::make_strand(io)), acceptor_(std::move(acceptor)),
      handler_(std::move(handler)) {}

std::size_t Server::connections() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

asio::awaitable<void> Server::run() {
    auto self = shared_from_this();
    // The acceptor is touched only on its strand, here and in stop(). An accept resumes
    // this coroutine off the strand, so every use of the acceptor goes back to it first.
    while (!stopping_) {
        co_await asio::post(accept_strand_, use_awaitable);
        tcp::socket socket(asio::make_strand(io_));
        boost::system::error_code ec;
        try {
            co_await acceptor_.async_accept(socket, use_awaitable);
        } catch (const boost::system::system_error& e) {
            ec = e.code();
        }
        if (ec) {
            if (stopping_ || ec == asio::error::operation_aborted ||
                ec == asio::error::bad_descriptor)
                break;
            // Out of descriptors and the like: try again shortly rather than spin.
            asio::steady_timer pause(accept_strand_, std::chrono::milliseconds(50));
            co_await pause.async_wait(use_awaitable);
            continue;
        }
        socket.set_option(tcp::no_delay(true));
        auto conn = std::make_shared<Connection>(std::move(socket));
        {
            std::lock_guard lock(mutex_);
            open_.emplace(conn.get(), conn);
        }
        auto ex = conn->stream.get_executor();
        asio::co_spawn(ex, serve(std::move(conn)), asio::detached);
    }
    co_await asio::post(accept_strand_, use_awaitable);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // Running exchanges finish on their own; look back now and then.
    asio::steady_timer poll(accept_strand_);
    while (connections() > 0) {
        poll.expires_after(std::chrono::milliseconds(10));
        co_await poll.async_wait(use_awaitable);
    }
}

void Server::stop() {
    if (stopping_.exchange(true)) return;
    auto self = shared_from_this();
    asio::post(accept_strand_, [self] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
    });
    std::lock_guard lock(mutex_);
    for (auto& [_, weak] : open_) {
        auto conn = weak.lock();
        if (!conn) continue;
        asio::post(conn->stream.get_executor(), [conn] {
            if (conn->idle) conn->stream.socket().close();
        });
    }
}

asio::awaitable<void> Server::serve(std::shared_ptr<Connection> conn) {
    auto self = shared_from_this();
    beast::flat_buffer buffer;
    try {
        while (!stopping_) {
            http::request_parser<http::empty_body> parser;
            parser.header_limit(header_limit);
            // The handler sets the body's limit when it reads it.
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            conn->idle = true;
            co_await http::async_read_header(conn->stream, buffer, parser, use_awaitable);
            conn->idle = false;
            unsigned version = parser.get().version();
            bool keep_alive = parser.get().keep_alive();
            Exchange exchange(conn->stream, buffer, parser);
            Reply reply = co_await handler_(exchange);
            // An answer to HEAD never carries content, whatever the handler built: a body
            // would be read as the start of the next answer on this connection.
            if (exchange.header().method() == http::verb::head) reply.head_only = true;
            // A body the handler did not want is read and dropped, when it is small, so the
            // connection can carry the next request.
            if (exchange.body_pending()) co_await exchange.read_body(discard_limit);
            keep_alive = keep_alive && !exchange.body_pending() && !stopping_;
            if (!co_await write(*conn, std::move(reply), keep_alive, version)) break;
            if (!keep_alive) break;
        }
    } catch (const boost::system::system_error&) {
        // The peer went away or sent something that is not HTTP: drop the connection.
    }
    co_await linger(*conn);
    std::lock_guard lock(mutex_);
    open_.erase(conn.get());
}

asio::awaitable<void> Server::linger(Connection& conn) {
    // Closing with unread bytes in the receive buffer resets the connection, and the reset
    // can overtake the last answer. So: stop sending, drain what the client still sends
    // (for a while), then close.
    boost::system::error_code ec;
    conn.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (!ec && conn.stream.socket().is_open()) {
        conn.stream.expires_after(std::chrono::seconds(1));
        std::array<char, 16 * 1024> scratch;
        std::size_t drained = 0;
        try {
            while (drained < linger_limit) {
                drained +=
                    co_await conn.stream.async_read_some(asio::buffer(scratch), use_awaitable);
            }
        } catch (const boost::system::system_error&) {
            // End of stream, time out or reset: done either way.
        }
    }
    conn.stream.socket().close(ec);
}

asio::awaitable<bool> Server::write(Connection& conn, Reply reply, bool keep_alive,
                                    unsigned version) {
    auto ex = co_await asio::this_coro::executor;
    if (reply.source && !reply.stream) {
        // Gathered: the whole body, then one ordinary response.
        while (auto chunk = co_await reply.source->next(ex))
            reply.body += *chunk;
        reply.source.reset();
    }
    if (!reply.source) {
        http::response<http::string_body> res;
        static_cast<http::fields&>(res) = std::move(reply.fields);
        res.result(reply.status);
        res.version(version);
        res.body() = std::move(reply.body);
        res.keep_alive(keep_alive);
        res.prepare_payload();
        if (reply.head_only) {
            http::response_serializer<http::string_body> sr(res);
            co_await http::async_write_header(conn.stream, sr, use_awaitable);
        } else {
            co_await http::async_write(conn.stream, res, use_awaitable);
        }
        co_return true;
    }
    // Streamed: chunked transfer, so the connection can carry requests after the stream.
    auto source = std::move(reply.source);
    // HTTP/1.0 knows no chunks: the body runs to the end of the connection.
    bool chunked = version >= 11;
    http::response<http::empty_body> res;
    static_cast<http::fields&>(res) = std::move(reply.fields);
    res.result(reply.status);
    res.version(version);
    res.keep_alive(keep_alive && chunked);
    res.chunked(chunked);
    try {
        http::response_serializer<http::empty_body> sr(res);
        co_await http::async_write_header(conn.stream, sr, use_awaitable);
        while (auto chunk = co_await source->next(ex)) {
            if (chunk->empty()) continue;
            if (chunked) {
                co_await asio::async_write(conn.stream, http::make_chunk(asio::buffer(*chunk)),
                                           use_awaitable);
            } else {
                co_await asio::async_write(conn.stream, asio::buffer(*chunk), use_awaitable);
            }
        }
        if (!chunked) co_return false;
        co_await asio::async_write(conn.stream, http::make_chunk_last(), use_awaitable);
    } catch (const boost::system::system_error&) {
        source->detach();
        co_return false;
    }
    co_return true;
}

} // namespace app::net
