// Load driver for an MCP server over streamable HTTP: K sessions, each on its own keep-alive
// connection, make M tools/list calls; prints calls per second and p50/p99 latency.
//
//   mcp_load load URL KEY SESSIONS CALLS
//   mcp_load startup BINARY    (time from start to the first 200 on /health, in ms)
// Boost 1.74's Asio uses std::exchange without including <utility> itself.
// clang-format off
#include <utility>
// clang-format on

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Target {
    std::string host;
    unsigned short port = 0;
    std::string path;
};

Target parse_url(const std::string& url) {
    // http://host:port/path
    auto rest = url.substr(url.find("://") + 3);
    auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    auto colon = authority.rfind(':');
    return {authority.substr(0, colon),
            static_cast<unsigned short>(std::stoi(authority.substr(colon + 1))),
            slash == std::string::npos ? "/" : rest.substr(slash)};
}

class Session {
  public:
    Session(asio::io_context& io, const Target& t, std::string key)
        : socket_(io), target_(t), key_(std::move(key)) {
        socket_.connect({asio::ip::make_address(t.host), t.port});
        socket_.set_option(tcp::no_delay(true));
    }

    http::response<http::string_body> post(const std::string& body) {
        http::request<http::string_body> req(http::verb::post, target_.path, 11);
        req.set(http::field::host, fmt::format("{}:{}", target_.host, target_.port));
        req.set(http::field::authorization, "Bearer " + key_);
        req.set(http::field::content_type, "application/json");
        req.set(http::field::accept, "application/json, text/event-stream");
        if (!session_.empty()) {
            req.set("Mcp-Session-Id", session_);
            req.set("MCP-Protocol-Version", "2025-06-18");
        }
        req.body() = body;
        req.prepare_payload();
        http::write(socket_, req);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        http::read(socket_, buffer_, parser);
        return parser.release();
    }

    void open() {
        auto init = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{)"
                         R"("protocolVersion":"2025-06-18","capabilities":{},)"
                         R"("clientInfo":{"name":"mcp_load","version":"1"}}})");
        if (init.result() != http::status::ok)
            throw std::runtime_error("initialize: " + std::to_string(init.result_int()));
        session_ = std::string(init["Mcp-Session-Id"]);
        post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

  private:
    tcp::socket socket_;
    Target target_;
    std::string key_;
    std::string session_;
    beast::flat_buffer buffer_;
};

int load(const std::string& url, const std::string& key, int sessions, int calls) {
    auto target = parse_url(url);
    std::vector<std::vector<double>> latencies(sessions);
    std::atomic<int> errors = 0;
    std::atomic<int> ready = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int s = 0; s < sessions; ++s) {
        threads.emplace_back([&, s] {
            try {
                asio::io_context io;
                Session session(io, target, key);
                session.open();
                ++ready;
                while (!go)
                    std::this_thread::yield();
                auto& mine = latencies[s];
                mine.reserve(calls);
                for (int i = 1; i <= calls; ++i) {
                    auto start = Clock::now();
                    auto r = session.post(
                        fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/list"}})", i));
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                    if (r.result() != http::status::ok ||
                        r.body().find("\"tools\"") == std::string::npos)
                        ++errors;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "session %d: %s\n", s, e.what());
                ++errors;
                ++ready;
            }
        });
    }
    while (ready < sessions)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = Clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) {
        if (all.empty()) return 0.0;
        auto i = static_cast<std::size_t>(p * static_cast<double>(all.size() - 1) + 0.5);
        return all[i];
    };
    std::printf("calls %zu errors %d seconds %.3f calls_per_s %.0f p50_ms %.3f p99_ms %.3f\n",
                all.size(), errors.load(), seconds, static_cast<double>(all.size()) / seconds,
                pct(0.50), pct(0.99));
    return errors == 0 ? 0 : 1;
}

unsigned short free_port() {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

bool health_ok(unsigned short port) {
    try {
        asio::io_context io;
        tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), port});
        http::request<http::empty_body> req(http::verb::get, "/health", 11);
        req.set(http::field::host, "127.0.0.1");
        http::write(s, req);
        beast::flat_buffer b;
        http::response<http::string_body> res;
        http::read(s, b, res);
        return res.result() == http::status::ok;
    } catch (const std::exception&) {
        return false;
    }
}

int startup(const std::string& binary) {
    auto port = free_port();
    char root[] = "/tmp/pavonix-bench-XXXXXX";
    if (!mkdtemp(root)) return 1;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("PAVONIX_ROOT", root, 1);
        setenv("HOME", root, 1);
        setenv("PAVONIX_PORT", std::to_string(port).c_str(), 1);
        // As when started without a terminal: standard error goes to the data folder's log.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execl(binary.c_str(), binary.c_str(), "serve", nullptr);
        _exit(127);
    }
    double ms = -1;
    while (std::chrono::duration<double>(Clock::now() - start).count() < 10) {
        if (health_ok(port)) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(root);
    std::printf("health_after_start_ms %.1f\n", ms);
    return ms >= 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "load")
        return load(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]));
    if (args.size() == 2 && args[0] == "startup") return startup(args[1]);
    std::fputs("usage: mcp_load load URL KEY SESSIONS CALLS | mcp_load startup BINARY\n", stderr);
    return 2;
}
