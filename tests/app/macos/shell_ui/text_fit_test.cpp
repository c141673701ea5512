// The window's texts as a person reads them: each fits its frame and lies over no other text
// or control, measured by the renderer that draws them, on every page in both languages.
#include "app/access.h"
#include "app/clients/setup.h"
#include "app/clients/table.h"
#include "app/macos/core/activity.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "window_fixture.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace shell_test;
namespace page = shell_ui::page;
namespace fs = std::filesystem;

base::Size measure(const std::string& text, const appkit::Font& font, double width) {
    return platform::backend().drawing().text_size(text, font, width, 0);
}

// A text as drawn: where its frame is and where its letters go, in the coordinates of the
// canvas it is drawn on (the window, or one scroll document).
struct Text {
    std::string text;
    const appkit::View* view = nullptr;
    int canvas = 0;
    base::Rect ink;
};

// A control a text must not lie on.
struct Control {
    const appkit::View* view = nullptr;
    int canvas = 0;
    base::Rect frame;
    std::string name;
};

struct Survey {
    std::vector<Text> texts;
    std::vector<Control> controls;
    // "<text>: wider than its frame" and the like.
    std::set<std::string> faults;
    // Each view's ancestors, so that a text inside a button is not "over" it.
    std::vector<std::pair<const appkit::View*, const appkit::View*>> inside;
    int canvases = 0;

    bool within(const appkit::View* view, const appkit::View* outer) const {
        for (const auto& [v, o] : inside)
            if (v == view && o == outer) return true;
        return false;
    }

    void walk(const appkit::View& v, double ox, double oy, int canvas,
              std::vector<const appkit::View*>& path) {
        if (v.hidden) return;
        for (const appkit::View* outer : path)
            inside.emplace_back(&v, outer);
        const base::Rect& f = v.frame;
        base::Rect at{ox + f.x, oy + f.y, f.width, f.height};
        switch (v.kind()) {
        case appkit::View::Kind::label:
            label(static_cast<const appkit::Label&>(v), at, canvas);
            break;
        case appkit::View::Kind::button:
            button(static_cast<const appkit::Button&>(v), at, canvas);
            break;
        case appkit::View::Kind::popup: {
            const auto& popup = static_cast<const appkit::PopUpButton&>(v);
            controls.push_back({&v, canvas, at, "pop-up"});
            // The title stops before the arrows.
            if (const auto* item = popup.selected_item())
                if (measure(item->title, appkit::Font::system(13), 0).width > f.width - 36)
                    faults.insert(item->title + ": wider than its pop-up button");
            break;
        }
        case appkit::View::Kind::scroll: {
            const auto& scroll = static_cast<const appkit::ScrollView&>(v);
            if (scroll.text_view() || !scroll.document) {
                controls.push_back({&v, canvas, at, "text box"});
            } else {
                path.push_back(&v);
                walk(*scroll.document, 0, 0, ++canvases, path);
                path.pop_back();
            }
            break;
        }
        default:
            break;
        }
        path.push_back(&v);
        for (const auto& child : v.subviews())
            walk(*child, at.x, at.y, canvas, path);
        path.pop_back();
    }

    void label(const appkit::Label& l, const base::Rect& at, int canvas) {
        if (l.editable) {
            controls.push_back({&l, canvas, at, "field"});
            return;
        }
        if (l.text.empty()) return;
        // The cell keeps its text 2 points from each side.
        double room = at.width - 4;
        base::Size natural = measure(l.text, l.font, l.wraps ? room : 0);
        double line = measure("X", l.font, 0).height;
        double lines_room =
            l.maximum_lines > 0 ? std::min(at.height, l.maximum_lines * line + 0.5) : at.height;
        if (!l.wraps && natural.width > room + 0.5)
            faults.insert(l.text + ": wider than its frame");
        if (natural.height > lines_room + 0.5)
            faults.insert(l.text +
                          (l.maximum_lines > 0 ? ": cut to its lines" : ": taller than its frame"));
        double w = std::min(natural.width, room);
        double x = at.x + 2;
        if (!l.wraps && natural.width <= room) {
            if (l.alignment == platform::appkit::Align::centre) x = at.x + (at.width - w) / 2;
            if (l.alignment == platform::appkit::Align::right) x = at.x + at.width - 2 - w;
        }
        texts.push_back({l.text, &l, canvas, {x, at.y, w, std::min(natural.height, lines_room)}});
    }

    void button(const appkit::Button& b, const base::Rect& at, int canvas) {
        controls.push_back({&b, canvas, at, b.title.empty() ? b.accessibility_label : b.title});
        bool shows_title = !b.title.empty() &&
                           b.image_position != platform::appkit::ImagePosition::image_only &&
                           b.content_tint.value_or(appkit::Color::bytes(0, 0, 0)).alpha > 0;
        if (!shows_title) return;
        base::Size size = measure(b.title, b.font, 0);
        double inset = b.alignment == platform::appkit::Align::centre ? 4 : 8;
        if (size.width > at.width - 2 * inset) faults.insert(b.title + ": wider than its button");
        double w = std::min(size.width, at.width - 2 * inset);
        double x = b.alignment == platform::appkit::Align::centre ? at.x + (at.width - w) / 2
                                                                  : at.x + inset;
        texts.push_back(
            {b.title, &b, canvas, {x, at.y + (at.height - size.height) / 2, w, size.height}});
    }

    static bool overlap(const base::Rect& a, const base::Rect& b) {
        // Touching edges and hairlines of rounding are no overlap.
        double w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
        double h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
        return w > 0.5 && h > 0.5;
    }

    void find_overlaps() {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const Text& a = texts[i];
            for (std::size_t j = i + 1; j < texts.size(); ++j) {
                const Text& b = texts[j];
                if (a.canvas != b.canvas || a.view == b.view || within(a.view, b.view) ||
                    within(b.view, a.view))
                    continue;
                if (overlap(a.ink, b.ink)) faults.insert(a.text + ": over " + b.text);
            }
            for (const Control& c : controls) {
                if (a.canvas != c.canvas || a.view == c.view || within(a.view, c.view) ||
                    within(c.view, a.view))
                    continue;
                if (overlap(a.ink, c.frame)) faults.insert(a.text + ": over " + c.name);
            }
        }
    }
};

std::set<std::string> faults_of(const appkit::View& root) {
    Survey s;
    std::vector<const appkit::View*> path;
    s.walk(root, -root.frame.x, -root.frame.y, 0, path);
    s.find_overlaps();
    return s.faults;
}

// Clients in each state the Connection page shows: connected, installed but not connected,
// connected with an old address, and a configuration file that does not read.
void install_clients(WindowFixture& w) {
    testing_support::write_file(w.home.data() / ".mcp_key",
                                "fit-key-0123456789abcdefghijklmnopqrstuvw");
    ASSERT_TRUE(app::access::init_macos());
    fs::path home = app::clients::client_home();
    fs::create_directories(home / ".codex");
    fs::create_directories(home / ".gemini");
    fs::create_directories(app::clients::app_support() / "Code" / "User");
    testing_support::write_file(home / ".claude.json", "{}");
    testing_support::write_file(app::clients::app_support() / "Code" / "User" / "mcp.json",
                                "{ not json");
    auto rows = app::clients::clients();
    auto row = [&](std::string_view key) {
        return *std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.key == key; });
    };
    ASSERT_TRUE(app::clients::install(row("claude_code"), "http://127.0.0.1:8765/mcp"));
    ASSERT_TRUE(app::clients::install(row("gemini"), "http://127.0.0.1:9000/mcp"));
}

struct Page {
    const char* name;
    std::uint64_t number;
    std::function<void(WindowFixture&)> setup;
};

// What each page shows for this survey: a working agent, a long activity log with a slow
// call that cost many tokens, a screen map, clients in every state.
std::vector<Page> pages() {
    auto calls = [](WindowFixture&) {
        for (std::uint64_t id = 1; id <= 8; ++id)
            log_entry(entry(id, id % 3 == 0 ? "type_text" : "click", id != 5, 205.4, 1400));
    };
    return {
        {"overview", page::OVERVIEW, calls},
        {"overview-working", page::OVERVIEW,
         [calls](WindowFixture& w) {
             calls(w);
             w.working.emplace(*app::macos::activity::track("ui_action"));
         }},
        {"activity", page::ACTIVITY,
         [calls](WindowFixture& w) {
             calls(w);
             w.ui.selected_entry = 7;
         }},
        {"screen-map", page::SCREEN_MAP,
         [](WindowFixture& w) {
             w.ui.map = {{{12, "w12 \"Notes\" Notes [100, 100, 700, 500]"}},
                         "w12 \"Notes\" Notes [100, 100, 700, 500]\n  12.1 AXButton \"Save\""};
         }},
        {"connection", page::CONNECTION, [](WindowFixture& w) { install_clients(w); }},
        {"settings", page::SETTINGS, [](WindowFixture&) {}},
    };
}

// Writes the page shown where a person can look at it, under `name`, and the Settings page further
// down too: the voice card, then the last cards.
void look(WindowFixture& w, const Page& p, const std::string& name) {
    w.png(name);
    if (p.number != page::SETTINGS) return;
    for (double offset : {580.0, 1100.0}) {
        w.ui.scroll_view->scroll_to({0, offset});
        w.ui.rendered.reset();
        w.render();
        w.png(name + "-" + std::to_string(static_cast<int>(offset)));
    }
}

// The texts that cannot fit: the window's fixed geometry leaves them too little room even in
// the Mac's own system font, whose widths the renderer's font follows within a few per cent.
// Each is cut at its end as the Mac cuts it.
const std::set<std::string> CANNOT_FIT_RU = {
    // The quick popover's detail line leaves about 200 points beside the "работает" badge.
    "popover: Действует через универсальный доступ: cut to its lines",
};
const std::set<std::string> CANNOT_FIT_EN = {};

// Every page in both languages and both appearances, also written for a person to look at.
TEST(TextFit, EveryPageInBothLanguagesFitsItsFrames) {
    for (const char* language : {"ru", "en"}) {
        std::set<std::string> found;
        for (auto appearance : {shell_ui::Appearance::Light, shell_ui::Appearance::Dark})
            for (const Page& p : pages()) {
                WindowFixture w(language);
                w.appearance(appearance);
                p.setup(w);
                w.show(p.number);
                for (const std::string& fault : faults_of(w.root()))
                    found.insert(std::string(p.name) + ": " + fault);
                look(w, p,
                     std::string("look-") + p.name + "-" + language +
                         (appearance == shell_ui::Appearance::Dark ? "-dark" : "-light"));
            }
        // The quick popover, with the agent waiting and working.
        for (auto appearance : {shell_ui::Appearance::Light, shell_ui::Appearance::Dark})
            for (bool working : {false, true}) {
                WindowFixture w(language);
                w.appearance(appearance);
                pages()[working ? 1 : 0].setup(w);
                w.ui.refresh_quick(&w.target);
                const auto& view = *w.ui.popover->content_view_controller->view;
                for (const std::string& fault : faults_of(view))
                    found.insert("popover: " + fault);
                auto folder = fs::temp_directory_path() / "pavonix-window";
                ASSERT_TRUE(appkit::write_png(
                    *w.ui.popover,
                    folder /
                        (std::string("look-popover-") + (working ? "working-" : "") + language +
                         (appearance == shell_ui::Appearance::Dark ? "-dark" : "-light") + ".png"),
                    2));
            }
        const auto& expected = std::string(language) == "ru" ? CANNOT_FIT_RU : CANNOT_FIT_EN;
        std::vector<std::string> unexpected, gone;
        std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(),
                            std::back_inserter(unexpected));
        std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(),
                            std::back_inserter(gone));
        EXPECT_TRUE(unexpected.empty())
            << language << ":\n  " << testing::PrintToString(unexpected);
        EXPECT_TRUE(gone.empty()) << language << " no longer cut:\n  "
                                  << testing::PrintToString(gone);
    }
}

// Every page in both languages in the smallest window, with the longest messages the Settings
// and Connection pages report in their status lines; also written for a person to look at.
TEST(TextFit, EveryPageInBothLanguagesFitsTheSmallestWindow) {
    constexpr double WIDTH = 860, HEIGHT = 560;
    for (const char* language : {"ru", "en"}) {
        std::set<std::string> found;
        auto survey = [&](WindowFixture& w, const std::string& name) {
            for (const std::string& fault : faults_of(w.root()))
                found.insert(name + ": " + fault);
        };
        for (const Page& p : pages()) {
            WindowFixture w(language, WIDTH, HEIGHT);
            p.setup(w);
            w.show(p.number);
            survey(w, p.name);
            look(w, p, std::string("look-smallest-") + p.name + "-" + language);
        }
        {
            // A port that is no port: the save says so.
            WindowFixture w(language, WIDTH, HEIGHT);
            w.show(page::SETTINGS);
            ASSERT_TRUE(w.ui.port_field);
            w.ui.port_field->text = "port";
            w.ui.save_server_settings();
            ASSERT_FALSE(w.ui.status.empty());
            w.ui.rendered.reset();
            w.render();
            survey(w, "settings status");
        }
        // What each client asks a person to do once it is set up.
        WindowFixture w(language, WIDTH, HEIGHT);
        for (const auto& client : app::clients::clients()) {
            w.ui.status = client.note;
            w.show(page::CONNECTION);
            survey(w, "connection status");
        }
        EXPECT_TRUE(found.empty()) << language << ":\n  " << testing::PrintToString(found);
    }
}

} // namespace
