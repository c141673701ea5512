#include "app/macos/voice/target.h"
#include "base/clock.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using app::macos::voice::target::LAST_AGENT;
using app::macos::voice::target::note_agent;

std::optional<std::pair<std::string_view, base::Instant>> last() {
    std::lock_guard lock(LAST_AGENT.mutex);
    return LAST_AGENT.agent;
}

TEST(AgentName, ClientNamesToAgents) {
    struct Case {
        const char* client;
        const char* agent;
    } cases[] = {
        {"Claude Code", "Claude Code"},
        {"claude-code", "Claude Code"},
        {"claude-ai", "Claude"},
        {"My Claude helper", "Claude"},
        {"Visual Studio Code", "VS Code"},
        {"GitHub COPILOT chat", "VS Code"},
        {"vscode", "VS Code"},
        {"codex-mcp-client for cursor", "Codex"}, // the earlier rule wins
        {"Open Code", "OpenCode"},
        {"opencode", "OpenCode"},
        {"Cursor", "Cursor"},
        {"windsurf-client", "Windsurf"},
        {"ChatGPT", "ChatGPT"},
        {"DeepSeek Harness", "DeepSeek"},
        {"gemini-cli-mcp-client", "Gemini"},
        {"Perplexity", "Perplexity"},
    };
    for (const auto& c : cases) {
        note_agent(c.client);
        ASSERT_TRUE(last().has_value()) << c.client;
        EXPECT_EQ(last()->first, c.agent) << c.client;
    }
}

TEST(AgentName, UnknownNamesChangeNothingAndKnownOnesRefresh) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    note_agent("");
    EXPECT_FALSE(last().has_value());
    note_agent("cursor");
    base::Instant first = clock.now();
    clock.advance(5s);
    note_agent("some-inspector");
    note_agent("");
    EXPECT_EQ(last()->first, "Cursor");
    EXPECT_EQ(last()->second, first);
    note_agent("Cursor");
    EXPECT_EQ(last()->second, first + 5s);
}

} // namespace
