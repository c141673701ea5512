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
    // The guard above already stands when this server is built and covers the whole test, so the
    // requests and answers this thread handles as a client are not the allocations that fail.
    TestServer server;
    Client c(server.port);
    auto session = open_session(c);
    auto big_client = Json::parse(initialize_body());
    big_client["params"]["clientInfo"]["name"] = "big";
    auto too_big_to_read =
        request_body("echo", 3, {{"pad", std::string(FakeServer::big_answer, 'x')}});
    // A small body whose parsed form is many times its size.
    auto too_big_to_parse =
        request_body("echo", 4, {{"pad", Json(FakeServer::big_answer / 8, Json::object())}});

    struct Case {
        std::string name;
        Headers headers;
        std::string body;
        unsigned status;
        // Whether it carries a JSON-RPC error.
        bool error;
    };
    std::vector<Case> cases = {
        {"the answer to initialize cannot be made", headers(), big_client.dump(), 200, true},
        {"an answer from a blocking thread cannot be written", headers(session),
         request_body("big", 2), 200, true},
        {"the body cannot be held", headers(session), too_big_to_read, 500, false},
        {"the body cannot be parsed", headers(session), too_big_to_parse, 500, true},
    };
    for (auto& k : cases) {
        {
            Client failing(server.port);
            // Half of big_answer lies between the two oversize texts: the echo pad alone is
            // big_answer bytes, while big_answer / 8 empty objects take about three bytes each,
            // 3/8 of big_answer, so that body can be read and fails in parsing. The guard ends
            // with this block, before the ping below is sent.
            alloc_fault::Failing fail(FakeServer::big_answer / 2);
            failing.start(http::verb::post, "/mcp", k.headers, k.body);
            auto r = failing.read();
            EXPECT_EQ(r.status, k.status) << k.name;
            // A body that could not be held gives a bare 500, with no JSON-RPC message to look
            // into.
            if (k.error) {
                EXPECT_EQ(message_of(r)["error"]["code"], -32603) << k.name;
            }
        }
        // A new connection with the old session: the ping shows that the session survived,
        // whatever became of the failed connection.
        Client next(server.port);
        auto ping =
            next.request(http::verb::post, "/mcp", headers(session), request_body("ping", 9));
        EXPECT_EQ(message_of(ping)["result"], Json::object()) << k.name;
    }
}

} // namespace
