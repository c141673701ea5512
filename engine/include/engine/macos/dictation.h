// Delivering dictated text into an AI chat window: the window found again and brought forward
// when allowed, exactly one message field ("composer") picked by scoring accessibility
// elements, focused, typed into as keystrokes, checked, and sent with the chat's own send
// button or Return. Every step can fail with a short UI sentence (a Russian source for
// i18n::tr).
#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "engine/macos/ax.h"
#include "engine/macos/windows.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace engine::macos::emergency {
struct Permit;
}

namespace engine::macos::dictation {

// UI sentences, as their Russian sources.
inline constexpr std::string_view CHAT_CLOSED_TEXT = "Окно чата закрылось.";
inline constexpr std::string_view TAB_CHANGED_TEXT = "Вкладка чата изменилась. Повторите команду.";
inline constexpr std::string_view SWITCH_FOCUS_TEXT =
    "Разрешите Pavonix переключать фокус или откройте нужный чат.";
inline constexpr std::string_view NO_COMPOSER_TEXT =
    "Не нашёл однозначное поле сообщения в окне чата.";
inline constexpr std::string_view SITE_UNVERIFIED_TEXT = "Не удалось подтвердить адрес сайта чата.";
inline constexpr std::string_view FOCUS_FAILED_TEXT =
    "Не удалось перевести фокус в поле сообщения.";
inline constexpr std::string_view FOCUS_MOVED_TEXT = "Фокус чата изменился. Текст не отправлен.";
inline constexpr std::string_view NOT_CONFIRMED_TEXT =
    "Чат не подтвердил ввод текста. Отправка отменена.";

// Budgets.
inline constexpr base::Duration COMPOSER_DEADLINE = std::chrono::milliseconds(1800);
inline constexpr base::Duration SEARCH_PAUSE = std::chrono::milliseconds(90);
inline constexpr std::size_t SEARCH_ELEMENTS = 1500;
inline constexpr std::size_t SEARCH_DEPTH = 48;
inline constexpr std::size_t SEARCH_CHILDREN = 512;
inline constexpr base::Duration FOCUS_WAIT = std::chrono::milliseconds(200);
inline constexpr base::Duration POLL = std::chrono::milliseconds(20);
inline constexpr int HIT_CLIMB = 12;
inline constexpr float HIT_TIMEOUT = 0.3f;
inline constexpr base::Duration VERIFY_WAIT = std::chrono::milliseconds(450);
inline constexpr int BUTTON_LEVELS = 6;
inline constexpr base::Duration BUTTON_SEARCH = std::chrono::milliseconds(120);

// How sure it is that an element is the chat's message field.
enum class Tier : std::uint8_t {
    none = 0,
    // A text area whose value can be set.
    weak = 1,
    // A composer word in one of its texts.
    probable = 2,
    // A composer phrase, or exactly "prompt".
    certain = 3,
};

// The chat window of one dictation.
struct DictationTarget {
    // The window as it was when it was chosen.
    windows::Window window;
    // For a chat page in a browser: the hosts of the chat service's site (the page must be on
    // one of them or a subdomain). Empty for a chat app's own window.
    std::span<const std::string_view> hosts;
    // A code editor, whose many text areas let only the strongest evidence count.
    bool editor = false;

    // Types the text into the chat's composer and, with `send`, sends it; the focus goes back
    // to the window that had it. Without `may_switch_focus` the chat must already be in front
    // and no pointer click is made.
    base::Result<> deliver(const emergency::Permit& permit, std::string_view text, bool send,
                           bool may_switch_focus) const;
    // From the composer search on, with the chat window in front.
    base::Result<> deliver_to_composer(const emergency::Permit& permit,
                                       const windows::Window& window,
                                       const ax::Element& window_element, std::string_view text,
                                       bool send, bool may_switch_focus) const;
};

// The element's tier as a composer; `web_only` wants it inside a web page, `strict` accepts
// only certain evidence.
Tier composer_score(const ax::Element& element, std::string_view role, bool web_only, bool strict);
// The chat's one enabled send button near the composer: none when there is none, or when
// several are equally near. A moved stop generation ends the search with the permit's text.
base::Result<std::optional<ax::Element>> send_button(const std::atomic<std::uint64_t>& generation,
                                                     std::uint64_t start,
                                                     const ax::Element& window_element,
                                                     const ax::Element& composer);
// The composer's page is on one of the hosts over https; passes without hosts.
base::Result<> check_site(std::span<const std::string_view> hosts, const ax::Element& composer);

} // namespace engine::macos::dictation
