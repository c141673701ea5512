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
#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <new>
#include <poll.h>
#include <sstream>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <tuple>
#include <unordered_map>
#include <vector>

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
// The first read of a request: enough for a whole header most of the time.
constexpr std::size_t first_read = 16 * 1024;
// Connections closed to make room give their descriptors back on their own threads, which a
// busy machine may keep waiting. While this share of the cap is still to be closed, newcomers
// wait in the listen backlog, so that a flood cannot take descriptors without bound.
constexpr std::size_t closing_share = 4;
// How often the accepting loop looks again while newcomers wait.
constexpr std::chrono::milliseconds accept_pause{10};
// Newcomers that have not asked yet make room last while they are fewer than this share of the
// cap: a client's new connection is not taken before the server has read whose it is. More of
// them are a flood, and make room among themselves.
constexpr std::size_t newcomer_share = 4;
// At the cap, where a busy connection's client stands is asked of its socket at most this
// often: under a flood the cap chooses at every accept, among hundreds of busy connections.
constexpr std::chrono::milliseconds peer_seen_for{20};
// A client that shut down its sending side and then closes with bytes of its answer unread (as
// one that sends a request and leaves at once does) resets the connection within this long.
constexpr std::chrono::milliseconds unread_grace{100};

// The connection cap in force: the configured one, within half the descriptor limit.
std::size_t connection_cap(std::size_t configured) {
    rlimit limit{};
    std::size_t cap = configured;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        cap = std::min<std::size_t>(cap, limit.rlim_cur / 2);
    return std::max<std::size_t>(cap, 1);
}

// Where the client of a connection stands.
enum class Peer {
    there,       // both ways open, or a pipelined request still to read
    half_closed, // it sent all it will send; it may still read
    gone,        // it reset the connection, or the connection is closed
};

} // namespace

Reply Reply::text(http::status status, std::string body) {
    Reply r;
    r.status = status;
    r.fields.set(http::field::content_type, "text/plain; charset=utf-8");
    r.body = std::move(body);
    return r;
}

Exchange::Exchange(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                   http::request_parser<http::empty_body>& parser,
                   std::chrono::milliseconds body_time, std::function<void(bool)> reading,
                   std::atomic<bool>& trusted, std::atomic<std::shared_ptr<const Client>>& client)
    : stream_(stream), buffer_(buffer), head_(parser), body_time_(body_time),
      reading_(std::move(reading)), trusted_(trusted), client_(client) {}

void Exchange::trust() {
    trusted_.store(true, std::memory_order_relaxed);
}

void Exchange::belongs_to(std::shared_ptr<const Client> client) {
    client_.store(std::move(client));
}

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

std::optional<std::uint64_t> Exchange::body_length() const {
    if (body_read_ || head_.is_done()) return 0;
    if (auto length = head_.content_length()) return *length;
    return std::nullopt;
}

bool Exchange::body_pending() const {
    return broken_ || (!body_read_ && !head_.is_done());
}

asio::awaitable<std::expected<std::string, Exchange::BodyError>>
Exchange::read_body(std::size_t limit, std::optional<Growth> growth) {
    if (body_read_ || broken_) co_return std::unexpected(BodyError::failed);
    if (head_.is_done()) {
        body_read_ = true;
        co_return std::string();
    }
    // The header is parsed already, so the parser no longer checks a declared length.
    auto length = head_.content_length();
    if (length && *length > limit) {
        broken_ = true;
        co_return std::unexpected(BodyError::too_large);
    }
    body_.emplace(std::move(head_));
    body_->body_limit(limit);
    // Room for a declared body is taken here, where running out of memory reaches the
    // handler, rather than in the middle of the read.
    if (length) body_->get().body().reserve(*length);
    // The body is read within its time limit, which ends with the read however it ends.
    struct Reading {
        Exchange& ex;
        explicit Reading(Exchange& e) : ex(e) {
            if (ex.reading_) ex.reading_(true);
            ex.stream_.expires_after(ex.body_time_);
        }
        ~Reading() {
            ex.stream_.expires_never();
            if (ex.reading_) ex.reading_(false);
        }
    } reading(*this);
    try {
        // A client that asked first (curl does for larger bodies) waits for this.
        auto expect = body_->get()[http::field::expect];
        if (beast::iequals(expect, "100-continue")) {
            http::response<http::empty_body> go_on(http::status::continue_, 11);
            co_await http::async_write(stream_, go_on, use_awaitable);
        }
        if (length || !growth) {
            co_await http::async_read(stream_, buffer_, *body_, use_awaitable);
        } else {
            // A piece at a time, so that a small streamed body is read whole before anything
            // is taken for a large one.
            while (!body_->is_done()) {
                co_await http::async_read_some(stream_, buffer_, *body_, use_awaitable);
                if (!growth || body_->get().body().size() <= growth->after) continue;
                auto grow = std::move(*growth);
                growth.reset();
                // Waiting for memory is not reading: neither the body's time limit nor the
                // connection cap counts it as such.
                stream_.expires_never();
                if (reading_) reading_(false);
                *grow.share = co_await grow.budget->take(co_await asio::this_coro::executor,
                                                         grow.bytes, grow.deadline);
                if (!*grow.share) {
                    broken_ = true;
                    co_return std::unexpected(BodyError::refused);
                }
                if (reading_) reading_(true);
                stream_.expires_after(body_time_);
            }
        }
    } catch (const boost::system::system_error& e) {
        broken_ = true;
        if (e.code() == http::error::body_limit) co_return std::unexpected(BodyError::too_large);
        co_return std::unexpected(BodyError::failed);
    }
    body_read_ = true;
    co_return std::move(body_->get().body());
}

namespace {

std::chrono::steady_clock::rep ticks_now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

} // namespace

struct Server::Connection {
    // Where its client stands, seen without taking anything from the socket: a pipelined next
    // request is still there to read. A socket reports a reset once, so the connection keeps
    // it. A descriptor closed meanwhile and given to another connection at most makes room
    // with a connection that is closing anyway.
    Peer peer() {
        if (reset.load(std::memory_order_relaxed)) return Peer::gone;
        char byte;
        ssize_t n = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
            return Peer::there;
        // After the end of what the client sent, the socket reads as ended even once a reset
        // has come: a client that closed rather than shut down its sending side answers what
        // is written to it with a reset, which shuts both ways, and the socket hangs up.
        if (n == 0 && !hung_up()) return Peer::half_closed;
        reset.store(true, std::memory_order_relaxed);
        return Peer::gone;
    }
    // peer(), as seen at most `peer_seen_for` ago; under the server's mutex.
    Peer recent_peer(std::chrono::steady_clock::time_point now) {
        // A reset heard meanwhile (by the stream's watch) is never hidden.
        if (now - seen_at >= peer_seen_for || reset.load(std::memory_order_relaxed)) {
            seen = peer();
            seen_at = now;
        }
        return seen;
    }
    bool hung_up() const {
        pollfd polled{descriptor, 0, 0};
        return ::poll(&polled, 1, 0) == 1 && (polled.revents & (POLLHUP | POLLERR)) != 0;
    }

    explicit Connection(tcp::socket socket)
        : descriptor(socket.native_handle()), stream(std::move(socket)) {}
    // For the cap, which looks at the socket from another thread without touching the stream.
    const int descriptor;
    beast::tcp_stream stream;
    // Set on the connection's thread, read by the cap from any thread. A stop closes a
    // waiting connection at once.
    std::atomic<Phase> phase = Phase::waiting;
    // When the phase began; while writing, when the write last moved.
    std::atomic<std::chrono::steady_clock::rep> since = ticks_now();
    // A request's head has been read on it.
    std::atomic<bool> asked = false;
    // A request on it proved who sent it.
    std::atomic<bool> trusted = false;
    // Whose requests it carries, as Exchange::belongs_to marks it; none: no client's.
    std::atomic<std::shared_ptr<const Client>> client;
    // While it carries an open-ended stream, when the stream began; else 0.
    std::atomic<std::chrono::steady_clock::rep> open_since = 0;
    // Its client reset it (see peer()).
    std::atomic<bool> reset = false;
    // Under the server's mutex.
    bool evicted = false;
    Peer seen = Peer::there;
    std::chrono::steady_clock::time_point seen_at{};
    // On the connection's thread: the body being written from a source.
    std::shared_ptr<EventSource> source;
};

Server::Server(asio::io_context& io, tcp::acceptor acceptor, Handler handler, Limits limits,
               ConnectionIo connection_io)
    : io_(io), connection_io_(std::move(connection_io)), accept_strand_(asio::make_strand(io)),
      acceptor_(std::move(acceptor)), handler_(std::move(handler)), limits_(limits),
      cap_(connection_cap(limits.connections)) {
    if (!connection_io_) connection_io_ = [&io]() -> asio::io_context& { return io; };
}

void Server::enter(Connection& conn, Phase phase) {
    conn.phase.store(phase, std::memory_order_relaxed);
    conn.since.store(ticks_now(), std::memory_order_relaxed);
}

std::optional<Server::Expendable>
Server::expendable(Connection& conn, std::chrono::steady_clock::time_point now) const {
    auto phase = conn.phase.load(std::memory_order_relaxed);
    bool trusted = conn.trusted.load(std::memory_order_relaxed);
    auto age = now - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(
                         conn.since.load(std::memory_order_relaxed)));
    auto peer =
        phase == Phase::busy || phase == Phase::writing ? conn.recent_peer(now) : Peer::there;
    if (peer == Peer::gone) return Expendable::gone;
    if (phase == Phase::writing && age >= limits_.stalled)
        return trusted ? Expendable::stalled : Expendable::stalled_stranger;
    if (conn.open_since.load(std::memory_order_relaxed) != 0) return Expendable::open_stream;
    if (peer == Peer::half_closed) return Expendable::half_closed;
    if (phase == Phase::busy && trusted) return Expendable::busy;
    if (phase != Phase::waiting && phase != Phase::reading) return std::nullopt;
    if (age < limits_.recent) {
        if (trusted) return Expendable::recent;
        return conn.asked.load(std::memory_order_relaxed) ? Expendable::recent_stranger
                                                          : Expendable::newcomer;
    }
    if (phase == Phase::waiting) return trusted ? Expendable::idle : Expendable::idle_stranger;
    return trusted ? Expendable::reading : Expendable::reading_stranger;
}

namespace {

// The bands of the cap's order, lowest first: what peers without the key hold, then what
// clients with it hold, then what makes room only when nothing else may.
enum class Band { strangers, keyed, last };
// Among the connections of clients of one standing: those of the client that holds the most,
// then those of the others.
enum class Holder { most, others };

} // namespace

bool Server::admit(const std::shared_ptr<Connection>& conn) {
    std::shared_ptr<Connection> victim;
    {
        std::lock_guard lock(mutex_);
        if (open_.size() - leaving_ >= cap_) {
            auto now = std::chrono::steady_clock::now();
            // What each one is and whose, how many newcomers there are and how many
            // connections each client holds. A gone client's connections carry nobody's
            // requests any more.
            struct Candidate {
                Connection* conn;
                Expendable kind;
                const Client* client;
                unsigned standing;
            };
            std::vector<Candidate> candidates;
            candidates.reserve(open_.size());
            std::unordered_map<const Client*, std::size_t> held;
            std::size_t most = 0;
            std::size_t newcomers = 0;
            for (auto& [c, _] : open_) {
                if (c->evicted) continue;
                auto client = c->client.load();
                unsigned standing = client ? client->standing.load(std::memory_order_relaxed) : 0;
                if (standing != 0) most = std::max(most, ++held[client.get()]);
                auto kind = expendable(*c, now);
                if (!kind) continue;
                newcomers += *kind == Expendable::newcomer;
                candidates.push_back({c, *kind, standing != 0 ? client.get() : nullptr, standing});
            }
            const bool few = newcomers < std::max<std::size_t>(cap_ / newcomer_share, 1);
            auto band_of = [&](Expendable kind) {
                return kind == Expendable::half_closed ? Band::last
                       : kind == Expendable::newcomer  ? (few ? Band::last : Band::strangers)
                       : kind < Expendable::newcomer   ? Band::strangers
                                                       : Band::keyed;
            };
            // Only a keyed connection's client counts; none for the others.
            auto standing_of = [&](const Candidate& c) {
                return band_of(c.kind) == Band::keyed ? c.standing : 0;
            };
            auto holder_of = [&](const Candidate& c) {
                return standing_of(c) != 0 && held.at(c.client) == most ? Holder::most
                                                                        : Holder::others;
            };
            // Lowest band first; then whose it is, by kind and oldest first: a stream by when
            // it began, anything else by when it entered its phase or its write last moved.
            auto standing = [&](const Candidate& c) {
                return std::tuple(band_of(c.kind), standing_of(c), holder_of(c), c.kind,
                                  c.kind == Expendable::open_stream
                                      ? c.conn->open_since.load(std::memory_order_relaxed)
                                      : c.conn->since.load(std::memory_order_relaxed));
            };
            Connection* pick = nullptr;
            decltype(standing(candidates.front())) lowest{};
            for (const Candidate& c : candidates) {
                if (c.kind == Expendable::busy &&
                    (standing_of(c) == 0 || holder_of(c) != Holder::most))
                    continue;
                auto state = standing(c);
                if (!pick || state < lowest) {
                    pick = c.conn;
                    lowest = state;
                }
            }
            if (!pick) return false;
            pick->evicted = true;
            ++leaving_;
            ++closing_;
            victim = open_[pick].lock();
        }
        open_.emplace(conn.get(), conn);
    }
    if (victim) {
        asio::post(victim->stream.get_executor(), [self = shared_from_this(), victim] {
            close_now(*victim);
            std::lock_guard lock(self->mutex_);
            --self->closing_;
        });
    }
    return true;
}

void Server::close_now(Connection& conn) {
    boost::system::error_code ignored;
    conn.stream.socket().close(ignored);
    if (conn.source) conn.source->detach();
}

void Server::abort(const std::shared_ptr<Connection>& conn) {
    asio::post(conn->stream.get_executor(), [conn] { close_now(*conn); });
}

bool Server::crowded() const {
    std::lock_guard lock(mutex_);
    return closing_ >= std::max<std::size_t>(cap_ / closing_share, 1);
}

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
        if (crowded()) {
            asio::steady_timer pause(accept_strand_, accept_pause);
            co_await pause.async_wait(use_awaitable);
            continue;
        }
        tcp::socket socket(connection_io_());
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
        socket.set_option(tcp::no_delay(true), ec);
        auto conn = std::make_shared<Connection>(std::move(socket));
        if (!admit(conn)) {
            // Every connection is busy with a request: this one is refused.
            conn->stream.socket().close(ec);
            continue;
        }
        auto ex = conn->stream.get_executor();
        asio::co_spawn(ex, serve(std::move(conn)), asio::detached);
    }
    co_await asio::post(accept_strand_, use_awaitable);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // Running exchanges finish on their own, within the grace; look back now and then.
    auto deadline = std::chrono::steady_clock::now() + limits_.shutdown_grace;
    bool closing = false;
    asio::steady_timer poll(accept_strand_);
    while (connections() > 0) {
        if (!closing && std::chrono::steady_clock::now() >= deadline) {
            closing = true;
            std::lock_guard lock(mutex_);
            for (auto& [_, weak] : open_) {
                if (auto conn = weak.lock()) abort(conn);
            }
        }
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
        // On the connection's own thread, so its phase cannot change meanwhile.
        asio::post(conn->stream.get_executor(), [conn] {
            boost::system::error_code ignored;
            if (conn->phase.load(std::memory_order_relaxed) == Phase::waiting)
                conn->stream.socket().close(ignored);
        });
    }
}

asio::awaitable<void> Server::serve(std::shared_ptr<Connection> conn) {
    auto self = shared_from_this();
    // Also when the coroutine is destroyed unfinished (a handler on its way ran out of
    // memory), so a stop never waits for it.
    struct Registered {
        Server& server;
        Connection* conn;
        ~Registered() {
            std::lock_guard lock(server.mutex_);
            server.open_.erase(conn);
            if (conn->evicted) --server.leaving_;
        }
    } registered{*this, conn.get()};
    beast::flat_buffer buffer;
    try {
        while (!stopping_) {
            http::request_parser<http::empty_body> parser;
            parser.header_limit(header_limit);
            // The handler sets the body's limit when it reads it.
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            enter(*conn, Phase::waiting);
            // A stop that came before the connection was waiting did not close it.
            if (stopping_) break;
            if (buffer.size() == 0) {
                conn->stream.expires_after(limits_.idle);
                auto n = co_await conn->stream.async_read_some(buffer.prepare(first_read),
                                                               use_awaitable);
                buffer.commit(n);
            }
            enter(*conn, Phase::reading);
            conn->stream.expires_after(limits_.head);
            co_await http::async_read_header(conn->stream, buffer, parser, use_awaitable);
            conn->stream.expires_never();
            conn->asked.store(true, std::memory_order_relaxed);
            enter(*conn, Phase::busy);
            exchanges_.fetch_add(1, std::memory_order_relaxed);
            unsigned version = parser.get().version();
            bool keep_alive = parser.get().keep_alive();
            Exchange exchange(
                conn->stream, buffer, parser, limits_.body,
                [this, conn = conn.get()](bool reading) {
                    enter(*conn, reading ? Phase::reading : Phase::busy);
                },
                conn->trusted, conn->client);
            Reply reply;
            bool refused = false;
            if (parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
                // A body whose end cannot be found: what follows it cannot be told from a
                // next request, so the connection ends here.
                reply.status = http::status::bad_request;
                refused = true;
            } else {
                try {
                    reply = co_await handler_(exchange);
                } catch (const std::bad_alloc&) {
                    // The request could not get memory: it fails alone, with its connection.
                    reply = Reply{};
                    reply.status = http::status::internal_server_error;
                    refused = true;
                }
            }
            // An answer to HEAD never carries content, whatever the handler built: a body
            // would be read as the start of the next answer on this connection.
            if (exchange.header().method() == http::verb::head) reply.head_only = true;
            // A body the handler did not want is read and dropped, when it is small, so the
            // connection can carry the next request.
            if (!refused && exchange.body_pending()) co_await exchange.read_body(discard_limit);
            keep_alive = keep_alive && !refused && !exchange.body_pending() && !stopping_;
            if (!co_await write(*conn, std::move(reply), keep_alive, version)) break;
            if (!keep_alive) break;
        }
    } catch (const boost::system::system_error&) {
        // The peer went away, sent something that is not HTTP, or took too long.
    }
    co_await linger(*conn);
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

// While bytes of an answer go out: within the write limit, and evictable at the cap once the
// write stalls.
struct Server::Writing {
    Server& server;
    Connection& conn;
    Writing(Server& s, Connection& c) : server(s), conn(c) {
        server.enter(conn, Phase::writing);
        conn.stream.expires_after(server.limits_.write);
    }
    ~Writing() {
        conn.stream.expires_never();
        server.enter(conn, Phase::busy);
    }
};

// While an answer that is not there yet is awaited, streamed or gathered: a connection that
// waits for the answer's next piece reads nothing, so a client that went would be heard of only
// at the next write, which may be minutes away. Its socket is watched meanwhile, and the source
// hears at once that its client left. A client that has shut down its sending side may still
// read (HTTP/1.0 tools do) or may have closed the connection: the source gives something to
// write, which a closed connection answers with a reset.
struct Server::Watching {
    struct State {
        State(Connection& c, std::shared_ptr<EventSource> s)
            : conn(c), source(std::move(s)), grace(c.stream.get_executor()) {}
        Connection& conn;
        std::shared_ptr<EventSource> source;
        // Until a client that shut down its sending side is written to.
        asio::steady_timer grace;
        bool waiting = false;
        // Its client has shut down its sending side, and was written to.
        bool probed = false;
        // Its client had sent all it would send before the watch began, before the body.
        bool early = false;
        // Its client has gone: there is nothing more to hear.
        bool gone = false;
        // The stream has ended: the connection may be gone.
        bool over = false;
    };
    std::shared_ptr<State> state;

    // Before anything of the body has gone out.
    Watching(Connection& conn, std::shared_ptr<EventSource> source)
        : state(std::make_shared<State>(conn, std::move(source))) {
        // Waiting first, then looking: what came before the wait began is seen by the look.
        wait(state, tcp::socket::wait_read);
        state->early = conn.peer() != Peer::there;
        look(state);
    }
    // Its client went, and had read all that went out to it: it closed its connection after
    // the body began, not resetting it by itself (as a client that closes with bytes unread
    // does), but once written to.
    bool read() const { return state->probed && !state->early; }
    bool gone() const { return state->gone; }
    ~Watching() {
        state->over = true;
        state->grace.cancel();
        boost::system::error_code ignored;
        state->conn.stream.socket().cancel(ignored);
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

    // Until the next thing the client does: data, the end of what it sends, or a reset. Nothing
    // reads the socket while the answer goes out, so once it is readable it stays so, and only
    // an error (a reset) is news: waiting for readable again would wake at every write.
    static void wait(const std::shared_ptr<State>& s, tcp::socket::wait_type what) {
        s->conn.stream.socket().async_wait(what, [s](const boost::system::error_code& ec) {
            if (ec || s->over || s->gone) return;
            wait(s, tcp::socket::wait_error);
            look(s);
        });
    }
    static void look(const std::shared_ptr<State>& s) {
        switch (s->conn.peer()) {
        case Peer::gone:
            s->gone = true;
            s->source->left(s->probed && !s->early);
            break;
        case Peer::half_closed:
            // A client that ended its request before the body began, or that cannot come back,
            // is written to at once. One that may come back and ended it later may have read
            // all there was and closed, or may close without reading what came, as one that
            // leaves as soon as it has asked does: that one resets the connection by itself in a
            // moment, and is written to only after it.
            if (s->probed || s->waiting) break;
            if (s->early || !s->source->resumable()) return probe(*s);
            s->waiting = true;
            s->grace.expires_after(unread_grace);
            s->grace.async_wait([s](const boost::system::error_code& ec) {
                if (ec || s->over || s->gone) return;
                if (s->conn.peer() == Peer::half_closed) probe(*s);
            });
            break;
        case Peer::there:
            break;
        }
    }
    static void probe(State& s) {
        s.probed = true;
        s.source->probe();
    }
};

template <class Buffers>
asio::awaitable<void> Server::send(Connection& conn, const Buffers& buffers) {
    // Asio writes a piece at a time and asks here before each: every one moves the write on.
    auto moving = [&conn](const boost::system::error_code& ec, std::size_t) {
        conn.since.store(ticks_now(), std::memory_order_relaxed);
        return asio::transfer_all()(ec, 0);
    };
    co_await asio::async_write(conn.stream, buffers, moving, use_awaitable);
}

asio::awaitable<void> Server::write_whole(Connection& conn, Reply reply, bool keep_alive,
                                          unsigned version) {
    http::response<http::string_body> res;
    static_cast<http::fields&>(res) = std::move(reply.fields);
    res.result(reply.status);
    res.version(version);
    res.body() = std::move(reply.body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    Writing writing(*this, conn);
    http::response_serializer<http::string_body> sr(res);
    if (reply.head_only) {
        co_await http::async_write_header(conn.stream, sr, use_awaitable);
        co_return;
    }
    // A piece at a time, each moving the write on.
    while (!sr.is_done()) {
        co_await http::async_write_some(conn.stream, sr, use_awaitable);
        conn.since.store(ticks_now(), std::memory_order_relaxed);
    }
}

asio::awaitable<void> Server::write_gathered(Connection& conn, Reply reply,
                                             std::vector<Chunk> pieces, bool keep_alive,
                                             unsigned version) {
    if (pieces.empty()) {
        co_await write_whole(conn, std::move(reply), keep_alive, version);
        co_return;
    }
    std::size_t length = reply.body.size();
    for (auto& piece : pieces)
        length += piece.size();
    http::response<http::empty_body> res;
    static_cast<http::fields&>(res) = std::move(reply.fields);
    res.result(reply.status);
    res.version(version);
    res.keep_alive(keep_alive);
    res.content_length(length);
    std::ostringstream head;
    head << res.base();
    std::string header = std::move(head).str();
    std::vector<asio::const_buffer> buffers{asio::buffer(header)};
    if (!reply.head_only) {
        buffers.reserve(2 + 3 * pieces.size());
        buffers.push_back(asio::buffer(reply.body));
        for (auto& piece : pieces) {
            buffers.push_back(asio::buffer(piece.before));
            if (piece.kept) buffers.push_back(asio::buffer(*piece.kept));
            buffers.push_back(asio::buffer(piece.after));
        }
    }
    Writing writing(*this, conn);
    co_await send(conn, buffers);
}

asio::awaitable<bool> Server::write(Connection& conn, Reply reply, bool keep_alive,
                                    unsigned version) {
    auto ex = co_await asio::this_coro::executor;
    if (!reply.source) {
        co_await write_whole(conn, std::move(reply), keep_alive, version);
        co_return true;
    }
    auto source = std::move(reply.source);
    conn.source = source;
    // Whether the client went, and how, is watched for as long as the answer is awaited.
    std::optional<Watching> watching;
    std::vector<Chunk> pieces;
    if (!reply.stream) {
        // Gathered: the whole body, then one ordinary response, written from where its
        // pieces are. A source may have put all there was into the body already.
        if (!source->ready()) watching.emplace(conn, source);
        bool head_now = false;
        while (auto chunk = co_await source->next(ex)) {
            // Its client has shut down its sending side: the head goes out at once.
            if (!chunk->size()) {
                head_now = true;
                break;
            }
            pieces.push_back(std::move(*chunk));
        }
        if (!head_now) {
            const bool gone = watching && watching->gone();
            watching.reset();
            conn.source.reset();
            if (gone || !conn.stream.socket().is_open()) co_return false;
            co_await write_gathered(conn, std::move(reply), std::move(pieces), keep_alive, version);
            source->written();
            co_return true;
        }
        // What came so far goes out with the head, and the rest as it comes.
    }
    // Streamed: chunked transfer, so the connection can carry requests after the stream. The
    // head goes out with the first piece, and the last piece with the end of the body: each
    // write is a packet the client wakes for.
    struct OpenEnded {
        Connection& conn;
        OpenEnded(Connection& c, bool open) : conn(c) {
            if (open) conn.open_since.store(ticks_now(), std::memory_order_relaxed);
        }
        ~OpenEnded() { conn.open_since.store(0, std::memory_order_relaxed); }
    } open_ended(conn, reply.open_ended);
    // HTTP/1.0 knows no chunks: the body runs to the end of the connection.
    bool chunked = version >= 11;
    http::response<http::empty_body> res;
    static_cast<http::fields&>(res) = std::move(reply.fields);
    res.result(reply.status);
    res.version(version);
    res.keep_alive(keep_alive && chunked);
    res.chunked(chunked);
    // One piece as it goes on the wire after `head`: its size line, the piece, each of its
    // parts written from where it is, and what follows it.
    auto write_piece = [&](std::string head, const Chunk& piece,
                           bool last) -> asio::awaitable<void> {
        const std::size_t size = piece.size();
        if (chunked && size) fmt::format_to(std::back_inserter(head), "{:x}\r\n", size);
        std::string_view end = !chunked ? ""
                               : size   ? (last ? "\r\n0\r\n\r\n" : "\r\n")
                               : last   ? "0\r\n\r\n"
                                        : "";
        std::array<asio::const_buffer, 5> buffers{asio::buffer(head), asio::buffer(piece.before),
                                                  piece.kept ? asio::buffer(*piece.kept)
                                                             : asio::const_buffer(),
                                                  asio::buffer(piece.after), asio::buffer(end)};
        Writing writing(*this, conn);
        co_await send(conn, buffers);
    };
    try {
        if (!watching) watching.emplace(conn, source);
        std::ostringstream head;
        head << res.base();
        co_await write_piece(std::move(head).str(), Chunk(std::move(reply.body)), false);
        for (auto& piece : pieces)
            co_await write_piece({}, piece, false);
        pieces.clear();
        for (;;) {
            auto chunk = co_await source->next(ex);
            if (!chunk) {
                // No piece left to carry the end.
                if (chunked) co_await write_piece({}, {}, true);
                break;
            }
            if (!chunk->size()) continue;
            const bool last = source->ended();
            co_await write_piece({}, *chunk, last);
            if (last) break;
        }
        watching.reset();
        conn.source.reset();
        if (!chunked) co_return false;
        source->written();
    } catch (const boost::system::system_error&) {
        // A socket the server closed (to make room, or past a time limit) says nothing of its
        // client.
        const bool read = watching && watching->read();
        watching.reset();
        if (conn.stream.socket().is_open() && conn.peer() == Peer::gone)
            source->left(read);
        else
            source->detach();
        conn.source.reset();
        co_return false;
    }
    co_return true;
}

} // namespace app::net
