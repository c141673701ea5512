// This program's own AppKit side: its screens, windows, activation and appearance on the simulated
// desktop.
#pragma once

#include "platform/appkit.h"
#include "world.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sim::detail {

class SimAppKit final : public platform::AppKit {
  public:
    explicit SimAppKit(std::shared_ptr<World> world);
    ~SimAppKit() override;
    SimAppKit(const SimAppKit&) = delete;
    SimAppKit& operator=(const SimAppKit&) = delete;
    std::vector<platform::appkit::Screen> screens() override;
    std::optional<platform::appkit::Screen> main_screen() override;
    base::Point mouse_location() override;
    platform::appkit::RunLoop& main_run_loop() override { return run_loop_; }
    WindowNumber create_window() override;
    void update_window(const platform::OwnWindowState& state) override;
    void close_window(WindowNumber number) override;
    std::optional<bool> window_ignores_mouse_events(WindowNumber number) override;
    bool make_key_and_order_front(WindowNumber number) override;
    void activate_ignoring_other_apps() override;
    std::uint64_t pressed_mouse_buttons() override;
    platform::appkit::ActivationPolicy activation_policy() override;
    void set_activation_policy(platform::appkit::ActivationPolicy policy) override;
    std::optional<platform::appkit::AppearanceName> appearance() override;
    void set_appearance(std::optional<platform::appkit::AppearanceName> name) override;
    platform::appkit::AppearanceName system_appearance() override;
    WindowNumber key_window() override;

    // Hands work of the person's hand on the program to the main run loop, counted in flight
    // until it ran (World::own_in_flight). Called under the world's lock.
    void hand_over(std::function<void()> work);

  private:
    // AppKit's y of the first screen's top edge, in the window server's coordinates (locked).
    double top_of_screens() const;

    std::shared_ptr<World> world_;
    platform::appkit::RunLoop run_loop_;
    std::mutex mutex_;
    platform::appkit::ActivationPolicy policy_ = platform::appkit::ActivationPolicy::regular;
    std::optional<platform::appkit::AppearanceName> appearance_;
};

} // namespace sim::detail
