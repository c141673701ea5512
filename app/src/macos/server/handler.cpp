#include "app/macos/server/handler.h"

#include "app/activity.h"
#include "app/macos/core/call_scope.h"
#include "app/macos/voice/target.h"
#include "app/net/memory.h"
#include "app/tool_result.h"
#include "base/json_reader.h"

#include <exception>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace app::macos {

using transport::Json;

namespace {

transport::Error to_transport(const mcp::ErrorData& e) {
    return {e.code, e.message, std::nullopt};
}

} // namespace

Json SessionServer::initialize(const transport::Peer& peer) {
    return mcp::initialize_result(server_->get_info(), peer.protocol_version);
}

transport::Result SessionServer::list_tools() {
    return transport::Result::shared(catalogue_->shared_listing());
}

void SessionServer::handle_request(const std::string& method, Json params,
                                   transport::RequestContext ctx, transport::Respond respond) {
    if (method == "ping") return respond(Json::object());
    if (method == "tools/list") return respond(list_tools());
    if (method == "tools/call") {
        auto name = params.is_object() ? params.find("name") : params.end();
        auto arguments = params.is_object() ? params.find("arguments") : params.end();
        bool valid = params.is_object() && name != params.end() && name->is_string() &&
                     (arguments == params.end() || arguments->is_object() || arguments->is_null());
        if (!valid) {
            return respond(std::unexpected(transport::Error{
                mcp::INVALID_PARAMS,
                "Invalid params: tools/call takes a name and an optional arguments object",
                std::nullopt}));
        }
        // The request is ours: its name and arguments move on rather than being copied.
        std::optional<Json> args;
        if (arguments != params.end() && arguments->is_object()) args = std::move(*arguments);
        return call_tool(std::move(name->get_ref<std::string&>()), std::move(args), std::move(ctx),
                         std::move(respond));
    }
    respond(std::unexpected(transport::Error{mcp::METHOD_NOT_FOUND, method, std::nullopt}));
}

namespace {

// A tool call from its route onwards; runs as one task on the blocking pool, or as two around
// a wait for memory that holds no thread.
struct ToolTask {
    std::shared_ptr<Pavonix> server;
    // Keeps `route` alive.
    std::shared_ptr<const Catalogue> catalogue;
    const Route* route;
    // Holds the call's arguments, which the route decodes from there.
    app::activity::Call call;
    transport::RequestContext ctx;
    transport::Respond respond;

    // Runs `part` of the call for its requester; a part that fails abnormally gives the
    // JSON-RPC error -32603 with the failure's description.
    template <class F> std::invoke_result_t<F> attempt(F&& part) {
        using Answer = std::invoke_result_t<F>;
        // A client that cancels the call, or a session that closes, meanwhile stops the call
        // through its permit.
        call_scope::Requester requester(ctx.abandoned.get());
        try {
            return std::forward<F>(part)();
        } catch (const std::exception& e) {
            return Answer(
                mcp::CallOutcome(std::unexpected(mcp::ErrorData::internal_error(e.what()))));
        } catch (...) {
            return Answer(mcp::CallOutcome(
                std::unexpected(mcp::ErrorData::internal_error("The tool task failed"))));
        }
    }

    // Told once the arguments are decoded into the tool's record: the parsed request, and the
    // memory its body was given, are let go while the tool runs.
    Decoded decoded() {
        return [this] {
            call.settle_arguments();
            ctx.body.reset();
        };
    }

    // On a blocking thread. A call whose answer may be large is sized first and runs once its
    // share of the answers' memory is held; it waits for that without a thread.
    static void run(const std::shared_ptr<ToolTask>& task) {
        const Route& route = *task->route;
        if (!route.sized) {
            return task->finish(task->attempt([&] {
                return (*route.handler)(*task->server, task->call.arguments, task->decoded());
            }));
        }
        std::optional<SizedCall> sized;
        if (auto failed = task->attempt([&]() -> std::optional<mcp::CallOutcome> {
                sized = (*route.sized)(*task->server, task->call.arguments, task->decoded());
                return std::nullopt;
            }))
            return task->finish(std::move(*failed));
        if (auto share = net::answers::take_now(sized->answer_bytes))
            return task->run_holding(sized->run, std::move(*share));
        task->ctx.wait_for_memory(
            net::answers::budget(), sized->answer_bytes,
            net::Signal::Clock::now() + net::answers::WAIT,
            [task, run = std::move(sized->run)](std::shared_ptr<void> share) mutable {
                // Not in time, or nobody waits for it any more (then nothing is answered).
                if (!share || task->ctx.is_abandoned())
                    return task->finish(
                        mcp::CallToolResult::error(std::string(net::answers::WAIT_TEXT)));
                auto spawned = task->ctx.spawn_blocking(
                    [task, run = std::move(run), share = std::move(share)]() mutable {
                        task->run_holding(run, std::move(share));
                    });
                if (!spawned) task->could_not_start();
            });
    }

    // Runs a sized call; its answer keeps `share` until it has gone out, unless the call took
    // it. One whose client has gone before it began does not run.
    void run_holding(std::move_only_function<mcp::CallOutcome(AnswerShare&)>& sized,
                     AnswerShare share) {
        if (share && ctx.has_left()) return finish(left());
        auto outcome = attempt([&] { return sized(share); });
        finish(std::move(outcome), std::move(share));
    }

    // What a call whose large answer nobody reads any more gives instead.
    static mcp::CallOutcome left() {
        return std::unexpected(mcp::ErrorData::internal_error(std::string(transport::LEFT_TEXT)));
    }

    // The answer given where the call arrives, when the route has one.
    std::optional<mcp::CallOutcome> at_once() {
        if (!route->at_once) return std::nullopt;
        return attempt([&] { return (*route->at_once)(*server, call.arguments); });
    }

    // No blocking thread (the server is stopping): the task failed to run.
    void could_not_start() {
        finish(
            std::unexpected(mcp::ErrorData::internal_error("The tool task could not be started")));
    }

    // `hold`: what the answer stands for of memory, which it keeps until it has gone out.
    void finish(mcp::CallOutcome outcome, std::shared_ptr<void> hold = {}) {
        // Nobody waits any more (cancelled, or the session ended): no entry, no answer.
        if (ctx.is_abandoned()) return base::json::release(call.arguments);
        // A large answer is not made for a client that has closed its connection.
        if (hold && ctx.has_left()) {
            hold.reset();
            outcome = left();
        }
        if (outcome) {
            std::optional<Json> answer;
            std::optional<ResultText> summary;
            try {
                // The blocks' texts move into the answer: a text may be megabytes.
                answer = mcp::to_json(std::move(*outcome));
                summary = tool_result_text(*answer);
            } catch (const std::bad_alloc& e) {
                // The answer could not be made: this call fails alone.
                summary.reset();
                if (answer) base::json::release(*answer);
                answer.reset();
                outcome = std::unexpected(mcp::ErrorData::internal_error(e.what()));
            }
            if (answer) {
                std::move(call).end(summary->ok, summary->text(), summary->images);
                summary.reset();
                return respond(transport::Result(std::move(*answer)).holding(std::move(hold)));
            }
        }
        auto summary = tool_result_text(RpcFailure{outcome.error().message});
        std::move(call).end(summary.ok, summary.text(), summary.images);
        respond(std::unexpected(to_transport(outcome.error())));
    }
};

} // namespace

void SessionServer::call_tool(std::string name, std::optional<Json> arguments,
                              transport::RequestContext ctx, transport::Respond respond) {
    // The agent is noted whatever becomes of the call.
    if (ctx.peer && ctx.peer->client_info.is_object()) {
        auto client = ctx.peer->client_info.find("name");
        if (client != ctx.peer->client_info.end() && client->is_string())
            voice::target::note_agent(client->get_ref<const std::string&>());
    }

    app::activity::Call call;
    call.id = CALL_COUNTER.fetch_add(1);
    call.tool = std::move(name);
    if (arguments) call.arguments = std::move(*arguments);
    call.started = base::now();
    call.started_at = app::activity::unix_seconds(base::wall_now());

    const Route* route = catalogue_->router().find(call.tool);
    if (!route) {
        auto error = mcp::ErrorData::invalid_params("tool not found");
        std::move(call).end(false, error.message, {});
        return respond(std::unexpected(to_transport(error)));
    }

    auto task = std::make_shared<ToolTask>(
        ToolTask{server_, catalogue_, route, std::move(call), std::move(ctx), std::move(respond)});
    // Arguments that do not decode, and tools that never wait, are answered here, at once.
    if (auto answer = task->at_once()) return task->finish(std::move(*answer));
    const auto& spawn = task->ctx.spawn_blocking;
    if (!spawn([task] { ToolTask::run(task); })) task->could_not_start();
}

} // namespace app::macos
