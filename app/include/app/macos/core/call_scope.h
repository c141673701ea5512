// Who waits for the tool call that runs on this thread. The request handler names the
// requester around a call; the pipeline hands it to the call's permit, so a call whose MCP
// session has closed stops before it produces anything more.
#pragma once

#include <atomic>

namespace app::macos::call_scope {

// Names `gone` (set once the requester has gone) for calls on this thread until destroyed.
class Requester {
  public:
    explicit Requester(const std::atomic<bool>* gone);
    ~Requester();
    Requester(const Requester&) = delete;
    Requester& operator=(const Requester&) = delete;

  private:
    const std::atomic<bool>* outer_;
};

// The flag named on this thread; none outside a requested call.
const std::atomic<bool>* requester_gone();

} // namespace app::macos::call_scope
