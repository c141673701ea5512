// The agent apps that dictation can type into, and which of them last called a tool.
#pragma once

#include "base/clock.h"

#include <array>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace app::macos::voice::target {

// The dictation targets, in order. LAST_AGENT only ever holds one of these.
inline constexpr std::array<std::string_view, 11> TARGETS = {
    "Claude",   "Claude Code", "ChatGPT",  "Codex",  "OpenCode",   "Cursor",
    "Windsurf", "VS Code",     "DeepSeek", "Gemini", "Perplexity",
};

struct LastAgent {
    std::mutex mutex;
    // The agent and when its last tool call started; empty until a known agent calls.
    std::optional<std::pair<std::string_view, base::Instant>> agent;
};

extern LastAgent LAST_AGENT;

// Remembers the agent that an MCP client's name points to, with the time; a name that points
// to no known agent changes nothing.
void note_agent(std::string_view client_name);

} // namespace app::macos::voice::target
