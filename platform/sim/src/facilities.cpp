// The platform facilities over the simulated desktop.
#include "facilities.h"

#include "base/unicode.h"
#include "platform/appkit/click.h"

#include <algorithm>
#include <chrono>

namespace sim::detail {

namespace ax = platform::ax;
namespace ev = platform::events;
using Lock = std::lock_guard<std::mutex>;

// ---------------------------------------------------------------------------------------
// Accessibility

namespace {

class SimElement final : public ax::ElementObject {
  public:
    SimElement(std::shared_ptr<World> world, Ref ref) : world_(std::move(world)), ref_(ref) {}

    bool equals(const ax::ElementObject& other) const override {
        auto* o = dynamic_cast<const SimElement*>(&other);
        return o && o->world_ == world_ && o->ref_ == ref_;
    }

    ax::Result<Pid> pid() const override {
        if (ref_.kind == Ref::Kind::system_wide) return std::unexpected(Error::illegal_argument);
        return ref_.pid;
    }

    ax::Result<Value> copy_attribute(std::string_view name) override {
        return call<Value>(name, [&](World& w) { return w.read(ref_, name); });
    }

    ax::Result<platform::Array> copy_attribute_values(std::string_view name, std::size_t index,
                                                      std::size_t max_count) override {
        return call<platform::Array>(name, [&](World& w) -> ax::Result<platform::Array> {
            auto v = w.read(ref_, name);
            if (!v) return std::unexpected(v.error());
            const platform::Array* all = v->as_array();
            if (!all) return std::unexpected(Error::illegal_argument);
            platform::Array out;
            for (std::size_t i = index; i < all->size() && out.size() < max_count; ++i)
                out.push_back((*all)[i]);
            return out;
        });
    }

    Error set_attribute(std::string_view name, const Value& value) override {
        auto r = call<bool>(name, [&](World& w) -> ax::Result<bool> {
            Error e = w.write(ref_, name, value);
            log(w, AxRecord::Kind::set, name, value, e);
            if (e != Error::success) return std::unexpected(e);
            return true;
        });
        return r ? Error::success : r.error();
    }

    ax::Result<bool> is_settable(std::string_view name) override {
        return call<bool>(name, [&](World& w) -> ax::Result<bool> {
            if (ref_.kind != Ref::Kind::system_wide && !w.settable(ref_, name) &&
                !w.read(ref_, name))
                return std::unexpected(Error::attribute_unsupported);
            return w.settable(ref_, name);
        });
    }

    Error perform_action(std::string_view name) override {
        auto r = call<bool>(name, [&](World& w) -> ax::Result<bool> {
            Error e = w.perform(ref_, name);
            log(w, AxRecord::Kind::action, name, Value(), e);
            if (e != Error::success) return std::unexpected(e);
            return true;
        });
        return r ? Error::success : r.error();
    }

    ax::Result<ax::Element> element_at(float x, float y) override {
        if (ref_.kind == Ref::Kind::node) return std::unexpected(Error::illegal_argument);
        base::Point p{x, y};
        std::optional<Pid> only;
        if (ref_.kind == Ref::Kind::app) only = ref_.pid;
        // The app under the point answers, with its delay and faults.
        Ref answering = ref_;
        {
            Lock lock(world_->mutex);
            world_->settle();
            int h = world_->hit(p, only);
            if (h >= 0 && ref_.kind == Ref::Kind::system_wide)
                answering = {Ref::Kind::node, h, world_->nodes[h].pid};
        }
        return call<ax::Element>("", answering, [&](World& w) -> ax::Result<ax::Element> {
            int h = w.hit(p, only);
            if (h < 0) return std::unexpected(Error::no_value);
            return *w.element_value(h).as_element();
        });
    }

    Error set_messaging_timeout(float seconds) override {
        if (!(seconds >= 0)) return Error::illegal_argument;
        Lock lock(world_->mutex);
        if (!world_->valid(ref_)) return Error::invalid_element;
        if (ref_.kind == Ref::Kind::system_wide)
            world_->default_timeout = seconds;
        else
            timeout_ = seconds;
        return Error::success;
    }

  private:
    base::Duration timeout() {
        float seconds = timeout_;
        if (seconds <= 0) {
            Lock lock(world_->mutex);
            seconds = world_->default_timeout;
        }
        if (seconds <= 0) seconds = default_messaging_timeout;
        return std::chrono::duration_cast<base::Duration>(std::chrono::duration<float>(seconds));
    }

    template <class T, class Op> ax::Result<T> call(std::string_view name, Op&& op) {
        return call<T>(name, ref_, std::forward<Op>(op));
    }

    // Answers like an app would: not at all without trust, after the app's delay (or the
    // timeout error when that is beyond the messaging timeout), with an injected error, or
    // with what `op` finds.
    template <class T, class Op>
    ax::Result<T> call(std::string_view name, const Ref& target, Op&& op) {
        base::Duration delay{};
        {
            Lock lock(world_->mutex);
            world_->settle();
            if (!world_->permissions.accessibility) return std::unexpected(Error::api_disabled);
            if (!world_->valid(target)) return std::unexpected(Error::invalid_element);
            if (App* a = world_->app_of(target)) delay = a->delay;
        }
        if (delay > base::Duration::zero()) {
            base::Duration limit = timeout();
            if (delay > limit) {
                base::sleep(limit);
                return std::unexpected(Error::cannot_complete);
            }
            base::sleep(delay);
        }
        Lock lock(world_->mutex);
        world_->settle();
        if (!world_->valid(target)) return std::unexpected(Error::invalid_element);
        if (App* a = world_->app_of(target); a && a->error) return std::unexpected(*a->error);
        if (target.kind != Ref::Kind::system_wide) {
            const Node& n = world_->nodes[target.node];
            if (n.error) return std::unexpected(*n.error);
            if (auto it = n.errors.find(name); it != n.errors.end())
                return std::unexpected(it->second);
        }
        return op(*world_);
    }

    void log(World& w, AxRecord::Kind kind, std::string_view name, const Value& value, Error e) {
        AxRecord r;
        r.kind = kind;
        r.element = w.record_name(ref_);
        r.pid = ref_.pid;
        r.name = std::string(name);
        r.value = value;
        r.result = e;
        w.ax_log.push_back(std::move(r));
    }

    std::shared_ptr<World> world_;
    Ref ref_;
    float timeout_ = 0;
};

} // namespace

ax::Element make_element(std::shared_ptr<World> world, Ref ref) {
    return ax::Element(std::make_shared<SimElement>(std::move(world), ref));
}

ax::Element SimAccessibility::application(Pid pid) {
    Ref ref{Ref::Kind::app, -1, pid};
    {
        Lock lock(world_->mutex);
        if (App* a = world_->app(pid)) ref.node = a->root;
    }
    return make_element(world_, ref);
}

ax::Element SimAccessibility::system_wide() {
    return make_element(world_, Ref{Ref::Kind::system_wide, -1, 0});
}

// ---------------------------------------------------------------------------------------
// Window server

std::optional<std::vector<Value>> SimWindowServer::window_list(std::uint32_t options,
                                                               WindowNumber relative_to) {
    namespace wl = platform::window_list;
    Lock lock(world_->mutex);
    world_->settle();
    if (!world_->window_list_available) return std::nullopt;
    const auto& windows = world_->windows;
    auto anchor = std::find_if(windows.begin(), windows.end(),
                               [&](const Window& w) { return w.number == relative_to; });
    std::ptrdiff_t at = anchor == windows.end() ? -1 : anchor - windows.begin();
    bool above = options & wl::on_screen_above_window, below = options & wl::on_screen_below_window;
    bool including = options & wl::including_window;
    std::vector<Value> out;
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(windows.size()); ++i) {
        const Window& w = windows[static_cast<std::size_t>(i)];
        bool listed = true;
        if (above || below || including) {
            listed = (including && i == at) || (above && at >= 0 && i < at) ||
                     (below && at >= 0 && i > at);
        }
        if ((options & wl::on_screen_only) || above || below) listed = listed && w.on_screen;
        if ((options & wl::exclude_desktop_elements) && w.spec.desktop) listed = false;
        if (listed) out.push_back(world_->entry(w));
    }
    return out;
}

platform::DisplayId SimWindowServer::main_display() {
    Lock lock(world_->mutex);
    return world_->displays.empty() ? 0 : world_->displays.front().id;
}

std::optional<std::vector<platform::DisplayId>> SimWindowServer::active_displays() {
    Lock lock(world_->mutex);
    if (!world_->display_list_available) return std::nullopt;
    std::vector<platform::DisplayId> out;
    for (const auto& d : world_->displays)
        out.push_back(d.id);
    return out;
}

base::Rect SimWindowServer::display_bounds(platform::DisplayId display) {
    Lock lock(world_->mutex);
    for (const auto& d : world_->displays)
        if (d.id == display) return d.bounds;
    return {};
}

std::optional<double> SimWindowServer::display_scale(platform::DisplayId display) {
    Lock lock(world_->mutex);
    for (const auto& d : world_->displays)
        if (d.id == display) return d.scale;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Workspace

namespace {

class SimRunningApp final : public platform::RunningApplicationObject {
  public:
    SimRunningApp(std::shared_ptr<World> world, Pid pid) : world_(std::move(world)), pid_(pid) {}
    Pid pid() const override { return pid_; }
    std::optional<std::string> localized_name() const override {
        return text([](const App& a) { return a.spec.name; });
    }
    std::optional<std::string> bundle_identifier() const override {
        return text([](const App& a) { return a.spec.bundle_id; });
    }
    std::optional<std::filesystem::path> bundle_path() const override {
        Lock lock(world_->mutex);
        const App* a = world_->app(pid_);
        if (!a || a->spec.bundle_path.empty()) return std::nullopt;
        return a->spec.bundle_path;
    }
    bool is_active() const override {
        Lock lock(world_->mutex);
        world_->settle();
        const App* a = world_->app(pid_);
        return a && !a->terminated && world_->frontmost == pid_;
    }
    bool is_terminated() const override {
        Lock lock(world_->mutex);
        const App* a = world_->app(pid_);
        return !a || a->terminated;
    }
    bool activate(std::uint32_t options) override {
        Lock lock(world_->mutex);
        world_->settle();
        App* a = world_->app(pid_);
        return a && world_->request_activation(*a, options);
    }

  private:
    template <class F> std::optional<std::string> text(F field) const {
        Lock lock(world_->mutex);
        const App* a = world_->app(pid_);
        if (!a || field(*a).empty()) return std::nullopt;
        return field(*a);
    }

    std::shared_ptr<World> world_;
    Pid pid_;
};

} // namespace

platform::RunningApplication SimWorkspace::handle(Pid pid) {
    return platform::RunningApplication(std::make_shared<SimRunningApp>(world_, pid));
}

std::optional<platform::RunningApplication> SimWorkspace::frontmost_application() {
    Pid pid;
    {
        Lock lock(world_->mutex);
        world_->settle();
        const App* a = world_->app(world_->frontmost);
        if (!a || !a->running || a->terminated) return std::nullopt;
        pid = a->pid;
    }
    return handle(pid);
}

std::optional<platform::RunningApplication> SimWorkspace::running_application(Pid pid) {
    {
        Lock lock(world_->mutex);
        const App* a = world_->app(pid);
        if (!a || !a->running || a->terminated) return std::nullopt;
    }
    return handle(pid);
}

std::vector<platform::RunningApplication> SimWorkspace::running_applications() {
    std::vector<Pid> pids;
    {
        Lock lock(world_->mutex);
        for (const App& a : world_->apps)
            if (a.running && !a.terminated) pids.push_back(a.pid);
    }
    std::vector<platform::RunningApplication> out;
    for (Pid p : pids)
        out.push_back(handle(p));
    return out;
}

std::vector<platform::RunningApplication>
SimWorkspace::running_applications_with_bundle_identifier(std::string_view bundle_id) {
    std::vector<Pid> pids;
    {
        Lock lock(world_->mutex);
        for (const App& a : world_->apps)
            if (a.running && !a.terminated && !a.spec.bundle_id.empty() &&
                a.spec.bundle_id == bundle_id)
                pids.push_back(a.pid);
    }
    std::vector<platform::RunningApplication> out;
    for (Pid p : pids)
        out.push_back(handle(p));
    return out;
}

std::optional<std::filesystem::path>
SimWorkspace::application_for_bundle_identifier(std::string_view bundle_id) {
    Lock lock(world_->mutex);
    const App* a = world_->app_by_bundle_id(bundle_id);
    if (!a || a->spec.bundle_path.empty()) return std::nullopt;
    return a->spec.bundle_path;
}

std::optional<std::filesystem::path>
SimWorkspace::full_path_for_application(std::string_view name) {
    Lock lock(world_->mutex);
    for (const App& a : world_->apps)
        if (!a.spec.bundle_path.empty() &&
            (a.spec.name == name || a.spec.bundle_path.stem() == name))
            return a.spec.bundle_path;
    return std::nullopt;
}

std::optional<std::filesystem::path> SimWorkspace::default_app(std::string_view url) {
    // Files fall back to "*"; other schemes need their own entry.
    std::string key = "*";
    if (auto colon = url.find(':'); colon != std::string_view::npos && !url.starts_with("file:"))
        key = base::lower(url.substr(0, colon));
    if (auto path = file_path(url)) {
        if (const App* a = world_->app_by_path(*path)) return a->spec.bundle_path;
        std::error_code ec;
        if (std::filesystem::is_directory(*path, ec))
            key = "folder";
        else if (path->has_extension())
            key = base::lower(path->extension().string());
    }
    auto it = world_->default_apps.find(key);
    if (it == world_->default_apps.end() && url.starts_with("file:"))
        it = world_->default_apps.find("*");
    if (it == world_->default_apps.end()) return std::nullopt;
    const App* a = world_->app_by_bundle_id(it->second);
    if (!a || a->spec.bundle_path.empty()) return std::nullopt;
    return a->spec.bundle_path;
}

std::optional<std::filesystem::path> SimWorkspace::application_to_open_url(std::string_view url) {
    Lock lock(world_->mutex);
    return default_app(url);
}

std::optional<platform::BundleInfo> SimWorkspace::bundle_at(const std::filesystem::path& path) {
    Lock lock(world_->mutex);
    const App* a = world_->app_by_path(path);
    if (!a) return std::nullopt;
    platform::BundleInfo info;
    if (!a->spec.bundle_id.empty()) info.identifier = a->spec.bundle_id;
    return info;
}

void SimWorkspace::open(const std::filesystem::path& app, std::vector<std::string> urls,
                        const platform::OpenConfiguration& config,
                        platform::OpenCompletion completion) {
    std::unique_lock lock(world_->mutex);
    world_->settle();
    world_->opens.push_back({app, urls, config.activates,
                             config.allows_running_application_substitution,
                             config.prompts_user_if_needed});
    App* a = world_->app_by_path(app);
    std::optional<std::string> error = world_->open_outcome.error;
    std::optional<Pid> opened;
    if (a && a->spec.launch_error && !(a->running && !a->terminated)) {
        // An app that fails to start reports why and shows nothing.
        if (!error) error = a->spec.launch_error;
    } else if (a) {
        world_->launch(*a);
        if (config.activates)
            world_->request_activation(*a, platform::activation::ignoring_other_apps, true);
        if (world_->open_outcome.report_app) opened = a->pid;
    } else if (!error) {
        error = "The application could not be found.";
    }
    if (!completion) return;
    auto run = [world = world_, completion = std::move(completion), opened, error]() {
        std::optional<platform::RunningApplication> app_arg;
        if (opened)
            app_arg = platform::RunningApplication(std::make_shared<SimRunningApp>(world, *opened));
        completion(std::move(app_arg), error);
    };
    if (world_->hold_completions) {
        world_->held_completions.push_back(std::move(run));
        return;
    }
    // The workspace answers on a thread of its own, and before the call returns, so that
    // virtual time never passes an answer that comes at once.
    lock.unlock();
    std::thread(std::move(run)).join();
}

void SimWorkspace::open_application(const std::filesystem::path& app,
                                    const platform::OpenConfiguration& config,
                                    platform::OpenCompletion completion) {
    open(app, {}, config, std::move(completion));
}

void SimWorkspace::open_urls(const std::vector<std::string>& urls, const std::filesystem::path& app,
                             const platform::OpenConfiguration& config,
                             platform::OpenCompletion completion) {
    open(app, urls, config, std::move(completion));
}

bool SimWorkspace::open_url(std::string_view url) {
    std::optional<std::filesystem::path> app;
    {
        Lock lock(world_->mutex);
        app = default_app(url);
    }
    if (!app) return false;
    open(*app, {std::string(url)}, {}, {});
    return true;
}

void SimWorkspace::activate_file_viewer_selecting(const std::vector<std::string>& urls) {
    Lock lock(world_->mutex);
    world_->revealed.push_back(urls);
    if (App* finder = world_->app_by_bundle_id("com.apple.finder")) {
        world_->launch(*finder);
        world_->activate_now(*finder, 0);
        world_->select_revealed(*finder, urls);
    }
}

// ---------------------------------------------------------------------------------------
// Events

std::optional<ev::Source> SimEvents::create_source(ev::SourceState state) {
    return ev::Source{state};
}

std::optional<ev::Event> SimEvents::create_event(const ev::Source*) {
    Lock lock(world_->mutex);
    return ev::Event(ev::Type::null, world_->pointer);
}

std::optional<ev::Event> SimEvents::create_mouse_event(const ev::Source*, ev::Type type,
                                                       base::Point location,
                                                       ev::MouseButton button) {
    if (!ev::is_mouse_type(type)) return std::nullopt;
    ev::Event e(type, location);
    e.set_integer_field(ev::field::mouse_button_number, button);
    bool click = type == ev::Type::left_mouse_down || type == ev::Type::left_mouse_up ||
                 type == ev::Type::right_mouse_down || type == ev::Type::right_mouse_up ||
                 type == ev::Type::other_mouse_down || type == ev::Type::other_mouse_up;
    if (click) e.set_integer_field(ev::field::mouse_click_state, 1);
    return e;
}

std::optional<ev::Event> SimEvents::create_keyboard_event(const ev::Source*, std::uint16_t keycode,
                                                          bool key_down) {
    Lock lock(world_->mutex);
    ev::Event e(key_down ? ev::Type::key_down : ev::Type::key_up, world_->pointer);
    e.set_integer_field(ev::field::keyboard_keycode, keycode);
    return e;
}

std::optional<ev::Event>
SimEvents::create_scroll_wheel_event(const ev::Source*, ev::ScrollUnit unit,
                                     std::uint32_t wheel_count, std::int32_t wheel1,
                                     std::int32_t wheel2, std::int32_t wheel3) {
    if (wheel_count < 1 || wheel_count > 3) return std::nullopt;
    Lock lock(world_->mutex);
    ev::Event e(ev::Type::scroll_wheel, world_->pointer);
    e.set_integer_field(ev::field::scroll_delta_axis1, wheel1);
    if (wheel_count >= 2) e.set_integer_field(ev::field::scroll_delta_axis2, wheel2);
    if (wheel_count >= 3) e.set_integer_field(ev::field::scroll_delta_axis2 + 1, wheel3);
    e.set_integer_field(ev::field::scroll_is_continuous, unit == ev::ScrollUnit::pixel ? 1 : 0);
    return e;
}

void SimEvents::post(ev::Tap, const ev::Event& event) {
    LoggedEvent e;
    e.origin = LoggedEvent::Origin::posted;
    e.event = event;
    deliver(std::move(e));
}

void SimEvents::post_to_pid(Pid pid, const ev::Event& event) {
    LoggedEvent e;
    e.origin = LoggedEvent::Origin::posted_to_pid;
    e.pid = pid;
    e.event = event;
    deliver(std::move(e));
}

// The test's hook runs after the lock is released, so that it may act as the user.
void SimEvents::deliver(LoggedEvent e) {
    std::function<void(const LoggedEvent&)> hook;
    {
        Lock lock(world_->mutex);
        e.delivered = world_->permissions.post_event;
        e.event.set_integer_field(ev::field::source_unix_pid, own_pid());
        world_->deliver(e);
        hook = world_->event_hook;
    }
    if (hook) hook(e);
}

bool SimEvents::button_state(ev::SourceState, ev::MouseButton button) {
    Lock lock(world_->mutex);
    return button < world_->buttons.size() && world_->buttons[button];
}

std::uint32_t SimEvents::counter_for_event_type(ev::SourceState, ev::Type type) {
    Lock lock(world_->mutex);
    auto it = world_->counters.find(static_cast<std::uint32_t>(type));
    return it == world_->counters.end() ? 0 : it->second;
}

bool SimEvents::warp_pointer(base::Point p) {
    Lock lock(world_->mutex);
    world_->pointer = p;
    return true;
}

// ---------------------------------------------------------------------------------------
// This program's own windows

namespace {

// The height of the menu bar at the top of the first screen.
constexpr double MENU_BAR = 24;

// AppKit's screen coordinates put the origin at the bottom-left of the first screen, y up;
// the window server's at its top-left, y down. The flip is its own inverse.
base::Rect flip(const base::Rect& r, double top) {
    return {r.x, top - r.y - r.height, r.width, r.height};
}

} // namespace

SimAppKit::SimAppKit(std::shared_ptr<World> world) : world_(std::move(world)) {
    Lock lock(world_->mutex);
    // The click reaches the program's main thread through its run loop.
    world_->own_click = [loop = &run_loop_](WindowNumber number, base::Point at) {
        loop->perform([number, at] { platform::appkit::click_own_window(number, at); });
    };
}

SimAppKit::~SimAppKit() {
    Lock lock(world_->mutex);
    world_->own_click = nullptr;
}

std::vector<platform::appkit::Screen> SimAppKit::screens() {
    Lock lock(world_->mutex);
    std::vector<platform::appkit::Screen> out;
    if (world_->displays.empty()) return out;
    const base::Rect& first = world_->displays.front().bounds;
    double top = first.y + first.height;
    for (std::size_t i = 0; i < world_->displays.size(); ++i) {
        const DisplaySpec& d = world_->displays[i];
        platform::appkit::Screen screen;
        screen.frame = flip(d.bounds, top);
        screen.visible_frame = screen.frame;
        if (i == 0) screen.visible_frame.height -= MENU_BAR;
        screen.scale = d.scale;
        out.push_back(screen);
    }
    return out;
}

std::optional<platform::appkit::Screen> SimAppKit::main_screen() {
    auto all = screens();
    if (all.empty()) return std::nullopt;
    return all.front();
}

base::Point SimAppKit::mouse_location() {
    Lock lock(world_->mutex);
    double top = world_->displays.empty()
                     ? 0
                     : world_->displays.front().bounds.y + world_->displays.front().bounds.height;
    return {world_->pointer.x, top - world_->pointer.y};
}

WindowNumber SimAppKit::create_window() {
    Lock lock(world_->mutex);
    return world_->add_own_window();
}

void SimAppKit::update_window(const platform::OwnWindowState& state) {
    Lock lock(world_->mutex);
    Window* w = world_->window(state.number);
    if (!w) return;
    double top = world_->displays.empty()
                     ? 0
                     : world_->displays.front().bounds.y + world_->displays.front().bounds.height;
    w->spec.title = state.title;
    w->spec.bounds = flip(state.frame, top);
    w->spec.layer = state.level;
    w->spec.alpha = state.alpha;
    w->spec.ignores_mouse_events = state.ignores_mouse_events;
    w->shared = state.sharing != platform::appkit::SharingType::none;
    w->pixels = w->shared ? state.pixels : std::nullopt;
    bool was_on_screen = w->on_screen;
    w->on_screen = state.visible;
    if (state.visible && !was_on_screen) world_->raise(state.number);
}

void SimAppKit::close_window(WindowNumber number) {
    Lock lock(world_->mutex);
    world_->remove_window(number);
}

std::optional<bool> SimAppKit::window_ignores_mouse_events(WindowNumber number) {
    Lock lock(world_->mutex);
    const Window* w = world_->window(number);
    if (!w || w->pid != own_pid()) return std::nullopt;
    return w->spec.ignores_mouse_events;
}

bool SimAppKit::make_key_and_order_front(WindowNumber number) {
    Lock lock(world_->mutex);
    Window* w = world_->window(number);
    if (!w || w->pid != own_pid()) return false;
    w->on_screen = true;
    if (App* own = world_->app(w->pid)) own->focused_window = number;
    world_->raise(number);
    return true;
}

void SimAppKit::activate_ignoring_other_apps() {
    Lock lock(world_->mutex);
    if (App* own = world_->app(own_pid()))
        world_->activate_now(*own, platform::activation::ignoring_other_apps);
}

std::uint64_t SimAppKit::pressed_mouse_buttons() {
    Lock lock(world_->mutex);
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < world_->buttons.size(); ++i)
        if (world_->buttons[i]) mask |= std::uint64_t{1} << i;
    return mask;
}

platform::appkit::ActivationPolicy SimAppKit::activation_policy() {
    Lock lock(mutex_);
    return policy_;
}

void SimAppKit::set_activation_policy(platform::appkit::ActivationPolicy policy) {
    Lock lock(mutex_);
    policy_ = policy;
}

std::optional<platform::appkit::AppearanceName> SimAppKit::appearance() {
    Lock lock(mutex_);
    return appearance_;
}

void SimAppKit::set_appearance(std::optional<platform::appkit::AppearanceName> name) {
    Lock lock(mutex_);
    appearance_ = name;
}

platform::appkit::AppearanceName SimAppKit::system_appearance() {
    Lock lock(world_->mutex);
    return world_->dark_appearance ? platform::appkit::AppearanceName::dark_aqua
                                   : platform::appkit::AppearanceName::aqua;
}

WindowNumber SimAppKit::key_window() {
    Lock lock(world_->mutex);
    const App* own = world_->app(own_pid());
    if (!own || world_->frontmost != own->pid) return 0;
    return own->focused_window;
}

} // namespace sim::detail
