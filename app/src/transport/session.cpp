#include "app/transport/session.h"

#include "app/net/memory.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <fmt/format.h>
#include <new>
#include <openssl/rand.h>
#include <ranges>
#include <sys/random.h>

namespace app::transport {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

// ---- Stream ----

namespace {

// A message from this size on is written from the stream rather than copied beside others.
constexpr std::size_t written_in_place = 16 * 1024;

// Room for an event's head ("id: <stream>/<n>", the event name, "data: ") and the blank line
// that ends it.
constexpr std::size_t event_frame = 64;

// The start of one server-sent event: "id: <stream>/<n>", the event name, then its data (the
// message, and a blank line).
void append_event_head(std::string& out, std::uint64_t stream, std::size_t n) {
    fmt::format_to(std::back_inserter(out), "id: {}/{}\nevent: message\ndata: ", stream, n);
}

// Appends `messages` from `from` on, up to the first that is written from the stream, as
// events when `events`; gives the index of the first it did not append.
std::size_t append_small(std::string& out,
                         const std::vector<std::shared_ptr<const std::string>>& messages,
                         std::size_t from, bool events, std::uint64_t stream) {
    std::size_t end = from;
    std::size_t room = 0;
    for (; end < messages.size() && messages[end]->size() < written_in_place; ++end)
        room += messages[end]->size() + (events ? event_frame : 0);
    out.reserve(out.size() + room);
    for (; from < end; ++from) {
        if (events) append_event_head(out, stream, from + 1);
        out += *messages[from];
        if (events) out += "\n\n";
    }
    return end;
}

} // namespace

class Stream::Reader : public net::EventSource {
  public:
    Reader(std::shared_ptr<Stream> stream, Mode mode, std::size_t after, std::uint64_t generation,
           std::shared_ptr<net::Signal> signal, bool resumable)
        : stream_(std::move(stream)), mode_(mode), next_(after), generation_(generation),
          signal_(std::move(signal)), resumable_(resumable) {}

    asio::awaitable<std::optional<net::Chunk>> next(asio::any_io_executor ex) override {
        for (;;) {
            if (detached_) co_return std::nullopt;
            {
                std::lock_guard lock(stream_->mutex_);
                if (generation_ != stream_->generation_) co_return std::nullopt;
                auto& messages = stream_->messages_;
                if (next_ < messages.size()) {
                    // Small messages together; a large one alone, written from the stream.
                    net::Chunk out;
                    const bool events = mode_ == Mode::events;
                    auto end = append_small(out.before, messages, next_, events, stream_->id_);
                    if (end == next_) {
                        if (events) append_event_head(out.before, stream_->id_, next_ + 1);
                        out.kept = messages[next_++];
                        if (events) out.after = "\n\n";
                    } else {
                        next_ = end;
                    }
                    last_write_ = SteadyClock::now();
                    co_return out;
                }
                if (stream_->finished_) co_return std::nullopt;
            }
            // Something to write at once: a comment line, or nothing (the head goes out).
            if (probed_.exchange(false))
                co_return mode_ == Mode::events ? keep_alive() : net::Chunk();
            auto deadline = mode_ == Mode::json ? SteadyClock::time_point::max()
                                                : last_write_ + stream_->keep_alive_;
            bool raised = co_await signal_->wait_until(ex, deadline);
            if (!raised && SteadyClock::now() >= deadline) co_return keep_alive();
        }
    }

    bool ended() override {
        std::lock_guard lock(stream_->mutex_);
        return detached_ || generation_ != stream_->generation_ ||
               (stream_->finished_ && next_ >= stream_->messages_.size());
    }

    bool ready() override {
        std::lock_guard lock(stream_->mutex_);
        return detached_ || generation_ != stream_->generation_ || stream_->finished_;
    }

    // The stream itself stays, for the client to resume; what its answer held of memory
    // for writing it goes.
    void detach() override {
        detached_ = true;
        if (signal_) signal_->raise();
        bool unread = false;
        {
            std::shared_ptr<void> hold;
            std::lock_guard lock(stream_->mutex_);
            if (generation_ != stream_->generation_) return;
            hold = std::move(stream_->hold_);
            unread = std::exchange(stream_->read_, false);
        }
        if (unread) stream_->tell_owner();
    }

    // Unless the client has come back for the stream on another connection meanwhile, its
    // request has nobody to answer; or none until the client comes back, if it kept the event
    // id it read and may.
    void left(bool read) override {
        detach();
        {
            std::lock_guard lock(stream_->mutex_);
            if (generation_ != stream_->generation_) return;
            if (resumable_ && read) {
                stream_->away_ = base::now();
                stream_->away_now_->store(true);
                return;
            }
            stream_->left_->store(true);
        }
        if (auto owner = stream_->owner_.lock()) owner->reader_left(stream_->id_);
    }

    bool resumable() override { return resumable_; }

    void probe() override {
        probed_ = true;
        if (signal_) signal_->raise();
    }

    void written() override {
        let_go();
        {
            std::lock_guard lock(stream_->mutex_);
            if (detached_ || generation_ != stream_->generation_ || !stream_->finished_ ||
                next_ < stream_->messages_.size())
                return;
        }
        if (auto owner = stream_->owner_.lock()) owner->read_whole(stream_->id_);
    }

  private:
    net::Chunk keep_alive() {
        last_write_ = SteadyClock::now();
        return net::Chunk(":\n\n");
    }

    // The stream's hold, when this is its current reader.
    void let_go() {
        std::shared_ptr<void> hold;
        std::lock_guard lock(stream_->mutex_);
        if (generation_ == stream_->generation_) hold = std::move(stream_->hold_);
    }

    std::shared_ptr<Stream> stream_;
    std::atomic<bool> detached_ = false;
    // A piece that says nothing is to go out at once (EventSource::probe).
    std::atomic<bool> probed_ = false;
    Mode mode_;
    std::size_t next_;
    std::uint64_t generation_;
    std::shared_ptr<net::Signal> signal_;
    // Its client has an event id of the stream to come back with.
    bool resumable_;
    SteadyClock::time_point last_write_ = SteadyClock::now();
};

Stream::Stream(std::uint64_t id, std::chrono::milliseconds keep_alive, std::weak_ptr<Session> owner)
    : id_(id), keep_alive_(keep_alive), owner_(std::move(owner)) {}

void Stream::push(std::string message, std::shared_ptr<void> hold) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    messages_.push_back(std::make_shared<const std::string>(std::move(message)));
    if (hold) hold_ = std::move(hold);
    if (signal_) signal_->raise();
}

void Stream::finish() {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (signal_) signal_->raise();
}

bool Stream::finished() {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::size_t Stream::cost() {
    // The stream, its place in its session's table and in the list of finished ones.
    constexpr std::size_t bookkeeping = 512;
    std::lock_guard lock(mutex_);
    // Each message: its text, and the string and count it is kept in.
    constexpr std::size_t per_message = sizeof(std::string) + 32;
    std::size_t n = bookkeeping + messages_.capacity() * sizeof(std::shared_ptr<std::string>);
    for (auto& m : messages_)
        n += m->capacity() + per_message;
    return n;
}

std::size_t Stream::size() {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

bool Stream::give_up(base::Instant cutoff) {
    std::lock_guard lock(mutex_);
    if (!away_ || *away_ > cutoff) return false;
    away_.reset();
    away_now_->store(false);
    left_->store(true);
    return true;
}

bool Stream::read() {
    std::lock_guard lock(mutex_);
    return read_;
}

std::shared_ptr<net::EventSource> Stream::reader(Mode mode, std::size_t after, bool resumable) {
    std::shared_ptr<net::EventSource> reader;
    {
        std::lock_guard lock(mutex_);
        reader = new_reader(mode, after, resumable);
    }
    tell_owner();
    return reader;
}

std::shared_ptr<net::EventSource> Stream::gathered(Mode mode, std::string& body) {
    std::shared_ptr<net::EventSource> reader;
    {
        std::lock_guard lock(mutex_);
        reader =
            new_reader(mode, append_small(body, messages_, 0, mode == Mode::events, id_), false);
    }
    tell_owner();
    return reader;
}

std::shared_ptr<net::EventSource> Stream::new_reader(Mode mode, std::size_t after, bool resumable) {
    // The earlier reader ends: one client reads a stream at a time.
    if (signal_) signal_->raise();
    left_->store(false);
    away_.reset();
    away_now_->store(false);
    read_ = true;
    // A reader of a finished stream never waits.
    signal_ = finished_ ? nullptr : std::make_shared<net::Signal>();
    ++generation_;
    return std::make_shared<Reader>(shared_from_this(), mode, std::min(after, messages_.size()),
                                    generation_, signal_, resumable);
}

void Stream::tell_owner() {
    if (id_ != 0) return;
    if (auto owner = owner_.lock()) owner->reading(id_);
}

// ---- KeptStreams ----

std::pair<std::uint64_t, std::vector<KeptStreams::Entry>>
KeptStreams::keep(std::weak_ptr<Session> session, std::uint64_t stream, std::size_t cost) {
    std::lock_guard lock(mutex_);
    auto ticket = next_ticket_++;
    std::vector<Entry> evicted;
    // One that could never fit goes alone, without taking the others with it.
    if (cost > capacity_) {
        evicted.push_back(Entry{std::move(session), stream, ticket, cost});
        return {ticket, std::move(evicted)};
    }
    unread_.emplace(ticket, Entry{std::move(session), stream, ticket, cost});
    bytes_ += cost;
    while (bytes_ > capacity_) {
        // What a client already has goes before what one may still come back for.
        auto& from = read_.empty() ? unread_ : read_;
        auto oldest = from.begin();
        bytes_ -= oldest->second.cost;
        evicted.push_back(std::move(oldest->second));
        from.erase(oldest);
    }
    return {ticket, std::move(evicted)};
}

void KeptStreams::read(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    auto it = unread_.find(ticket);
    if (it == unread_.end()) return;
    it->second.read = true;
    read_.insert(unread_.extract(it));
}

void KeptStreams::drop(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    for (auto* from : {&unread_, &read_}) {
        auto it = from->find(ticket);
        if (it == from->end()) continue;
        bytes_ -= it->second.cost;
        from->erase(it);
        return;
    }
}

std::size_t KeptStreams::bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
}

// ---- Session ----

Session::Session(std::string id, std::shared_ptr<Server> server, Limits limits,
                 asio::any_io_executor ex,
                 std::function<bool(std::move_only_function<void()>)> spawn_blocking,
                 std::shared_ptr<KeptStreams> kept)
    : id_(std::move(id)), server_(std::move(server)), limits_(limits), ex_(std::move(ex)),
      spawn_blocking_(std::move(spawn_blocking)), created_(base::now()), last_traffic_(created_),
      kept_(kept ? std::move(kept) : std::make_shared<KeptStreams>(limits.cache_bytes)) {
    client_->standing.store(static_cast<unsigned>(Standing::unused));
}

asio::awaitable<std::optional<std::shared_ptr<Stream>>>
Session::accept(Message message, std::shared_ptr<void> body) {
    for (;;) {
        std::shared_ptr<net::Signal> wait;
        {
            std::unique_lock lock(mutex_);
            if (closed_) co_return std::nullopt;
            if (queue_.size() < limits_.queue) {
                std::shared_ptr<Stream> stream;
                if (message.kind == Message::Kind::request) {
                    auto id = next_stream_++;
                    stream = std::make_shared<Stream>(id, limits_.keep_alive, weak_from_this());
                    streams_.emplace(id, stream);
                }
                last_traffic_ = base::now();
                queue_.push_back({std::move(message), stream, std::move(body)});
                bool drain_here = !draining_;
                draining_ = true;
                lock.unlock();
                // Handing messages to the server never blocks, so the first sender hands
                // over the queue itself, saving a trip to another thread.
                if (drain_here) drain();
                co_return stream;
            }
            wait = std::make_shared<net::Signal>();
            waiting_.push_back(wait);
        }
        co_await wait->wait_until(co_await asio::this_coro::executor,
                                  SteadyClock::time_point::max());
    }
}

void Session::drain() {
    for (;;) {
        Queued item;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || closed_) {
                queue_.clear();
                draining_ = false;
                return;
            }
            item = std::move(queue_.front());
            queue_.pop_front();
            if (!waiting_.empty()) {
                waiting_.front()->raise();
                waiting_.erase(waiting_.begin());
            }
        }
        auto stream = item.stream;
        auto id = item.message.id;
        try {
            dispatch(std::move(item));
        } catch (const std::bad_alloc& e) {
            // A message that could not get memory fails alone; the session goes on.
            if (stream) answer(stream->id(), error_text(id, {code::internal_error, e.what(), {}}));
        }
    }
}

namespace {

Json discovery(Json info) {
    Json versions = Json::array();
    for (auto v : PROTOCOL_VERSIONS)
        versions.push_back(std::string(v));
    Json out = Json::object();
    out["supportedVersions"] = std::move(versions);
    for (auto& [key, value] : info.items()) {
        if (key != "protocolVersion") out[key] = value;
    }
    return out;
}

std::string text_or_empty(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

void Session::dispatch(Queued item) {
    auto& m = item.message;
    std::shared_ptr<Server> server;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        server = server_;
    }
    if (m.kind == Message::Kind::notification) {
        if (m.method == "notifications/cancelled" && m.params.is_object()) {
            if (auto it = m.params.find("requestId"); it != m.params.end()) cancel(*it);
        }
        return;
    }
    if (m.kind != Message::Kind::request) return;
    auto stream_id = item.stream->id();
    if (m.method != "initialize") {
        std::lock_guard lock(mutex_);
        if (!std::exchange(called_, true)) restand();
    }

    if (m.method == "initialize") {
        auto peer = std::make_shared<Peer>();
        if (m.params.is_object()) {
            peer->client_info = m.params.value("clientInfo", Json());
            peer->capabilities = m.params.value("capabilities", Json());
        }
        peer->protocol_version = text_or_empty(m.params, "protocolVersion");
        Json info = server->initialize(*peer);
        {
            std::lock_guard lock(mutex_);
            peer_ = std::move(peer);
            initialize_seen_ = true;
        }
        answer(stream_id, Result(std::move(info)).response(m.id));
        return;
    }
    if (m.method == "server/discover") {
        answer(stream_id, Result(discovery(server->initialize(Peer{}))).response(m.id));
        return;
    }

    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    RequestContext ctx;
    ctx.id = m.id;
    ctx.abandoned = abandoned;
    ctx.left = item.stream->left();
    ctx.hold = net::work::begin();
    ctx.body = std::move(item.body);
    ctx.spawn_blocking = spawn_blocking_;
    std::weak_ptr<Session> weak = shared_from_this();
    ctx.wait_for_memory = [weak,
                           stream_id](std::shared_ptr<net::MemoryBudget> budget, std::size_t bytes,
                                      SteadyClock::time_point deadline,
                                      std::move_only_function<void(std::shared_ptr<void>)> then) {
        if (auto self = weak.lock())
            return self->wait_for_memory(stream_id, std::move(budget), bytes, deadline,
                                         std::move(then));
        then(nullptr);
    };
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        ctx.peer = peer_;
        auto key = m.id.dump();
        in_flight_[stream_id] = {abandoned, item.stream, key, nullptr};
        by_request_id_[key] = stream_id;
        restand();
    }
    auto id = m.id;
    auto respond = [weak, stream_id, id](Outcome outcome) {
        auto self = weak.lock();
        if (!self) return;
        std::string text;
        std::shared_ptr<void> hold;
        {
            // The value goes once its text is written: an answer may be megabytes.
            Outcome done = std::move(outcome);
            try {
                if (done) hold = done->hold();
                text = done ? done->response(id) : error_text(id, done.error());
            } catch (const std::bad_alloc& e) {
                // Too large to write out: the request fails instead, on whatever thread answers.
                text = error_text(id, {code::internal_error, e.what(), std::nullopt});
            }
        }
        // A share taken for an answer that came out small (a sentence instead of a file's text)
        // is not kept for as long as the answer is.
        if (text.size() <= net::answers::SMALL) hold.reset();
        self->answer(stream_id, std::move(text), std::move(hold));
    };
    try {
        server->handle_request(m.method, std::move(m.params), std::move(ctx), std::move(respond));
    } catch (const std::exception& e) {
        answer(stream_id, error_text(id, {code::internal_error, e.what(), std::nullopt}));
    }
}

void Session::answer(std::uint64_t stream_id, std::string text, std::shared_ptr<void> hold) {
    std::shared_ptr<Stream> stream;
    std::vector<KeptStreams::Entry> evicted;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        std::string request;
        if (auto it = in_flight_.find(stream_id); it != in_flight_.end()) {
            if (it->second.abandoned->load()) return;
            if (auto by = by_request_id_.find(it->second.key);
                by != by_request_id_.end() && by->second == stream_id)
                by_request_id_.erase(by);
            request = std::move(it->second.key);
            in_flight_.erase(it);
            restand();
        }
        auto it = streams_.find(stream_id);
        if (it == streams_.end()) return;
        stream = it->second;
        // Ended unanswered meanwhile: cancelled, or given up once its client had gone.
        if (stream->finished()) return;
        last_traffic_ = base::now();
        try {
            stream->push(std::move(text), std::move(hold));
        } catch (const std::bad_alloc&) {
            // No memory even to keep the answer: the stream ends without it.
        }
        stream->finish();
        evicted = kept(stream, std::move(request));
    }
    forget(evicted);
}

namespace {

asio::awaitable<void> wait_then(asio::any_io_executor ex, std::shared_ptr<net::MemoryBudget> budget,
                                std::size_t bytes, SteadyClock::time_point deadline,
                                net::MemoryBudget::Abandon abandon, net::MemoryBudget::Line line,
                                std::move_only_function<void(std::shared_ptr<void>)> then) {
    then(co_await budget->take(ex, bytes, deadline, std::move(abandon), line));
}

// The request's answer when its client left while it waited for memory for a large answer.
std::string left_error(const std::string& request) {
    return error_text(Json::parse(request), {code::internal_error, std::string(LEFT_TEXT), {}});
}

} // namespace

void Session::wait_for_memory(std::uint64_t stream, std::shared_ptr<net::MemoryBudget> budget,
                              std::size_t bytes, SteadyClock::time_point deadline,
                              std::move_only_function<void(std::shared_ptr<void>)> then) {
    net::MemoryBudget::Abandon abandon{nullptr, std::make_shared<net::Signal>(), nullptr};
    std::vector<KeptStreams::Entry> evicted;
    {
        std::lock_guard lock(mutex_);
        if (auto it = in_flight_.find(stream); it != in_flight_.end()) {
            // Its client went before it came to wait.
            if (it->second.stream->left()->load()) {
                evicted = end_unanswered(it, left_error(it->second.key));
            } else {
                it->second.wake = abandon.wake;
                abandon.abandoned = it->second.abandoned;
                // A client that may come back keeps its call's place behind those who are there.
                abandon.away = it->second.stream->away();
            }
        }
    }
    forget(evicted);
    // No longer in flight: cancelled, its session closed, or its client gone.
    if (!abandon.abandoned) return then(nullptr);
    auto waited = [self = weak_from_this(), stream,
                   then = std::move(then)](std::shared_ptr<void> share) mutable {
        if (auto session = self.lock()) session->waited(stream);
        then(std::move(share));
    };
    // The session's waits take turns with other sessions' waits.
    asio::co_spawn(ex_,
                   wait_then(ex_, std::move(budget), bytes, deadline, std::move(abandon), this,
                             std::move(waited)),
                   asio::detached);
}

void Session::waited(std::uint64_t stream) {
    std::lock_guard lock(mutex_);
    if (auto it = in_flight_.find(stream); it != in_flight_.end()) it->second.wake.reset();
}

void Session::reader_left(std::uint64_t stream) {
    std::vector<KeptStreams::Entry> evicted;
    {
        std::lock_guard lock(mutex_);
        auto it = in_flight_.find(stream);
        // Not yet or no longer waiting: wait_for_memory looks at the stream.
        if (it == in_flight_.end() || !it->second.wake) return;
        evicted = end_unanswered(it, left_error(it->second.key));
    }
    forget(evicted);
}

std::vector<KeptStreams::Entry>
Session::end_unanswered(std::unordered_map<std::uint64_t, InFlight>::iterator it,
                        std::optional<std::string> error) {
    InFlight& request = it->second;
    request.abandoned->store(true);
    if (request.wake) request.wake->raise();
    if (auto by = by_request_id_.find(request.key);
        by != by_request_id_.end() && by->second == it->first)
        by_request_id_.erase(by);
    auto stream = std::move(request.stream);
    std::string key;
    if (error) {
        key = std::move(request.key);
        try {
            stream->push(std::move(*error));
        } catch (const std::bad_alloc&) {
            // No memory even for the error: the stream ends without it.
        }
    }
    in_flight_.erase(it);
    restand();
    stream->finish();
    return kept(stream, std::move(key));
}

std::vector<KeptStreams::Entry> Session::kept(const std::shared_ptr<Stream>& stream,
                                              std::string request) {
    auto [ticket, evicted] = kept_->keep(weak_from_this(), stream->id(), stream->cost());
    finished_.push_back(Finished{.stream = stream->id(),
                                 .ticket = ticket,
                                 .at = base::now(),
                                 .read = std::nullopt,
                                 .request = std::move(request)});
    return evicted;
}

void Session::forget(const std::vector<KeptStreams::Entry>& entries) {
    for (auto& e : entries) {
        auto session = e.session.lock();
        if (!session) continue;
        std::lock_guard lock(session->mutex_);
        auto it = std::ranges::find(session->finished_, e.ticket, &Finished::ticket);
        if (it == session->finished_.end()) continue; // forgotten meanwhile
        // Its client may still come back for it, even after it was written whole (the bytes
        // may not have reached it): it hears that the answer is gone.
        if (!it->request.empty()) {
            auto& dropped = session->dropped_;
            dropped.push_back(Dropped{e.stream, std::move(it->request), it->at});
            if (dropped.size() > session->limits_.dropped_remembered) dropped.pop_front();
        }
        session->finished_.erase(it);
        session->streams_.erase(e.stream);
        net::work::note_released();
    }
}

void Session::forget_finished(std::size_t index) {
    auto it = finished_.begin() + static_cast<std::ptrdiff_t>(index);
    kept_->drop(it->ticket);
    streams_.erase(it->stream);
    finished_.erase(it);
    net::work::note_released();
}

void Session::reading(std::uint64_t stream) {
    if (stream != 0) return;
    std::lock_guard lock(mutex_);
    restand();
}

void Session::restand() {
    auto standing = Standing::unused;
    if (closed_) {
        standing = Standing::closed;
    } else if (!in_flight_.empty()) {
        standing = Standing::engaged;
    } else if (auto it = streams_.find(0); it != streams_.end() && it->second->read()) {
        standing = Standing::engaged;
    } else if (called_) {
        standing = Standing::used;
    }
    client_->standing.store(static_cast<unsigned>(standing));
}

void Session::read_whole(std::uint64_t stream) {
    std::lock_guard lock(mutex_);
    // From the newest: a stream is read whole as it finishes, and thousands may be kept.
    auto newest_first = finished_ | std::views::reverse;
    auto it = std::ranges::find(newest_first, stream, &Finished::stream);
    if (it == newest_first.end() || it->read) return;
    it->read = base::now();
    kept_->read(it->ticket);
}

void Session::cancel(const Json& request_id) {
    std::vector<KeptStreams::Entry> evicted;
    {
        std::lock_guard lock(mutex_);
        auto by = by_request_id_.find(request_id.dump());
        if (by == by_request_id_.end()) return;
        auto it = in_flight_.find(by->second);
        by_request_id_.erase(by);
        if (it == in_flight_.end()) return;
        // A cancelled request gets no answer; its stream simply ends.
        evicted = end_unanswered(it, std::nullopt);
    }
    forget(evicted);
}

namespace {

Resumption found(Resumption::Kind kind, std::uint64_t stream_id, std::size_t seen) {
    Resumption r;
    r.kind = kind;
    r.stream_id = stream_id;
    r.seen = seen;
    return r;
}

} // namespace

Resumption Session::resume(std::optional<std::string_view> last_event_id) {
    std::lock_guard lock(mutex_);
    if (closed_) return found(Resumption::Kind::closed, 0, 0);
    last_traffic_ = base::now();
    if (last_event_id) {
        auto text = *last_event_id;
        auto slash = text.find('/');
        std::uint64_t stream = 0;
        std::size_t seen = 0;
        if (slash == std::string_view::npos) return {};
        auto a = std::from_chars(text.data(), text.data() + slash, stream);
        auto b = std::from_chars(text.data() + slash + 1, text.data() + text.size(), seen);
        bool ok = a.ec == std::errc() && a.ptr == text.data() + slash && b.ec == std::errc() &&
                  b.ptr == text.data() + text.size();
        if (!ok) return {};
        if (auto it = streams_.find(stream); it != streams_.end()) {
            auto r = found(Resumption::Kind::stream, stream, seen);
            r.stream = it->second;
            return r;
        }
        // Told once: a client that comes back again finds nothing there.
        if (auto it = std::ranges::find(dropped_, stream, &Dropped::stream); it != dropped_.end()) {
            auto r = found(Resumption::Kind::dropped, stream, seen);
            r.request = std::move(it->request);
            dropped_.erase(it);
            return r;
        }
        // An id we never gave, or of a stream long gone: never another stream, whose events
        // the client would take for those of the stream it asked for.
        return {};
    }
    auto it = streams_.find(0);
    if (it == streams_.end())
        it = streams_.emplace(0, std::make_shared<Stream>(0, limits_.keep_alive, weak_from_this()))
                 .first;
    auto r = found(Resumption::Kind::stream, 0, it->second->size());
    r.stream = it->second;
    return r;
}

void Session::end_standalone() {
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(0);
        if (it == streams_.end()) return;
        stream = it->second;
    }
    stream->finish();
}

void Session::close() {
    std::vector<std::shared_ptr<Stream>> streams;
    std::vector<std::shared_ptr<net::Signal>> waiting;
    std::shared_ptr<Server> server;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        client_->standing.store(static_cast<unsigned>(Standing::closed));
        for (auto& [_, f] : in_flight_) {
            f.abandoned->store(true);
            if (f.wake) f.wake->raise();
        }
        in_flight_.clear();
        by_request_id_.clear();
        for (auto& [_, s] : streams_)
            streams.push_back(s);
        streams_.clear();
        waiting.swap(waiting_);
        queue_.clear();
        while (!finished_.empty())
            forget_finished(0);
        dropped_.clear();
        server = std::move(server_);
    }
    for (auto& s : streams)
        s->finish();
    for (auto& w : waiting)
        w->raise();
    // The server object goes with the last request that still holds it.
    server.reset();
    net::work::note_released();
}

bool Session::closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool Session::expire(base::Instant now) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return true;
        bool idle =
            in_flight_.empty() && queue_.empty() && now - last_traffic_.load() >= limits_.idle;
        bool never_started = !initialize_seen_ && now - created_ >= limits_.first_request;
        if (!idle && !never_started) return false;
    }
    close();
    return true;
}

void Session::prune(base::Instant now) {
    auto cutoff = now - limits_.cache;
    std::vector<KeptStreams::Entry> evicted;
    {
        std::lock_guard lock(mutex_);
        // A client that may have come back for its call and did not within the window is gone:
        // the call gives up its place if it waits, or its answer is not made.
        for (auto it = in_flight_.begin(); it != in_flight_.end();) {
            auto next = std::next(it);
            if (it->second.stream->give_up(cutoff) && it->second.wake) {
                auto more = end_unanswered(it, left_error(it->second.key));
                evicted.insert(evicted.end(), more.begin(), more.end());
            }
            it = next;
        }
    }
    forget(evicted);
    std::lock_guard lock(mutex_);
    auto read_cutoff = now - limits_.read_cache;
    for (std::size_t i = 0; i < finished_.size();) {
        auto& f = finished_[i];
        if (f.at <= cutoff || (f.read && *f.read <= read_cutoff))
            forget_finished(i);
        else
            ++i;
    }
    // A dropped answer is told of for as long as it would have been kept.
    std::erase_if(dropped_, [&](const Dropped& d) { return d.at <= cutoff; });
}

// ---- SessionManager ----

SessionManager::SessionManager(asio::any_io_executor ex, Factory factory, Limits limits,
                               std::function<bool(std::move_only_function<void()>)> spawn)
    : ex_(std::move(ex)), factory_(std::move(factory)), limits_(limits),
      spawn_blocking_(std::move(spawn)), kept_(std::make_shared<KeptStreams>(limits_.cache_bytes)) {
}

std::shared_ptr<Session> SessionManager::create() {
    auto id = new_session_id();
    if (!id) return nullptr;
    auto session =
        std::make_shared<Session>(std::move(*id), factory_(), limits_, ex_, spawn_blocking_, kept_);
    std::shared_ptr<Session> making_room;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return nullptr;
        if (sessions_.size() >= std::max<std::size_t>(limits_.sessions, 1)) {
            // The one that stands lowest, idle longest among equals, makes room.
            auto lowest = sessions_.end();
            std::pair<Standing, base::Instant> least{};
            for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
                std::pair standing{it->second->standing(), it->second->last_traffic()};
                if (lowest == sessions_.end() || standing < least) {
                    lowest = it;
                    least = standing;
                }
            }
            making_room = std::move(lowest->second);
            sessions_.erase(lowest);
        }
        sessions_.emplace(session->id(), session);
    }
    if (making_room) making_room->close();
    return session;
}

std::shared_ptr<Session> SessionManager::find(std::string_view id) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(std::string(id));
        if (it == sessions_.end()) return nullptr;
        session = it->second;
    }
    if (session->expire(base::now())) {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(std::string(id));
        if (it != sessions_.end() && it->second == session) sessions_.erase(it);
        return nullptr;
    }
    return session;
}

bool SessionManager::close(std::string_view id) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(std::string(id));
        if (it == sessions_.end()) return false;
        session = std::move(it->second);
        sessions_.erase(it);
    }
    bool was_open = !session->expire(base::now());
    session->close();
    return was_open;
}

void SessionManager::close_all() {
    std::unordered_map<std::string, std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        all.swap(sessions_);
    }
    for (auto& [_, s] : all)
        s->close();
}

void SessionManager::end_standalone_streams() {
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& [_, s] : sessions_)
            all.push_back(s);
    }
    for (auto& s : all)
        s->end_standalone();
}

std::size_t SessionManager::size() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

void SessionManager::sweep(base::Instant now) {
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& [_, s] : sessions_)
            all.push_back(s);
    }
    for (auto& s : all) {
        if (s->expire(now)) {
            std::lock_guard lock(mutex_);
            auto it = sessions_.find(s->id());
            if (it != sessions_.end() && it->second == s) sessions_.erase(it);
        } else {
            s->prune(now);
        }
    }
}

asio::awaitable<void> SessionManager::sweeper() {
    auto self = shared_from_this();
    auto shortest = std::min({limits_.idle, limits_.first_request, limits_.cache});
    auto period = std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(10),
                                                        std::chrono::seconds(1));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) co_return;
        }
        timer.expires_after(period);
        co_await timer.async_wait(asio::use_awaitable);
        sweep(base::now());
    }
}

base::Result<std::string> new_session_id() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // OpenSSL's generator failed: ask the kernel directly.
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
            return base::err("no random bytes for a session id");
    }
    std::string id;
    id.reserve(32);
    for (auto b : bytes)
        id += fmt::format("{:02x}", b);
    return id;
}

} // namespace app::transport
