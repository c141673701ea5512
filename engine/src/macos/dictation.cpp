#include "engine/macos/dictation.h"

#include "base/unicode.h"
#include "engine/i18n.h"
#include "engine/macos/emergency.h"
#include "engine/macos/input.h"
#include "engine/macos/workflow.h"
#include "platform/ax.h"

#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace engine::macos::dictation {

namespace {

using i18n::tr;

constexpr std::array<std::string_view, 3> COMPOSER_ROLES = {"AXTextArea", "AXComboBox",
                                                            "AXTextField"};
constexpr std::array<std::string_view, 9> EXCLUSION_WORDS = {
    "search", "find in", "filter", "password", "address", "поиск", "фильтр", "пароль", "адрес",
};
constexpr std::array<std::string_view, 2> EXACT_CERTAIN = {"prompt", "промпт"};
constexpr std::array<std::string_view, 18> CERTAIN_PHRASES = {
    "prompt-textarea",  "chat-input",      "message-input",     "chat composer", "chat input",
    "chat message",     "send a message",  "type a message",    "ask anything",  "ask a question",
    "ask codex",        "work with codex", "работайте с codex", "reply to",      "message claude",
    "message deepseek", "сообщение",       "спросите",
};
constexpr std::array<std::string_view, 5> PROBABLE_WORDS = {"prompt", "message", "composer", "ask",
                                                            "запрос"};
constexpr std::array<std::string_view, 6> SEND_LABELS = {
    "send", "send prompt", "send-button", "send message", "отправить", "отправить сообщение",
};
constexpr std::array<std::string_view, 5> LEAF_ROLES = {"AXLink", "AXButton", "AXTextArea",
                                                        "AXTextField", "AXStaticText"};
// The element texts a composer is recognised by.
constexpr std::array<std::string_view, 5> TEXT_ATTRIBUTES = {
    "AXIdentifier", "AXTitle", "AXDescription", "AXPlaceholderValue", "AXHelp",
};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::ranges::find(list, text) != list.end();
}

template <std::size_t N>
bool contains_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::ranges::any_of(
        list, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

bool leaf(std::string_view role) {
    return is_one_of(role, LEAF_ROLES);
}

struct Queued {
    ax::Element element;
    std::size_t depth;
};

// Appends the element's children, last first, unless it is a leaf or too deep.
void enqueue_children(std::deque<Queued>& queue, const Queued& item, std::string_view role) {
    if (item.depth >= SEARCH_DEPTH || leaf(role)) return;
    ax::Children children = item.element.elements("AXChildren", 0, SEARCH_CHILDREN);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        queue.push_back({std::move(it->second), item.depth + 1});
}

bool centre_inside(const base::Rect& r, const base::Rect& window) {
    double x = r.x + r.width / 2, y = r.y + r.height / 2;
    return window.x <= x && x < window.x + window.width && window.y <= y &&
           y < window.y + window.height;
}

// The focused element of the window (foreground), when there is one.
std::optional<ax::Element> focused_in(const windows::Window& window,
                                      const ax::Element& window_element) {
    auto lookup = input::focussed(window, window_element, false);
    if (!lookup) return std::nullopt;
    return std::move(*lookup);
}

// One breadth-first pass over the window's tree for the best composer; none when the best
// tier is shared by two elements or nothing scored.
base::Result<std::optional<ax::Element>>
search_pass(const emergency::Permit& permit, const windows::Window& window,
            const ax::Element& window_element, base::Instant deadline, bool web_only, bool strict) {
    std::deque<Queued> queue{{window_element, 0}};
    std::optional<ax::Element> best;
    Tier best_tier = Tier::none;
    bool ambiguous = false;
    for (std::size_t visited = 0; visited < SEARCH_ELEMENTS; ++visited) {
        TRY(permit.check());
        if (base::now() >= deadline || queue.empty()) break;
        Queued item = std::move(queue.front());
        queue.pop_front();
        std::string role = item.element.string("AXRole");
        Tier tier = composer_score(item.element, role, web_only, strict);
        if (tier != Tier::none) {
            auto bounds = item.element.bounds();
            if (bounds && centre_inside(*bounds, window.bounds)) {
                if (tier > best_tier) {
                    best = item.element;
                    best_tier = tier;
                    ambiguous = false;
                } else if (tier == best_tier && !(*best == item.element)) {
                    ambiguous = true;
                }
            }
        }
        enqueue_children(queue, item, role);
    }
    if (ambiguous) return std::nullopt;
    return best;
}

// Waits up to FOCUS_WAIT for the composer to hold the focus; false when it did not.
base::Result<bool> wait_for_focus(const emergency::Permit& permit, const windows::Window& window,
                                  const ax::Element& window_element, const ax::Element& composer) {
    base::Instant deadline = base::now() + FOCUS_WAIT;
    for (;;) {
        TRY(permit.check_input());
        if (input::focus_is(input::focussed(window, window_element, false), composer)) return true;
        if (base::now() >= deadline) return false;
        permit.hold(POLL);
    }
}

// Clicks the composer's centre when a hit test there reaches it.
base::Result<> click_composer(const emergency::Permit& permit, const windows::Window& window,
                              const ax::Element& composer) {
    auto bounds = composer.bounds();
    if (!bounds) return {};
    base::Point centre{bounds->x + bounds->width / 2, bounds->y + bounds->height / 2};
    platform::ax::Element system = platform::ax::Element::system_wide();
    system.set_messaging_timeout(HIT_TIMEOUT);
    auto hit = system.element_at(centre);
    if (!hit) return {};
    std::optional<ax::Element> walk = ax::Element(std::move(*hit));
    bool reached = false;
    for (int i = 0; walk && i < HIT_CLIMB; ++i) {
        if (*walk == composer) {
            reached = true;
            break;
        }
        walk = walk->element("AXParent");
    }
    if (!reached) return {};
    TRY(input::window_at(window, centre));
    return input::coordinate_click(permit, window, pointer::Clicks{pointer::Button::left, 1},
                                   centre);
}

// The label texts a send button is known by, lower-cased.
bool send_label(const ax::Element& element) {
    for (std::string_view attribute : {"AXTitle", "AXDescription", "AXIdentifier"})
        if (is_one_of(std::string_view(base::lower(element.string(attribute))), SEND_LABELS))
            return true;
    return false;
}

} // namespace

Tier composer_score(const ax::Element& element, std::string_view role, bool web_only, bool strict) {
    if (!is_one_of(role, COMPOSER_ROLES)) return Tier::none;
    if (element.string("AXSubrole") == "AXSecureTextField") return Tier::none;
    if (element.flag("AXEnabled") == false) return Tier::none;
    // Keeps a browser's own address and search bars out.
    if (web_only && !element.web_area()) return Tier::none;
    std::array<std::string, TEXT_ATTRIBUTES.size()> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = base::lower(element.string(TEXT_ATTRIBUTES[i]));
    for (const std::string& text : texts)
        if (contains_one_of(text, EXCLUSION_WORDS)) return Tier::none;
    for (const std::string& text : texts)
        if (is_one_of(std::string_view(text), EXACT_CERTAIN) ||
            contains_one_of(text, CERTAIN_PHRASES))
            return Tier::certain;
    if (strict) return Tier::none;
    for (const std::string& text : texts)
        if (contains_one_of(text, PROBABLE_WORDS)) return Tier::probable;
    if (role == "AXTextArea" && element.settable()) return Tier::weak;
    return Tier::none;
}

base::Result<std::optional<ax::Element>> send_button(const std::atomic<std::uint64_t>& generation,
                                                     std::uint64_t start,
                                                     const ax::Element& window_element,
                                                     const ax::Element& composer) {
    const emergency::Permit permit{generation, start};
    std::optional<ax::Element> level = composer.element("AXParent");
    for (int i = 0; level && i < BUTTON_LEVELS; ++i) {
        if (*level == window_element) return std::nullopt;
        base::Instant deadline = base::now() + BUTTON_SEARCH;
        std::deque<Queued> queue{{*level, 0}};
        std::vector<ax::Element> found;
        for (std::size_t visited = 0; visited < SEARCH_ELEMENTS; ++visited) {
            TRY(permit.check());
            if (base::now() >= deadline || queue.empty()) break;
            Queued item = std::move(queue.front());
            queue.pop_front();
            std::string role = item.element.string("AXRole");
            if (role == "AXButton" && item.element.flag("AXEnabled") == true &&
                send_label(item.element) && std::ranges::find(found, item.element) == found.end())
                found.push_back(item.element);
            enqueue_children(queue, item, role);
        }
        if (found.size() == 1) return std::move(found.front());
        // Equally near buttons: Return is the safer send.
        if (found.size() > 1) return std::nullopt;
        level = level->element("AXParent");
    }
    return std::nullopt;
}

base::Result<> check_site(std::span<const std::string_view> hosts, const ax::Element& composer) {
    if (hosts.empty()) return {};
    auto unverified = [] { return base::err(tr(SITE_UNVERIFIED_TEXT)); };
    auto page = composer.web_area();
    if (!page) return unverified();
    std::string url = page->string("AXURL");
    constexpr std::string_view SCHEME = "https://";
    if (!url.starts_with(SCHEME)) return unverified();
    std::string_view rest = std::string_view(url).substr(SCHEME.size());
    std::string host = base::ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
    for (std::string_view allowed : hosts)
        if (host == allowed || (host.size() > allowed.size() && host.ends_with(allowed) &&
                                host[host.size() - allowed.size() - 1] == '.'))
            return {};
    return unverified();
}

base::Result<> DictationTarget::deliver(const emergency::Permit& permit, std::string_view text,
                                        bool send, bool may_switch_focus) const {
    TRY(permit.check_input());
    std::vector<windows::Window> list = TRY(windows::windows());
    auto current = std::ranges::find_if(list, [&](const windows::Window& w) {
        return w.number == window.number && w.pid == window.pid;
    });
    if (current == list.end()) return base::err(tr(CHAT_CLOSED_TEXT));
    // A browser window shows another tab once its title changed.
    if (!hosts.empty() && !window.title.empty() && !current->title.empty() &&
        current->title != window.title)
        return base::err(tr(TAB_CHANGED_TEXT));

    current->request_chromium_accessibility(ax::Element::app(current->pid));
    ax::Element window_element = TRY(current->element());

    auto front = windows::front_window();
    if (!(front && *front == window_element)) {
        if (!may_switch_focus) return base::err(tr(SWITCH_FOCUS_TEXT));
        TRY(workflow::activate(permit, *current));
    }

    base::Result<> delivered =
        deliver_to_composer(permit, *current, window_element, text, send, may_switch_focus);

    // The window that had the focus gets it back, while the chat is still in front.
    auto previous = std::ranges::find_if(
        list, [&](const windows::Window& w) { return w.focused && w.number != window.number; });
    if (previous != list.end() && permit.check_input()) {
        auto now_front = windows::front_window();
        // The text is delivered either way; a window that does not come back stays behind.
        if (now_front && *now_front == window_element)
            base::ignore_error(workflow::activate(permit, *previous));
    }
    return delivered;
}

base::Result<> DictationTarget::deliver_to_composer(const emergency::Permit& permit,
                                                    const windows::Window& window,
                                                    const ax::Element& window_element,
                                                    std::string_view text, bool send,
                                                    bool may_switch_focus) const {
    const bool web_only = !hosts.empty();
    const bool strict = editor;

    // Composer search.
    base::Instant deadline = base::now() + COMPOSER_DEADLINE;
    std::optional<ax::Element> composer;
    for (;;) {
        if (auto focused = focused_in(window, window_element)) {
            if (composer_score(*focused, focused->string("AXRole"), web_only, strict) >=
                Tier::probable) {
                composer = std::move(*focused);
                break;
            }
        }
        composer = TRY(search_pass(permit, window, window_element, deadline, web_only, strict));
        if (composer) break;
        if (base::now() >= deadline) return base::err(tr(NO_COMPOSER_TEXT));
        permit.hold(SEARCH_PAUSE);
    }

    // Focusing.
    TRY(check_site(hosts, *composer));
    if (!input::focus_is(input::focussed(window, window_element, false), *composer)) {
        TRY(permit.check_input());
        // Whether the focus moved is what the wait below looks at.
        base::ignore_error(composer->set("AXFocused", platform::Value::boolean(true)));
        bool focused = TRY(wait_for_focus(permit, window, window_element, *composer));
        if (!focused) {
            if (may_switch_focus) TRY(click_composer(permit, window, *composer));
            focused = TRY(wait_for_focus(permit, window, window_element, *composer));
            if (!focused) return base::err(tr(FOCUS_FAILED_TEXT));
        }
    }

    // Typing and sending.
    TRY(check_site(hosts, *composer));
    TRY(input::type_into_focus(permit, window, window_element, *composer, false, text, false,
                               false));
    if (!send) return {};

    std::string_view typed = base::trim(text);
    base::Instant verify_until = base::now() + VERIFY_WAIT;
    for (;;) {
        TRY(permit.check_input());
        if (!input::focus_is(input::focussed(window, window_element, false), *composer))
            return base::err(tr(FOCUS_MOVED_TEXT));
        if (composer->string("AXValue").find(typed) != std::string::npos) break;
        if (base::now() >= verify_until) return base::err(tr(NOT_CONFIRMED_TEXT));
        permit.hold(POLL);
    }

    std::optional<ax::Element> button =
        TRY(send_button(permit.state, permit.expected, window_element, *composer));
    TRY(check_site(hosts, *composer));
    if (button) {
        TRY(permit.check_input());
        if (!input::focus_is(input::focussed(window, window_element, false), *composer))
            return base::err(tr(FOCUS_MOVED_TEXT));
        bool pressed = TRY(button->perform("AXPress"));
        if (pressed) return {};
    }
    return input::type_into_focus(permit, window, window_element, *composer, false, {}, false,
                                  true);
}

} // namespace engine::macos::dictation
