// The window's cost per frame: a rebuild of the Activity page with the activity log full (500
// calls, 150 listed) and the drawing of the whole window. At 60 Hz a frame has 16 ms.
#include "app/activity.h"
#include "app/macos/shell_ui/ui_state.h"
#include "platform/appkit/render.h"
#include "sim/mac.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/address.hpp>
#include <cstdlib>

namespace {

namespace appkit = platform::appkit;
namespace shell_ui = app::macos::shell_ui;

struct NoTarget : appkit::Target {
    void perform(std::string_view, appkit::View&) override {}
};

void fill_log() {
    std::lock_guard lock(app::activity::ACTIVITY_LOG.mutex);
    auto& log = app::activity::ACTIVITY_LOG.log.emplace();
    for (std::uint64_t id = 1; id <= app::activity::LOG_LIMIT; ++id) {
        std::string preview(2000, 'x');
        log.entries.push_back({id % 4 ? "click" : "screen", std::move(preview),
                               R"({"target":"w12.5"})", id, 1700000000.0 + id, 12.5 + id % 7,
                               600 + id, id % 9 != 0});
        log.calls += 1;
        log.tokens += 600 + id;
    }
}

void BM_ActivityPageRebuildAndDraw(benchmark::State& state) {
    ::setenv("PAVONIX_LANG", "en", 1);
    sim::Mac mac;
    base::Scoped<platform::Backend> installed(mac);
    fill_log();
    NoTarget target;
    shell_ui::UiState ui;
    ui.window =
        std::make_unique<appkit::Window>(base::Rect{0, 0, 1000, 760}, appkit::style::titled, false);
    ui.address = {boost::asio::ip::make_address("127.0.0.1"), 8765};
    ui.page = shell_ui::page::ACTIVITY;
    ui.selected_entry = 400;
    for (auto _ : state) {
        ui.rendered.reset();
        ui.render(&target);
        auto pixels = appkit::render(*ui.window);
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_ActivityPageRebuildAndDraw)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
