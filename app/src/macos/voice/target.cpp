#include "app/macos/voice/target.h"

#include "base/unicode.h"

#include <array>
#include <string>

namespace app::macos::voice::target {

constinit LastAgent LAST_AGENT;

namespace {

struct Rule {
    // Unused slots stay empty.
    std::array<std::string_view, 3> patterns;
    std::string_view agent;
};

// Tried in order; the Claude Code patterns come before the plain "claude".
const Rule RULES[] = {
    {{"claude-code", "claude code"}, TARGETS[1]},
    {{"codex"}, TARGETS[3]},
    {{"opencode", "open code"}, TARGETS[4]},
    {{"cursor"}, TARGETS[5]},
    {{"windsurf"}, TARGETS[6]},
    {{"visual studio code", "vscode", "copilot"}, TARGETS[7]},
    {{"chatgpt"}, TARGETS[2]},
    {{"deepseek"}, TARGETS[8]},
    {{"gemini"}, TARGETS[9]},
    {{"perplexity"}, TARGETS[10]},
    {{"claude"}, TARGETS[0]},
};

std::optional<std::string_view> agent_for(std::string_view client_name) {
    std::string name = base::lower(client_name);
    for (const Rule& rule : RULES)
        for (std::string_view pattern : rule.patterns)
            if (!pattern.empty() && name.find(pattern) != std::string::npos) return rule.agent;
    return std::nullopt;
}

} // namespace

void note_agent(std::string_view client_name) {
    auto agent = agent_for(client_name);
    if (!agent) return;
    base::Instant now = base::now();
    std::lock_guard lock(LAST_AGENT.mutex);
    LAST_AGENT.agent.emplace(*agent, now);
}

} // namespace app::macos::voice::target
