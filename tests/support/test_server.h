// The HTTP routes and the MCP transport over a scripted session server, on a loopback port.
#pragma once

#include "alloc_fault.h"
#include "app/macos/server/server.h"
#include "app/net/http_server.h"
#include "app/net/memory.h"
#include "app/net/runtime.h"
#include "app/transport/session.h"
#include "app/transport/streamable_http.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

namespace test_server {

using app::transport::Json;

// Lets a "slow" request finish when the test says so.
struct Gate {
    // Guards `open` and `waiting`; the atomic counters are changed without it.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Counts the "slow" requests that have arrived so far. Nothing here lowers it, so it still
    // includes those already answered.
    int waiting = 0;
    std::atomic<int> abandoned_seen = 0;
    // What "memory" requests wait for, and how many of their waits have begun and ended.
    std::shared_ptr<app::net::MemoryBudget> budget = std::make_shared<app::net::MemoryBudget>(100);
    std::atomic<int> memory_waits = 0;
    std::atomic<int> memory_waits_ended = 0;

    // The gate stays open afterwards, so a later "slow" request passes straight through. The
    // condition variable is shared by held requests and wait_for_waiters(), hence notify_all.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    // Blocks with no time limit until `n` "slow" requests in total have reached the gate.
    void wait_for_waiters(int n) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return waiting >= n; });
    }
};

// echo: answers its params; slow: answers once the gate opens; boom: -32603; ping: {};
// big: answers `big_answer` bytes from a blocking thread; memory: waits for a share of 60 of
// the gate's budget and answers whether it came; anything else: -32601. A client named "big"
// gets instructions of `big_answer` bytes.
class FakeServer : public app::transport::Server {
  public:
    static constexpr std::size_t big_answer = 2 * 1024 * 1024;

    explicit FakeServer(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

    Json initialize(const app::transport::Peer& peer) override {
        auto info =
            Json::parse(R"({"protocolVersion":"2026-07-28","capabilities":{"tools":{}},)"
                        R"("serverInfo":{"name":"fake","version":"1"},"instructions":"x"})");
        // A version the transport knows is echoed back; for any other the default above stands.
        if (app::transport::known_version(peer.protocol_version))
            info["protocolVersion"] = peer.protocol_version;
        if (peer.client_info.is_object() && peer.client_info.value("name", "") == "big")
            info["instructions"] = std::string(big_answer, 'x');
        return info;
    }

    // Each branch answers exactly once. Those that move `respond` into a callback must return
    // straight after, or the fallback at the end would use a moved-from object.
    void handle_request(const std::string& method, Json params, app::transport::RequestContext ctx,
                        app::transport::Respond respond) override {
        if (method == "echo") return respond(params);
        if (method == "ping") return respond(Json::object());
        if (method == "boom")
            return respond(std::unexpected(app::transport::Error{-32603, "boom", {}}));
        if (method == "big") {
            ctx.spawn_blocking([respond = std::move(respond)]() mutable {
                Json value;
                {
                    // The value itself is made; writing it out is what runs short.
                    alloc_fault::Exempt exempt;
                    value = Json{{"pad", std::string(big_answer, 'x')}};
                }
                // The exemption's scope has closed by now, so it covers building the value but not
                // sending it.
                respond(std::move(value));
            });
            return;
        }
        if (method == "memory") {
            auto gate = gate_;
            // Counted before the wait is requested, so a test that sees the count rise knows only
            // that the request got this far.
            ++gate->memory_waits;
            // With a budget of 100, one share of 60 leaves 40, so a second request has to wait
            // until the first share is given back. The deadline is the latest possible time, so it
            // does not cut the wait short.
            ctx.wait_for_memory(
                gate->budget, 60, std::chrono::steady_clock::time_point::max(),
                [gate, respond = std::move(respond)](std::shared_ptr<void> share) mutable {
                    // A null share is reported as false. The callback's own hold on the share ends
                    // when it returns, after the answer.
                    ++gate->memory_waits_ended;
                    respond(Json{{"share", share != nullptr}});
                });
            return;
        }
        if (method == "slow") {
            auto gate = gate_;
            ctx.spawn_blocking([gate, ctx, respond = std::move(respond)]() mutable {
                std::unique_lock lock(gate->mutex);
                // Raised under the lock and announced before waiting, so wait_for_waiters()
                // returns once this request is parked or about to be.
                ++gate->waiting;
                gate->cv.notify_all();
                gate->cv.wait(lock, [&] { return gate->open; });
                // Unlocked before answering, so `respond` does not run while other requests or the
                // test need the mutex.
                lock.unlock();
                // Asked only after the gate opens, which lets a test drop the request while it is
                // held. The answer is sent either way.
                if (ctx.is_abandoned()) ++gate->abandoned_seen;
                respond(Json{{"done", true}});
            });
            return;
        }
        respond(std::unexpected(app::transport::Error{-32601, method, {}}));
    }

  private:
    std::shared_ptr<Gate> gate_;
};

inline const std::string key = "0123456789abcdef0123456789abcdef";

class TestServer {
  public:
    // `health_bytes`: the health report carries that much padding.
    explicit TestServer(app::transport::Limits limits = {}, std::size_t workers = 2,
                        app::transport::SessionManager::Factory factory = nullptr,
                        app::net::Limits http = {}, std::size_t health_bytes = 0,
                        app::transport::TransportConfig config = {})
        : runtime(std::move(*app::net::Runtime::create(workers))), gate(std::make_shared<Gate>()) {
        namespace asio = boost::asio;
        asio::ip::tcp::acceptor acceptor(runtime->io(), {asio::ip::make_address("127.0.0.1"), 0});
        // Port 0 let the system pick a free port, so the real number is read here, before the
        // acceptor is moved into the server.
        port = acceptor.local_endpoint().port();
        auto g = gate;
        // Sessions from the default factory share one gate, so a single release() frees the "slow"
        // requests of them all.
        if (!factory) factory = [g] { return std::make_shared<FakeServer>(g); };
        sessions = std::make_shared<app::transport::SessionManager>(
            runtime->io().get_executor(), std::move(factory), limits,
            [this](std::move_only_function<void()> task) {
                return runtime->blocking().spawn(std::move(task));
            });
        transport =
            std::make_shared<app::transport::StreamableHttpService>(sessions, std::move(config));
        app::macos::ServeHooks hooks{[] { return key; },
                                     [health_bytes] {
                                         nlohmann::ordered_json report{{"ok", true}};
                                         if (health_bytes > 0)
                                             report["pad"] = std::string(health_bytes, 'x');
                                         return report;
                                     }};
        server = std::make_shared<app::net::Server>(
            runtime->io(), std::move(acceptor), app::macos::make_router(transport, hooks), http,
            [this]() -> asio::io_context& { return runtime->next_io(); });
        // Taken before the coroutine starts. A shared future lets both a test and stop() wait on
        // it.
        finished = done.get_future().share();
        asio::co_spawn(runtime->io(), server->run(),
                       [this](std::exception_ptr) { done.set_value(); });
    }
    ~TestServer() { stop(); }

    // The order matters: opening the gate frees blocking threads held by "slow" requests, and the
    // wait comes before the runtime's shutdown because the serving coroutine needs the runtime to
    // finish. A second call does nothing, so a test may stop early and still let the destructor
    // run; the flag is a plain bool, so calls must not overlap.
    void stop() {
        if (stopped) return;
        stopped = true;
        gate->release();
        server->stop();
        sessions->close_all();
        finished.wait();
        runtime->shutdown();
    }

    // Declared first, so it is destroyed last, after the members built on its io context.
    std::unique_ptr<app::net::Runtime> runtime;
    std::shared_ptr<Gate> gate;
    std::shared_ptr<app::transport::SessionManager> sessions;
    std::shared_ptr<app::transport::StreamableHttpService> transport;
    std::shared_ptr<app::net::Server> server;
    unsigned short port = 0;
    std::promise<void> done;
    // Ready once the server has stopped serving.
    std::shared_future<void> finished;
    bool stopped = false;
};

} // namespace test_server
