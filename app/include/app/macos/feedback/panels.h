// The main thread's owner of every overlay the agent can show: the highlight frames, the
// notice panel and the answer panel. It carries out the commands of the feedback channel and
// hides the panels while a blocked application is in front. Main thread only.
#pragma once

#include "app/channel.h"
#include "app/macos/core/feedback.h"
#include "base/clock.h"
#include "base/geometry.h"
#include "platform/appkit/target.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace app::macos::feedback::views {

using PanelPtr = std::unique_ptr<platform::appkit::Window>;

inline constexpr std::string_view PAUSED = "Pavonix is paused";
inline constexpr std::string_view BLOCKED = "The foreground application is blocked";
inline constexpr std::string_view OUTSIDE = "The highlight is outside the active displays";

struct HighlightFrames {
    // The pointer (AppKit screen coordinates) at the first look from `watch_from` on.
    std::optional<base::Point> start;
    // One frame panel per rectangle per display, in creation order.
    std::vector<PanelPtr> panels;
    base::Instant expires{};
    base::Instant watch_from{};
};

struct NoticePanel {
    PanelPtr panel;
    base::Instant deadline{};
};

// The answer text laid out as runs: headings, bullets and fenced code of light Markdown.
std::vector<platform::appkit::TextRun> answer_runs(std::string_view text);

class Panels {
  public:
    explicit Panels(channel::Receiver<Request> requests);

    // Carries out one command; `target` receives the close buttons' action. The flag of a
    // success is true when the overlay shows, false when it waits behind a blocked app.
    Verdict command(Command command, platform::appkit::Target* target);
    // Asks again whether the frontmost application is blocked.
    void update_blocked();
    void clear_highlight();
    // Takes a panel out of its slot: ordered out and released.
    void remove_notice();
    void remove_answer();

    channel::Receiver<Request> requests;
    std::optional<HighlightFrames> highlight;
    std::optional<NoticePanel> notice;
    PanelPtr answer;
    base::Instant next_blocked_check{};
    bool share = false;
    bool blocked = false;

  private:
    Verdict frame(const Frame& command);
    Verdict notify(const Notify& command, platform::appkit::Target* target);
    Verdict show_answer(const Answer& command, platform::appkit::Target* target);
    // Orders a notice or answer panel front, or keeps it out while blocked.
    void present(platform::appkit::Window& panel) const;
};

} // namespace app::macos::feedback::views
