// Plain text for agents to read: an element's value or label, the texts of an accessibility
// subtree, or recognised lines, never more than 80,000 bytes and never from a password field.
#pragma once

#include "base/geometry.h"
#include "engine/macos/ax.h"
#include "engine/macos/perception.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::macos {

inline constexpr std::size_t MAX_TEXT_BYTES = 80'000;
// Follows a text cut at the limit.
inline constexpr std::string_view TEXT_TRUNCATED = "\n[Text truncated]";
// Ends the text of a subtree walk that stopped before it had seen every node.
inline constexpr std::string_view READ_TRUNCATED = "[Accessibility read truncated]\n";

// A text over the limit cut at the last character boundary within it, with TEXT_TRUNCATED.
std::string limit_text(std::string text);

struct CollectedText {
    std::string text;
    // Some node shows text of its own worth reading (see `Node::has_content`).
    bool has_content = false;
};

// The texts of the root's subtree, one per line, in walk order; with a region, only of nodes
// that overlap it. `window_title` is what a static text merely repeats.
CollectedText collect_text(const ax::Element& root, std::string_view window_title,
                           const std::optional<base::Rect>& region);

// The lines' map rows, one per line; a note when there are none.
std::string ocr_text(const std::vector<ocr::Line>& lines);

} // namespace engine::macos
