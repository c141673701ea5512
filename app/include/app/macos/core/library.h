// What the recipe, notes, do and icon-label tools share: which app a call is about, whether two
// names are one app, JSON errors as the library's messages say them, and the session's kept
// draft.
#pragma once

#include "app/macos/core/record.h"
#include "base/result.h"

#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::macos::library {

// The longest app name a library call accepts, in characters.
inline constexpr std::size_t MAX_APP_NAME = 160;
inline constexpr std::string_view APP_NAME_TEXT = "Pass a nonempty app name up to 160 characters";

// The given name trimmed, or without one the owner of the front app's focused window; refused
// when empty or longer than MAX_APP_NAME. The window list's and selection's sentences pass on.
base::Result<std::string> app_name(std::optional<std::string_view> name);

// Both names give the same app key.
bool same_app(std::string_view a, std::string_view b);

// An error of the JSON reader or writer; line 0 when it carries no position.
struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
};

// An error about `text` found after its first `offset` bytes (1-based: the byte where the
// reader stopped), with the line and column that offset lies on.
JsonError json_error_at(std::string message, std::string_view text, std::size_t offset);

// The message, then " at line L column C" when the error has a position.
std::string json_error_text(const JsonError& error);

// The text split at runs of white space and joined with single blanks.
std::string collapse_spaces(std::string_view text);

// The raw steps of the session's last successful do batch of at least three portable steps in
// one app, with that app's name.
struct Draft {
    std::string app;
    std::vector<Json> steps;
};

// A session's kept draft behind its lock; taken after the desktop lock and INPUT_LOCK, and
// before the library lock.
struct DraftHolder {
    std::mutex mutex;
    std::optional<Draft> draft;
};

} // namespace app::macos::library
