#include "app/macos/process/panel.h"

#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/feedback/views.h"
#include "app/macos/shell_ui/actions.h"
#include "app/macos/shell_ui/preferences.h"
#include "engine/macos/main_thread.h"
#include "platform/appkit.h"
#include "platform/backend.h"
#include "platform/drawing.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace app::macos::panel {

namespace {

namespace appkit = platform::appkit;

// Requests served in one tick at most, so a burst cannot hold the loop.
constexpr int REQUESTS_PER_TICK = 8;
// How far the pointer moves before a highlight goes away.
constexpr double POINTER_SLACK = 5;

} // namespace

Tick Controller::refresh() {
    auto [status, report] = server_exit_.try_recv();
    if (status == channel::Receiver<ExitReport>::Status::item) {
        if (*report) {
            appkit::terminate_application();
            return {Tick::Kind::quit, {}};
        }
        return {Tick::Kind::fail, fmt::format("Pavonix: {}", report->error())};
    }
    if (status == channel::Receiver<ExitReport>::Status::closed)
        return {Tick::Kind::fail, "Pavonix: the MCP server stopped unexpectedly"};
    if (pill_) pill_->update();
    refresh_feedback();
    if (desktop_) desktop_->tick();
    return {};
}

void Controller::pause() {
    activity::stop();
    if (pill_) pill_->update();
}

void Controller::resume() {
    activity::resume();
    if (pill_) pill_->update();
}

void Controller::refresh_feedback() {
    feedback::views::Panels& p = panels_;

    bool share = SHARE_OVERLAYS.load();
    if (share != p.share) {
        p.share = share;
        auto type = share ? appkit::SharingType::read_only : appkit::SharingType::none;
        if (p.highlight)
            for (auto& frame : p.highlight->panels)
                frame->set_sharing_type(type);
        if (p.notice) p.notice->panel->set_sharing_type(type);
        if (p.answer) p.answer->set_sharing_type(type);
    }

    int served = 0;
    for (; served < REQUESTS_PER_TICK; ++served) {
        auto [got, request] = p.requests.try_recv();
        if (got != channel::Receiver<feedback::Request>::Status::item) break;
        if (served == 0) p.update_blocked();
        if (base::now() >= request->deadline) {
            request->reply.try_send(base::err(feedback::EXPIRED));
            continue;
        }
        // A reply nobody waits for any more is dropped.
        request->reply.try_send(p.command(std::move(request->command), this));
    }

    if (served == 0 && (p.highlight || p.notice || p.answer) && base::now() >= p.next_blocked_check)
        p.update_blocked();

    if (p.highlight) {
        base::Instant now = base::now();
        bool clear = activity::stopped() || now >= p.highlight->expires;
        if (!clear && now >= p.highlight->watch_from) {
            base::Point at = platform::backend().appkit().mouse_location();
            if (!p.highlight->start)
                p.highlight->start = at;
            else
                clear = std::hypot(at.x - p.highlight->start->x, at.y - p.highlight->start->y) >=
                        POINTER_SLACK;
        }
        if (clear) p.clear_highlight();
    }

    if (p.notice && base::now() >= p.notice->deadline) p.remove_notice();
}

void Controller::dismiss_feedback(const appkit::View& sender) {
    // Removing a panel destroys its close button, the sender: nothing of it is read after.
    const auto tag = sender.tag;
    if (tag == feedback::views::NOTICE_TAG) panels_.remove_notice();
    if (tag == feedback::views::ANSWER_TAG) panels_.remove_answer();
}

void Controller::perform(std::string_view action, appkit::View& sender) {
    // `action` is the sender's own text: one action is served and nothing compared after it.
    if (action == feedback::views::DISMISS)
        dismiss_feedback(sender);
    else if (action == PAUSE)
        pause();
    else if (action == RESUME)
        resume();
}

namespace {

// The desktop window's state, ticked by the heartbeat.
class DesktopTick : public DesktopUi {
  public:
    explicit DesktopTick(shell_ui::Actions& actions) : actions_(actions) {}
    void tick() override { actions_.tick(); }

  private:
    shell_ui::Actions& actions_;
};

// The main window, hidden, placed as `center` places it on the main screen: its content in
// the middle, the title bar above it.
std::unique_ptr<shell_ui::DesktopWindow> desktop_window(appkit::WindowDelegate* delegate) {
    base::Rect content{0, 0, 1040, 700};
    if (auto screen = platform::backend().appkit().main_screen()) {
        const base::Rect& visible = screen->visible_frame;
        content.x = visible.x + (visible.width - content.width) / 2;
        content.y = visible.y + (visible.height - content.height) / 2;
    }
    auto window = std::make_unique<shell_ui::DesktopWindow>(
        content,
        appkit::style::titled | appkit::style::closable | appkit::style::miniaturizable |
            appkit::style::resizable,
        false);
    window->title = "Pavonix";
    window->content_min_size = {860, 560};
    window->delegate = delegate;
    return window;
}

} // namespace

base::Result<> run(channel::Receiver<ExitReport> server_exit, boost::asio::ip::tcp::endpoint bound,
                   bool show_window, std::uint32_t preferences,
                   channel::Receiver<feedback::Request> requests,
                   const std::function<base::Result<>()>& start) {
    // Both receivers are dropped on the way out.
    if (!appkit::is_main_thread()) return base::err(NOT_MAIN_THREAD);
    TRY(platform::backend().drawing().available());
    TRY(start());
    // No Dock icon until the window shows.
    appkit::set_activation_policy(appkit::ActivationPolicy::accessory);

    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    Controller controller(std::move(server_exit), std::move(requests));
    controller.pill() = Pill::build(&controller);

    // The desktop window, the quick popover and the status item, driven by one Actions object.
    shell_ui::Actions actions;
    auto window = desktop_window(&actions);
    auto popover = std::make_unique<appkit::Popover>();
    popover->content_view_controller = std::make_shared<appkit::ViewController>();
    auto menu_bar = shell_ui::MenuBar::build(&actions);
    if (!menu_bar) return base::err(menu_bar.error());
    auto loaded = shell_ui::Preferences::unpack(preferences);
    actions.set_state(std::make_unique<shell_ui::UiState>(
        bound, std::move(window), std::move(popover), std::move(*menu_bar), loaded));
    shell_ui::apply_appearance(loaded.appearance);
    actions.tick();
    if (show_window) actions.open();
    DesktopTick desktop(actions);
    controller.set_desktop(&desktop);

    engine::macos::main_thread::register_loop(&loop);
    Tick last;
    auto timer = loop.add_repeating_timer(std::chrono::milliseconds(50), [&] {
        Tick tick = controller.refresh();
        if (tick.kind != Tick::Kind::go_on) last = std::move(tick);
        // A failure ends the process from here, as soon as the loop is left.
        if (last.kind == Tick::Kind::fail) appkit::terminate_application();
    });
    appkit::run_application();
    loop.invalidate(timer);
    // Work handed over meanwhile runs now; later hops run on their own threads.
    loop.close();
    engine::macos::main_thread::register_loop(nullptr);
    if (last.kind == Tick::Kind::fail) {
        std::fputs((last.error + "\n").c_str(), stderr);
        std::fflush(stderr);
        // Other threads still run: end without tearing down what they use.
        std::fflush(stdout);
        std::_Exit(1);
    }
    return {};
}

} // namespace app::macos::panel
