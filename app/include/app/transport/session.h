// MCP sessions of the streamable HTTP transport: the session table, each session's server
// object, its event streams kept for resumption, and the limits that close sessions.
#pragma once

#include "app/net/http_server.h"
#include "app/net/signal.h"
#include "app/transport/server.h"
#include "base/clock.h"
#include "base/result.h"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace app::transport {

struct Limits {
    std::size_t queue = 16;                                     // messages waiting per session
    std::chrono::milliseconds idle = std::chrono::seconds(300); // no traffic: closed
    std::chrono::milliseconds first_request = std::chrono::seconds(60);
    // Open sessions at most: twice the connection cap, more than can keep a stream open at
    // once. Beyond it, a new session closes the one that stands lowest (Standing), the one idle
    // longest among equals.
    std::size_t sessions = 1024;
    // The stream's resumption window: a finished request stream is kept this long for a client
    // that comes back for it (Last-Event-Id); and a request whose client left its stream after
    // its event id came (it may come back) goes on as if its client were there, until it has
    // been away this long.
    std::chrono::milliseconds cache = std::chrono::seconds(60);
    // ... but one that its client has read whole only this long, in case the last bytes never
    // reached it: a client that got its answer does not come back for it, and a burst of calls
    // would otherwise hold its answers, and the memory under them, for the full minute.
    std::chrono::milliseconds read_cache = std::chrono::seconds(10);
    // ... and at most this much memory of them in all sessions together, those read whole
    // going first, then the oldest, whichever session's they are, so that neither clients that
    // call fast nor many sessions can pile up answers without bound.
    std::size_t cache_bytes = 16 * 1024 * 1024;
    // Request streams let go to stay within cache_bytes before their time, remembered per
    // session so that a client that comes back for one hears that its answer is gone.
    std::size_t dropped_remembered = 1024;
    std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
    std::chrono::milliseconds retry = std::chrono::seconds(3);
};

class Session;

// Where a session stands when the table is full, and where the connections of its client stand
// at the connection cap (net::Client): the lowest makes room first.
enum class Standing : unsigned {
    closed,  // its connections carry nobody's requests any more
    unused,  // it never made a call (initialize alone)
    used,    // it made calls, and has none in flight and no stream open
    engaged, // its standalone stream is open, or a call of it is in flight
};

// The JSON-RPC error message a client gets when it comes back for an answer that was let go
// before its time (it did not fit among the answers kept for resumption).
inline constexpr std::string_view DROPPED_ANSWER_TEXT =
    "The answer was too large to keep for resumption and is gone; make the call again.";

// The events of one stream: a request's answer, or the session's standalone stream (0).
// Event ids are "<stream>/<n>"; n counts the stream's messages from 1, and 0 names the
// priming event before the first.
class Stream : public std::enable_shared_from_this<Stream> {
  public:
    // `owner`, its session, hears when a reader has written a request's stream whole, and when
    // the standalone stream (0) gets a reader or is left.
    Stream(std::uint64_t id, std::chrono::milliseconds keep_alive,
           std::weak_ptr<Session> owner = {});

    std::uint64_t id() const { return id_; }
    // `hold`: memory the message stands for, kept until a reader has written the stream out
    // or its client has left.
    void push(std::string message, std::shared_ptr<void> hold = {});
    // No more messages; a reader ends after the ones it has not yet seen.
    void finish();
    bool finished();
    // Set once the client of its current reader has gone for good: it closed or reset its
    // connection and cannot come back for the stream, or it could and did not within the
    // resumption window (give_up); cleared when a client comes back for it.
    const std::shared_ptr<std::atomic<bool>>& left() const { return left_; }
    // Set while the client of its last reader is away and may come back for it.
    const std::shared_ptr<std::atomic<bool>>& away() const { return away_now_; }
    // A client that may come back for it has been away since `cutoff` or before: it is taken
    // for gone (left()). False when a client reads it, or left it later.
    bool give_up(base::Instant cutoff);
    // A reader is there that has not been left.
    bool read();
    // The memory it holds: its messages and its own bookkeeping.
    std::size_t cost();
    std::size_t size();

    enum class Mode {
        events, // server-sent events with ids, the retry hint and keep-alive comments
        json,   // the bare messages, for a reply sent whole
    };
    // A reader that starts after message `after` and replaces any earlier reader. `resumable`:
    // its client has an event id of the stream, and may come back for the rest if it leaves.
    std::shared_ptr<net::EventSource> reader(Mode mode, std::size_t after, bool resumable = false);
    // The same for a reply sent whole: the messages already there that are not written from
    // the stream are added to `body` now, and the reader gives the rest.
    std::shared_ptr<net::EventSource> gathered(Mode mode, std::string& body);

  private:
    class Reader;
    // Under the lock.
    std::shared_ptr<net::EventSource> new_reader(Mode mode, std::size_t after, bool resumable);
    // Tells the owner that the standalone stream is read or left.
    void tell_owner();
    std::uint64_t id_;
    std::chrono::milliseconds keep_alive_;
    std::mutex mutex_;
    // Shared with the readers that write them, so that an answer is written from here.
    std::vector<std::shared_ptr<const std::string>> messages_;
    bool finished_ = false;
    std::shared_ptr<std::atomic<bool>> left_ = std::make_shared<std::atomic<bool>>(false);
    // Since when the client that may come back has been away.
    std::optional<base::Instant> away_;
    std::shared_ptr<std::atomic<bool>> away_now_ = std::make_shared<std::atomic<bool>>(false);
    bool read_ = false;
    std::uint64_t generation_ = 0; // of the current reader
    std::shared_ptr<net::Signal> signal_;
    std::weak_ptr<Session> owner_;
    std::shared_ptr<void> hold_;
};

// The finished request streams that sessions keep for resumption, counted against one budget
// of bytes in finishing order. Never calls into a session, so a session may call it under its
// own lock.
class KeptStreams {
  public:
    struct Entry {
        std::weak_ptr<Session> session;
        std::uint64_t stream;
        std::uint64_t ticket; // its place in finishing order
        std::size_t cost;
        bool read = false; // its client has read it whole
    };

    explicit KeptStreams(std::size_t capacity) : capacity_(capacity) {}
    // Counts a finished stream; gives its ticket and the entries that no longer fit, those
    // read whole first, then the oldest, which now count no more; or this one alone when it
    // alone is over the budget. Their sessions are to forget them.
    std::pair<std::uint64_t, std::vector<Entry>> keep(std::weak_ptr<Session> session,
                                                      std::uint64_t stream, std::size_t cost);
    // The client has read the stream of `ticket` whole: it is the first to go for room.
    void read(std::uint64_t ticket);
    // Its session forgot the stream of `ticket`: its cost counts no more.
    void drop(std::uint64_t ticket);
    std::size_t bytes();

  private:
    std::size_t capacity_;
    std::mutex mutex_;
    std::uint64_t next_ticket_ = 0;
    std::size_t bytes_ = 0;
    // By ticket: those not yet read whole, and those read.
    std::map<std::uint64_t, Entry> unread_;
    std::map<std::uint64_t, Entry> read_;
};

// What a client that comes back with a Last-Event-Id finds.
struct Resumption {
    enum class Kind {
        stream,  // the stream, to read on after message `seen`
        dropped, // a request's stream let go before its time: its answer is gone
        unknown, // the id names no stream of the session (never given, or long gone)
        closed,  // the session has closed
    };
    Kind kind = Kind::unknown;
    std::shared_ptr<Stream> stream;
    std::uint64_t stream_id = 0;
    std::size_t seen = 0;
    std::string request; // dropped: the request's id as compact JSON
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    // `kept`: the finished streams that every session together keeps.
    Session(std::string id, std::shared_ptr<Server> server, Limits limits,
            boost::asio::any_io_executor ex,
            std::function<bool(std::move_only_function<void()>)> spawn_blocking,
            std::shared_ptr<KeptStreams> kept = nullptr);

    const std::string& id() const { return id_; }
    // What the connections carrying its requests are marked with (net::Exchange::belongs_to).
    std::shared_ptr<const net::Client> client() const { return client_; }
    Standing standing() const { return static_cast<Standing>(client_->standing.load()); }
    // When a message of its client or an answer of its server last went.
    base::Instant last_traffic() const { return last_traffic_.load(); }

    // Hands a client message to the session, waiting while its queue is full. For a
    // request, gives the stream its answer goes to. None when the session has closed. `body`,
    // the share of memory the message's body was given, goes with the message: to its
    // request's work (RequestContext::body).
    boost::asio::awaitable<std::optional<std::shared_ptr<Stream>>>
    accept(Message message, std::shared_ptr<void> body = {});
    // The standalone stream without a Last-Event-Id; with one, the stream it names (and the
    // number of the last message the client saw), never another.
    Resumption resume(std::optional<std::string_view> last_event_id);
    // A reader has written the finished stream whole to its client.
    void read_whole(std::uint64_t stream);
    // The client reading a request's stream has gone for good (Stream::left). A disconnect is
    // no cancel: work under way goes on, and its answer is kept. But a call still waiting for
    // memory for a large answer gives up its place and makes none: its stream ends with
    // LEFT_TEXT.
    void reader_left(std::uint64_t stream);
    // The standalone stream got a reader, or was left.
    void reading(std::uint64_t stream);

    // Ends the standalone stream, if one is open.
    void end_standalone();
    // Closes the session: abandons its requests and ends its streams.
    void close();
    bool closed();
    // Closes the session when a limit has passed; true when it is (now) closed. A session
    // with a request in flight is not idle, however long the request runs.
    bool expire(base::Instant now);
    // Drops finished streams older than the cache limit, and takes the clients that may have
    // come back for requests in flight for gone once they have been away as long.
    void prune(base::Instant now);

  private:
    struct InFlight {
        std::shared_ptr<std::atomic<bool>> abandoned;
        std::shared_ptr<Stream> stream;
        std::string key; // the request id as compact JSON
        // Raised once `abandoned` is set, while the request waits for memory; none before and
        // after the wait.
        std::shared_ptr<net::Signal> wake;
    };
    struct Queued {
        Message message;
        std::shared_ptr<Stream> stream;
        std::shared_ptr<void> body;
    };

    void drain();
    void dispatch(Queued item);
    void answer(std::uint64_t stream, std::string text, std::shared_ptr<void> hold = {});
    // RequestContext::wait_for_memory of the request answered on `stream`.
    void wait_for_memory(std::uint64_t stream, std::shared_ptr<net::MemoryBudget> budget,
                         std::size_t bytes, std::chrono::steady_clock::time_point deadline,
                         std::move_only_function<void(std::shared_ptr<void>)> then);
    // Under the lock: a stream has finished; gives the kept streams, of any session, that no
    // longer fit, for `forget` once the lock is released.
    std::vector<KeptStreams::Entry> kept(const std::shared_ptr<Stream>& stream,
                                         std::string request = {});
    // Under the lock: the request of `it` gets no answer and is no longer in flight; its
    // stream ends after `error`, when given, as the request's answer. Gives what kept() gives.
    std::vector<KeptStreams::Entry>
    end_unanswered(std::unordered_map<std::uint64_t, InFlight>::iterator it,
                   std::optional<std::string> error);
    // The memory wait of the request answered on `stream` is over, whatever it came to: its
    // client leaving no longer ends the request.
    void waited(std::uint64_t stream);
    // Without the lock: the sessions of these entries forget their streams, remembering the
    // requests they answered.
    static void forget(const std::vector<KeptStreams::Entry>& entries);
    // Under the lock: forgets a finished stream.
    void forget_finished(std::size_t index);
    // Under the lock: sets the standing from what the session has now.
    void restand();
    void cancel(const Json& request_id);

    std::string id_;
    std::shared_ptr<Server> server_;
    Limits limits_;
    boost::asio::any_io_executor ex_;
    std::function<bool(std::move_only_function<void()>)> spawn_blocking_;

    std::mutex mutex_;
    bool closed_ = false;
    base::Instant created_;
    // Read without the lock, by the session table.
    std::atomic<base::Instant> last_traffic_;
    bool initialize_seen_ = false;
    bool called_ = false;
    std::shared_ptr<net::Client> client_ = std::make_shared<net::Client>();
    std::shared_ptr<const Peer> peer_;
    std::uint64_t next_stream_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Stream>> streams_;
    std::unordered_map<std::uint64_t, InFlight> in_flight_;
    // Finished request streams in the order they finished, with their tickets in kept_.
    struct Finished {
        std::uint64_t stream;
        std::uint64_t ticket;
        base::Instant at;
        std::optional<base::Instant> read; // when its client had read it whole
        std::string request;               // the request's id as compact JSON; empty: cancelled
    };
    std::deque<Finished> finished_;
    // Request streams let go before their time, in the order they went: a client that comes
    // back for one of them (rarely) is told that its answer is gone.
    struct Dropped {
        std::uint64_t stream;
        std::string request; // the request's id as compact JSON
        base::Instant at;    // when it finished
    };
    std::deque<Dropped> dropped_;
    std::shared_ptr<KeptStreams> kept_;
    std::unordered_map<std::string, std::uint64_t> by_request_id_;
    std::deque<Queued> queue_;
    bool draining_ = false;
    std::vector<std::shared_ptr<net::Signal>> waiting_;
};

class SessionManager : public std::enable_shared_from_this<SessionManager> {
  public:
    using Factory = std::function<std::shared_ptr<Server>()>;

    SessionManager(boost::asio::any_io_executor ex, Factory factory, Limits limits,
                   std::function<bool(std::move_only_function<void()>)> spawn_blocking);

    const Limits& limits() const { return limits_; }
    // A new session with a new server object; none once closed for good. When the table is
    // full, the session that stands lowest, idle longest among equals, is closed first.
    std::shared_ptr<Session> create();
    // The open session of that id; a session past its limits is closed here and not found.
    std::shared_ptr<Session> find(std::string_view id);
    bool close(std::string_view id);
    void close_all();
    // Ends every session's standalone stream (the server is stopping).
    void end_standalone_streams();
    std::size_t size();
    // Closes sessions past their limits and prunes the stream caches.
    void sweep(base::Instant now);
    // Sweeps now and then until close_all().
    boost::asio::awaitable<void> sweeper();

  private:
    boost::asio::any_io_executor ex_;
    Factory factory_;
    Limits limits_;
    std::function<bool(std::move_only_function<void()>)> spawn_blocking_;
    std::shared_ptr<KeptStreams> kept_;
    std::mutex mutex_;
    bool stopped_ = false;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
};

// 128 random bits from the system's cryptographic source, as 32 lower-case hex digits.
base::Result<std::string> new_session_id();

} // namespace app::transport
