// A stand-in for the main thread's end of the feedback channel: it answers every request with
// one verdict and keeps the commands it was sent.
#pragma once

#include "app/macos/core/feedback.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

class FakeMainThread {
  public:
    explicit FakeMainThread(app::macos::feedback::Verdict verdict, bool answer_panel = true) {
        auto [handle, requests] = app::macos::feedback::Feedback::channel(answer_panel);
        this->handle = handle;
        thread_ = std::thread([this, verdict, r = std::move(requests)]() mutable {
            for (;;) {
                auto [status, request] =
                    r.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(30));
                if (!request) return;
                {
                    std::lock_guard lock(mutex_);
                    commands_.push_back(request->command);
                }
                request->reply.try_send(verdict);
            }
        });
    }
    // Every copy of `handle` must be gone by now, or the thread waits out its 30 s.
    ~FakeMainThread() {
        handle = {};
        thread_.join();
    }
    FakeMainThread(const FakeMainThread&) = delete;
    FakeMainThread& operator=(const FakeMainThread&) = delete;

    std::vector<app::macos::feedback::Command> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }

    app::macos::feedback::Feedback handle;

  private:
    std::mutex mutex_;
    std::vector<app::macos::feedback::Command> commands_;
    std::thread thread_;
};

} // namespace testing_support
