#include "app/bridge.h"

#include "app/access.h"
#include "app/bundle.h"
#include "app/data_folder.h"
#include "app/net/curl.h"
#include "app/transport/jsonrpc.h"
#include "base/clock.h"
#include "base/json_reader.h"
#include "base/unicode.h"
#include "platform/backend.h"
#include "platform/system.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <iostream>
#include <iterator>
#include <list>
#include <netdb.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace app::bridge {

namespace {

constexpr long HEALTH_LIMIT_MS = 500;
constexpr long FORWARD_LIMIT_MS = 600'000;
constexpr std::size_t ERROR_BODY_LIMIT = 10 * 1024 * 1024;
constexpr std::size_t ERROR_TEXT_CHARS = 300;
constexpr auto START_WAIT = std::chrono::seconds(20);
constexpr auto PROBE_PAUSE = std::chrono::milliseconds(200);

constexpr std::string_view PARSE_ERROR =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json error_answer(const Json& id, int code, std::string_view message) {
    Json detail = Json::object();
    detail["code"] = code;
    detail["message"] = std::string(message);
    Json answer = Json::object();
    answer["jsonrpc"] = "2.0";
    answer["id"] = id;
    answer["error"] = std::move(detail);
    return answer;
}

// The HTTP client library. The bridge does nothing without it: when it cannot be opened, the
// bridge ends with the reason.
const app::net::Curl& lib() {
    static const app::net::Curl* curl = base::Library::required(app::net::curl_library());
    return *curl;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { lib().curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// A curl handle for one exchange with the app, limited to `limit_ms` in all.
Easy easy(const std::string& url, long limit_ms) {
    Easy handle(lib().curl_easy_init());
    if (!handle) return handle;
    CURL* c = handle.get();
    lib().curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    lib().curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit_ms);
    lib().curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The app is on loopback: a proxy from the environment must never see the key.
    lib().curl_easy_setopt(c, CURLOPT_PROXY, "");
    return handle;
}

std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// What an HTTP header value may hold to be used as text: visible ASCII and tabs.
bool visible(std::string_view value) {
    return std::ranges::all_of(value, [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; });
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string::npos)
        text.remove_suffix(1);
    return text;
}

// Whether any program accepts TCP connections on 127.0.0.1 at the port.
bool port_taken(std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo("127.0.0.1", service.c_str(), &hints, &found) != 0) return false;
    bool taken = false;
    for (addrinfo* a = found; a && !taken; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        taken = connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        close(fd);
    }
    freeaddrinfo(found);
    return taken;
}

// Starts the app in the background without waiting for it. A failure shows only as the app
// never answering.
void start_app() {
    auto executable = platform::backend().system().executable_path();
    if (!executable) return;
    std::vector<std::string> args = start_command(*executable);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A session of its own: the app stays when the client that started the bridge goes.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

// The key goes only to a listener of this user: another user's program on the port would
// otherwise receive it with the first message.
std::optional<std::string> refuse_foreign_listener(std::uint16_t port) {
    switch (platform::backend().system().listener_owner(port)) {
    case platform::ListenerOwner::this_user:
        return std::nullopt;
    case platform::ListenerOwner::other_user:
        return fmt::format("the program on port {} belongs to another user; the access key is "
                           "not sent to it",
                           port);
    case platform::ListenerOwner::none:
        break;
    }
    return fmt::format("no program of this user listens on port {}; the access key is not sent",
                       port);
}

// Runs forwards on threads of their own, at most `cap` at a time.
class Forwarders {
  public:
    explicit Forwarders(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}
    ~Forwarders() { wait_all(); }

    // Waits for a free slot, then forwards `message` on a new thread.
    void start(const std::shared_ptr<Relay>& relay, const Json& message) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_ < cap_; });
        // Finished threads only have to be released.
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = threads_.erase(it);
        }
        Slot& slot = threads_.emplace_back();
        try {
            slot.thread = std::thread([this, &slot, relay, message] {
                relay->forward(message);
                std::lock_guard lock(mutex_);
                slot.done = true;
                --running_;
                changed_.notify_all();
            });
            ++running_;
        } catch (const std::system_error&) {
            // No thread to be had: forward here rather than drop the message.
            threads_.pop_back();
            lock.unlock();
            relay->forward(message);
        }
    }

    void wait_all() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_ == 0; });
        for (auto& slot : threads_)
            slot.thread.join();
        threads_.clear();
    }

  private:
    struct Slot {
        std::thread thread;
        bool done = false;
    };

    std::size_t cap_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t running_ = 0;
    std::list<Slot> threads_;
};

bool is_handshake(const Json& message) {
    if (!message.is_object()) return false;
    auto method = message.find("method");
    return method != message.end() && method->is_string() &&
           (*method == "initialize" || *method == "notifications/initialized");
}

// The error text for an answer of the app with an HTTP error status.
std::string answered_text(long status, std::string_view body) {
    return fmt::format("pavonix answered HTTP {}: {}", status,
                       base::char_prefix(body, ERROR_TEXT_CHARS));
}

// The ids of a JSON message whose text comes piece by piece, found while keeping a few bytes
// only: what a line too long to keep is answered with. The message is a request, whose
// top-level "id" member is looked for, or a batch, an array whose objects' "id" members are.
class IdScanner {
  public:
    void feed(std::string_view piece) {
        for (char c : piece) {
            if (done_) return;
            step(c);
        }
    }
    // Whether the text is an array of messages.
    bool batch() const { return batch_; }
    // The ids found, in the order of the text: the request's own, or those of the batch's
    // requests. An id beyond what is left of the memory for ids is null.
    const std::vector<Json>& ids() const { return ids_; }

  private:
    // The ids are echoed as sent, however long: together they may take as much memory as a line
    // within the limit.
    static constexpr std::size_t ID_BYTES = LINE_LIMIT;
    // The ids of a batch kept at most. Requests of a batch after these go unanswered.
    static constexpr std::size_t MAX_BATCH_IDS = 4096;

    void keep(char c) {
        if (raw_long_) return;
        if (kept_ + raw_.size() < ID_BYTES) {
            raw_ += c;
        } else {
            raw_long_ = true;
            raw_ = std::string();
        }
    }

    // The id just read; null when it was not kept whole.
    Json kept_id() {
        if (raw_long_) return Json();
        auto value = base::json::read(raw_);
        if (!value) return Json();
        kept_ += raw_.size();
        return std::move(*value);
    }

    void value_end() {
        capturing_ = false;
        if (ids_.size() < MAX_BATCH_IDS) ids_.push_back(kept_id());
        raw_.clear();
        raw_long_ = false;
        // A repeated "id" member does not count twice; a request's scan is over.
        found_ = true;
        done_ = !batch_;
    }

    // The depth of the members of a request: the top object's, or a batch's objects'.
    std::size_t request_depth() const { return batch_ ? 2 : 1; }

    void step(char c) {
        bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (depth_ == 0) {
            if (space) return;
            if (c == '[')
                batch_ = true;
            else if (c != '{')
                done_ = true; // neither: a message without an id
            depth_ = 1;
            return;
        }
        const std::size_t members = request_depth();
        if (in_string_) {
            if (capturing_) keep(c);
            if (escaped_) {
                escaped_ = false;
            } else if (c == '"') {
                in_string_ = false;
                if (in_key_) {
                    in_key_ = false;
                    expect_ = Expect::colon;
                } else if (capturing_ && depth_ == members) {
                    value_end();
                }
                return;
            } else if (c == '\\') {
                escaped_ = true;
            }
            // An escape in a key keeps it from reading "id".
            if (in_key_ && key_.size() < 3) key_ += c;
            return;
        }
        if (capturing_ && depth_ == members && (space || c == ',' || c == '}')) {
            // The end of a number or literal, or blanks before the value.
            if (!raw_.empty())
                value_end();
            else if (!space)
                capturing_ = false; // no value at all
            if (space || done_) return;
        }
        switch (c) {
        case '"':
            in_string_ = true;
            if (depth_ == members && expect_ == Expect::key) {
                in_key_ = true;
                key_.clear();
            }
            break;
        case ':':
            if (depth_ == members && expect_ == Expect::colon) {
                expect_ = Expect::value;
                capturing_ = key_ == "id" && !found_;
                return;
            }
            break;
        case ',':
            if (depth_ == members) expect_ = Expect::key;
            break;
        case '{':
        case '[':
            // One of the batch's requests begins.
            if (batch_ && depth_ == 1 && c == '{') {
                expect_ = Expect::key;
                found_ = false;
            }
            ++depth_;
            break;
        case '}':
        case ']':
            if (--depth_ == 0) {
                done_ = true;
                return;
            }
            break;
        default:
            break;
        }
        if (capturing_ && !(space && depth_ == members)) keep(c);
    }

    enum class Expect { key, colon, value };
    std::size_t depth_ = 0;
    bool done_ = false;
    bool batch_ = false;
    bool in_string_ = false;
    bool escaped_ = false;
    bool in_key_ = false;
    Expect expect_ = Expect::key;
    std::string key_;
    bool capturing_ = false;
    // The request being read has given its id.
    bool found_ = false;
    std::string raw_;
    bool raw_long_ = false;
    // The bytes of the ids kept so far.
    std::size_t kept_ = 0;
    std::vector<Json> ids_;
};

enum class Line { kept, too_long, end };

// Reads the next line of `in` into `line`, without its line feed (nor a carriage return before
// it). A line beyond LINE_LIMIT is not kept: it goes through `scanner` to its end.
Line read_line(std::istream& in, std::string& line, IdScanner& scanner) {
    line.clear();
    bool too_long = false;
    bool any = false;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        in.getline(buffer.data(), buffer.size());
        auto count = static_cast<std::size_t>(in.gcount());
        bool full = in.fail() && !in.eof();
        bool fed = !in.fail() && !in.eof();
        any = any || count > 0;
        std::string_view piece(buffer.data(), fed ? count - 1 : count);
        if (!too_long && line.size() + piece.size() > LINE_LIMIT) {
            too_long = true;
            scanner.feed(line);
            line = std::string();
        }
        if (too_long)
            scanner.feed(piece);
        else
            line.append(piece);
        if (full) {
            in.clear(in.rdstate() & ~std::ios::failbit);
            continue;
        }
        if (!any) return Line::end;
        if (fed && line.ends_with('\r')) line.pop_back();
        return too_long ? Line::too_long : Line::kept;
    }
}

} // namespace

// One POST and its answer, as curl hands it over.
struct Relay::Exchange {
    enum class Body { discard, error, events, json };

    Relay& relay;
    CURL* curl;
    std::string method;
    // The request's id; none for a notification and a batch.
    const std::optional<Json>& id;
    // Whether a refusal of the server is answered: a request, or a batch that holds requests.
    bool answerable;

    Exchange(Relay& relay, CURL* curl, std::string method, const std::optional<Json>& id,
             bool answerable)
        : relay(relay), curl(curl), method(std::move(method)), id(id), answerable(answerable) {}

    bool answered = false; // the final status and headers are in
    long status = 0;
    std::optional<std::string> session;
    std::optional<std::string> content_type;
    Body body = Body::discard;
    std::string error_body;
    bool error_body_lost = false;
    std::string line; // the event-stream line so far
    std::string data; // the event's data so far
    std::string json;
    // A message of the answer went beyond ANSWER_LIMIT: the exchange was cut there.
    bool too_large = false;

    static std::size_t on_header(char* bytes, std::size_t size, std::size_t count, void* user) {
        auto& x = *static_cast<Exchange*>(user);
        std::string_view line(bytes, size * count);
        if (line.starts_with("HTTP/")) {
            // A new status line: what came before was an interim answer.
            x.session.reset();
            x.content_type.reset();
        } else if (line == "\r\n" || line == "\n") {
            lib().curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &x.status);
            if (x.status >= 200) x.head();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon);
            std::string_view value = trim_ows(line.substr(colon + 1));
            if (!visible(value)) return size * count;
            if (same_name(name, "Mcp-Session-Id") && !x.session) x.session = std::string(value);
            if (same_name(name, "Content-Type") && !x.content_type)
                x.content_type = std::string(value);
        }
        return size * count;
    }

    static std::size_t on_body(char* bytes, std::size_t size, std::size_t count, void* user) {
        auto& x = *static_cast<Exchange*>(user);
        std::string_view chunk(bytes, size * count);
        switch (x.body) {
        case Body::discard:
            break;
        case Body::error:
            if (x.error_body.size() + chunk.size() > ERROR_BODY_LIMIT) {
                x.error_body.clear();
                x.error_body_lost = true;
                return 0;
            }
            x.error_body.append(chunk);
            break;
        case Body::events:
            x.feed_events(chunk);
            break;
        case Body::json:
            if (x.json.size() + chunk.size() > ANSWER_LIMIT)
                x.too_large = true;
            else
                x.json.append(chunk);
            break;
        }
        // Stops the transfer.
        if (x.too_large) return 0;
        return size * count;
    }

    void head() {
        answered = true;
        if (status >= 400) {
            body = answerable ? Body::error : Body::discard;
            return;
        }
        if (session) {
            std::lock_guard lock(relay.session_mutex_);
            relay.session_ = *session;
        }
        std::string_view type = content_type ? std::string_view(*content_type) : "";
        type = type.substr(0, type.find(';'));
        body = type.starts_with("text/event-stream") ? Body::events : Body::json;
    }

    void feed_events(std::string_view chunk) {
        while (!chunk.empty()) {
            auto end = chunk.find('\n');
            if (line.size() + data.size() + std::min(end, chunk.size()) > ANSWER_LIMIT) {
                too_large = true;
                return;
            }
            if (end == std::string_view::npos) {
                line.append(chunk);
                return;
            }
            line.append(chunk.substr(0, end));
            chunk.remove_prefix(end + 1);
            if (line.ends_with('\r')) line.pop_back();
            event_line(line);
            line.clear();
        }
    }

    void event_line(std::string_view text) {
        if (text.empty()) {
            if (!data.empty()) relay.answer(method, id, data);
            data.clear();
        } else if (text.starts_with("data:")) {
            std::string_view value = text.substr(5);
            if (value.starts_with(' ')) value.remove_prefix(1);
            if (!data.empty()) data += '\n';
            data.append(value);
        }
        // Event names, ids, retry hints and comments carry no message.
    }

    // The stream has ended, cleanly or not; an event cut short still counts.
    void end_events(bool clean) {
        if (clean && !line.empty()) {
            if (line.ends_with('\r')) line.pop_back();
            event_line(line);
        }
        line.clear();
        if (!data.empty()) relay.answer(method, id, data);
        data.clear();
    }

    void end_json(bool clean) {
        std::string joined;
        std::string_view rest = json;
        while (!rest.empty()) {
            auto end = rest.find('\n');
            if (end == std::string_view::npos) {
                if (clean) joined.append(rest);
                break;
            }
            std::string_view piece = rest.substr(0, end);
            if (piece.ends_with('\r')) piece.remove_suffix(1);
            joined.append(piece);
            rest.remove_prefix(end + 1);
        }
        if (!base::trim(joined).empty()) relay.answer(method, id, joined);
    }
};

Relay::Relay(std::string endpoint, std::ostream& out) : endpoint(std::move(endpoint)), out_(out) {}

std::optional<std::string> Relay::session() const {
    std::lock_guard lock(session_mutex_);
    return session_;
}

std::optional<std::string> Relay::protocol() const {
    std::lock_guard lock(protocol_mutex_);
    return protocol_;
}

void Relay::emit(std::string_view line) {
    std::lock_guard lock(out_mutex_);
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.put('\n');
    out_.flush();
    // A client that stopped reading is no reason to stop relaying.
    out_.clear();
}

void Relay::error(const Json& id, std::string_view message) {
    emit(compact(error_answer(id, transport::code::internal_error, message)));
}

void Relay::batch_error(const std::vector<Json>& ids, int code, std::string_view message) {
    Json answers = Json::array();
    for (const Json& id : ids)
        answers.push_back(error_answer(id, code, message));
    emit(compact(answers));
}

void Relay::answer(std::string_view method, const std::optional<Json>& id, std::string_view body) {
    auto read = base::json::parse(body);
    if (!read) {
        // Too deep to write out again: the request fails rather than the bridge.
        if (read.error().refusal == base::json::Refusal::too_deep) {
            if (id)
                error(*id, fmt::format("pavonix answered JSON that cannot be relayed: {}",
                                       read.error().text));
            return;
        }
        // Not JSON at all: the client sees what came.
        emit(base::trim(body));
        return;
    }
    const Json& value = *read;
    if (method == "initialize" && value.is_object()) {
        auto result = value.find("result");
        if (result != value.end() && result->is_object()) {
            auto version = result->find("protocolVersion");
            if (version != result->end() && version->is_string()) {
                std::lock_guard lock(protocol_mutex_);
                protocol_ = version->get<std::string>();
            }
        }
    }
    emit(compact(value));
}

void Relay::forward(const Json& message) {
    try {
        std::optional<Json> id;
        std::string method;
        if (message.is_object()) {
            if (auto it = message.find("id"); it != message.end()) id = *it;
            if (auto it = message.find("method"); it != message.end() && it->is_string())
                method = it->get<std::string>();
        }
        // The requests of a batch, which the app refuses whole: each hears of a failure by its
        // id, in one batch answer, so that a client that batches is not left waiting.
        std::vector<Json> batch;
        if (message.is_array())
            for (const Json& part : message)
                if (part.is_object())
                    if (auto it = part.find("id"); it != part.end()) batch.push_back(*it);
        auto fail = [&](int batch_code, std::string_view text) {
            if (id)
                error(*id, text);
            else if (!batch.empty())
                batch_error(batch, batch_code, text);
        };
        // Read for every message: a key the app has changed is used from the next one on.
        std::string key = app::access::read(app::access::key_file());

        std::vector<std::string> headers = {
            "Content-Type: application/json",
            "Accept: application/json, text/event-stream",
            "Authorization: Bearer " + key,
        };
        if (auto s = session()) headers.push_back("Mcp-Session-Id: " + *s);
        if (auto p = protocol()) headers.push_back("MCP-Protocol-Version: " + *p);
        // No "Expect: 100-continue" round trip for large messages.
        headers.push_back("Expect:");
        curl_slist* list = nullptr;
        for (const auto& header : headers)
            if (curl_slist* longer = lib().curl_slist_append(list, header.c_str())) list = longer;
        std::unique_ptr<curl_slist, decltype(&::curl_slist_free_all)> owned(
            list, lib().curl_slist_free_all);

        Easy handle = easy(endpoint, FORWARD_LIMIT_MS);
        std::string body = compact(message);
        Exchange x(*this, handle.get(), method, id, id || !batch.empty());
        char failure[CURL_ERROR_SIZE] = {};
        CURLcode code = CURLE_FAILED_INIT;
        if (handle) {
            CURL* c = handle.get();
            lib().curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
            lib().curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
            lib().curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(body.size()));
            lib().curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
            lib().curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
            lib().curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
            lib().curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
            lib().curl_easy_setopt(c, CURLOPT_ERRORBUFFER, failure);
            code = lib().curl_easy_perform(c);
        }
        bool clean = code == CURLE_OK;

        if (x.too_large) {
            fail(transport::code::internal_error,
                 fmt::format("pavonix answered a message larger than {} bytes", ANSWER_LIMIT));
            return;
        }
        if (!x.answered) {
            std::string reason = failure[0] ? failure : lib().curl_easy_strerror(code);
            fail(transport::code::internal_error,
                 fmt::format("pavonix is not reachable: {}", reason));
            return;
        }
        switch (x.body) {
        case Exchange::Body::discard:
            break;
        case Exchange::Body::error: {
            std::string text = clean && !x.error_body_lost ? base::utf8_lossy(x.error_body) : "";
            fail(transport::code::invalid_request, answered_text(x.status, text));
            break;
        }
        case Exchange::Body::events:
            x.end_events(clean);
            break;
        case Exchange::Body::json:
            x.end_json(clean);
            break;
        }
    } catch (...) {
        // Out of memory: this message is lost, the relay goes on.
    }
}

bool app_alive(std::uint16_t port) {
    Easy handle = easy(fmt::format("http://127.0.0.1:{}/health", port), HEALTH_LIMIT_MS);
    if (!handle) return false;
    CURL* c = handle.get();
    std::string body;
    lib().curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_to_string);
    lib().curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (lib().curl_easy_perform(c) != CURLE_OK) return false;
    long status = 0;
    lib().curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) return false;
    Json report = Json::parse(body, nullptr, false);
    if (!report.is_object()) return false;
    auto backend = report.find("backend");
    return backend != report.end() && backend->is_string() && *backend == "macos-app";
}

std::vector<std::string> start_command(const std::filesystem::path& executable) {
    auto bundle = bundle_for(executable);
    if (!bundle) return {executable.string(), "app", "--hidden"};
    std::vector<std::string> argv = {"/usr/bin/open", "-g", "-n", "-a", bundle->string()};
    for (const char* name :
         {"PAVONIX_ROOT", "PAVONIX_PORT", "PAVONIX_LANG", "PAVONIX_CLIENT_HOME"}) {
        const char* value = std::getenv(name);
        if (!value || !base::valid_utf8(value)) continue;
        argv.push_back("--env");
        argv.push_back(fmt::format("{}={}", name, value));
    }
    argv.insert(argv.end(), {"--args", "app", "--hidden"});
    return argv;
}

void relay_lines(std::istream& in, const std::shared_ptr<Relay>& relay, std::size_t max_forwards) {
    Forwarders forwarders(max_forwards);
    std::string line;
    for (;;) {
        IdScanner scanner;
        Line got = read_line(in, line, scanner);
        if (got == Line::end) break;
        if (got == Line::too_long) {
            // The app would refuse it: answered as the app answers, without asking it, each
            // request of a batch by its id in one batch answer.
            const std::string refused = answered_text(413, transport::too_large_text(LINE_LIMIT));
            const std::vector<Json>& ids = scanner.ids();
            if (scanner.batch() && !ids.empty())
                relay->batch_error(ids, transport::code::internal_error, refused);
            else if (!scanner.batch() && !ids.empty())
                relay->error(ids.front(), refused);
            continue;
        }
        // Not UTF-8, so not JSON; the client hears so and the session goes on.
        if (!base::valid_utf8(line)) {
            relay->emit(PARSE_ERROR);
            continue;
        }
        if (base::trim(line).empty()) continue;
        auto read = base::json::read(line);
        if (!read) {
            relay->emit(PARSE_ERROR);
            continue;
        }
        Json message = std::move(*read);
        // The handshake in line order, so that every later message carries the session id.
        if (is_handshake(message)) {
            relay->forward(message);
            continue;
        }
        forwarders.start(relay, message);
    }
    forwarders.wait_all();
}

int run(std::istream& in, std::ostream& out, std::ostream& err) {
    auto fail = [&](const std::string& reason) {
        err << "pavonix bridge: " << reason << '\n';
        err.flush();
        return 1;
    };
    auto port = data_folder::port();
    if (!port) return fail(port.error());
    std::string endpoint = fmt::format("http://127.0.0.1:{}/mcp", *port);

    if (!app_alive(*port)) {
        if (port_taken(*port)) {
            return fail(fmt::format("port {} is already in use; quit the previous Pavonix before "
                                    "starting this version",
                                    *port));
        }
        start_app();
        base::Instant deadline = base::now() + START_WAIT;
        while (true) {
            if (base::now() >= deadline)
                return fail(fmt::format("pavonix app did not start on port {}", *port));
            if (app_alive(*port)) break;
            base::sleep(PROBE_PAUSE);
        }
    }
    if (auto refused = refuse_foreign_listener(*port)) return fail(*refused);

    auto relay = std::make_shared<Relay>(std::move(endpoint), out);
    relay_lines(in, relay);
    return 0;
}

int run() {
    // A client that has gone away makes writes fail; it must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return run(std::cin, std::cout, std::cerr);
}

} // namespace app::bridge
