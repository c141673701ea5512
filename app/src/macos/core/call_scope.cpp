#include "app/macos/core/call_scope.h"

namespace app::macos::call_scope {

namespace {

thread_local const std::atomic<bool>* current = nullptr;
thread_local Requester* current_requester = nullptr;

} // namespace

Requester::Requester(const std::atomic<bool>* gone)
    : outer_(current), outer_requester_(current_requester) {
    current = gone;
    current_requester = this;
}

Requester::~Requester() {
    current = outer_;
    current_requester = outer_requester_;
}

void hold_with_answer(std::shared_ptr<void> hold) {
    if (current_requester) current_requester->answer_hold_ = std::move(hold);
}

const std::atomic<bool>* requester_gone() {
    return current;
}

} // namespace app::macos::call_scope
