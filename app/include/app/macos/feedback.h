// The tool side of the feedback channel: tool threads hand overlay commands to the main
// thread, which alone may touch the panels.
#pragma once

#include "app/channel.h"
#include "base/clock.h"
#include "base/geometry.h"
#include "base/result.h"

#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace app::macos::feedback {

struct Frame {
    std::vector<base::Rect> rects;
    std::string label;
    std::chrono::milliseconds timeout{};
};
struct Clear {};
struct Notify {
    std::string text;
    bool ask = false;
};
struct Answer {
    std::string title;
    std::string text;
    std::vector<std::string> images; // encoded JPEG or PNG bytes
};
struct RemoveAnswer {};

using Command = std::variant<Frame, Clear, Notify, Answer, RemoveAnswer>;

// The main thread's verdict: whether the overlay shows now, or why it does not.
using Verdict = base::Result<bool>;

struct Request {
    channel::Sender<Verdict> reply;
    Command command;
    base::Instant deadline;
};

inline constexpr std::size_t slots = 16;

class Feedback {
  public:
    // The handle for the tools and the receiving end for the main thread.
    static std::pair<Feedback, channel::Receiver<Request>> channel(bool answer_panel);
    // A handle on no channel: every request finds the main thread gone.
    Feedback() = default;

    bool answer_panel() const { return answer_panel_; }
    const channel::Sender<Request>& sender() const { return sender_; }

  private:
    Feedback(channel::Sender<Request> sender, bool answer_panel)
        : sender_(std::move(sender)), answer_panel_(answer_panel) {}

    channel::Sender<Request> sender_;
    bool answer_panel_ = false;
};

} // namespace app::macos::feedback
