// The platform facilities of the simulated Mac, each a view on the shared World.
#pragma once

#include "platform/appkit.h"
#include "platform/ax.h"
#include "platform/events.h"
#include "platform/window_server.h"
#include "platform/workspace.h"
#include "world.h"

#include <atomic>
#include <memory>

namespace sim::detail {

// Implements the platform interfaces for accessibility, window server, workspace, events and
// AppKit over one simulated desktop. Each class holds a shared pointer to the same kind of World,
// so a change made through one is visible through another that was given the same World, and the
// World lives as long as the last holder. Callers see only the platform types; the World stays
// private. SimAppKit differs in also keeping state of its own: a run loop, an activation policy
// and an appearance.
class SimAccessibility final : public platform::ax::Accessibility {
  public:
    explicit SimAccessibility(std::shared_ptr<World> world) : world_(std::move(world)) {}
    platform::ax::Element application(Pid pid) override;
    platform::ax::Element system_wide() override;

  private:
    std::shared_ptr<World> world_;
};

// The list queries return an optional vector, so a list that could not be had (no value) stays
// distinct from a desktop with nothing on it (an empty vector). Callers must test the optional
// before counting entries.
class SimWindowServer final : public platform::WindowServer {
  public:
    explicit SimWindowServer(std::shared_ptr<World> world) : world_(std::move(world)) {}
    std::optional<std::vector<Value>> window_list(std::uint32_t options,
                                                  WindowNumber relative_to) override;
    platform::DisplayId main_display() override;
    std::optional<std::vector<platform::DisplayId>> active_displays() override;
    base::Rect display_bounds(platform::DisplayId display) override;
    std::optional<double> display_scale(platform::DisplayId display) override;

  private:
    std::shared_ptr<World> world_;
};

// Lookups answer at once with an optional or a list, while the calls that open an application or
// URLs with a configuration return nothing and report through the completion. open_url has no
// completion, so its bool is all the caller learns.
class SimWorkspace final : public platform::Workspace {
  public:
    explicit SimWorkspace(std::shared_ptr<World> world) : world_(std::move(world)) {}
    std::optional<platform::RunningApplication> frontmost_application() override;
    std::optional<platform::RunningApplication> running_application(Pid pid) override;
    std::vector<platform::RunningApplication> running_applications() override;
    std::vector<platform::RunningApplication>
    running_applications_with_bundle_identifier(std::string_view bundle_id) override;
    std::optional<std::filesystem::path>
    application_for_bundle_identifier(std::string_view bundle_id) override;
    std::optional<std::filesystem::path> full_path_for_application(std::string_view name) override;
    std::optional<std::filesystem::path> application_to_open_url(std::string_view url) override;
    std::optional<platform::BundleInfo> bundle_at(const std::filesystem::path& path) override;
    void open_application(const std::filesystem::path& app,
                          const platform::OpenConfiguration& config,
                          platform::OpenCompletion completion) override;
    void open_urls(const std::vector<std::string>& urls, const std::filesystem::path& app,
                   const platform::OpenConfiguration& config,
                   platform::OpenCompletion completion) override;
    bool open_url(std::string_view url) override;
    void activate_file_viewer_selecting(const std::vector<std::string>& urls) override;

  private:
    // The return type has no empty case, unlike running_application(), so this helper cannot
    // report that a pid has no application.
    platform::RunningApplication handle(Pid pid);
    // Locked.
    std::optional<std::filesystem::path> default_app(std::string_view url);
    // Takes the same parameters as open_urls(); an empty urls list expresses what
    // open_application() asks for, which has none to pass.
    void open(const std::filesystem::path& app, std::vector<std::string> urls,
              const platform::OpenConfiguration& config, platform::OpenCompletion completion);

    std::shared_ptr<World> world_;
};

// Creating and posting are separate steps: the create calls return an event to the caller, and
// nothing is posted until post() or post_to_pid() is given it. Both take it by const reference, so
// one event can be posted more than once.
class SimEvents final : public platform::events::Events {
  public:
    explicit SimEvents(std::shared_ptr<World> world) : world_(std::move(world)) {}
    std::optional<platform::events::Source>
    create_source(platform::events::SourceState state) override;
    std::optional<platform::events::Event>
    create_event(const platform::events::Source* source) override;
    std::optional<platform::events::Event>
    create_mouse_event(const platform::events::Source* source, platform::events::Type type,
                       base::Point location, platform::events::MouseButton button) override;
    std::optional<platform::events::Event>
    create_keyboard_event(const platform::events::Source* source, std::uint16_t keycode,
                          bool key_down) override;
    std::optional<platform::events::Event>
    create_scroll_wheel_event(const platform::events::Source* source,
                              platform::events::ScrollUnit unit, std::uint32_t wheel_count,
                              std::int32_t wheel1, std::int32_t wheel2,
                              std::int32_t wheel3) override;
    void post(platform::events::Tap tap, const platform::events::Event& event) override;
    void post_to_pid(Pid pid, const platform::events::Event& event) override;
    bool button_state(platform::events::SourceState state,
                      platform::events::MouseButton button) override;
    std::uint32_t counter_for_event_type(platform::events::SourceState state,
                                         platform::events::Type type) override;
    bool warp_pointer(base::Point p) override;

  private:
    void deliver(LoggedEvent e);
    std::shared_ptr<World> world_;
};

class SimAppKit final : public platform::AppKit {
  public:
    explicit SimAppKit(std::shared_ptr<World> world);
    ~SimAppKit() override;
    // main_run_loop() hands out a reference to a member, so the object must stay at one address.
    // Deleting the copy operations also keeps the compiler from generating moves.
    SimAppKit(const SimAppKit&) = delete;
    SimAppKit& operator=(const SimAppKit&) = delete;
    std::vector<platform::appkit::Screen> screens() override;
    std::optional<platform::appkit::Screen> main_screen() override;
    base::Point mouse_location() override;
    // The same loop is returned on each call, and the reference is valid only while this SimAppKit
    // lives.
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

  private:
    std::shared_ptr<World> world_;
    platform::appkit::RunLoop run_loop_;
    // Separate from the mutex inside World. Code that needs both must take them in one fixed
    // order, or two threads could each wait for the other.
    std::mutex mutex_;
    platform::appkit::ActivationPolicy policy_ = platform::appkit::ActivationPolicy::regular;
    // Starts empty, meaning that no appearance has been named here; appearance() can pass that on,
    // while system_appearance() has to return a name.
    std::optional<platform::appkit::AppearanceName> appearance_;
};

} // namespace sim::detail
