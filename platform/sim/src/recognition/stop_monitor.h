// The progress monitor that Tesseract's Recognize takes, made to end a reading once nobody waits
// for it: Tesseract asks it before each line it reads and, told to stop, leaves the rest unread
// and fails.
#pragma once

#include <stop_token>
#include <tesseract/ocrclass.h>
#include <utility>

namespace sim::detail {

class StopMonitor {
  public:
    explicit StopMonitor(std::stop_token stop) : stop_(std::move(stop)) {
        monitor_.cancel = [](void* stop, int) {
            return static_cast<const std::stop_token*>(stop)->stop_requested();
        };
        monitor_.cancel_this = &stop_;
    }
    // The monitor points at its own token.
    StopMonitor(const StopMonitor&) = delete;
    StopMonitor& operator=(const StopMonitor&) = delete;

    tesseract::ETEXT_DESC* get() { return &monitor_; }

  private:
    std::stop_token stop_;
    tesseract::ETEXT_DESC monitor_;
};

} // namespace sim::detail
