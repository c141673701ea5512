// The building blocks of the feedback panels: the panel window, styled boxes, labels, the
// close button and the screen area the panels may use. Main thread only.
#pragma once

#include "base/geometry.h"
#include "base/result.h"
#include "platform/appkit/color.h"
#include "platform/appkit/font.h"
#include "platform/appkit/target.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app::macos::feedback::views {

using platform::appkit::Color;

// The panels' colours.
inline constexpr Color FRAME = Color::bytes(255, 121, 0);
inline constexpr Color TEXT = Color::bytes(241, 243, 247);
inline constexpr Color NOTICE_BACKGROUND = Color::bytes(27, 32, 43);
inline constexpr Color NOTICE_DONE = Color::bytes(102, 199, 181);
inline constexpr Color NOTICE_ASK = Color::bytes(250, 199, 117);
inline constexpr Color ANSWER_BACKGROUND = Color::bytes(18, 21, 28);
inline constexpr Color ANSWER_BORDER = Color::bytes(110, 160, 255);
inline constexpr Color ANSWER_SEPARATOR = Color::bytes(46, 50, 60);

// The close buttons' action, sent to the Controller.
inline constexpr std::string_view DISMISS = "dismissFeedback:";
// The close buttons' tags: which panel they close.
inline constexpr std::int64_t ANSWER_TAG = 1;
inline constexpr std::int64_t NOTICE_TAG = 2;

inline constexpr std::string_view NO_DISPLAY = "No display is available";

// A floating, non-activating, borderless panel on all spaces at the status level, clear and
// not opaque; hidden from captures unless `share`. Framed in AppKit screen coordinates.
std::unique_ptr<platform::appkit::Window> panel(std::string title, base::Rect frame, bool share);

void styled(platform::appkit::View& view, Color background, std::optional<Color> border,
            double corner_radius, double border_width);

std::shared_ptr<platform::appkit::Label> text_label(std::string text, base::Rect frame, bool bold,
                                                    double size);

// "Закрыть" (translated), sending dismissFeedback: with `tag` to `target`.
std::shared_ptr<platform::appkit::Button>
close_button(platform::appkit::Target* target, std::int64_t tag, double width, double height);

// The visible frame of the main screen, else of the first.
base::Result<base::Rect> visible_frame();

// Appends one run of text in that font and colour.
void answer_content(Color color, std::vector<platform::appkit::TextRun>& storage, std::string text,
                    const platform::appkit::Font& font);

} // namespace app::macos::feedback::views
