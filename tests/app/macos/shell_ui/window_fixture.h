// A desktop window on the simulated Mac with its state, a recording target and helpers that
// find widgets by tag, text or accessibility identifier and write the window to a PNG.
#pragma once

#include "app/activity.h"
#include "app/macos/core/activity.h"
#include "app/macos/shell_ui/layout.h"
#include "app/macos/shell_ui/ui_state.h"
#include "base/clock.h"
#include "engine/i18n.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/render.h"
#include "platform/appkit/window.h"
#include "sim/mac.h"
#include "temp_home.h"

#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace shell_test {

namespace appkit = platform::appkit;
namespace shell_ui = app::macos::shell_ui;

// Records the actions that controls send.
struct Recorder : appkit::Target {
    // Each action with its sender's tag, in the order sent.
    std::vector<std::pair<std::string, std::int64_t>> sent;
    void perform(std::string_view action, appkit::View& sender) override {
        sent.emplace_back(std::string(action), sender.tag);
    }
};

// Member order matters here. The clock, home and simulated Mac are built and installed before the
// UI state that runs on them, and are destroyed after it. The language member comes before ui
// because its initialiser calls prepare, which sets up the environment that ui is built in.
struct WindowFixture {
    explicit WindowFixture(const char* language = "ru", double width = 1000, double height = 760)
        : language(prepare(language, home)), ui(state(width, height)) {}

    // Each window starts as a new process would: its language, its data folder, an empty
    // activity log.
    static const char* prepare(const char* language, const testing_support::TempHome& home) {
        ::setenv("PAVONIX_LANG", language, 1);
        // The resets drop state left in the process by an earlier fixture. The environment
        // variables are process-wide too, so two fixtures alive at once would share the language
        // and folders of the later one.
        engine::i18n::reset_for_tests();
        app::activity::reset_for_tests();
        ::setenv("PAVONIX_ROOT", home.data().c_str(), 1);
        ::setenv("PAVONIX_CLIENT_HOME", (home.dir() / "clients").c_str(), 1);
        std::filesystem::create_directories(home.data());
        return language;
    }
    // Static, since it runs while ui is still being constructed. The popover starts with a
    // controller but no view set here.
    static shell_ui::UiState state(double width, double height) {
        auto popover = std::make_unique<appkit::Popover>();
        popover->content_view_controller = std::make_shared<appkit::ViewController>();
        return shell_ui::UiState({boost::asio::ip::make_address("127.0.0.1"), 8765},
                                 std::make_unique<shell_ui::DesktopWindow>(
                                     base::Rect{0, 0, width, height},
                                     appkit::style::titled | appkit::style::closable, false),
                                 std::move(popover), shell_ui::MenuBar{}, shell_ui::Preferences{});
    }

    // What the user chose in the Appearance setting.
    void appearance(shell_ui::Appearance chosen) {
        // Sets the stored preference as well as the applied look, so that the two agree.
        ui.preferences.appearance = chosen;
        ui.apply_appearance(chosen);
    }

    void render() { ui.render(&target); }
    // Scrolling goes back to the start only on a change of page; showing the same page again keeps
    // the offset. Clearing rendered makes the page build anew even when its number is unchanged,
    // for instance after a test has altered the status text.
    void show(std::uint64_t page) {
        if (page != ui.page) ui.reset_scroll();
        ui.page = page;
        ui.rendered.reset();
        render();
    }
    // Changes the frames only; call render or show afterwards to lay the page out at the new size.
    void resize(double width, double height) {
        ui.window->frame.width = width;
        ui.window->frame.height = height;
        ui.window->content_view->frame = {0, 0, width, height};
    }

    // The content view must already have a subview, as front() on an empty list is undefined.
    appkit::View& root() { return *ui.window->content_view->subviews().front(); }

    // The cast is unchecked, so T must be the class that goes with kind. The pointers are borrowed
    // from the view tree: look widgets up again after a rebuild rather than keeping them.
    template <class T = appkit::View> std::vector<T*> all(appkit::View::Kind kind) {
        std::vector<T*> out;
        root().each([&](appkit::View& v) {
            if (v.kind() == kind) out.push_back(static_cast<T*>(&v));
        });
        return out;
    }
    // The first match in tree order, or null; use buttons() where several share a tag.
    appkit::Button* button(std::int64_t tag) {
        for (auto* b : all<appkit::Button>(appkit::View::Kind::button))
            if (b->tag == tag) return b;
        return nullptr;
    }
    std::vector<appkit::Button*> buttons(std::int64_t tag) {
        std::vector<appkit::Button*> out;
        for (auto* b : all<appkit::Button>(appkit::View::Kind::button))
            if (b->tag == tag) out.push_back(b);
        return out;
    }
    appkit::Button* titled(std::string_view title) {
        for (auto* b : all<appkit::Button>(appkit::View::Kind::button))
            if (b->title == title) return b;
        return nullptr;
    }
    // Matches the whole text exactly, not a part of it.
    appkit::Label* label(std::string_view text) {
        for (auto* l : all<appkit::Label>(appkit::View::Kind::label))
            if (l->text == text) return l;
        return nullptr;
    }
    appkit::View* identified(std::string_view id) {
        appkit::View* found = nullptr;
        // The walk has no early exit, so the check on found keeps the first match from being
        // overwritten by later ones.
        root().each([&](appkit::View& v) {
            if (!found && v.accessibility_identifier == id) found = &v;
        });
        return found;
    }
    std::vector<appkit::PopUpButton*> popups() {
        return all<appkit::PopUpButton>(appkit::View::Kind::popup);
    }
    // The text views of the page's text boxes and text areas.
    std::vector<appkit::TextView*> text_views() {
        std::vector<appkit::TextView*> out;
        for (auto* s : all<appkit::ScrollView>(appkit::View::Kind::scroll))
            if (auto* t = s->text_view()) out.push_back(t);
        return out;
    }

    // Writes the window where a person can look at it.
    void png(const std::string& name) {
        // Outside the temporary home and shared by every fixture, so each picture needs a name of
        // its own.
        auto folder = std::filesystem::temp_directory_path() / "pavonix-window";
        std::filesystem::create_directories(folder);
        // A failed ASSERT marks the test as failed but returns only from this helper; the caller
        // carries on.
        ASSERT_TRUE(appkit::write_png(*ui.window, folder / (name + ".png")));
    }

    base::ManualClock clock;
    base::Scoped<base::Clock> clock_installed{clock};
    testing_support::TempHome home;
    sim::Mac mac;
    base::Scoped<platform::Backend> installed{mac};
    // Declared before ui, which is handed its address on render, so it outlives the controls that
    // may point to it.
    Recorder target;
    const char* language;
    shell_ui::UiState ui;
    // A tool call that runs while the window is looked at.
    std::optional<app::macos::activity::Track> working;
};

// Appends a finished call to the activity log as the server would.
inline void log_entry(app::activity::Entry entry) {
    // The lock is held to the end, so the totals and the entries change together.
    std::lock_guard lock(app::activity::ACTIVITY_LOG.mutex);
    auto& log = app::activity::ACTIVITY_LOG.log;
    if (!log) log.emplace();
    log->calls += 1;
    log->tokens += entry.tokens;
    log->entries.push_back(std::move(entry));
    // Drops the oldest entries beyond the limit. The call and token totals are not reduced, so
    // they go on counting entries that are no longer listed.
    while (log->entries.size() > app::activity::LOG_LIMIT)
        log->entries.pop_front();
}

// Both the id and the time follow from id, so entries made with rising ids are also in time order:
// id 3 gets 1700000003.
inline app::activity::Entry entry(std::uint64_t id, std::string tool, bool ok = true,
                                  double ms = 12.4, std::uint64_t tokens = 30) {
    return {std::move(tool),
            "Clicked Save",
            R"({"target":"w1.3"})",
            id,
            1700000000.0 + id,
            ms,
            tokens,
            ok};
}

} // namespace shell_test
