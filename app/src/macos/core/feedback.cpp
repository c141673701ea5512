#include "app/macos/core/feedback.h"

#include "base/unicode.h"

#include <algorithm>

namespace app::macos::feedback {

std::pair<Feedback, channel::Receiver<Request>> Feedback::channel(bool answer_panel) {
    auto [sender, receiver] = channel::make<Request>(slots);
    return {Feedback(std::move(sender), answer_panel), std::move(receiver)};
}

Verdict Feedback::send(Command command) const {
    auto [reply, verdicts] = channel::make<Verdict>();
    if (sender_.try_send({std::move(reply), std::move(command), base::now() + deadline}))
        return base::err(BUSY);
    // Waits in short slices of the process clock, so a test's virtual time runs the deadline
    // out at once; a verdict ends the wait within one slice.
    base::Instant until = base::now() + deadline;
    for (;;) {
        auto [status, verdict] = verdicts.try_recv();
        if (verdict) return std::move(*verdict);
        if (status == channel::Receiver<Verdict>::Status::closed) return base::err(NO_RESPONSE);
        base::Instant now = base::now();
        if (now >= until) return base::err(NO_RESPONSE);
        base::sleep(std::min<base::Duration>(until - now, std::chrono::milliseconds(2)));
    }
}

Verdict Feedback::frame(base::Rect rect, std::string_view label) const {
    return send(Frame{{rect}, std::string(base::char_prefix(label, 80)), std::chrono::seconds(15)});
}

} // namespace app::macos::feedback
