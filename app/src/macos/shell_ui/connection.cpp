/*
 * Builds what a client needs to reach the local MCP server, and puts text on the pasteboard. The
 * texts nest: connection_prompt wraps client_config, which takes its address from server_url. The
 * `reveal` flag travels down that path and decides whether the real key or MASKED_KEY is written.
 */
#include "app/access.h"
#include "app/macos/shell_ui/ui_state.h"
#include "engine/i18n.h"
#include "platform/backend.h"
#include "platform/pasteboard.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace app::macos::shell_ui {

namespace {

// What the page shows in place of the access key.
constexpr std::string_view MASKED_KEY = "••••••••";

} // namespace

std::string UiState::server_url() const {
    const auto ip = address.address();
    if (ip.is_v6()) return fmt::format("http://[{}]:{}/mcp", ip.to_string(), address.port());
    return fmt::format("http://{}:{}/mcp", ip.to_string(), address.port());
}

std::string UiState::client_config(bool reveal) const {
    nlohmann::ordered_json config;
    auto& server = config["mcpServers"]["pavonix"];
    server["url"] = server_url();
    server["headers"]["Authorization"] =
        fmt::format("Bearer {}", reveal ? access::key() : std::string(MASKED_KEY));
    try {
        return config.dump(2);
    } catch (const nlohmann::json::exception&) {
        // dump throws on a string that is not valid UTF-8; the configuration is then empty, while
        // connection_prompt still returns its instructions.
        return {};
    }
}

std::string UiState::connection_prompt(bool reveal) const {
    return fmt::format("{}\n\n{}",
                       engine::i18n::tr("Подключи локальный MCP-сервер Pavonix через HTTP, "
                                        "используя эту конфигурацию. Если не можешь подключить "
                                        "сервер сам, объясни, куда вставить настройки."),
                       client_config(reveal));
}

void UiState::copy(std::string_view text) {
    platform::Pasteboard& pasteboard = platform::backend().pasteboard();
    pasteboard.clear_contents();
    bool copied = pasteboard.set_string(text, platform::PASTEBOARD_STRING);
    status = engine::i18n::tr(copied ? "Скопировано" : "Не удалось скопировать");
}

} // namespace app::macos::shell_ui
