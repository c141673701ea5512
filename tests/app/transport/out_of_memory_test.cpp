// A request that cannot get memory fails alone: the server and the session go on.
#include "alloc_fault.h"
#include "mcp_client.h"

#include <gtest/gtest.h>

namespace {

using namespace test_mcp;
using test_server::FakeServer;
using test_server::TestServer;

TEST(OutOfMemory, TheRequestFailsAloneAndTheNextIsServed) {
    // Only the server runs short.
    alloc_fault::Exempt client;
    TestServer server;
    Client c(server.port);
    auto session = open_session(c);
    auto big_client = Json::parse(initialize_body());
    big_client["params"]["clientInfo"]["name"] = "big";
    auto too_big_to_read =
        request_body("echo", 3, {{"pad", std::string(FakeServer::big_answer, 'x')}});

    struct Case {
        std::string name;
        Headers headers;
        std::string body;
        // What the failed request gets: a JSON-RPC error, or else this HTTP status.
        unsigned status;
    };
    std::vector<Case> cases = {
        {"the answer to initialize cannot be made", headers(), big_client.dump(), 0},
        {"an answer from a blocking thread cannot be written", headers(session),
         request_body("big", 2), 0},
        {"the body cannot be held", headers(session), too_big_to_read, 500},
    };
    for (auto& k : cases) {
        {
            Client failing(server.port);
            alloc_fault::Failing fail(FakeServer::big_answer / 2);
            failing.start(http::verb::post, "/mcp", k.headers, k.body);
            auto r = failing.read();
            if (k.status == 0) {
                EXPECT_EQ(r.status, 200u) << k.name;
                EXPECT_EQ(message_of(r)["error"]["code"], -32603) << k.name;
            } else {
                EXPECT_EQ(r.status, k.status) << k.name;
            }
        }
        Client next(server.port);
        auto ping =
            next.request(http::verb::post, "/mcp", headers(session), request_body("ping", 9));
        EXPECT_EQ(message_of(ping)["result"], Json::object()) << k.name;
    }
}

} // namespace
