// The tool side of the feedback channel: tool threads hand overlay commands to the main
// thread, which alone may touch the panels.
#pragma once

#include "app/channel.h"
#include "base/clock.h"
#include "base/geometry.h"
#include "base/result.h"

#include <chrono>
#include <string>
#include <string_view>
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
// How long a request may wait for the main thread.
inline constexpr std::chrono::seconds deadline{2};

// The channel's own sentences.
inline constexpr std::string_view BUSY = "Pavonix's feedback window is busy";
inline constexpr std::string_view NO_RESPONSE = "Pavonix's feedback window did not respond";
inline constexpr std::string_view EXPIRED = "Pavonix's feedback request expired";

class Feedback {
  public:
    // The handle for the tools and the receiving end for the main thread.
    static std::pair<Feedback, channel::Receiver<Request>> channel(bool answer_panel);
    // A handle on no channel: every request finds the main thread gone.
    Feedback() = default;

    bool answer_panel() const { return answer_panel_; }

    // Queues the command without waiting for a slot and waits at most 2 s for the main
    // thread's verdict. Tool threads only: the main thread would wait for itself.
    Verdict send(Command command) const;
    // Outlines one rectangle for 15 s with the first 80 characters of `label`.
    Verdict frame(base::Rect rect, std::string_view label) const;
    const channel::Sender<Request>& sender() const { return sender_; }

  private:
    Feedback(channel::Sender<Request> sender, bool answer_panel)
        : sender_(std::move(sender)), answer_panel_(answer_panel) {}

    channel::Sender<Request> sender_;
    bool answer_panel_ = false;
};

} // namespace app::macos::feedback
