/*
 * Decides which agent window gets a dictation, and splits an agent's name off the front of a
 * transcript. agent_name maps each open window to an agent by bundle identifier, owner and title;
 * find then works down an order of preference over those windows and builds the target, with the
 * agent's hosts when the window is a browser's. address supplies the agent a user named aloud.
 * note_agent records the last recognised client in LAST_AGENT, under its mutex, and find uses that
 * while it is fresh.
 */
#include "app/macos/voice/target.h"

#include "base/unicode.h"
#include "engine/i18n.h"

#include <algorithm>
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

// Substring search in the lowered name, first rule to hit wins: "My-Codex-CLI" contains "codex"
// and gives TARGETS[3]. Empty slots must be skipped, because an empty pattern is found in every
// string.
std::optional<std::string_view> agent_for(std::string_view client_name) {
    std::string name = base::lower(client_name);
    for (const Rule& rule : RULES)
        for (std::string_view pattern : rule.patterns)
            if (!pattern.empty() && name.find(pattern) != std::string::npos) return rule.agent;
    return std::nullopt;
}

// The desktop apps of two agents, known by bundle identifier whatever their names.
constexpr std::array<std::string_view, 1> CODEX_BUNDLES = {"com.openai.codex"};
constexpr std::array<std::string_view, 2> OPENCODE_BUNDLES = {"ai.opencode.desktop",
                                                              "ai.opencode.desktop.beta"};

// The sites of the agents' web chats.
constexpr std::array<std::string_view, 2> OPENAI_HOSTS = {"chatgpt.com", "chat.openai.com"};
constexpr std::array<std::string_view, 1> CLAUDE_HOSTS = {"claude.ai"};
constexpr std::array<std::string_view, 1> GEMINI_HOSTS = {"gemini.google.com"};
constexpr std::array<std::string_view, 1> DEEPSEEK_HOSTS = {"chat.deepseek.com"};
constexpr std::array<std::string_view, 1> PERPLEXITY_HOSTS = {"perplexity.ai"};

constexpr std::array<std::string_view, 6> TITLE_SEPARATORS = {
    " - ", " \u2014 ", " \u2013 ", " | ", ": ", " \u00b7 ",
};

// Code editors: many text areas, so only certain composers count.
constexpr std::array<std::string_view, 6> EDITORS = {
    "code",
    "cursor",
    "windsurf",
    "code - insiders",
    "visual studio code",
    "visual studio code - insiders",
};

// Agents a browser tab may belong to, tried in this order (Claude Code before Claude).
constexpr std::array<std::string_view, 7> WEB_AGENTS = {
    TARGETS[1], TARGETS[0], TARGETS[2], TARGETS[3], TARGETS[9], TARGETS[8], TARGETS[10],
};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::ranges::find(list, text) != list.end();
}

bool ascii_equal(std::string_view a, std::string_view b) {
    return base::ascii_lower(a) == base::ascii_lower(b);
}

// The agent the title names, for apps that host more than one: `other` unless it names `name`.
std::string_view named_or(std::string_view title, std::string_view name, std::string_view agent,
                          std::string_view other) {
    return has_title(title, name) ? agent : other;
}

} // namespace

bool separator(char32_t c) {
    return base::is_space(c) || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'!' ||
           c == U'?' || c == U'-' || c == U'\u2013' || c == U'\u2014';
}

// The comparison is exact, so callers here lower the owner's name first.
bool browser(std::string_view app_name) {
    return is_one_of(app_name, BROWSERS);
}

// The name must be the whole title or stand at one end of it next to a separator. With the name
// "claude", "claude - new chat" and "new chat | claude" match, while "claudette" and "ask claude
// now" do not. Case counts, so both arguments come in lowered.
bool has_title(std::string_view title, std::string_view name) {
    if (title == name) return true;
    for (std::string_view sep : TITLE_SEPARATORS) {
        if (title.size() < name.size() + sep.size()) continue;
        if (title.starts_with(name) && title.substr(name.size()).starts_with(sep)) return true;
        if (title.ends_with(name) && title.substr(0, title.size() - name.size()).ends_with(sep))
            return true;
    }
    return false;
}

std::optional<std::string_view> agent_name(const engine::macos::windows::Window& window,
                                           const std::optional<std::string>& bundle_id) {
    // A known bundle identifier settles the agent before the owner or title is looked at.
    if (bundle_id) {
        if (is_one_of(std::string_view(*bundle_id), CODEX_BUNDLES)) return TARGETS[3];
        if (is_one_of(std::string_view(*bundle_id), OPENCODE_BUNDLES)) return TARGETS[4];
    }
    std::string owner = base::lower(window.owner);
    std::string title = base::lower(window.title);
    if (owner == "claude code") return TARGETS[1];
    if (owner == "claude") return named_or(title, "claude code", TARGETS[1], TARGETS[0]);
    if (owner == "chatgpt") return named_or(title, "codex", TARGETS[3], TARGETS[2]);
    if (owner == "codex") return TARGETS[3];
    if (owner == "opencode" || owner == "opencode beta" || owner == "opencode desktop")
        return TARGETS[4];
    if (owner == "cursor") return TARGETS[5];
    if (owner == "windsurf") return TARGETS[6];
    if (owner == "code" || owner == "code - insiders" || owner == "visual studio code" ||
        owner == "visual studio code - insiders" || owner == "copilot")
        return named_or(title, "claude code", TARGETS[1], TARGETS[7]);
    if (owner == "deepseek" || owner == "dsh" || owner == "deepseek harness" ||
        owner == "deepseek-harness")
        return TARGETS[8];
    if (owner == "gemini") return TARGETS[9];
    if (owner == "perplexity") return TARGETS[10];
    // Beyond the owners named above, only a browser's title may name an agent; the same words in
    // another app's title count for nothing.
    if (!browser(owner)) return std::nullopt;
    for (std::string_view agent : WEB_AGENTS)
        if (has_title(title, base::lower(agent))) return agent;
    return std::nullopt;
}

// The web hosts an agent's chat may be on. Each agent in WEB_AGENTS has an entry here; one added
// there without hosts would make find refuse its browser windows.
std::optional<std::span<const std::string_view>> hosts_of(std::string_view agent) {
    if (agent == TARGETS[2] || agent == TARGETS[3]) return OPENAI_HOSTS;
    if (agent == TARGETS[0] || agent == TARGETS[1]) return CLAUDE_HOSTS;
    if (agent == TARGETS[9]) return GEMINI_HOSTS;
    if (agent == TARGETS[8]) return DEEPSEEK_HOSTS;
    if (agent == TARGETS[10]) return PERPLEXITY_HOSTS;
    return std::nullopt;
}

// Picks the best window of one agent, ignoring case in the agent's name. The result points into
// `listed`, and is null when no window belongs to that agent.
const Listed* select(std::span<const Listed> listed, std::string_view wanted) {
    const Listed* best = nullptr;
    // Lower is better: a browser, then not focused; ties keep the front-most.
    auto rank = [](const Listed& l) {
        // Pairs compare left to right and false sorts before true, so an unfocused app window
        // {false, true} beats a focused browser window {true, false}.
        return std::pair{browser(base::lower(l.window.owner)), !l.window.focused};
    };
    for (const Listed& l : listed) {
        if (!l.agent || !ascii_equal(*l.agent, wanted)) continue;
        // Strictly less: an equal rank must not replace the earlier window.
        if (!best || rank(l) < rank(*best)) best = &l;
    }
    return best;
}

// Tries, in order, the agent spoken, the agent of a recent client, the focused agent window, the
// configured agent, the last window used, and then whatever agent window is listed. Each step runs
// only if those before it found nothing, except that a spoken agent with no window ends the search
// with an error.
base::Result<Chosen> find(std::optional<std::string_view> spoken, std::string_view configured,
                          std::optional<platform::WindowNumber> last_window) {
    using engine::i18n::tr;
    std::vector<engine::macos::windows::Window> windows = TRY(engine::macos::windows::windows());
    std::optional<std::string_view> recent;
    {
        // The lock covers just this copy, so note_agent is not held up while the windows are
        // examined.
        std::lock_guard lock(LAST_AGENT.mutex);
        if (LAST_AGENT.agent && base::now() - LAST_AGENT.agent->second < LAST_AGENT_FRESH)
            recent = LAST_AGENT.agent->first;
    }
    std::vector<Listed> listed;
    // `chosen` will point into this vector, so nothing may be added to it once the search below
    // starts.
    listed.reserve(windows.size());
    for (auto& w : windows) {
        auto bundle = w.bundle_identifier();
        // Worked out before the window is moved into the list on the next line.
        auto agent = agent_name(w, bundle);
        listed.push_back({std::move(w), agent});
    }

    const Listed* chosen = nullptr;
    if (spoken) {
        chosen = select(listed, *spoken);
        // No falling back here: text meant for one agent must not land in another's window.
        if (!chosen) return base::err(tr(NO_NAMED_WINDOW_TEXT, {{"named", std::string(*spoken)}}));
    }
    if (!chosen && recent) chosen = select(listed, *recent);
    if (!chosen)
        for (const Listed& l : listed)
            if (l.window.focused && l.agent) {
                chosen = &l;
                break;
            }
    // An empty setting means automatic, and selects nothing.
    if (!chosen && !configured.empty()) chosen = select(listed, configured);
    // The window number counts only while that window still shows an agent.
    if (!chosen && last_window)
        for (const Listed& l : listed)
            if (l.window.number == *last_window && l.agent) {
                chosen = &l;
                break;
            }
    // The first window outside a browser wins; the first browser window is kept only as a reserve.
    // For a browser A, a browser B and an app C in that order, A is held until C replaces it;
    // without C, A stays.
    if (!chosen) {
        for (const Listed& l : listed) {
            if (!l.agent) continue;
            if (!browser(base::lower(l.window.owner))) {
                chosen = &l;
                break;
            }
            if (!chosen) chosen = &l;
        }
    }
    if (!chosen) return base::err(tr(NO_CHAT_WINDOW_TEXT));

    engine::macos::dictation::DictationTarget target;
    target.window = chosen->window;
    std::string owner = base::lower(chosen->window.owner);
    target.editor = is_one_of(std::string_view(owner), EDITORS);
    // A browser can show any site, so its target carries the hosts the agent's chat may be on.
    // Each path above requires an agent on the chosen window, which makes the dereference valid.
    if (browser(owner)) {
        auto hosts = hosts_of(*chosen->agent);
        if (!hosts) return base::err(tr(engine::macos::dictation::SITE_UNVERIFIED_TEXT));
        target.hosts = *hosts;
    }
    return Chosen{*chosen->agent, std::move(target)};
}

// Finds the longest alias or agent name that opens the transcript, and returns that agent with the
// remaining text. "Claude, fix it" gives the agent and "fix it", provided no longer candidate
// matches.
Addressed address(std::string_view transcript) {
    std::string_view trimmed = base::trim(transcript);
    // Used for matching only; the remainder is cut from `trimmed`, which keeps the speaker's
    // capitals. Lowering may change byte lengths, so the cut counts characters.
    std::string text = base::lower(trimmed);
    // A candidate matches when the text begins with it and a separator or the end follows.
    auto matches = [&](std::string_view candidate) {
        if (!std::string_view(text).starts_with(candidate)) return false;
        if (text.size() == candidate.size()) return true;
        std::size_t at = candidate.size();
        // The candidate must end at a word boundary: "claude" matches "claude, go" but not
        // "claudette".
        return separator(base::next_char(text, at));
    };
    std::optional<std::string_view> agent;
    std::string_view spoken;
    auto consider = [&](std::string_view candidate, std::string_view name) {
        // The later of two equally long candidates wins.
        if (matches(candidate) &&
            (!agent || base::char_count(candidate) >= base::char_count(spoken))) {
            agent = name;
            spoken = candidate;
        }
    };
    for (const Alias& alias : ALIASES)
        consider(alias.spoken, alias.agent);
    // The views passed to `consider` are kept in `spoken`, so the lowered names must outlive the
    // loop.
    std::array<std::string, TARGETS.size()> lowered;
    for (std::size_t i = 0; i < TARGETS.size(); ++i) {
        lowered[i] = base::lower(TARGETS[i]);
        consider(lowered[i], TARGETS[i]);
    }
    // No name at the front: the whole trimmed transcript is the message.
    if (!agent) return {std::nullopt, trimmed};

    // As many characters as the candidate has, then any separators.
    std::string_view rest =
        trimmed.substr(base::char_prefix(trimmed, base::char_count(spoken)).size());
    std::size_t at = 0;
    while (at < rest.size()) {
        // next_char moves the index it is given, so a copy goes ahead and is kept only when the
        // character was a separator. The first other character stays in the text.
        std::size_t next = at;
        if (!separator(base::next_char(rest, next))) break;
        at = next;
    }
    return {agent, rest.substr(at)};
}

// An unrecognised client leaves the earlier record in place, so it cannot displace an agent that
// is still fresh.
void note_agent(std::string_view client_name) {
    auto agent = agent_for(client_name);
    if (!agent) return;
    base::Instant now = base::now();
    std::lock_guard lock(LAST_AGENT.mutex);
    LAST_AGENT.agent.emplace(*agent, now);
}

} // namespace app::macos::voice::target
