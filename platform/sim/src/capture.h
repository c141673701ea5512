// The simulated Mac's screen capture: pictures of the world painted by the compositor, with
// the faults tests ask for.
#pragma once

#include "platform/capture.h"
#include "sim/mac.h"
#include "world.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace sim::detail {

class SimScreenCapture final : public platform::capture::ScreenCapture {
  public:
    explicit SimScreenCapture(std::shared_ptr<World> world) : world_(std::move(world)) {}
    ~SimScreenCapture() override { wait_for_answers(); }

    bool available(platform::capture::Api api) override;
    void capture_rect(const base::Rect& rect, platform::capture::ImageCompletion done) override;
    void shareable_content(bool exclude_desktop_windows, bool on_screen_windows_only,
                           platform::capture::ContentCompletion done) override;
    std::optional<platform::capture::ContentFilter>
    desktop_independent_window(const platform::capture::SharedWindow& window) override;
    std::optional<platform::capture::StreamConfiguration> stream_configuration() override;
    void capture_filter(const platform::capture::ContentFilter& filter,
                        const platform::capture::StreamConfiguration& config,
                        platform::capture::ImageCompletion done) override;
    std::optional<platform::Image> window_list_image(const base::Rect& rect,
                                                     std::uint32_t list_option, WindowNumber window,
                                                     std::uint32_t image_options) override;
    std::optional<platform::Image> display_image(platform::DisplayId display,
                                                 const base::Rect& rect) override;

    void set_answers(CaptureAnswers answers);
    // Returns once every answer given later has been given.
    void wait_for_answers();

    // Tests.
    void set_api(platform::capture::Api api, bool present);
    void set_fault(CaptureCall call, CaptureFault fault);
    void set_ownerless(WindowNumber number, bool ownerless);
    void release_hung();
    int calls() const;
    std::vector<TextRun> painted_text(std::optional<WindowNumber> window) const;

  private:
    // Counts the call and gives the fault set for it.
    CaptureFault begin(CaptureCall call);
    // Answers on a thread of its own, at once or later; a hung answer is kept instead.
    void answer(CaptureFault fault, std::function<void()> run);

    // The answers given later that are still running. Shared with their threads, which may
    // end after this object has stopped waiting for them.
    struct Running {
        std::mutex mutex;
        std::condition_variable ended;
        int count = 0;
    };

    std::shared_ptr<World> world_;
    const std::shared_ptr<Running> running_ = std::make_shared<Running>();
    mutable std::mutex mutex_;
    CaptureAnswers answers_ = CaptureAnswers::at_once;
    std::set<platform::capture::Api> missing_;
    std::map<CaptureCall, CaptureFault> faults_;
    std::set<WindowNumber> ownerless_;
    std::vector<std::function<void()>> hung_;
    int calls_ = 0;
};

} // namespace sim::detail
