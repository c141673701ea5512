/*
 * Turns requests into floating AppKit panels: highlight frames around screen areas, a corner
 * notice and a scrolling answer. Panels::command picks the handler by the request's type, and each
 * handler builds its new windows completely before it removes the old ones of the same kind. The
 * handlers share the `blocked` flag, which update_blocked refreshes: while it is set, new
 * highlights are refused, and notices and answers are built but kept off screen. A verdict of
 * false from the other commands therefore means the work was done while blocked. Notices are also
 * written to the shared activity state, under its mutex.
 */
#include "app/macos/feedback/panels.h"

#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/feedback/views.h"
#include "base/unicode.h"
#include "engine/i18n.h"
#include "engine/macos/windows.h"
#include "platform/appkit.h"
#include "platform/appkit/image.h"
#include "platform/backend.h"

#include <algorithm>
#include <chrono>

namespace app::macos::feedback::views {

namespace appkit = platform::appkit;
using namespace std::chrono_literals;

namespace {

constexpr base::Duration WATCH_DELAY = 160ms;
constexpr base::Duration BLOCKED_CHECK = 250ms;

bool paused() {
    return activity::stopped();
}

// A notice takes a number of its own, so that the call figures count only calls.
void record_notice(const std::string& text, bool ask) {
    std::lock_guard lock(activity::ACTIVITY_STATE.mutex);
    activity::State& state = activity::ACTIVITY_STATE.state;
    // The entry stays current for an hour when an answer is wanted, otherwise for 30 seconds; the
    // panel built in notify() has its own, shorter limit of 12 seconds for the second case.
    state.notice = activity::Notice{text, base::now() + (ask ? 3600s : 30s), ++state.notices, ask};
}

std::shared_ptr<appkit::View> content_view(base::Rect frame) {
    return std::make_shared<appkit::View>(frame);
}

struct AnswerFonts {
    appkit::Font body = appkit::Font::system(14);
    appkit::Font heading = appkit::Font::bold_system(18);
    // Falls back to the system font when no font of this name is found, so code runs have a usable
    // font either way.
    appkit::Font code = appkit::Font::named("Menlo", 13).value_or(appkit::Font::system(14));
};

// A heading: one or more number signs and a space; the text after them.
std::optional<std::string_view> heading(std::string_view t) {
    // For "## Title" this gives 2, the character there is a space, and "Title" is returned. A line
    // of number signs alone gives npos, and "#tag" has no space after the sign, so both stay body
    // text.
    std::size_t hashes = t.find_first_not_of('#');
    if (hashes == 0 || hashes == std::string_view::npos || t[hashes] != ' ') return std::nullopt;
    return base::trim_start(t.substr(hashes));
}

} // namespace

// Goes through the text line by line, with `code` as the only state carried between lines. Fence
// lines produce no run, and a fence that is never closed leaves the rest of the text as code.
// Inside a fence, headings and bullets are not recognised.
std::vector<appkit::TextRun> answer_runs(std::string_view text) {
    AnswerFonts fonts;
    std::vector<appkit::TextRun> runs;
    bool code = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; npos + 1 would wrap to 0 and the loop would never end,
        // so that case empties the text explicitly.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view t = base::trim_start(line);
        if (t.starts_with("```")) {
            code = !code;
        } else if (code) {
            // Uses the untrimmed line, since indentation matters in code. Headings and bullets are
            // built from the trimmed `t` and lose theirs.
            answer_content(TEXT, runs, std::string(line) + "\n", fonts.code);
        } else if (auto words = heading(t)) {
            answer_content(TEXT, runs, std::string(*words) + "\n", fonts.heading);
        } else if (t.starts_with("- ")) {
            answer_content(TEXT, runs, "• " + std::string(t.substr(2)) + "\n", fonts.body);
        } else {
            answer_content(TEXT, runs, std::string(line) + "\n", fonts.body);
        }
    }
    return runs;
}

Panels::Panels(channel::Receiver<Request> requests)
    : requests(std::move(requests)), next_blocked_check(base::now()), share(SHARE_OVERLAYS.load()) {
}

// Only Frame and Answer are refused while activity is stopped; a notice still goes out, and
// clearing still works. `target` is passed on to the panels that have a close button.
Verdict Panels::command(Command command, appkit::Target* target) {
    return std::visit(
        [&](auto& c) -> Verdict {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Frame>) {
                if (paused()) return base::err(PAUSED);
                return frame(c);
            } else if constexpr (std::is_same_v<C, Clear>) {
                clear_highlight();
                return !blocked;
            } else if constexpr (std::is_same_v<C, Notify>) {
                return notify(c, target);
            } else if constexpr (std::is_same_v<C, Answer>) {
                if (paused()) return base::err(PAUSED);
                return show_answer(c, target);
            } else {
                remove_answer();
                return !blocked;
            }
        },
        command);
}

// Builds one window for each overlap of a rectangle with a screen, so a rectangle across two
// displays gets two frames. Every error return comes before clear_highlight(), so a refused
// command leaves the previous highlight standing.
Verdict Panels::frame(const Frame& command) {
    if (blocked) return base::err(BLOCKED);
    auto screens = platform::backend().appkit().screens();
    if (screens.empty()) return base::err(NO_DISPLAY);
    // Command rectangles count y downwards from the top of the first screen, AppKit upwards from
    // the bottom. With a top of 900, a rectangle at y 100 and height 50 gets bottom 750 and upper
    // edge 800.
    double top = screens.front().frame.y + screens.front().frame.height;
    bool has_label = !base::trim(command.label).empty();

    std::vector<PanelPtr> panels;
    for (std::size_t i = 0; i < command.rects.size(); ++i) {
        const base::Rect& r = command.rects[i];
        double left = r.x, bottom = top - r.y - r.height;
        double right = left + r.width, upper = bottom + r.height;
        for (const appkit::Screen& screen : screens) {
            const base::Rect& s = screen.frame;
            double il = std::max(left, s.x), ib = std::max(bottom, s.y);
            double ir = std::min(right, s.x + s.width), it = std::min(upper, s.y + s.height);
            // Written as a negation so that NaN coordinates are skipped too, along with rectangles
            // that merely touch the screen's edge.
            if (!(ir > il && it > ib)) continue;
            double iw = ir - il, ih = it - ib;
            bool above = false;
            double extra = 0, tab = 0;
            if (i == 0 && has_label) {
                // The label goes above the frame if 24 more points fit on this screen; otherwise
                // it is drawn inside the frame's top edge and the window needs no extra height.
                above = ib + ih + 24 <= s.y + s.height;
                extra = above ? 24 : 0;
                // Room to the screen's right edge, less 8: 100 points left give a tab of 92, while
                // 30 give 22, which is under the 40 needed below, so no label is drawn.
                tab = std::clamp(s.x + s.width - il - 8, 0.0, 270.0);
            }
            // A narrow target still needs a window wide enough for its label: 50 points wide with
            // a tab of 270 makes a 278-point window, while the border view keeps the 50.
            auto p = panel("Pavonix Highlight", {il, ib, std::max(iw, tab + 8), ih + extra}, share);
            p->ignores_mouse_events = true;
            p->has_shadow = false;
            auto content = content_view({0, 0, p->frame.width, p->frame.height});
            auto border = std::make_shared<appkit::View>(base::Rect{0, 0, iw, ih});
            styled(*border, Color::clear(), FRAME, 8, 3);
            content->add_subview(border);
            if (tab >= 40) {
                // For a frame lower than 24 points the inside position would be negative, so it
                // stops at 0.
                double y = above ? ih + 2 : std::max(ih - 24, 0.0);
                auto label = text_label(command.label, {4, y, tab, 21}, true, 12);
                styled(*label, FRAME, std::nullopt, 10, 0);
                content->add_subview(label);
            }
            p->content_view = content;
            panels.push_back(std::move(p));
        }
    }
    if (panels.empty()) return base::err(OUTSIDE);
    clear_highlight();
    for (auto& p : panels)
        p->order_front_regardless();
    base::Instant now = base::now();
    highlight = HighlightFrames{std::nullopt, std::move(panels),
                                now + std::chrono::duration_cast<base::Duration>(command.timeout),
                                now + WATCH_DELAY};
    return true;
}

Verdict Panels::notify(const Notify& command, appkit::Target* target) {
    std::string title = engine::i18n::tr(command.ask ? "Нужен ваш ответ" : "Готово");
    std::string message = command.text.empty() ? title : command.text;
    // The activity panel learns of the notice even when no display can show it.
    record_notice(message, command.ask);
    base::Rect v = TRY(visible_frame());

    // On a narrow display the notice shrinks to the visible width less 24, which leaves 16 points
    // at the right and 8 at the left.
    double width = std::min(v.width - 24, 380.0);
    auto p = panel(title, {v.x + v.width - width - 16, v.y + 20, width, 102}, share);
    auto content = content_view({0, 0, width, 102});
    styled(*content, NOTICE_BACKGROUND, command.ask ? NOTICE_ASK : NOTICE_DONE, 12, 1);
    content->add_subview(text_label(title, {15, 66, width - 112, 24}, true, 15));
    auto body = text_label(message, {15, 7, width - 30, 55}, false, 13);
    // The message wraps onto at most three lines.
    body->wraps = true;
    body->maximum_lines = 3;
    content->add_subview(body);
    content->add_subview(close_button(target, NOTICE_TAG, width, 102));
    p->content_view = content;

    remove_notice();
    present(*p);
    notice = NoticePanel{std::move(p), base::now() + (command.ask ? 3600s : 12s)};
    return !blocked;
}

Verdict Panels::show_answer(const Answer& command, appkit::Target* target) {
    base::Rect v = TRY(visible_frame());
    // About a third of the visible width within bounds: 1000 points give 320, 600 give the minimum
    // of 240, and 1440 give 460.
    double width = std::clamp(0.32 * v.width, 240.0, 460.0);

    // This height is provisional. The width is already final, so the text can be laid out and
    // measured before the real height is set below.
    auto area = appkit::ScrollView::with_text_view(
        {8, 8, width - 16, std::max(0.74 * v.height - 56, 100.0)});
    area->has_vertical_scroller = true;
    area->autohides_scrollers = true;
    area->draws_background = false;
    double content_height = 196;
    if (appkit::TextView* text = area->text_view()) {
        text->editable = false;
        text->selectable = true;
        text->draws_background = false;
        text->container_inset = {11, 10};
        text->runs = answer_runs(command.text);
        AnswerFonts fonts;
        for (const std::string& bytes : command.images) {
            auto image = appkit::decode_image(
                {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
            // An image that cannot be decoded or has no area is left out, and the rest of the
            // answer is still shown.
            if (!image || image->width() == 0 || image->height() == 0) continue;
            double w = image->width(), h = image->height();
            // Shrinks to the text width and to 360 points of height, but never enlarges. In a
            // 460-point panel an 800 × 600 image gets min(404/800, 360/600, 1) = 0.505 and is
            // shown at 404 × 303.
            double s = std::min({(width - 56) / w, 360 / h, 1.0});
            answer_content(TEXT, text->runs, "\n", fonts.body);
            appkit::TextRun picture;
            picture.attachment = std::move(*image);
            picture.attachment_size = {w * s, h * s};
            text->runs.push_back(std::move(picture));
            answer_content(TEXT, text->runs, "\n", fonts.body);
        }
        // Adds the 10-point inset above and below the text, and the 56 points of the panel that
        // lie outside the scroll area.
        content_height = text->used_height() + 20 + 56;
    }
    // The minimum is applied last, so it wins over the 74% limit on a very low display.
    double height = std::max(std::min(content_height, 0.74 * v.height), 108.0);
    // The text is the whole document: a long answer scrolls to its last line, and one that
    // fits neither scrolls nor shows a scroller.
    area->set_frame({8, 8, width - 16, height - 56});

    std::string title =
        base::trim(command.title).empty() ? engine::i18n::tr("Ответ ИИ") : command.title;
    auto p = panel(
        title, {v.x + v.width - width - 16, v.y + (v.height - height) / 2, width, height}, share);
    auto content = content_view({0, 0, width, height});
    styled(*content, ANSWER_BACKGROUND, ANSWER_BORDER, 12, 1);

    auto eye = std::make_shared<appkit::ImageView>(base::Rect{13, height - 36, 22, 22});
    eye->symbol = "eye";
    eye->tint = ANSWER_BORDER;
    content->add_subview(eye);
    content->add_subview(text_label(title, {42, height - 37, width - 88, 23}, true, 13));
    auto separator = std::make_shared<appkit::View>(base::Rect{9, height - 45, width - 18, 1});
    styled(*separator, ANSWER_SEPARATOR, std::nullopt, 0, 0);
    content->add_subview(separator);
    auto close = close_button(target, ANSWER_TAG, width, height);
    close->title = "×";
    close->frame = {width - 38, height - 39, 27, 27};
    close->tooltip = engine::i18n::tr("Закрыть");
    close->accessibility_label = close->tooltip;
    content->add_subview(close);
    content->add_subview(area);
    p->content_view = content;

    remove_answer();
    present(*p);
    answer = std::move(p);
    return !blocked;
}

// Acts only when the state changes, though the next check is scheduled either way. A highlight is
// dropped for good on blocking, while the notice and the answer are merely ordered out and come
// back when the block ends.
void Panels::update_blocked() {
    next_blocked_check = base::now() + BLOCKED_CHECK;
    bool now_blocked = engine::macos::windows::foreground_blocked();
    if (now_blocked == blocked) return;
    blocked = now_blocked;
    if (blocked) clear_highlight();
    for (appkit::Window* p : {notice ? notice->panel.get() : nullptr, answer.get()}) {
        if (!p) continue;
        if (blocked)
            p->order_out();
        else
            p->order_front_regardless();
    }
}

void Panels::clear_highlight() {
    if (!highlight) return;
    HighlightFrames frames = std::move(*highlight);
    // Moving from an optional leaves it engaged, so it needs the reset; the member is then already
    // empty while the windows are being ordered out.
    highlight.reset();
    for (auto& p : frames.panels) {
        p->order_out();
        p.reset();
    }
}

void Panels::remove_notice() {
    if (!notice) return;
    PanelPtr p = std::move(notice->panel);
    notice.reset();
    p->order_out();
}

void Panels::remove_answer() {
    if (!answer) return;
    // Moving the pointer out leaves `answer` null, so no separate reset is needed here.
    PanelPtr p = std::move(answer);
    p->order_out();
}

// Puts a new panel in the state update_blocked() would have given it: one made during a block
// stays hidden until the change back shows it.
void Panels::present(appkit::Window& p) const {
    if (blocked)
        p.order_out();
    else
        p.order_front_regardless();
}

} // namespace app::macos::feedback::views
