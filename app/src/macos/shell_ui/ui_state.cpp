// Interim parts of the window state that belong to the command dispatcher's module; see
// ui_state.h.
#include "app/macos/shell_ui/ui_state.h"

#include "app/access.h"
#include "app/data_folder.h"
#include "engine/i18n.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace app::macos::shell_ui {

ControlSettings ControlSettings::load() {
    auto s = upgrade::settings(data_folder::root());
    return {s.port, s.ocr, s.start_hidden, s.answer_panel, s.hotkey, s.detector};
}

void UiState::reset_scroll() {
    scroll_view.reset();
    port_field.reset();
    block_view.reset();
    scroll_offset = 0;
}

bool UiState::is_dark() const {
    return preferences.appearance == Appearance::Dark;
}

std::string UiState::client_config(bool reveal) const {
    std::ostringstream bound;
    bound << address;
    nlohmann::ordered_json config = {
        {"mcpServers",
         {{"pavonix",
           {{"url", fmt::format("http://{}/mcp", bound.str())},
            {"headers",
             {{"Authorization",
               "Bearer " + (reveal ? access::key() : std::string("••••••••"))}}}}}}}};
    try {
        return config.dump(2);
    } catch (const std::exception&) {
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

} // namespace app::macos::shell_ui
