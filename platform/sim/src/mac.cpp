// The simulated Mac driven as the tests drive it: looking at the desktop, acting as the
// user, the apps changing themselves, and faults.
#include "base/unicode.h"
#include "mac_impl.h"
#include "platform/appkit/click.h"

#include <functional>
#include <mutex>
#include <vector>

namespace sim {

namespace {

using Lock = std::lock_guard<std::mutex>;
namespace ev = platform::events;

} // namespace

// Drives and inspects one simulated Mac through impl_, which owns the world and the parts over it.
// Reads of the world lock its mutex and return copies. Pointer, scroll and typing actions become
// events delivered to the world, key strokes go to the event taps, and status item, popover and
// menu actions are handed to the simulated AppKit. A scene's script is replayed through these same
// functions. The world's mutex is not recursive, so code holding it must not call another function
// here that locks it.
void Mac::refuse_pasteboard_writes(bool refuse) {
    impl_->pasteboard.refuse(refuse);
}

// The count lives in a thread_local variable and not in impl_, so it is shared by every Mac used
// on this thread, and pools opened on other threads do not show.
std::size_t Mac::autorelease_depth() const {
    return detail::SimObjcRuntime::depth();
}

void Mac::set_text_recognition(std::shared_ptr<platform::vision::TextRecognition> recognition) {
    impl_->recognition.set(std::move(recognition));
}

void Mac::use_audio(std::shared_ptr<platform::audio::Audio> audio) {
    // Audio has its own mutex, so swapping it does not wait for the world. The previous object may
    // be destroyed by the assignment while this lock is held, so its destructor must not need
    // audio_mutex.
    std::lock_guard lock(impl_->audio_mutex);
    impl_->audio = std::move(audio);
}

// Goes to the event taps and returns their answer, whereas user_type() delivers its events
// straight to the world.
bool Mac::user_key(const platform::events::Event& event) {
    return impl_->taps.user_event(event);
}

void Mac::user_stroke(const UserKey& key, SceneChange::Stroke stroke) {
    using Stroke = SceneChange::Stroke;
    auto send = [&](bool down) {
        // A modifier key alone changes the flags; any other key goes down and up.
        ev::Type type = key.modifier != 0 ? ev::Type::flags_changed
                        : down            ? ev::Type::key_down
                                          : ev::Type::key_up;
        // pointer() locks the world's mutex for itself, so user_stroke() must not be called with
        // that mutex held.
        ev::Event event(type, pointer());
        event.set_integer_field(ev::field::keyboard_keycode, key.chord.keycode);
        // The modifier's own bit is present only on the way down. With no chord flags, a modifier
        // key sends its bit and then 0, which is how two flags_changed events with the same
        // keycode are told apart.
        event.set_flags(key.chord.flags | (down ? key.modifier : 0));
        user_key(event);
    };
    // Any stroke other than up sends the down half, and any other than down sends the up half, so
    // a full stroke passes both tests and sends down before up.
    if (stroke != Stroke::up) send(true);
    if (stroke != Stroke::down) send(false);
}

// A control click stays a left_mouse_up and differs only in its modifier flag; a right click
// changes the event type instead. The closure captures the event by value, so it does not depend
// on this function's local.
void Mac::user_click_status_item(SceneChange::StatusClick how) {
    using How = SceneChange::StatusClick;
    platform::appkit::Event event;
    event.type = how == How::right ? platform::appkit::EventType::right_mouse_up
                                   : platform::appkit::EventType::left_mouse_up;
    if (how == How::control) event.modifier_flags = platform::appkit::modifier::control;
    Lock lock(impl_->world->mutex);
    impl_->appkit.hand_over([event] { platform::appkit::click_status_item(event); });
}

void Mac::user_click_popover(base::Point p) {
    Lock lock(impl_->world->mutex);
    impl_->appkit.hand_over([p] { platform::appkit::click_popover(p); });
}

// The title is moved into the closure, which then owns the string and can outlive this call.
void Mac::user_choose(std::string title) {
    Lock lock(impl_->world->mutex);
    impl_->appkit.hand_over(
        [title = std::move(title)] { platform::appkit::choose_menu_item(title); });
}
void Mac::disable_event_taps(std::uint32_t reason) {
    impl_->taps.disable_all(reason);
}
// Waits without holding the world's mutex, so other threads can go on using the world meanwhile.
bool Mac::wait_for_event_taps(int count, std::chrono::milliseconds limit) {
    return impl_->taps.wait_running(count, limit);
}
// Returns a reference into the world, so changes made through it need no setter, and it must not
// be kept beyond the world's life.
PermissionState& Mac::permission_state() {
    return impl_->world->permissions;
}

SystemState& Mac::system_state() {
    return impl_->system.state;
}

// Looks for a pending stop on the simulated AppKit's main run loop. It says nothing about the
// terminated flag of the apps in the world.
bool Mac::app_terminated() const {
    return impl_->appkit.main_run_loop().stop_pending();
}

// ---------------------------------------------------------------------------------------
// Looking at the desktop

platform::Pid Mac::pid_of(std::string_view app_name) const {
    Lock lock(impl_->world->mutex);
    // The first app with the name wins when several share it, and its running or terminated state
    // is not considered. No match gives 0.
    for (const auto& a : impl_->world->apps)
        if (a.spec.name == app_name) return a.pid;
    return 0;
}

platform::Pid Mac::frontmost_pid() const {
    Lock lock(impl_->world->mutex);
    // The world is settled before the frontmost app is read, as window_order() also does; plain
    // reads such as pointer() skip this step.
    impl_->world->settle();
    return impl_->world->frontmost;
}

void Mac::user_set_displays(std::vector<DisplaySpec> displays) {
    Lock lock(impl_->world->mutex);
    impl_->world->displays = std::move(displays);
}

std::vector<SharedOverlay> Mac::shared_overlays() const {
    Lock lock(impl_->world->mutex);
    std::vector<SharedOverlay> out;
    // The pixels test must stay in this condition, because the body dereferences w.pixels to copy
    // the image. The results keep the order of the world's window list.
    for (const detail::Window& w : impl_->world->windows)
        if (w.pid == detail::own_pid() && w.on_screen && w.shared && w.pixels)
            out.push_back({w.number, w.spec.bounds, *w.pixels});
    return out;
}

std::vector<platform::WindowNumber> Mac::window_order() const {
    Lock lock(impl_->world->mutex);
    impl_->world->settle();
    std::vector<platform::WindowNumber> out;
    for (const auto& w : impl_->world->windows)
        if (w.on_screen) out.push_back(w.number);
    return out;
}

platform::ax::Element Mac::element(std::string_view name) const {
    detail::Ref ref;
    {
        // The lock covers only the lookup and ends with this block, before make_element() is given
        // the world.
        Lock lock(impl_->world->mutex);
        int id = impl_->world->find_node(name);
        if (id >= 0) ref = {detail::Ref::Kind::node, id, impl_->world->nodes[id].pid};
    }
    // An unknown name gives a reference to nothing, which answers invalid element.
    return detail::make_element(impl_->world, ref);
}

namespace {

// Runs f on the named node with the world locked and returns its result by value. An unknown name
// gives T{}, so press_count() answers 0 both for a missing element and for one never pressed, and
// shown() answers false.
template <class T, class F> T with_node(detail::World& w, std::string_view name, F f) {
    Lock lock(w.mutex);
    int id = w.find_node(name);
    if (id < 0) return T{};
    return f(w.nodes[id]);
}

} // namespace

// Reads the attribute map directly, so injected errors and response delays play no part. An
// element without AXValue gives an empty Value.
Value Mac::stored_value(std::string_view name) const {
    return with_node<Value>(*impl_->world, name, [](const detail::Node& n) {
        auto it = n.attributes.find("AXValue");
        return it == n.attributes.end() ? Value() : it->second;
    });
}

// A value that is not a string gives the same empty text as a missing value or an unknown name;
// stored_value() tells more.
std::string Mac::text(std::string_view name) const {
    return stored_value(name).as_string().value_or("");
}

platform::TextRange Mac::selection(std::string_view name) const {
    return with_node<platform::TextRange>(*impl_->world, name,
                                          [](const detail::Node& n) { return n.selection; });
}

int Mac::press_count(std::string_view name) const {
    return with_node<int>(*impl_->world, name, [](const detail::Node& n) { return n.presses; });
}

int Mac::return_count(std::string_view name) const {
    return with_node<int>(*impl_->world, name, [](const detail::Node& n) { return n.returns; });
}

base::Point Mac::scroll_offset(std::string_view name) const {
    return with_node<base::Point>(*impl_->world, name,
                                  [](const detail::Node& n) { return n.scroll; });
}

// Considers only the element's own hidden flag, not that of anything containing it.
bool Mac::shown(std::string_view name) const {
    return with_node<bool>(*impl_->world, name, [](const detail::Node& n) { return !n.hidden; });
}

std::string Mac::focused_element(platform::Pid pid) const {
    Lock lock(impl_->world->mutex);
    const detail::App* a = impl_->world->app(pid);
    // A negative index means that nothing is focused, and it must be ruled out before it is used
    // to index nodes.
    if (!a || a->focused_element < 0) return {};
    return impl_->world->nodes[a->focused_element].spec.name;
}

platform::WindowNumber Mac::focused_window(platform::Pid pid) const {
    Lock lock(impl_->world->mutex);
    const detail::App* a = impl_->world->app(pid);
    return a ? a->focused_window : 0;
}

base::Point Mac::pointer() const {
    Lock lock(impl_->world->mutex);
    return impl_->world->pointer;
}

bool Mac::button_down(ev::MouseButton button) const {
    Lock lock(impl_->world->mutex);
    // The range test comes first, so a button number beyond the tracked ones reads as not pressed.
    return button < impl_->world->buttons.size() && impl_->world->buttons[button];
}

std::vector<LoggedEvent> Mac::event_log() const {
    Lock lock(impl_->world->mutex);
    return impl_->world->events;
}

std::vector<AxRecord> Mac::ax_log() const {
    Lock lock(impl_->world->mutex);
    return impl_->world->ax_log;
}

std::vector<OpenRecord> Mac::open_log() const {
    Lock lock(impl_->world->mutex);
    return impl_->world->opens;
}

std::vector<std::vector<std::string>> Mac::revealed() const {
    Lock lock(impl_->world->mutex);
    return impl_->world->revealed;
}

// The four logs are emptied under one lock, so no record can land between them. Counters kept on
// the elements, such as presses and returns, are left alone.
void Mac::clear_logs() {
    Lock lock(impl_->world->mutex);
    impl_->world->events.clear();
    impl_->world->ax_log.clear();
    impl_->world->opens.clear();
    impl_->world->revealed.clear();
}

// ---------------------------------------------------------------------------------------
// Acting as the user

namespace {

// Expects the caller to hold w.mutex and does not lock it. The origin marks the record as the
// user's act.
void user_event(detail::World& w, ev::Event e) {
    LoggedEvent logged;
    logged.origin = LoggedEvent::Origin::user;
    logged.event = std::move(e);
    w.deliver(std::move(logged));
}

ev::Event mouse(ev::Type type, base::Point p, ev::MouseButton button) {
    ev::Event e(type, p);
    e.set_integer_field(ev::field::mouse_button_number, button);
    // Presses and releases carry a click state of 1, while moves and drags carry none. Two
    // user_click() calls in a row therefore send two single clicks, never a count of 2.
    if (type != ev::Type::mouse_moved && type != ev::Type::left_mouse_dragged &&
        type != ev::Type::right_mouse_dragged && type != ev::Type::other_mouse_dragged)
        e.set_integer_field(ev::field::mouse_click_state, 1);
    return e;
}

// Buttons from 2 up share the "other" types; mouse() stores the number, so button 3 going down is
// other_mouse_down with 3 in its button field.
ev::Type button_type(ev::MouseButton button, bool down) {
    if (button == 0) return down ? ev::Type::left_mouse_down : ev::Type::left_mouse_up;
    if (button == 1) return down ? ev::Type::right_mouse_down : ev::Type::right_mouse_up;
    return down ? ev::Type::other_mouse_down : ev::Type::other_mouse_up;
}

} // namespace

void Mac::user_move_pointer(base::Point p) {
    detail::World& w = *impl_->world;
    Lock lock(w.mutex);
    ev::Type type = ev::Type::mouse_moved;
    ev::MouseButton button = 0;
    // A move with a button held is a drag, and one button has to be chosen: left first, then
    // right, then the lowest other. With 1 and 3 held, the event is right_mouse_dragged with
    // button 1.
    if (w.buttons[0]) {
        type = ev::Type::left_mouse_dragged;
    } else if (w.buttons[1]) {
        type = ev::Type::right_mouse_dragged;
        button = 1;
    } else {
        for (ev::MouseButton b = 2; b < w.buttons.size(); ++b)
            if (w.buttons[b]) {
                type = ev::Type::other_mouse_dragged;
                button = b;
                break;
            }
    }
    user_event(w, mouse(type, p, button));
}

void Mac::user_press_button(ev::MouseButton button) {
    detail::World& w = *impl_->world;
    Lock lock(w.mutex);
    // The event is placed at the world's current pointer, so a press somewhere else needs
    // user_move_pointer() first, as in user_click().
    user_event(w, mouse(button_type(button, true), w.pointer, button));
}

void Mac::user_release_button(ev::MouseButton button) {
    detail::World& w = *impl_->world;
    Lock lock(w.mutex);
    user_event(w, mouse(button_type(button, false), w.pointer, button));
}

void Mac::user_set_dark_appearance(bool dark) {
    Lock lock(impl_->world->mutex);
    impl_->world->dark_appearance = dark;
}

// Takes no lock itself because each of the three steps does. The move must come first, since the
// press and release take their position from the pointer.
void Mac::user_click(base::Point p) {
    user_move_pointer(p);
    user_press_button(0);
    user_release_button(0);
}

void Mac::user_scroll(base::Point p, double lines) {
    user_move_pointer(p);
    detail::World& w = *impl_->world;
    // Locked only after user_move_pointer() has returned, since that locks the same mutex.
    Lock lock(w.mutex);
    ev::Event e(ev::Type::scroll_wheel, p);
    // The cast drops the fraction toward zero: 2.7 lines scroll 2, -1.5 scroll -1, and 0.5 scrolls
    // 0.
    e.set_integer_field(ev::field::scroll_delta_axis1, static_cast<std::int64_t>(lines));
    user_event(w, std::move(e));
}

void Mac::user_type(std::string_view text) {
    detail::World& w = *impl_->world;
    Lock lock(w.mutex);
    std::u16string units = base::to_utf16(text);
    // The whole text travels in one key down and one key up, both with the full UTF-16 string and
    // no keycode set here. It is not split into a stroke per character.
    for (bool down : {true, false}) {
        ev::Event e(down ? ev::Type::key_down : ev::Type::key_up, w.pointer);
        e.set_unicode_string(units);
        user_event(w, std::move(e));
    }
}

void Mac::user_activate(platform::Pid pid) {
    detail::World& w = *impl_->world;
    Lock lock(w.mutex);
    w.settle();
    if (detail::App* a = w.app(pid); a && a->running && !a->terminated) {
        // Activation happens now, so any one still pending for this app is dropped and does not
        // remain due afterwards.
        a->activation_due.reset();
        w.activate_now(*a, 0);
    }
}

void Mac::user_focus(std::string_view name) {
    detail::World& w = *impl_->world;
    Lock lock(w.mutex);
    w.settle();
    int id = w.find_node(name);
    if (id < 0) return;
    detail::Node& n = w.nodes[id];
    detail::App* a = w.app(n.pid);
    // Only termination is tested here, while user_activate() also requires the app to be running.
    if (!a || a->terminated) return;
    // Focus is set before the app is activated, and both happen under one lock, so no other thread
    // holding it sees one without the other.
    w.focus(id);
    a->activation_due.reset();
    w.activate_now(*a, 0);
}

void Mac::user_quit(platform::Pid pid) {
    detail::World& w = *impl_->world;
    Lock lock(w.mutex);
    if (detail::App* a = w.app(pid)) w.quit(*a);
}

// There is room for one hook; setting another replaces it.
void Mac::on_posted_event(std::function<void(const LoggedEvent&)> hook) {
    Lock lock(impl_->world->mutex);
    impl_->world->event_hook = std::move(hook);
}

// ---------------------------------------------------------------------------------------
// The apps changing themselves

namespace {

// Settles the world first, then applies the change on top. Unknown names are ignored silently. The
// callback runs with the mutex held, so it must not call Mac functions that lock it.
void change_node(detail::World& w, std::string_view name,
                 const std::function<void(detail::Node&)>& change) {
    Lock lock(w.mutex);
    w.settle();
    if (int id = w.find_node(name); id >= 0) change(w.nodes[id]);
}

} // namespace

void Mac::app_set_attribute(std::string_view name, std::string attribute, Value value) {
    change_node(*impl_->world, name, [&](detail::Node& n) {
        // A none value removes the attribute instead of storing none. The moves below are sound
        // because change_node() calls this lambda at most once.
        if (value.is_none())
            n.attributes.erase(attribute);
        else
            n.attributes[std::move(attribute)] = std::move(value);
    });
}

void Mac::app_set_frame(std::string_view name, std::optional<base::Rect> frame) {
    change_node(*impl_->world, name, [&](detail::Node& n) { n.frame = frame; });
}

void Mac::app_set_hidden(std::string_view name, bool hidden) {
    change_node(*impl_->world, name, [&](detail::Node& n) { n.hidden = hidden; });
}

// Counts the whole script, not what is left to play.
std::size_t Mac::script_steps() const {
    Lock lock(impl_->script_mutex);
    return impl_->script.size();
}

bool Mac::play_script_step() {
    std::vector<SceneChange> step;
    {
        Lock lock(impl_->script_mutex);
        if (impl_->played >= impl_->script.size()) return false;
        // The step is copied and the counter advanced under the lock, so two callers cannot take
        // the same step, and the script itself stays whole. With two steps, successive calls
        // return true, true and false.
        step = impl_->script[impl_->played++];
    }
    for (SceneChange& change : step) {
        // A key stroke excludes everything else: other fields set on the same change are skipped.
        if (change.user_key) {
            user_stroke(*change.user_key, change.stroke);
            continue;
        }
        if (change.user_scroll) user_scroll(change.user_scroll->first, change.user_scroll->second);
        if (change.user_right_click) {
            user_move_pointer(*change.user_right_click);
            user_press_button(1);
            user_release_button(1);
        }
        if (change.user_drag) {
            // The button is pressed before the second move, which is what makes that move a
            // left_mouse_dragged event.
            user_move_pointer(change.user_drag->first);
            user_press_button(0);
            user_move_pointer(change.user_drag->second);
            user_release_button(0);
        }
        if (change.user_type) user_type(*change.user_type);
        if (change.user_status_item) user_click_status_item(*change.user_status_item);
        if (change.user_popover_click) user_click_popover(*change.user_popover_click);
        if (change.user_choose) user_choose(*change.user_choose);
        // The order of these blocks is fixed, whatever the scene intended within one change.
        // Attributes, frame and visibility are applied before the left click below, but after
        // scrolls, drags and typing.
        for (auto& [attribute, value] : change.set)
            app_set_attribute(change.element, attribute, value);
        if (change.frame) app_set_frame(change.element, change.frame);
        if (change.hidden) app_set_hidden(change.element, *change.hidden);
        if (change.user_click) user_click(*change.user_click);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Faults

void Mac::inject_ax_error(std::string_view name, platform::ax::Error error,
                          std::string attribute_or_action) {
    detail::World& w = *impl_->world;
    Lock lock(w.mutex);
    int id = w.find_node(name);
    if (id < 0) return;
    // An empty name puts the error on the element as a whole; otherwise it is stored for that
    // attribute or action, replacing an earlier one.
    if (attribute_or_action.empty())
        w.nodes[id].error = error;
    else
        w.nodes[id].errors[std::move(attribute_or_action)] = error;
}

void Mac::inject_app_ax_error(platform::Pid pid, platform::ax::Error error) {
    Lock lock(impl_->world->mutex);
    if (detail::App* a = impl_->world->app(pid)) a->error = error;
}

// Clears errors at all three levels: app, element, and single attribute or action. Response delays
// set by set_response_delay() remain.
void Mac::clear_ax_errors() {
    Lock lock(impl_->world->mutex);
    for (auto& a : impl_->world->apps)
        a.error.reset();
    for (auto& n : impl_->world->nodes) {
        n.error.reset();
        n.errors.clear();
    }
}

void Mac::set_response_delay(platform::Pid pid, base::Duration delay) {
    Lock lock(impl_->world->mutex);
    if (detail::App* a = impl_->world->app(pid)) a->delay = delay;
}

void Mac::set_window_list_available(bool available) {
    Lock lock(impl_->world->mutex);
    impl_->world->window_list_available = available;
}

void Mac::set_window_entry(platform::WindowNumber number, std::string key, Value value) {
    Lock lock(impl_->world->mutex);
    detail::Window* w = impl_->world->window(number);
    if (!w) return;
    // An existing key is overwritten in place and keeps its position; a new key is appended. A
    // none value is stored like any other, unlike in app_set_attribute().
    for (auto& [k, v] : w->entry)
        if (k == key) {
            v = std::move(value);
            return;
        }
    w->entry.emplace_back(std::move(key), std::move(value));
}

void Mac::set_open_outcome(OpenOutcome outcome) {
    Lock lock(impl_->world->mutex);
    impl_->world->open_outcome = std::move(outcome);
}

// Changes only the flag. Completions already held stay held until release_open_completions() is
// called.
void Mac::hold_open_completions(bool hold) {
    Lock lock(impl_->world->mutex);
    impl_->world->hold_completions = hold;
}

void Mac::release_open_completions() {
    Lock lock(impl_->world->mutex);
    // Each completion gets its own thread instead of running here, where the world's mutex is
    // held; one that needs that mutex simply waits for it.
    for (auto& run : impl_->world->held_completions)
        impl_->world->threads.emplace_back(std::move(run));
    // The entries have been moved from, so they must go, or a second release would start threads
    // on them again.
    impl_->world->held_completions.clear();
}

} // namespace sim

namespace sim {

void Mac::set_display_list_available(bool available) {
    Lock lock(impl_->world->mutex);
    impl_->world->display_list_available = available;
}

// The capture controls from here on go straight to screen_capture and take no world lock of their
// own.
void Mac::set_capture_answers(CaptureAnswers answers) {
    impl_->screen_capture.set_answers(answers);
}

void Mac::set_capture_api(platform::capture::Api api, bool present) {
    impl_->screen_capture.set_api(api, present);
}

void Mac::set_capture_fault(CaptureCall call, CaptureFault fault) {
    impl_->screen_capture.set_fault(call, fault);
}

void Mac::set_capture_ownerless(platform::WindowNumber number, bool ownerless) {
    impl_->screen_capture.set_ownerless(number, ownerless);
}

void Mac::release_hung_captures() {
    impl_->screen_capture.release_hung();
}

int Mac::capture_calls() const {
    return impl_->screen_capture.calls();
}

std::vector<TextRun> Mac::painted_text(std::optional<platform::WindowNumber> window) const {
    return impl_->screen_capture.painted_text(window);
}

} // namespace sim
