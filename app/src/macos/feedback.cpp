/*
 * Creates the request channel, giving Feedback the sending end and the caller the receiving end.
 */
#include "app/macos/feedback.h"

namespace app::macos::feedback {

std::pair<Feedback, channel::Receiver<Request>> Feedback::channel(bool answer_panel) {
    auto [sender, receiver] = channel::make<Request>(slots);
    return {Feedback(std::move(sender), answer_panel), std::move(receiver)};
}

} // namespace app::macos::feedback
