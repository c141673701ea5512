// A small HTTP/1.1 server on Boost.Beast: persistent connections, handlers that read the
// body only when they want it, whole or streamed (server-sent event) replies, and a
// graceful stop that lets running exchanges finish.
#pragma once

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
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace app::net {

namespace http = boost::beast::http;
using Header = http::request_header<>;

// The body of a streamed reply, pulled by the connection that writes it.
class EventSource {
  public:
    virtual ~EventSource() = default;
    // The next chunk to write, waiting as long as needed; none at the end. Called on the
    // connection's strand `ex`, one call at a time.
    virtual boost::asio::awaitable<std::optional<std::string>>
    next(boost::asio::any_io_executor ex) = 0;
    // The connection stops reading early: the client went away or the server stops.
    virtual void detach() {}
};

struct Reply {
    http::status status = http::status::ok;
    http::fields fields;
    std::string body;
    // When set, the body comes from here: chunk by chunk as it arrives when `stream` is set,
    // else gathered to the end and sent whole.
    std::shared_ptr<EventSource> source;
    bool stream = false;
    // HEAD: the headers of the body without the body.
    bool head_only = false;

    static Reply text(http::status status, std::string body);
};

// One request as a handler sees it.
class Exchange {
  public:
    enum class BodyError { too_large, failed };

    const Header& header() const;
    std::string_view method() const;
    // The request target's path, without a query; for an absolute target, the part after
    // its authority.
    std::string_view path() const;
    // The authority of an absolute target ("http://host:port/..."), when it has one.
    std::optional<std::string_view> target_authority() const;
    // Reads the body; at most `limit` bytes.
    boost::asio::awaitable<std::expected<std::string, BodyError>> read_body(std::size_t limit);
    // True while a body was sent and not read: the connection cannot carry another request.
    bool body_pending() const;

  private:
    friend class Server;
    Exchange(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
             http::request_parser<http::empty_body>& parser);

    boost::beast::tcp_stream& stream_;
    boost::beast::flat_buffer& buffer_;
    http::request_parser<http::empty_body>& head_;
    std::optional<http::request_parser<http::string_body>> body_;
    bool body_read_ = false;
    bool broken_ = false;
};

class Server : public std::enable_shared_from_this<Server> {
  public:
    using Handler = std::function<boost::asio::awaitable<Reply>(Exchange&)>;

    Server(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, Handler handler);

    // Accepts and serves until stop(); then waits until every connection has ended.
    boost::asio::awaitable<void> run();
    // Any thread: stop accepting, close idle connections, and end busy ones after their
    // current exchange.
    void stop();
    std::size_t connections() const;

  private:
    struct Connection;
    boost::asio::awaitable<void> serve(std::shared_ptr<Connection> conn);
    boost::asio::awaitable<void> linger(Connection& conn);
    boost::asio::awaitable<bool> write(Connection& conn, Reply reply, bool keep_alive,
                                       unsigned version);

    boost::asio::io_context& io_;
    boost::asio::strand<boost::asio::io_context::executor_type> accept_strand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Handler handler_;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> open_;
};

} // namespace app::net
