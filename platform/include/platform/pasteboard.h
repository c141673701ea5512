// The general pasteboard: the system-wide clipboard the program copies texts to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The plain-text type (NSPasteboardTypeString).
inline constexpr std::string_view PASTEBOARD_STRING = "public.utf8-plain-text";

class Pasteboard {
  public:
    virtual ~Pasteboard() = default;
    // Empties the pasteboard and gives its new change count.
    virtual std::int64_t clear_contents() = 0;
    // Puts the text on the pasteboard under that type; false when the pasteboard refused it.
    virtual bool set_string(std::string_view text, std::string_view type) = 0;
    // The text under that type; none when there is none.
    virtual std::optional<std::string> string(std::string_view type) = 0;
};

} // namespace platform
