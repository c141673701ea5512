// The window's cost per frame, with the server's allocator settings: a rebuild of the Activity
// page with the activity log full (500 calls, 150 listed) and the drawing of the whole window,
// and the two halves apart, taking turns; and a rebuild of the Screen map page for a refreshed
// map, with its box at the top and scrolled down to several places. At 60 Hz a frame has 16 ms,
// every frame.
#include "app/activity.h"
#include "app/macos/shell_ui/ui_state.h"
#include "app/net/memory.h"
#include "interleaved.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/render.h"
#include "sim/mac.h"

#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

namespace {

namespace appkit = platform::appkit;
namespace shell_ui = app::macos::shell_ui;

struct NoTarget : appkit::Target {
    void perform(std::string_view, appkit::View&) override {}
};

// What a screen tool returns: a map of some 2,000 characters.
std::string preview_text() {
    std::string text = "w12 \"Notes\" Notes [100, 100, 700, 500]\n";
    for (int row = 1; text.size() < 2000; ++row)
        text += "  12." + std::to_string(row) + " AXButton \"Action " + std::to_string(row) +
                "\" [" + std::to_string(100 + row) + ", 120, 180, 140]\n";
    return text;
}

void fill_log() {
    std::lock_guard lock(app::activity::ACTIVITY_LOG.mutex);
    auto& log = app::activity::ACTIVITY_LOG.log.emplace();
    for (std::uint64_t id = 1; id <= app::activity::LOG_LIMIT; ++id) {
        log.entries.push_back({id % 4 ? "click" : "screen", preview_text(), R"({"target":"w12.5"})",
                               id, 1700000000.0 + id, 12.5 + id % 7, 600 + id, id % 9 != 0});
        log.calls += 1;
        log.tokens += 600 + id;
    }
}

// A map as long as the Screen map page shows, 250 rows, its elements numbered from `first`.
std::string map_text(int first) {
    std::string text = "w12 \"Notes\" Notes [100, 100, 700, 500]\n";
    for (int row = 1; row <= 250; ++row)
        text += "  12." + std::to_string(first + row) + " AXStaticText \"\" = \"Row " +
                std::to_string(row) + " of the list\" [110," + std::to_string(100 + row) + ",400," +
                std::to_string(106 + row) + "]\n";
    return text;
}

// The Activity page of a 1000 × 760 window over a full log.
struct Window {
    Window() : ui(state()) {
        ui.page = shell_ui::page::ACTIVITY;
        ui.selected_entry = 400;
    }
    // The Screen map page with a map refreshed, its elements numbered anew, and its box at
    // `offset`: from the top, nothing is carried over to the new box.
    void refreshed_map(double offset) {
        ui.text_boxes.front().view->scroll_to({0, offset});
        ui.map.text = map_text(next_number += 250);
        ++ui.map_generation;
        ui.render(&target);
    }
    int next_number = 0;
    static shell_ui::UiState state() {
        ::setenv("PAVONIX_LANG", "en", 1);
        // The settings come from an empty data folder of the run's own.
        auto root = std::filesystem::temp_directory_path() / "pavonix-page-bench";
        std::filesystem::create_directories(root);
        ::setenv("PAVONIX_ROOT", root.c_str(), 1);
        fill_log();
        auto popover = std::make_unique<appkit::Popover>();
        popover->content_view_controller = std::make_shared<appkit::ViewController>();
        return shell_ui::UiState({boost::asio::ip::make_address("127.0.0.1"), 8765},
                                 std::make_unique<shell_ui::DesktopWindow>(
                                     base::Rect{0, 0, 1000, 760}, appkit::style::titled, false),
                                 std::move(popover), shell_ui::MenuBar{}, shell_ui::Preferences{});
    }
    void rebuild() {
        ui.rendered.reset();
        ui.render(&target);
    }
    sim::Mac mac;
    base::Scoped<platform::Backend> installed{mac};
    NoTarget target;
    shell_ui::UiState ui;
};

} // namespace

int main(int argc, char** argv) {
    app::net::tune_allocator();
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 20;
    Window w;
    // The running app has drawn before anyone opens this page (its menu-bar item at start-up,
    // the window's first page): the process's first drawing, which opens the drawing library
    // and loads its fonts, is done here, on the Overview page, before anything is timed.
    w.ui.page = shell_ui::page::OVERVIEW;
    w.rebuild();
    std::size_t bytes = appkit::render(*w.ui.window).width();
    w.ui.page = shell_ui::page::ACTIVITY;
    std::vector<bench::Case> cases = {
        {"Activity page rebuild and drawing",
         [&] {
             w.rebuild();
             bytes += appkit::render(*w.ui.window).width();
         }},
        {"  rebuild alone", [&] { w.rebuild(); }},
        {"  drawing alone", [&] { bytes += appkit::render(*w.ui.window).width(); }},
    };
    // The Screen map page of one window, refreshed with its box at several places in turn: at
    // the top nothing is carried over; further down, the box has been scrolled since the last
    // refresh and keeps the line a person scrolled to at its top.
    Window map;
    map.ui.page = shell_ui::page::SCREEN_MAP;
    map.ui.map.text = map_text(0);
    map.rebuild();
    for (double offset : {0.0, 750.0, 1500.0, 2250.0, 3000.0})
        cases.push_back({offset == 0 ? "Screen map refresh, box at the top"
                                     : fmt::format("  box at {:.0f} pt", offset),
                         [&map, offset] { map.refreshed_map(offset); }});
    auto times = bench::interleave(cases, rounds, steps);
    std::printf("load: %s\n", bench::load().c_str());
    for (std::size_t i = 0; i < cases.size(); ++i)
        bench::print_rounds(cases[i].name, times[i]);
    std::printf("rebuild and drawing: median %.2f ms, slowest of %d %.2f ms (target: every one "
                "under 16 ms)\n",
                times[0].typical(), rounds * steps, times[0].slowest());
    return bytes ? 0 : 1;
}
