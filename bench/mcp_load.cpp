// Load driver for an MCP server over streamable HTTP: K sessions, each on its own keep-alive
// connection, call one method back to back for a while; prints calls per second, p50/p99
// latency and, given the server's process id, the server's CPU time and context switches per
// call (from /proc).
//
//   mcp_load load URL KEY SESSIONS SECONDS METHOD PARAMS [PID]
//       METHOD tools/list or tools/call; PARAMS the request's params as JSON ("null": none)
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
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sstream>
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

// User plus system CPU time of a process so far, in seconds; negative when unknown.
double cpu_seconds(int pid) {
    if (pid <= 0) return -1;
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks: the fields counted here come after its ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 3 onwards; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches so far of each of the process's threads, voluntary or not, by thread id.
std::map<std::string, double> switches(int pid) {
    std::map<std::string, double> out;
    if (pid <= 0) return out;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        double n = 0;
        while (std::getline(in, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:"))
                n += std::stod(line.substr(line.find(':') + 1));
        }
        out[task.path().filename().string()] = n;
    }
    return out;
}

// The switches made between two samples: a thread that started meanwhile counts whole, one
// that ended meanwhile takes its last ones with it.
double switches_between(const std::map<std::string, double>& before,
                        const std::map<std::string, double>& after) {
    double n = 0;
    for (const auto& [id, count] : after) {
        auto was = before.find(id);
        n += count - (was == before.end() ? 0 : was->second);
    }
    return n;
}

int load(const std::string& url, const std::string& key, int sessions, double seconds,
         const std::string& method, const std::string& params, int pid) {
    auto target = parse_url(url);
    // What every answer must hold to count as one.
    std::string expect = method == "tools/list" ? "\"tools\"" : "\"result\"";
    std::string params_member = params == "null" ? "" : ",\"params\":" + params;
    std::vector<std::vector<double>> latencies(sessions);
    std::atomic<int> errors = 0;
    std::atomic<int> ready = 0;
    std::atomic<bool> go = false;
    std::atomic<bool> done = false;
    std::vector<std::thread> threads;
    for (int s = 0; s < sessions; ++s) {
        threads.emplace_back([&, s] {
            try {
                asio::io_context io;
                Session session(io, target, key);
                session.open();
                int id = 1;
                auto call = [&] {
                    auto r =
                        session.post(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}"{}}})",
                                                 id++, method, params_member));
                    return r.result() == http::status::ok &&
                           r.body().find(expect) != std::string::npos;
                };
                // Warm: the server's threads and caches are up before the clock runs.
                for (int i = 0; i < 50; ++i) {
                    if (!call()) ++errors;
                }
                ++ready;
                while (!go)
                    std::this_thread::yield();
                auto& mine = latencies[s];
                mine.reserve(1 << 16);
                while (!done) {
                    auto start = Clock::now();
                    bool ok = call();
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                    if (!ok) ++errors;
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
    auto cpu_before = cpu_seconds(pid);
    auto switches_before = switches(pid);
    auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    done = true;
    for (auto& t : threads)
        t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    auto cpu_after = cpu_seconds(pid);
    auto switches_after = switches(pid);
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) {
        if (all.empty()) return 0.0;
        auto i = static_cast<std::size_t>(p * static_cast<double>(all.size() - 1) + 0.5);
        return all[i];
    };
    double cpu_us = cpu_before < 0 || cpu_after < 0 || all.empty()
                        ? -1
                        : (cpu_after - cpu_before) * 1e6 / static_cast<double>(all.size());
    double switches_per_call =
        pid <= 0 || all.empty()
            ? -1
            : switches_between(switches_before, switches_after) / static_cast<double>(all.size());
    std::printf("calls %zu errors %d seconds %.3f calls_per_s %.0f p50_ms %.3f p99_ms %.3f "
                "cpu_us_per_call %.1f switches_per_call %.2f\n",
                all.size(), errors.load(), elapsed, static_cast<double>(all.size()) / elapsed,
                pct(0.50), pct(0.99), cpu_us, switches_per_call);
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
    if ((args.size() == 7 || args.size() == 8) && args[0] == "load")
        return load(args[1], args[2], std::stoi(args[3]), std::stod(args[4]), args[5], args[6],
                    args.size() == 8 ? std::stoi(args[7]) : 0);
    if (args.size() == 2 && args[0] == "startup") return startup(args[1]);
    std::fputs("usage: mcp_load load URL KEY SESSIONS SECONDS METHOD PARAMS [PID] | "
               "mcp_load startup BINARY\n",
               stderr);
    return 2;
}
