/*
 * Looks up a tool's translated wording in the tool table. The raw tool name is returned for an
 * unknown tool, and also when the row has no wording or, for pills, no pill flag.
 */
#include "app/macos/core/table.h"

#include "engine/i18n.h"

namespace app::macos {

std::string tool_wording(std::string_view tool) {
    const ToolRow* row = find_tool(tool);
    if (!row || row->wording.empty()) return std::string(tool);
    return engine::i18n::tr(row->wording);
}

std::string pill_wording(std::string_view tool) {
    const ToolRow* row = find_tool(tool);
    if (!row || !row->pill) return std::string(tool);
    return engine::i18n::tr(row->wording);
}

} // namespace app::macos
