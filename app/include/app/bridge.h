// `pavonix bridge`: a stdio MCP server for clients that only start a process. It makes sure
// the app is running, then relays each line of standard input to the app's `/mcp` endpoint
// and writes every answer as one line on standard output.
#pragma once

#include "app/transport/body_limit.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::bridge {

using Json = nlohmann::ordered_json;

// Messages forwarded at the same time at most; further ones wait for a free slot.
inline constexpr std::size_t MAX_FORWARDS = 16;
// The longest line of standard input that is relayed: the largest request the app takes. A
// longer one is answered as the app answers such a request, without being kept.
inline constexpr std::size_t LINE_LIMIT = transport::MAX_BODY;
// The largest message of an answer that is relayed. Answers are not bounded like requests (a
// screenshot may be larger), but one beyond this fails its request.
inline constexpr std::size_t ANSWER_LIMIT = 32 * 1024 * 1024;

// The state shared by the reading thread and the forwarding threads.
class Relay {
  public:
    Relay(std::string endpoint, std::ostream& out);
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Posts one message with the access key and the session headers, and writes every
    // message of the answer; a request that fails gets a JSON-RPC error, the requests of a
    // batch that fails a batch answer of such errors. Never throws.
    void forward(const Json& message);
    // One message of the server's answer to a request of `method` with `id` (none for a
    // notification). An answer nested beyond the reader's limit becomes an error for `id`.
    void answer(std::string_view method, const std::optional<Json>& id, std::string_view body);
    // A -32603 error for `id`.
    void error(const Json& id, std::string_view message);
    // A batch answer: the error `code` with `message` for each request id of `ids`.
    void batch_error(const std::vector<Json>& ids, int code, std::string_view message);
    // One line on the output, whole and flushed.
    void emit(std::string_view line);

    std::optional<std::string> session() const;
    std::optional<std::string> protocol() const;

    const std::string endpoint;

  private:
    struct Exchange;

    mutable std::mutex session_mutex_;
    std::optional<std::string> session_;
    mutable std::mutex protocol_mutex_;
    std::optional<std::string> protocol_;
    std::mutex out_mutex_;
    std::ostream& out_;
};

// Whether the app answers GET /health on the port within 500 ms, with its own backend.
bool app_alive(std::uint16_t port);

// How the app is started: `open` on the bundle around `executable` with the data folder,
// port, language and client home of this process, else the executable itself; both hidden.
std::vector<std::string> start_command(const std::filesystem::path& executable);

// Reads messages from `in` until it ends and forwards them through `relay`, at most
// `max_forwards` at a time; returns when every forwarded message has been answered.
void relay_lines(std::istream& in, const std::shared_ptr<Relay>& relay,
                 std::size_t max_forwards = MAX_FORWARDS);

// The bridge on the given streams; the exit status: 1 when the app cannot be reached (the
// reason on `err`), 0 when the input has ended and every message has been answered.
int run(std::istream& in, std::ostream& out, std::ostream& err);
// The same on the process's standard streams.
int run();

} // namespace app::bridge
