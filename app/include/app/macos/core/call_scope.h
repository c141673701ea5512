// Who waits for the tool call that runs on this thread. The request handler names the
// requester around a call; the pipeline hands it to the call's permit, so a call whose MCP
// session has closed stops before it produces anything more.
#pragma once

#include <atomic>
#include <memory>

namespace app::macos::call_scope {

// Names `gone` (set once the requester has gone) for calls on this thread until destroyed.
class Requester {
  public:
    explicit Requester(const std::atomic<bool>* gone);
    ~Requester();
    Requester(const Requester&) = delete;
    Requester& operator=(const Requester&) = delete;

    // What the call handed to its answer (hold_with_answer).
    std::shared_ptr<void> answer_hold() { return std::move(answer_hold_); }

  private:
    friend void hold_with_answer(std::shared_ptr<void> hold);
    const std::atomic<bool>* outer_;
    Requester* outer_requester_;
    std::shared_ptr<void> answer_hold_;
};

// The flag named on this thread; none outside a requested call.
const std::atomic<bool>* requester_gone();

// Hands `hold` (the memory the call's answer stands for, such as its share of the answers'
// budget) to the answer of the call on this thread, which keeps it until it has gone out;
// outside a requested call it goes at once.
void hold_with_answer(std::shared_ptr<void> hold);

} // namespace app::macos::call_scope
