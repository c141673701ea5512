// The simulated Mac: the backend of this Linux build, and what tests drive. Every member
// is safe to call from any thread, also from a ManualClock hook while a call waits.
#pragma once

#include "base/clock.h"
#include "base/geometry.h"
#include "base/result.h"
#include "platform/audio.h"
#include "platform/ax.h"
#include "platform/backend.h"
#include "platform/capture.h"
#include "platform/drawing.h"
#include "platform/event_tap.h"
#include "platform/events.h"
#include "platform/ids.h"
#include "platform/image.h"
#include "platform/pasteboard.h"
#include "platform/permissions.h"
#include "platform/value.h"
#include "platform/vision.h"
#include "sim/scene.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct PermissionState {
    bool accessibility = true;
    bool post_event = true;
    bool listen_event = true;
    bool screen_capture = true;
    // None: the capture-device API is missing.
    std::optional<platform::MicrophoneStatus> microphone = platform::MicrophoneStatus::authorised;
    // What the program asked for, so tests can see the prompts.
    int accessibility_prompts = 0;
    int post_event_requests = 0;
    int listen_event_requests = 0;
    int screen_capture_requests = 0;
    // The microphone prompt: how often it was shown, and the status the user's answer leaves.
    int microphone_requests = 0;
    platform::MicrophoneStatus microphone_answer = platform::MicrophoneStatus::authorised;
};

// The simulated system's bundle and its privacy reset program.
struct SystemState {
    // None: the program does not run from an app bundle.
    std::optional<std::string> bundle_identifier;
    // What tccutil does: an error text when it cannot be started, else how it ends.
    std::optional<std::string> reset_start_error;
    int reset_status = 0;
    std::string reset_standard_error;
    // The bundle identifiers whose permissions were reset, in order.
    std::vector<std::string> resets;
};

// One event as the desktop received it.
struct LoggedEvent {
    enum class Origin { posted, posted_to_pid, user };
    Origin origin = Origin::posted;
    platform::Pid pid = 0; // the target of posted_to_pid
    bool delivered = true; // false: dropped because posting is not allowed
    platform::events::Event event;
};

// One of this program's windows that other programs may capture: what the screen's captures
// compose over the desktop.
struct SharedOverlay {
    platform::WindowNumber number = 0;
    base::Rect bounds; // global screen points
    platform::Image pixels;
};

// One accessibility write or action that reached an app.
struct AxRecord {
    enum class Kind { set, action };
    Kind kind = Kind::set;
    std::string element; // the element's scene name, or its role when it has none
    platform::Pid pid = 0;
    std::string name; // attribute or action
    Value value;      // what was written
    platform::ax::Error result = platform::ax::Error::success;
};

// One request to open something.
struct OpenRecord {
    std::filesystem::path app;
    std::vector<std::string> urls; // empty when the app itself was opened
    bool activates = true;
    bool allows_substitution = true;
    bool prompts_user = true;
};

// How the workspace reports the next opens (all of them until changed).
struct OpenOutcome {
    bool report_app = true;
    std::optional<std::string> error;
};

// A line of text the compositor painted.
struct TextRun {
    std::string text;
    // Global points: the line's box as laid out, cut to what shows of its element.
    base::Rect rect;
    // 0 for the menu bar and its menus.
    platform::WindowNumber window = 0;
    // Painted in full: not cut by its element and, on the screen, not under anything in front.
    bool whole = true;
};

// The capture calls that tests can make misbehave.
enum class CaptureCall {
    screen_rect,          // the asynchronous capture of a screen rectangle
    shareable_content,    // the asynchronous list of capturable windows
    window_filter,        // making a filter for one window
    stream_configuration, // making a stream configuration
    filter_image,         // the asynchronous capture through a filter
    window_list_image,    // the window server's synchronous window capture
    display_image,        // the window server's synchronous display capture
};

enum class CaptureFault {
    none,
    fail, // answers with nothing
    hang, // never answers (until release_hung_captures)
};

// When the asynchronous capture calls answer, on a thread of their own.
enum class CaptureAnswers {
    // Before the call returns, so virtual time never passes an answer that comes at once.
    at_once,
    // While the caller goes on, as macOS answers: the caller's own deadline bounds its wait.
    later,
};

class Mac : public platform::Backend {
  public:
    Mac(); // an empty desktop: one display, no apps besides this program
    explicit Mac(Scene scene);
    static base::Result<std::unique_ptr<Mac>> from_file(const std::filesystem::path& path);
    ~Mac() override;
    Mac(const Mac&) = delete;
    Mac& operator=(const Mac&) = delete;

    platform::Permissions& permissions() override;
    platform::System& system() override;
    platform::ax::Accessibility& accessibility() override;
    platform::WindowServer& window_server() override;
    platform::Workspace& workspace() override;
    platform::events::Events& events() override;
    platform::AppKit& appkit() override;
    platform::Drawing& drawing() override;
    platform::capture::ScreenCapture& screen_capture() override;
    platform::ObjcRuntime& objc_runtime() override;
    platform::vision::TextRecognition& text_recognition() override;
    platform::events::EventTaps& event_taps() override;
    // PulseAudio's sources unless a test put its own device layer in.
    platform::audio::Audio& audio() override;
    void use_audio(std::shared_ptr<platform::audio::Audio> audio);
    platform::Pasteboard& pasteboard() override;
    // The pasteboard refuses every write while set.
    void refuse_pasteboard_writes(bool refuse);

    // Switchable by tests.
    PermissionState& permission_state();
    SystemState& system_state();
    // The program told its application to terminate: a stop waits for the main run loop.
    bool app_terminated() const;

    // Looking at the desktop.
    platform::Pid pid_of(std::string_view app_name) const; // 0 when there is no such app
    platform::Pid frontmost_pid() const;
    // This program's on-screen windows that allow capture, front to back, with their pixels.
    std::vector<SharedOverlay> shared_overlays() const;
    // On-screen windows, front to back.
    std::vector<platform::WindowNumber> window_order() const;
    // A handle on the element with that scene name; an unknown name answers invalid element.
    platform::ax::Element element(std::string_view name) const;
    // The element's own AXValue, secure fields included.
    Value stored_value(std::string_view name) const;
    std::string text(std::string_view name) const; // stored_value as text
    platform::TextRange selection(std::string_view name) const;
    int press_count(std::string_view name) const;
    int return_count(std::string_view name) const;
    base::Point scroll_offset(std::string_view name) const;
    bool shown(std::string_view name) const; // not hidden
    // The scene name of the app's focused element; empty when none or unnamed.
    std::string focused_element(platform::Pid pid) const;
    platform::WindowNumber focused_window(platform::Pid pid) const;
    base::Point pointer() const;
    // Autorelease pools open on the calling thread.
    std::size_t autorelease_depth() const;
    bool button_down(platform::events::MouseButton button) const;
    std::vector<LoggedEvent> event_log() const;
    std::vector<AxRecord> ax_log() const;
    std::vector<OpenRecord> open_log() const;
    std::vector<std::vector<std::string>> revealed() const;
    void clear_logs();

    // Acting as the user.
    void user_move_pointer(base::Point p);
    void user_press_button(platform::events::MouseButton button);
    void user_release_button(platform::events::MouseButton button);
    void user_click(base::Point p);
    // The wheel turned `lines` lines (positive toward the top of the content) at that point.
    void user_scroll(base::Point p, double lines);
    void user_type(std::string_view text); // into the frontmost app's focused element
    void user_activate(platform::Pid pid);
    // Clicks into the element without moving the pointer: its app comes to the front, its
    // window to the top, and it gets the focus.
    void user_focus(std::string_view name);
    void user_quit(platform::Pid pid);
    // System Settings' appearance, which the program follows unless it set its own.
    void user_set_dark_appearance(bool dark);
    // Attaches these displays in place of the present ones, the first being the main one;
    // none leaves the Mac without a display.
    void user_set_displays(std::vector<DisplaySpec> displays);
    // A key, modifier or flags-changed event from the keyboard: it passes every running event
    // tap first (the most recent first) and, when none swallowed it, is logged as the user's
    // and reaches the app in front. Gives whether it reached the desktop.
    bool user_key(const platform::events::Event& event);
    // The key's events, as a scene's script plays them: a press is its down and its up.
    void user_stroke(const UserKey& key, SceneChange::Stroke stroke);
    // The user's hand on this program's status item, its shown popover (a point from the
    // popover's top-left) and its open menu (the item's title). They reach the program on its
    // main run loop.
    void user_click_status_item(SceneChange::StatusClick how);
    void user_click_popover(base::Point p);
    void user_choose(std::string title);
    // The system disables the running taps, as after a slow callback (or user input).
    void disable_event_taps(std::uint32_t reason = platform::events::tap_disabled_by_timeout);
    // Waits, up to `limit` of real time, until `count` taps run their loops.
    bool wait_for_event_taps(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs after each event this program posts (not the user's), once the desktop has acted
    // on it, so a test can act as the user between two events of one call. Empty: none.
    void on_posted_event(std::function<void(const LoggedEvent&)> hook);

    // The apps changing their own interface. An unknown name changes nothing.
    // Sets an attribute of the element (a none value removes it), AXValue included.
    void app_set_attribute(std::string_view name, std::string attribute, Value value);
    // Moves the element: a frame relative to its parent as in the scene; none removes it.
    void app_set_frame(std::string_view name, std::optional<base::Rect> frame);
    // Takes the element out of its parent's children, or puts it back.
    void app_set_hidden(std::string_view name, bool hidden);
    // Plays the scene script's next step; false when every step has been played.
    bool play_script_step();
    std::size_t script_steps() const;

    // Faults. An element error answers every call on the element, or only calls naming
    // `attribute_or_action` when one is given.
    void inject_ax_error(std::string_view name, platform::ax::Error error,
                         std::string attribute_or_action = {});
    void inject_app_ax_error(platform::Pid pid, platform::ax::Error error);
    void clear_ax_errors();
    // The app answers accessibility calls after this delay (through base::clock); a delay
    // beyond a call's messaging timeout ends the call with the timeout error.
    void set_response_delay(platform::Pid pid, base::Duration delay);
    void set_window_list_available(bool available);
    void set_display_list_available(bool available);
    // Changes one key of a window's list entry; a none value removes it.
    void set_window_entry(platform::WindowNumber number, std::string key, Value value);
    void set_open_outcome(OpenOutcome outcome);
    // While held, open completions wait until released (or are dropped with the Mac).
    void hold_open_completions(bool hold);
    void release_open_completions();
    // Text recognition from now on (sim/vision.h); none goes back to Tesseract.
    void set_text_recognition(std::shared_ptr<platform::vision::TextRecognition> recognition);

    // Screen capture. The system answers asynchronous captures on a thread of its own, at once
    // unless told otherwise (the program's own desktop answers later). A missing API part makes
    // the program fall back to the window server's captures.
    void set_capture_answers(CaptureAnswers answers);
    void set_capture_api(platform::capture::Api api, bool present);
    void set_capture_fault(CaptureCall call, CaptureFault fault);
    // The shareable content lists the window without its owning application.
    void set_capture_ownerless(platform::WindowNumber number, bool ownerless);
    // Answers the captures that hung, each on a thread of its own; returns when they are done.
    void release_hung_captures();
    // The calls that asked the capture facility for something (which parts exist aside).
    int capture_calls() const;
    // The text the compositor paints: the whole desktop, or one window's own image.
    std::vector<TextRun> painted_text(std::optional<platform::WindowNumber> window = {}) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs test actions at moments of virtual time: installs itself as the clock's hook, so an
// action runs inside the first sleep that reaches its moment.
class Timeline {
  public:
    explicit Timeline(base::ManualClock& clock);
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;
    void at(base::Instant when, std::function<void()> action);
    void after(base::Duration delay, std::function<void()> action);

  private:
    struct State;
    base::ManualClock& clock_;
    std::shared_ptr<State> state_;
};

} // namespace sim
