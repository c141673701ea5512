// A small HTTP/1.1 server on Boost.Beast: persistent connections, handlers that read the
// body only when they want it, whole or streamed (server-sent event) replies, and a
// graceful stop that lets running exchanges finish within a bound.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself, so it comes first.
// clang-format off
#include <utility>
// clang-format on

#include "app/net/memory.h"
#include "app/net/signal.h"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace app::net {

namespace http = boost::beast::http;
using Header = http::request_header<>;

// What one connection may hold of the server. The time limits are about moving bytes, never
// about how long an answer takes to come: a tool call may run for minutes, and an event stream
// stays open for as long as its client reads it.
struct Limits {
    // Waiting for a request, the first or the next on a kept-alive connection. HTTP clients
    // drop their own idle connections after a few seconds.
    std::chrono::milliseconds idle = std::chrono::seconds(60);
    // From a request's first byte to the end of its header: a local client writes it at once.
    std::chrono::milliseconds head = std::chrono::seconds(10);
    // Reading a body: even the largest one allowed takes milliseconds over loopback.
    std::chrono::milliseconds body = std::chrono::seconds(30);
    // Writing an answer, or one piece of a stream: a client that reads takes it at once.
    std::chrono::milliseconds write = std::chrono::seconds(30);
    // A write that has not moved for this long is stalled: at the cap, its connection may be
    // closed. One that moves is never closed to make room.
    std::chrono::milliseconds stalled = std::chrono::seconds(2);
    // A connection that came, or finished its last answer, this recently is about to send its
    // next request: at the cap, it is closed only after the idle ones and stalled writes of
    // its kind (a peer that proved who it is, or one that did not), and open streams.
    std::chrono::milliseconds recent = std::chrono::seconds(1);
    // Open connections at most, and never more than half the descriptor limit, so that
    // files, pipes and the listener keep theirs. A local client holds a few at a time.
    std::size_t connections = 512;
    // After a stop, how long exchanges in progress may still take before they are closed.
    std::chrono::milliseconds shutdown_grace = std::chrono::seconds(10);
};

// A piece of a body: text of its own, then text kept elsewhere (an answer kept for
// resumption), which is written from where it is rather than copied, then text of its own.
struct Chunk {
    std::string before;
    std::shared_ptr<const std::string> kept;
    std::string after;

    Chunk() = default;
    Chunk(std::string text) : before(std::move(text)) {}
    std::size_t size() const { return before.size() + (kept ? kept->size() : 0) + after.size(); }
};

// The body of a streamed reply, pulled by the connection that writes it.
class EventSource {
  public:
    virtual ~EventSource() = default;
    // The next chunk to write, waiting as long as needed; none at the end. Called on the
    // connection's executor `ex`, one call at a time.
    virtual boost::asio::awaitable<std::optional<Chunk>> next(boost::asio::any_io_executor ex) = 0;
    // True once the last chunk has been given: the next call of next() ends at once.
    virtual bool ended() { return false; }
    // The connection stops reading early: the client went away or the server stops.
    virtual void detach() {}
    // The connection stops reading early because its client closed or reset it: nobody will
    // read what comes there. `read`: the client had read all that went out to it when it
    // closed, after the body began; otherwise it closed before the body began, or with bytes
    // of it unread.
    virtual void left(bool /*read*/) { detach(); }
    // Its client may come back for the rest of the body if it goes (it was given an event id
    // to come back with): whether it read all that went out matters.
    virtual bool resumable() { return false; }
    // Something is to go out at once: a client that has closed the connection answers it with
    // a reset. A body with room for a piece that says nothing (an empty comment line) gives
    // one; another gives an empty piece, and the head goes out before the rest of the body.
    virtual void probe() {}
    // All it will give is at hand: next() never waits.
    virtual bool ready() { return false; }
    // Everything it gave has gone out to the client, the end of the body included.
    virtual void written() {}
};

// A client of the server, as what its requests carry names it (a session), weighed by the
// connection cap. Its owner keeps the standing up to date.
struct Client {
    // None once the client has gone; the higher, the later its connections make room.
    std::atomic<unsigned> standing = 0;
};

struct Reply {
    http::status status = http::status::ok;
    http::fields fields;
    // The body; of a streamed reply, its first piece, which goes out with the head.
    std::string body;
    // When set, the body comes from here: chunk by chunk as it arrives when `stream` is set,
    // else gathered to the end and sent whole.
    std::shared_ptr<EventSource> source;
    bool stream = false;
    // A stream with no end of its own (a session's standalone event stream): at the cap, its
    // connection is closed, oldest first, before one that serves a request.
    bool open_ended = false;
    // HEAD: the headers of the body without the body.
    bool head_only = false;

    static Reply text(http::status status, std::string body);
};

// One request as a handler sees it.
class Exchange {
  public:
    enum class BodyError {
        too_large,
        failed,
        refused, // a streamed body did not get the memory for its rest (Growth::take)
    };
    // What a body of no declared length must do once it has passed `after` bytes, before more
    // is read: take a share of `budget` for `bytes` into `share` by `deadline`, or be refused.
    struct Growth {
        std::size_t after = 0;
        std::shared_ptr<MemoryBudget> budget;
        std::size_t bytes = 0;
        Signal::Clock::time_point deadline;
        std::shared_ptr<void>* share = nullptr;
    };

    const Header& header() const;
    std::string_view method() const;
    // The request target's path, without a query; for an absolute target, the part after
    // its authority.
    std::string_view path() const;
    // The authority of an absolute target ("http://host:port/..."), when it has one.
    std::optional<std::string_view> target_authority() const;
    // The length the body declares: 0 without a body, none for a chunked one.
    std::optional<std::uint64_t> body_length() const;
    // Reads the body; at most `limit` bytes. A body of no declared length takes its share as
    // `growth` says; the time it waits for it does not count against the body's time limit.
    boost::asio::awaitable<std::expected<std::string, BodyError>>
    read_body(std::size_t limit, std::optional<Growth> growth = std::nullopt);
    // True while a body was sent and not read: the connection cannot carry another request.
    bool body_pending() const;
    // The request proved who sent it: at the cap, its connection is closed only after those
    // of peers that have not.
    void trust();
    // The request, which proved who sent it, is one of `client`'s (a session): at the cap, the
    // connections of clients of a lower standing are closed first, and among equals those of
    // whichever client holds the most.
    void belongs_to(std::shared_ptr<const Client> client);

  private:
    friend class Server;
    // `reading` is told when reading the body starts (true) and ends (false); `trusted` and
    // `client` are the connection's marks (no client: none).
    Exchange(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
             http::request_parser<http::empty_body>& parser, std::chrono::milliseconds body_time,
             std::function<void(bool)> reading, std::atomic<bool>& trusted,
             std::atomic<std::shared_ptr<const Client>>& client);

    boost::beast::tcp_stream& stream_;
    boost::beast::flat_buffer& buffer_;
    http::request_parser<http::empty_body>& head_;
    std::chrono::milliseconds body_time_;
    std::function<void(bool)> reading_;
    std::atomic<bool>& trusted_;
    std::atomic<std::shared_ptr<const Client>>& client_;
    std::optional<http::request_parser<http::string_body>> body_;
    bool body_read_ = false;
    bool broken_ = false;
};

class Server : public std::enable_shared_from_this<Server> {
  public:
    using Handler = std::function<boost::asio::awaitable<Reply>(Exchange&)>;
    // The context that serves the next connection. Each is run by one thread, so a
    // connection needs no strand of its own.
    using ConnectionIo = std::function<boost::asio::io_context&()>;

    // Connections are served on `io` unless `connection_io` chooses.
    Server(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, Handler handler,
           Limits limits = {}, ConnectionIo connection_io = {});

    // Accepts and serves until stop(); then waits until every connection has ended, closing
    // those still open when the shutdown grace has passed.
    boost::asio::awaitable<void> run();
    // Any thread: stop accepting, close idle connections, and end busy ones after their
    // current exchange.
    void stop();
    std::size_t connections() const;
    bool stopping() const { return stopping_; }
    // Exchanges begun so far.
    std::uint64_t exchanges() const { return exchanges_.load(std::memory_order_relaxed); }

  private:
    struct Connection;
    struct Writing;
    struct Watching;
    enum class Phase {
        waiting, // for a request
        reading, // a request's header or body
        busy,    // handling it, or waiting for the next piece of its answer
        writing, // bytes of an answer that the client has not taken yet
    };
    // Which connection the cap closes to make room: the lowest kind there is, the oldest of
    // that kind. A peer without the key makes room only among its like while there are any:
    // all of their kinds come before those of clients that proved who they are. Of those, the
    // connections that carry no client's requests (or a gone one's) go first, then by their
    // client's standing: of the lowest first, and among equals those of the client that holds
    // the most (a runaway one), its calls in flight last, then the others', each group in the
    // order of the kinds. A half-closed call, and a newcomer while newcomers are few, go
    // when nothing else may. Any other connection busy with a request, or writing an answer that
    // moves, is closed only when its client is gone.
    enum class Expendable {
        gone,             // busy or writing for a client that reset the connection: nobody
                          // takes the answer there (the request's work goes on)
        idle_stranger,    // waiting for a request, no request on it proved who sent it
        reading_stranger, // such a connection in the middle of a request
        stalled_stranger, // writing an answer that such a peer has not taken for a while
        recent_stranger,  // waiting or reading since less than Limits::recent, after a request
                          // that did not prove who sent it
        newcomer,         // come less than Limits::recent ago, its first request not read yet:
                          // whose it is shows only then, so while newcomers are few it makes
                          // room last (a flood of them makes room among its like)
        idle,             // waiting for its client's next request
        stalled,          // writing an answer that its client has not taken for a while
        open_stream,      // carrying an open-ended stream (Reply::open_ended)
        recent,           // waiting or reading since less than Limits::recent, of a client
                          // that proved who it is
        reading,          // reading a request of a client that proved who it is
        busy,             // busy with a request of a client that proved who it is: closed only
                          // for the client that holds the most (its call goes on)
        half_closed,      // busy or writing for a client that has shut down its sending side:
                          // it may still read the answer (HTTP/1.0 tools do), or be gone
    };
    std::optional<Expendable> expendable(Connection& conn,
                                         std::chrono::steady_clock::time_point now) const;
    boost::asio::awaitable<void> serve(std::shared_ptr<Connection> conn);
    boost::asio::awaitable<void> linger(Connection& conn);
    boost::asio::awaitable<bool> write(Connection& conn, Reply reply, bool keep_alive,
                                       unsigned version);
    // Writes a reply whose whole body is in Reply::body.
    boost::asio::awaitable<void> write_whole(Connection& conn, Reply reply, bool keep_alive,
                                             unsigned version);
    // Writes a reply whose body is Reply::body followed by `pieces`.
    boost::asio::awaitable<void> write_gathered(Connection& conn, Reply reply,
                                                std::vector<Chunk> pieces, bool keep_alive,
                                                unsigned version);
    // Writes all of `buffers`, noting each piece that goes out as the write moving on.
    template <class Buffers>
    boost::asio::awaitable<void> send(Connection& conn, const Buffers& buffers);
    // Registers a new connection; false when it must be refused because no other one may be
    // closed to make room (see Expendable).
    bool admit(const std::shared_ptr<Connection>& conn);
    void enter(Connection& conn, Phase phase);
    // On the connection's own thread: closes it and ends the stream it is writing.
    static void close_now(Connection& conn);
    // Closes the connection on its own thread and ends the stream it is writing.
    static void abort(const std::shared_ptr<Connection>& conn);
    // True while so many connections closed to make room still hold their sockets that
    // newcomers wait.
    bool crowded() const;

    boost::asio::io_context& io_;
    ConnectionIo connection_io_;
    boost::asio::strand<boost::asio::io_context::executor_type> accept_strand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Handler handler_;
    Limits limits_;
    std::size_t cap_;
    std::atomic<bool> stopping_ = false;
    std::atomic<std::uint64_t> exchanges_ = 0;
    mutable std::mutex mutex_;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> open_;
    // Closed to make room and not yet gone; of those, the ones whose socket is still open.
    std::size_t leaving_ = 0;
    std::size_t closing_ = 0;
};

} // namespace app::net
