// The agent apps that dictation can type into: which of them last called a tool, the agent
// behind each on-screen window, a spoken addressee at the front of a transcript, and the chat
// window a dictation goes to.
#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "engine/macos/dictation.h"
#include "engine/macos/windows.h"
#include "platform/ids.h"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// A noted agent counts for this long after its call.
inline constexpr base::Duration LAST_AGENT_FRESH = std::chrono::seconds(180);

// Remembers the agent that an MCP client's name points to, with the time; a name that points
// to no known agent changes nothing.
void note_agent(std::string_view client_name);

// UI sentences, as their Russian sources.
inline constexpr std::string_view NO_NAMED_WINDOW_TEXT =
    "не нашёл окно {named} — откройте его и повторите";
inline constexpr std::string_view NO_CHAT_WINDOW_TEXT =
    "не нашёл окно чата ИИ — откройте его и повторите";

// A spoken name of an agent, in lower case.
struct Alias {
    std::string_view spoken;
    std::string_view agent;
};

// Tried before the agents' own names; the longest match wins, the later one between equals.
inline constexpr std::array<Alias, 45> ALIASES = {{
    {"дипсик харнесс", TARGETS[8]},
    {"дипсик харнес", TARGETS[8]},
    {"дипсик-харнесс", TARGETS[8]},
    {"deepseek harness", TARGETS[8]},
    {"deepseek-harness", TARGETS[8]},
    {"deep-seek harness", TARGETS[8]},
    {"deep seek harness", TARGETS[8]},
    {"deep-seek", TARGETS[8]},
    {"deep seek", TARGETS[8]},
    {"claude code", TARGETS[1]},
    {"claude-code", TARGETS[1]},
    {"cloud code", TARGETS[1]},
    {"клод код", TARGETS[1]},
    {"клоуд код", TARGETS[1]},
    {"клауд код", TARGETS[1]},
    {"opencode desktop", TARGETS[4]},
    {"open code desktop", TARGETS[4]},
    {"open code", TARGETS[4]},
    {"open-code", TARGETS[4]},
    {"опен код", TARGETS[4]},
    {"опенкод", TARGETS[4]},
    {"оупен код", TARGETS[4]},
    {"оупенкод", TARGETS[4]},
    {"чат джи пи ти", TARGETS[2]},
    {"чат джипити", TARGETS[2]},
    {"чатджипити", TARGETS[2]},
    {"чат gpt", TARGETS[2]},
    {"чат-gpt", TARGETS[2]},
    {"chat gpt", TARGETS[2]},
    {"дип сик", TARGETS[8]},
    {"дипсик", TARGETS[8]},
    {"dsh", TARGETS[8]},
    {"клауд", TARGETS[0]},
    {"клоуд", TARGETS[0]},
    {"клод", TARGETS[0]},
    {"кодекс", TARGETS[3]},
    {"курсор", TARGETS[5]},
    {"виндсерф", TARGETS[6]},
    {"виндсёрф", TARGETS[6]},
    {"копилот", TARGETS[7]},
    {"вс код", TARGETS[7]},
    {"вэ эс код", TARGETS[7]},
    {"джемини", TARGETS[9]},
    {"гемини", TARGETS[9]},
    {"перплексити", TARGETS[10]},
}};

// Web browsers, by their lower-case app names.
inline constexpr std::array<std::string_view, 12> BROWSERS = {
    "safari",        "safari technology preview",
    "google chrome", "chromium",
    "brave browser", "microsoft edge",
    "firefox",       "opera",
    "vivaldi",       "orion",
    "arc",           "zen",
};

// White space and the punctuation that may end a spoken addressee.
bool separator(char32_t c);
// The lower-case app name is a web browser's.
bool browser(std::string_view app_name);
// The lower-case window title names the lower-case name: it is the name, or starts or ends
// with it next to a title separator (" - ", " | ", ...).
bool has_title(std::string_view title, std::string_view name);
// The agent behind a window, from its app's bundle identifier, owner name and title; none for
// a window that is no agent's chat.
std::optional<std::string_view> agent_name(const engine::macos::windows::Window& window,
                                           const std::optional<std::string>& bundle_id);
// The web hosts of the agent's chat site; none for an agent without a web chat.
std::optional<std::span<const std::string_view>> hosts_of(std::string_view agent);

// A listed window and the agent behind it.
struct Listed {
    engine::macos::windows::Window window;
    std::optional<std::string_view> agent;
};
// The best window of the wanted agent (ASCII case-insensitive): an app's own window before a
// browser's, then the focused one, then the front-most. Null when there is none.
const Listed* select(std::span<const Listed> listed, std::string_view wanted);

struct Chosen {
    std::string_view agent;
    engine::macos::dictation::DictationTarget target;
};
// The chat window a dictation goes to: the spoken agent's, else the agent's that called a tool
// in the last 180 s, the focused chat, the configured target, the window of the last delivery,
// and any other chat, in that order.
base::Result<Chosen> find(std::optional<std::string_view> spoken, std::string_view configured,
                          std::optional<platform::WindowNumber> last_window);

struct Addressed {
    // The agent named at the front, when one was.
    std::optional<std::string_view> agent;
    // The rest of the trimmed transcript, in its own case; may be empty.
    std::string_view command;
};
// Splits a spoken addressee off the front of a transcript.
Addressed address(std::string_view transcript);

} // namespace app::macos::voice::target
