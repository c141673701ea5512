// A blocking HTTP/1.1 client for tests, with reads bounded in time.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> itself, so it comes first.
// clang-format off
#include <utility>
// clang-format on

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace test_http {

namespace http = boost::beast::http;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
    unsigned status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    bool keep_alive = true;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

inline std::string lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class Client {
  public:
    explicit Client(unsigned short port,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10))
        : socket_(io_), timeout_(timeout) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }

    // Sends a request; Host is 127.0.0.1 unless given.
    void start(http::verb verb, const std::string& target, const Headers& headers,
               const std::string& body = {}) {
        http::request<http::string_body> req(verb, target, 11);
        bool host = false;
        for (auto& [k, v] : headers) {
            if (lower(k) == "host") host = true;
            req.set(k, v);
        }
        if (!host) req.set(http::field::host, "127.0.0.1");
        req.body() = body;
        if (!body.empty() || verb == http::verb::post) req.prepare_payload();
        http::write(socket_, req);
    }

    void send_raw(const std::string& bytes) {
        boost::asio::write(socket_, boost::asio::buffer(bytes));
    }

    // Reads one whole response.
    Response read(bool head = false) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        parser.skip(head);
        boost::beast::error_code ec;
        bounded([&](auto done) { http::async_read(socket_, buffer_, parser, done); }, ec);
        if (ec) throw boost::system::system_error(ec);
        return convert(parser.get());
    }

    Response request(http::verb verb, const std::string& target, const Headers& headers,
                     const std::string& body = {}) {
        start(verb, target, headers, body);
        return read(verb == http::verb::head);
    }

    // A streamed response: the header first, then the body as it comes.
    Response read_header() {
        stream_.emplace();
        stream_->body_limit(64 * 1024 * 1024);
        // The parser keeps a reference to the callback.
        on_chunk_ = [this](std::uint64_t, boost::beast::string_view data,
                           boost::beast::error_code&) -> std::size_t {
            streamed_.append(data.data(), data.size());
            return data.size();
        };
        stream_->on_chunk_body(on_chunk_);
        boost::beast::error_code ec;
        bounded([&](auto done) { http::async_read_header(socket_, buffer_, *stream_, done); }, ec);
        if (ec) throw boost::system::system_error(ec);
        return convert(stream_->get());
    }
    // Reads on until the streamed body holds `text` (true) or the stream ends (false).
    bool read_until(const std::string& text) {
        while (streamed_.find(text) == std::string::npos) {
            if (stream_->is_done()) return false;
            boost::beast::error_code ec;
            bounded([&](auto done) { http::async_read_some(socket_, buffer_, *stream_, done); },
                    ec);
            if (ec) return streamed_.find(text) != std::string::npos;
        }
        return true;
    }
    // Reads the streamed body to its end.
    const std::string& read_to_end() {
        while (!stream_->is_done()) {
            boost::beast::error_code ec;
            bounded([&](auto done) { http::async_read_some(socket_, buffer_, *stream_, done); },
                    ec);
            if (ec) break;
        }
        return streamed_;
    }
    const std::string& streamed() const { return streamed_; }

    void close() {
        boost::system::error_code ec;
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    }
    // Sends nothing more, and reads on.
    void shutdown_send() {
        boost::system::error_code ec;
        socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    }
    // True when the server closed the connection (a read gives end of stream).
    bool closed_by_server() {
        char c;
        boost::system::error_code ec;
        bounded([&](auto done) { socket_.async_read_some(boost::asio::buffer(&c, 1), done); }, ec);
        return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }

  private:
    // Runs one asynchronous read for at most the client's timeout (then: timed_out).
    template <class Start> void bounded(Start start, boost::system::error_code& ec) {
        bool finished = false;
        start([&](boost::system::error_code e, std::size_t) {
            ec = e;
            finished = true;
        });
        io_.restart();
        io_.run_for(timeout_);
        if (!finished) {
            socket_.cancel();
            io_.restart();
            io_.run();
            ec = boost::asio::error::timed_out;
        }
    }

    template <class Msg> static Response convert(const Msg& m) {
        Response r;
        r.status = m.result_int();
        for (auto& f : m)
            r.headers[lower(std::string(f.name_string()))] = std::string(f.value());
        if constexpr (requires { m.body(); }) r.body = m.body();
        r.keep_alive = m.keep_alive();
        return r;
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::chrono::milliseconds timeout_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::response_parser<http::string_body>> stream_;
    std::string streamed_;
    std::function<std::size_t(std::uint64_t, boost::beast::string_view, boost::beast::error_code&)>
        on_chunk_;
};

// The data of each event of a server-sent event text.
inline std::vector<std::string> sse_data(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find("\n\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string block = text.substr(pos, end - pos);
        std::string data;
        bool has = false;
        std::size_t line = 0;
        while (line <= block.size()) {
            auto nl = block.find('\n', line);
            if (nl == std::string::npos) nl = block.size();
            auto l = block.substr(line, nl - line);
            if (l.starts_with("data:")) {
                auto d = l.substr(5);
                if (!d.empty() && d[0] == ' ') d.erase(0, 1);
                if (has) data += "\n";
                data += d;
                has = true;
            }
            line = nl + 1;
        }
        if (has && !data.empty()) out.push_back(data);
        pos = end + 2;
    }
    return out;
}

} // namespace test_http
