// The tool router: the table from MCP tool name to route (the tool's entry and the
// handler that decodes the arguments and runs the tool's method on the session's server
// object). Each tool family (app/macos/tools/, and app/macos/steps/ for the tools that run
// batches) adds its routes; Pavonix::tool_router lists the families.
#pragma once

#include "app/macos/core/mcp.h"
#include "app/macos/core/schema.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace app::macos {

class Pavonix;

// Told once the arguments are decoded into a record that keeps nothing of them: the handler
// reads them no more, so the caller may let them and what they hold go.
using Decoded = std::function<void()>;
// Decodes a call's arguments (null when the call carried none) and runs the tool.
using Handler = std::function<mcp::CallOutcome(Pavonix& server, const mcp::Json& arguments,
                                               const Decoded& decoded)>;
// The answer to a call that needs no blocking thread, given where the call arrives: arguments
// that do not decode (the handler would only give the decoder's sentence back), or a call of
// a tool that takes no lock and never waits. None: the handler runs on a blocking thread.
using AtOnce =
    std::function<std::optional<mcp::CallOutcome>(Pavonix& server, const mcp::Json& arguments)>;

// The share of the answers' memory (net::answers) that a call whose answer may be large runs
// with. Its answer keeps it until it has gone out, unless the call takes it (moves it out), to
// let it go before it goes on to work that holds none of what was sized.
using AnswerShare = std::shared_ptr<void>;

// A call whose answer may be large: the most its answer may take, and the call itself, run
// once that share of the answers' memory is held.
struct SizedCall {
    std::size_t answer_bytes = 0;
    std::move_only_function<mcp::CallOutcome(AnswerShare& share)> run;
};
// Decodes a call's arguments and sizes its answer, on a blocking thread.
using Sizer =
    std::function<SizedCall(Pavonix& server, const mcp::Json& arguments, const Decoded& decoded)>;

struct Route {
    mcp::Tool tool;
    std::shared_ptr<const Handler> handler;
    std::shared_ptr<const AtOnce> at_once = nullptr;
    // The handler in two steps, for a tool whose answer may be large: the call waits for its
    // answer's share between them, holding no thread.
    std::shared_ptr<const Sizer> sized = nullptr;
};

class ToolRouter {
  public:
    // Inserts a route; one of the same name is replaced.
    void add_route(Route route);

    std::size_t size() const { return routes_.size(); }

    // Every tool, sorted by name in byte order.
    std::vector<mcp::Tool> list_all() const;

    // The route of that name (compared exactly), as long as the router lives; none for an
    // unknown name.
    const Route* find(std::string_view name) const;

  private:
    // Tool names are static texts.
    std::unordered_map<std::string_view, Route> routes_;
};

// A router that no longer changes, with its tools/list answer written once. Nothing in a
// build changes its tool list (entries are static texts and schemas depend only on the
// records), so the server serves one catalogue for the whole process.
class Catalogue {
  public:
    explicit Catalogue(ToolRouter router);

    const ToolRouter& router() const { return router_; }
    // The tools/list result as compact JSON text, in the form of mcp::list_tools_result.
    const std::string& listing() const { return *listing_; }
    // The same text, for answers that share it.
    const std::shared_ptr<const std::string>& shared_listing() const { return listing_; }

  private:
    ToolRouter router_;
    std::shared_ptr<const std::string> listing_;
};

// The error result of a call whose arguments do not decode: "failed to deserialize
// parameters: {}" with the decoder's message. Clients get it as a tool result, never as a
// JSON-RPC error.
mcp::CallToolResult undecodable_arguments(const std::string& message);

// The entry of a tool whose arguments decode into `Args`.
template <class Args> mcp::Tool tool_entry(std::string_view name, std::string_view description) {
    return mcp::Tool{name, description, schema::input_schema<Args>()};
}

// The entry of a tool without arguments.
inline mcp::Tool tool_entry(std::string_view name, std::string_view description) {
    return mcp::Tool{name, description, schema::EMPTY_INPUT_SCHEMA()};
}

// A record that keeps JSON values of its arguments as they were given (a batch's raw steps)
// says so with `static constexpr bool KEEPS_JSON = true;`: its arguments are not let go
// before the call ends.
template <class Args> constexpr bool keeps_json = requires {
    Args::KEEPS_JSON;
};

// A call's arguments as a route decodes them, read where they are (a tool's arguments may be
// megabytes): absent arguments count as an empty object.
inline const mcp::Json& given_arguments(const mcp::Json& arguments) {
    static const mcp::Json none = mcp::Json::object();
    return arguments.is_null() ? none : arguments;
}

// Arguments that do not decode, answered where the call arrives with the decoder's sentence;
// otherwise `then` with the record.
template <class Args, class Then>
std::optional<mcp::CallOutcome> decoded_at_once(const mcp::Json& arguments, Then&& then) {
    auto args = Args::deserialize(given_arguments(arguments));
    if (!args) return undecodable_arguments(args.error());
    return std::forward<Then>(then)(*args);
}

// A route whose handler decodes `Args` (absent arguments count as an empty object) and
// calls `method`; an undecodable object never reaches the method. A call for which
// `never_waits` holds runs `method` where it arrives.
template <class Args, class Server>
Route route(mcp::Tool tool, mcp::CallOutcome (Server::*method)(Args),
            bool (*never_waits)(const Args&) = nullptr) {
    auto handler = [method](Pavonix& server, const mcp::Json& arguments,
                            const Decoded& decoded) -> mcp::CallOutcome {
        auto args = Args::deserialize(given_arguments(arguments));
        if (!args) return undecodable_arguments(args.error());
        if constexpr (!keeps_json<Args>) decoded();
        return (static_cast<Server&>(server).*method)(std::move(*args));
    };
    auto at_once = [method,
                    never_waits](Pavonix& server,
                                 const mcp::Json& arguments) -> std::optional<mcp::CallOutcome> {
        return decoded_at_once<Args>(arguments, [&](Args& args) -> std::optional<mcp::CallOutcome> {
            if (never_waits && never_waits(args))
                return (static_cast<Server&>(server).*method)(std::move(args));
            return std::nullopt;
        });
    };
    return Route{std::move(tool), std::make_shared<const Handler>(std::move(handler)),
                 std::make_shared<const AtOnce>(std::move(at_once))};
}

// A route for a tool whose answer may be large (an app's notes): `size` gives the most the
// call's answer may take, settling in the arguments what it sized (the app it named), so that
// the call, run once that share of the answers' memory is held, reads what was sized. A
// `method` that also takes the share lets it go once it holds nothing of what was sized.
template <class Args, class Server, class... Share>
Route sized_route(mcp::Tool tool, mcp::CallOutcome (Server::*method)(Args, Share...),
                  std::size_t (Args::*size)()) {
    static_assert(std::is_same_v<std::tuple<Share...>, std::tuple<>> ||
                      std::is_same_v<std::tuple<Share...>, std::tuple<AnswerShare>>,
                  "a sized method takes its arguments, and may take its share");
    auto sizer = [method, size](Pavonix& server, const mcp::Json& arguments,
                                const Decoded& decoded) -> SizedCall {
        auto args = Args::deserialize(given_arguments(arguments));
        if (!args)
            return {0, [message = std::move(args.error())](AnswerShare&) -> mcp::CallOutcome {
                        return undecodable_arguments(message);
                    }};
        if constexpr (!keeps_json<Args>) decoded();
        std::size_t bytes = ((*args).*size)();
        return {bytes, [&server, method, args = std::move(*args)](AnswerShare& share) mutable {
                    auto& self = static_cast<Server&>(server);
                    if constexpr (sizeof...(Share) == 0)
                        return (self.*method)(std::move(args));
                    else
                        return (self.*method)(std::move(args), std::move(share));
                }};
    };
    auto handler = [sizer](Pavonix& server, const mcp::Json& arguments, const Decoded& decoded) {
        AnswerShare none;
        return sizer(server, arguments, decoded).run(none);
    };
    auto at_once = [](Pavonix&, const mcp::Json& arguments) {
        return decoded_at_once<Args>(
            arguments, [](Args&) -> std::optional<mcp::CallOutcome> { return std::nullopt; });
    };
    return Route{std::move(tool), std::make_shared<const Handler>(std::move(handler)),
                 std::make_shared<const AtOnce>(std::move(at_once)),
                 std::make_shared<const Sizer>(std::move(sizer))};
}

// A route for a tool without arguments: whatever the call carries is ignored.
template <class Server> Route route(mcp::Tool tool, mcp::CallOutcome (Server::*method)()) {
    auto handler = [method](Pavonix& server, const mcp::Json&,
                            const Decoded& decoded) -> mcp::CallOutcome {
        decoded();
        return (static_cast<Server&>(server).*method)();
    };
    return Route{std::move(tool), std::make_shared<const Handler>(std::move(handler))};
}

} // namespace app::macos
