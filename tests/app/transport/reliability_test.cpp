// Many sessions at once through the whole request path, and none left after the idle limit.
#include "app/macos/server/server.h"
#include "base/clock.h"
#include "mcp_client.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace test_mcp;
using test_server::TestServer;

TEST(Reliability, FiftySessionsTwoThousandCallsNoErrorNoLeak) {
    // The session idle time moves only when the test advances this clock, so a slow run cannot
    // expire a session halfway through its calls.
    base::ManualClock clock;
    base::Scoped<base::Clock> installed(clock);
    auto [feedback, requests] = app::macos::feedback::Feedback::channel(true);
    TestServer server(
        {}, 4,
        app::macos::session_factory(feedback, std::make_shared<engine::macos::RecentLocators>()));

    constexpr int sessions = 50;
    constexpr int calls = 40;
    std::atomic<int> answered = 0;
    std::atomic<int> failures = 0;
    std::vector<std::thread> clients;
    for (int s = 0; s < sessions; ++s) {
        clients.emplace_back([&, s] {
            try {
                Client c(server.port);
                auto session = open_session(c);
                for (int i = 0; i < calls; ++i) {
                    // Even ids call a tool and odd ids list the tools, so each client alternates
                    // between the two, 20 of each.
                    auto body = i % 2 ? request_body("tools/list", i)
                                      : request_body("tools/call", i,
                                                     {{"name", "windows"}, {"arguments", {}}});
                    auto r = c.request(http::verb::post, "/mcp", headers(session), body);
                    auto m = message_of(r);
                    // The id is compared too, so an answer meant for another call counts as a
                    // failure.
                    bool ok = r.status == 200 && m["id"] == i && m.contains("result") &&
                              (i % 2 ? m["result"]["tools"].size() == 26
                                     : m["result"]["content"].size() == 1);
                    if (ok)
                        ++answered;
                    else
                        ++failures;
                }
                (void)s;
            } catch (const std::exception&) {
                // An exception that left the thread would terminate the whole test process. It
                // counts as one failure, and the calls not made leave `answered` short of 50 * 40
                // = 2000.
                ++failures;
            }
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(answered, sessions * calls);
    // No client deletes its session, so all 50 must still be there; otherwise the zero after the
    // sweep would prove nothing.
    EXPECT_EQ(server.sessions->size(), static_cast<std::size_t>(sessions));

    // All clients are joined, so no call keeps a session from being idle when the limit is
    // reached.
    clock.advance(std::chrono::seconds(300));
    server.sessions->sweep(base::now());
    EXPECT_EQ(server.sessions->size(), 0u);
}

} // namespace
