/*
 * Checks how the voice code decides which AI chat window a spoken command goes to. The first tests
 * take the parts alone: mapping a client's name to an agent, recognising an agent from a window,
 * and splitting a spoken name off a transcript. The FindTarget tests then run target::find on a
 * simulated desktop, where a spoken name, the agent that called last, the focused window and the
 * configured target compete. The last caller lives in the global LAST_AGENT with the time of its
 * call, so tests that depend on that time install a ManualClock.
 */
#include "app/macos/voice/target.h"
#include "base/clock.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using app::macos::voice::target::LAST_AGENT;
using app::macos::voice::target::note_agent;

// Copies the pair of agent and call time under the lock that guards it.
std::optional<std::pair<std::string_view, base::Instant>> last() {
    std::lock_guard lock(LAST_AGENT.mutex);
    return LAST_AGENT.agent;
}

TEST(AgentName, ClientNamesToAgents) {
    // Matching ignores case and finds a name inside a longer one: "GitHub COPILOT chat" gives VS
    // Code. Since "claude-code" also contains "claude", the longer name has to win over the plain
    // one.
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
        // LAST_AGENT still holds the previous case's agent at this point, so the call has to
        // replace it.
        note_agent(c.client);
        ASSERT_TRUE(last().has_value()) << c.client;
        EXPECT_EQ(last()->first, c.agent) << c.client;
    }
}

TEST(AgentName, UnknownNamesChangeNothingAndKnownOnesRefresh) {
    // Time moves only through advance, which makes the exact comparisons of instants below
    // possible.
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    note_agent("");
    // Needs LAST_AGENT to be empty when the test starts.
    EXPECT_FALSE(last().has_value());
    note_agent("cursor");
    base::Instant first = clock.now();
    clock.advance(5s);
    note_agent("some-inspector");
    note_agent("");
    EXPECT_EQ(last()->first, "Cursor");
    // The unknown names came 5 seconds later, yet neither the agent nor its time moved.
    EXPECT_EQ(last()->second, first);
    // The same agent again renews the time, which restarts the period in which it counts as the
    // last caller.
    note_agent("Cursor");
    EXPECT_EQ(last()->second, first + 5s);
}

namespace target = app::macos::voice::target;
using engine::macos::windows::Window;

TEST(TitleTest, NamesOnlyBetweenSeparators) {
    // A name counts only when each side is an end of the title or a separator. A plain space is
    // not enough ("my claude code"), nor is a hyphen without spaces ("claude code-x").
    struct Case {
        const char* title;
        bool names;
    } cases[] = {
        {"claude code", true},
        {"claude code \u2014 project", true},
        {"chat | claude code", true},
        {"claude code: fix tests", true},
        {"repo \u00b7 claude code", true},
        {"claude code \u2013 x", true},
        {"claude codes", false},
        {"my claude code", false},
        {"claude code-x", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(target::has_title(c.title, "claude code"), c.names) << c.title;
}

TEST(AgentOfWindow, OwnerTitleAndBundle) {
    struct Case {
        const char* owner;
        const char* title;
        std::optional<std::string> bundle;
        std::optional<std::string_view> agent;
    } cases[] = {
        {"Claude", "Claude", {}, "Claude"},
        {"Claude", "Claude Code \u2014 repo", {}, "Claude Code"},
        {"ChatGPT", "Codex", {}, "Codex"},
        {"ChatGPT", "ChatGPT", {}, "ChatGPT"},
        {"Electron", "", std::string("com.openai.codex"), "Codex"},
        {"OpenCode Beta", "", {}, "OpenCode"},
        {"Code", "main.rs - repo", {}, "VS Code"},
        {"Code", "Claude Code - repo", {}, "Claude Code"},
        {"Copilot", "", {}, "VS Code"},
        {"DSH", "", {}, "DeepSeek"},
        {"Google Chrome", "Claude Code - build", {}, "Claude Code"},
        {"Google Chrome", "New chat - Claude", {}, "Claude"},
        {"Safari", "Gemini", {}, "Gemini"},
        {"Firefox", "News - Example", {}, std::nullopt},
        {"Notes", "Claude", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Window w;
        w.owner = c.owner;
        w.title = c.title;
        EXPECT_EQ(target::agent_name(w, c.bundle), c.agent) << c.owner << " / " << c.title;
    }
}

TEST(SpokenAddressee, SplitsTheNameOff) {
    // The name must end at a word boundary, so "Клодия" is not "Клод". Longer forms such as "deep
    // seek harness" are removed whole, along with the punctuation and spaces after them. A name
    // alone leaves an empty command, and without a name the whole text is the command.
    struct Case {
        const char* transcript;
        std::optional<std::string_view> agent;
        const char* command;
    } cases[] = {
        {"Claude Code, fix the tests", "Claude Code", "fix the tests"},
        {"  клод: привет ", "Claude", "привет"},
        {"Клодия пишет", std::nullopt, "Клодия пишет"},
        {"open code desktop \u2014 run", "OpenCode", "run"},
        {"deep seek harness, run", "DeepSeek", "run"},
        {"Claude", "Claude", ""},
        {"Курсор!!  Сделай ревью", "Cursor", "Сделай ревью"},
        {"VS Code run", "VS Code", "run"},
        {"just text", std::nullopt, "just text"},
    };
    for (const auto& c : cases) {
        auto a = target::address(c.transcript);
        EXPECT_EQ(a.agent, c.agent) << c.transcript;
        EXPECT_EQ(a.command, c.command) << c.transcript;
    }
}

// Notes in front; ChatGPT, Cursor, a browser tab of Claude in front of the Claude app, and a
// Gemini tab.
sim::Scene chats() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1440, 900}, 2}};
    auto add = [&](const char* app, platform::Pid pid, const char* title,
                   platform::WindowNumber number) {
        auto& a = s.app(app, std::string("com.example.") + app);
        a.pid = pid;
        // The left edge follows the number, so window 20 starts at x = 200 and no two windows
        // share a position.
        auto& w = a.window(title, {double(number) * 10, 50, 500, 400});
        w.number = number;
    };
    add("Notes", 600, "Note", 10);
    add("ChatGPT", 610, "ChatGPT", 20);
    add("Cursor", 620, "repo", 30);
    add("Google Chrome", 630, "New chat - Claude", 40);
    add("Claude", 640, "Claude", 50);
    // Front to back. The frontmost app, Notes, belongs to no agent, so no chat has the focus until
    // a test activates one.
    s.order = {10, 20, 30, 40, 50};
    s.frontmost = "Notes";
    return s;
}

// The clock and the simulated Mac are declared before the Scoped objects that install them, so
// each is uninstalled before it is destroyed.
class FindTarget : public testing::Test {
  protected:
    FindTarget() { ::setenv("PAVONIX_LANG", "en", 1); }
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped{clock};
    sim::Mac mac{chats()};
    base::Scoped<platform::Backend> installed{mac};

    // Reduces a result to one comparable string: "ChatGPT w20" for a window found, or the error
    // text.
    std::string found(std::optional<std::string_view> spoken, std::string_view configured = {},
                      std::optional<platform::WindowNumber> last = {}) {
        auto r = target::find(spoken, configured, last);
        if (!r) return r.error();
        return fmt::format("{} w{}", r->agent, r->target.window.number);
    }
};

TEST_F(FindTarget, Precedence) {
    // Nothing but the windows: the first app window with an agent, not the browser tab.
    EXPECT_EQ(found(std::nullopt), "ChatGPT w20");
    // The configured name ignores case. The app's window 50 wins although the browser tab, window
    // 40, lies in front of it.
    EXPECT_EQ(found(std::nullopt, "claude"), "Claude w50");
    // Given by its number, the browser tab is chosen even though app windows are available.
    EXPECT_EQ(found(std::nullopt, {}, 40), "Claude w40");
    EXPECT_EQ(found(std::nullopt, "Gemini", 30), "Cursor w30");

    // A focused chat beats the configured target; a spoken name beats both.
    mac.user_activate(610);
    EXPECT_EQ(found(std::nullopt, "Cursor"), "ChatGPT w20");
    EXPECT_EQ(found("Cursor", "Cursor"), "Cursor w30");
    // A spoken name without a window is an error; the command does not fall back to the focused
    // chat, which would send it to the wrong agent.
    EXPECT_EQ(found("Gemini"), "could not find the Gemini window \u2014 open it and repeat");

    // The agent that called last wins over the focused window, for 180 seconds.
    target::note_agent("claude-ai");
    EXPECT_EQ(found(std::nullopt), "Claude w50");
    clock.advance(std::chrono::seconds(180));
    // The limit is exclusive: at exactly 180 seconds the call no longer counts, and the focused
    // ChatGPT window is chosen again.
    EXPECT_EQ(found(std::nullopt), "ChatGPT w20");
}

TEST_F(FindTarget, BrowserTabsCarryTheirSite) {
    // A browser window can show any page, so its target carries the host that belongs to the
    // agent. The Cursor app below has no hosts and is marked as an editor instead.
    auto tab = target::find(std::nullopt, {}, 40);
    ASSERT_TRUE(tab) << tab.error();
    ASSERT_EQ(tab->target.hosts.size(), 1u);
    EXPECT_EQ(tab->target.hosts[0], "claude.ai");
    EXPECT_FALSE(tab->target.editor);
    auto app = target::find("Cursor", {}, {});
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->target.hosts.empty());
    EXPECT_TRUE(app->target.editor);
}

TEST(FindTargetAlone, NoChatWindow) {
    ::setenv("PAVONIX_LANG", "en", 1);
    sim::Scene s;
    s.app("Notes").window("Note", {0, 0, 300, 200});
    s.app("Safari").window("News", {0, 300, 300, 200});
    sim::Mac mac(std::move(s));
    base::Scoped<platform::Backend> installed(mac);
    // The configured agent has no window and neither app is a chat. The message speaks of the AI
    // chat window in general, whereas a missing spoken agent is named.
    auto r = target::find(std::nullopt, "Claude", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not find the AI chat window \u2014 open it and repeat");
}

} // namespace
