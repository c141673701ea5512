#include "appkit.h"

#include "base/unicode.h"
#include "platform/appkit/click.h"
#include "platform/appkit/keys.h"
#include "platform/appkit/status_item.h"
#include "platform/workspace.h"

#include <string>

namespace sim::detail {

using Lock = std::lock_guard<std::mutex>;

namespace {

// The height of the menu bar at the top of the first screen.
constexpr double MENU_BAR = platform::appkit::STATUS_BAR_THICKNESS;

// AppKit's screen coordinates put the origin at the bottom-left of the first screen, y up;
// the window server's at its top-left, y down. The flip is its own inverse.
base::Rect flip(const base::Rect& r, double top) {
    return {r.x, top - r.y - r.height, r.width, r.height};
}

// A key down as AppKit hands it to a window: what it types, and the character of its key on
// the ANSI layout for key equivalents.
platform::appkit::Event appkit_key(const platform::events::Event& e) {
    namespace ev = platform::events;
    platform::appkit::Event out;
    out.type = platform::appkit::EventType::key_down;
    out.modifier_flags = e.flags();
    out.key_code = static_cast<std::uint16_t>(e.integer_field(ev::field::keyboard_keycode));
    out.characters = base::from_utf16_lossy(e.unicode_string());
    out.characters_ignoring_modifiers = base::lower(out.characters);
    if (out.characters.empty())
        for (char c = ' '; c < 0x7F; ++c)
            if (ev::key::ansi(c) == out.key_code) {
                out.characters_ignoring_modifiers = std::string(1, c);
                break;
            }
    return out;
}

// A mouse button's event as AppKit hands it to a window: its type and modifier flags.
platform::appkit::Event appkit_mouse(const platform::events::Event& e) {
    using T = platform::events::Type;
    using A = platform::appkit::EventType;
    platform::appkit::Event out;
    out.modifier_flags = e.flags();
    switch (e.type()) {
    case T::left_mouse_down:
        out.type = A::left_mouse_down;
        break;
    case T::left_mouse_dragged:
        out.type = A::left_mouse_dragged;
        break;
    case T::right_mouse_down:
        out.type = A::right_mouse_down;
        break;
    case T::right_mouse_up:
        out.type = A::right_mouse_up;
        break;
    default:
        out.type = A::left_mouse_up;
        break;
    }
    return out;
}

} // namespace

SimAppKit::SimAppKit(std::shared_ptr<World> world) : world_(std::move(world)) {
    Lock lock(world_->mutex);
    // The mouse reaches the program's main thread through its run loop, at the point in
    // AppKit's screen coordinates.
    world_->own_mouse = [this](WindowNumber number, const platform::events::Event& e) {
        base::Point at{e.location().x, top_of_screens() - e.location().y};
        hand_over([number, at, event = appkit_mouse(e)] {
            platform::appkit::mouse_own_window(number, at, event);
        });
    };
    world_->own_click_elsewhere = [this] {
        hand_over([] { platform::appkit::click_elsewhere(); });
    };
    world_->own_menus_end = [this] { hand_over([] { platform::appkit::another_menu_opened(); }); };
    world_->own_scroll = [this](WindowNumber number, base::Point at, base::Point delta) {
        hand_over([number, at, delta] { platform::appkit::scroll_own_window(number, at, delta); });
    };
    world_->own_key = [this](WindowNumber number, const platform::events::Event& e) {
        hand_over([number, key = appkit_key(e)] { platform::appkit::key_own_window(number, key); });
    };
    world_->own_key_in_turn = [this](const platform::events::Event& e) {
        hand_over([world = world_, e, key = appkit_key(e)] {
            if (platform::appkit::key_menu_or_popover(key)) return;
            Lock lock(world->mutex);
            world->send_key(world->frontmost, e);
        });
    };
}

void SimAppKit::hand_over(std::function<void()> work) {
    ++world_->own_in_flight;
    bool queued = run_loop_.perform([world = world_, work = std::move(work)] {
        work();
        Lock lock(world->mutex);
        --world->own_in_flight;
    });
    if (!queued) --world_->own_in_flight;
}

SimAppKit::~SimAppKit() {
    Lock lock(world_->mutex);
    world_->own_mouse = nullptr;
    world_->own_click_elsewhere = nullptr;
    world_->own_menus_end = nullptr;
    world_->own_key = nullptr;
    world_->own_key_in_turn = nullptr;
    world_->own_scroll = nullptr;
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

double SimAppKit::top_of_screens() const {
    const auto& displays = world_->displays;
    return displays.empty() ? 0 : displays.front().bounds.y + displays.front().bounds.height;
}

base::Point SimAppKit::mouse_location() {
    Lock lock(world_->mutex);
    return {world_->pointer.x, top_of_screens() - world_->pointer.y};
}

WindowNumber SimAppKit::create_window() {
    Lock lock(world_->mutex);
    return world_->add_own_window();
}

void SimAppKit::update_window(const platform::OwnWindowState& state) {
    Lock lock(world_->mutex);
    Window* w = world_->window(state.number);
    if (!w) return;
    w->spec.title = state.title;
    w->spec.bounds = flip(state.frame, top_of_screens());
    w->spec.layer = state.level;
    w->spec.alpha = state.alpha;
    w->spec.ignores_mouse_events = state.ignores_mouse_events;
    w->takes_keyboard = state.takes_keyboard;
    w->shared = state.sharing != platform::appkit::SharingType::none;
    w->pixels = w->shared ? state.pixels : std::nullopt;
    bool was_on_screen = w->on_screen;
    w->on_screen = state.visible;
    if (!state.visible || was_on_screen) return;
    world_->raise(state.number);
    // The program's menu or popover comes to take the keyboard: the apps' open menus end, as
    // one menu is open at a time on the whole desktop.
    if (state.takes_keyboard) world_->close_all_menus();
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
