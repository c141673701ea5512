// The screen map's own cost on top of the accessibility calls: one scan of a window of 699
// elements with its root (the most a scan takes whole: at 700 it counts as cut), of one of
// 5,000 cut at 700, and the change list of a 700-row map against the previous one. Each scan
// checks that it was cut or not as its name says. Queries over the same window: the map's
// (which lists a few rows) and one attempt of a query target that matches nothing, with a Latin
// and a Cyrillic needle.
#include "engine/macos/desktop.h"
#include "engine/macos/emergency.h"
#include "engine/macos/scan.h"
#include "engine/macos/target.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <optional>
#include <string>

namespace {

// A window of `count` elements below its root: toolbars of six controls, depth-first.
sim::Scene window_of(int count) {
    sim::Scene s;
    auto& app = s.app("Big", "com.example.Big");
    app.pid = 4000;
    auto& w = app.window("Big list", {0, 0, 1200, 900});
    w.number = 40;
    for (int made = 0, group = 0; made < count; ++group) {
        sim::ElementSpec row = sim::element("AXGroup", "Row " + std::to_string(group))
                                   .at({0, 20.0 * (group % 40), 1200, 20});
        ++made;
        for (int i = 0; i < 6 && made < count; ++i, ++made) {
            base::Rect frame{40.0 * i, 0, 36, 18};
            switch (i) {
            case 0:
                row.with_child(sim::static_text("Item " + std::to_string(group), frame));
                break;
            case 1:
                row.with_child(sim::text_field("value " + std::to_string(group), frame));
                break;
            case 2:
                row.with_child(sim::checkbox("Done", frame, group % 2));
                break;
            default:
                row.with_child(sim::button("Action " + std::to_string(i), frame));
            }
        }
        w.add(std::move(row));
    }
    return s;
}

engine::macos::ScanOptions options(std::optional<std::string> query = std::nullopt) {
    engine::macos::ScanOptions o;
    o.limit = 1000;
    // A query that lists no element with content would have the window's text read too.
    if (query) o.ocr = false;
    o.query = std::move(query);
    return o;
}

void scan_map(benchmark::State& state, int elements, bool cut,
              std::optional<std::string> query = std::nullopt) {
    sim::Mac mac(window_of(elements));
    base::Scoped<platform::Backend> installed(mac);
    engine::macos::Desktop desk;
    std::size_t rows = 0;
    for (auto _ : state) {
        auto map = desk.scan_map(options(query));
        if (!map) {
            state.SkipWithError(map.error().c_str());
            return;
        }
        rows = map->rows.size();
        const bool truncated = std::any_of(map->rows.begin(), map->rows.end(), [](const auto& r) {
            return r.text.find("[Accessibility map truncated.") != std::string::npos;
        });
        if (truncated != cut) {
            state.SkipWithError(cut ? "the scan was not cut" : "the scan was cut");
            return;
        }
        benchmark::DoNotOptimize(map);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_ScanMap699NotCut(benchmark::State& state) {
    // The root and 698 elements: one node short of the walk's budget, which would cut it.
    scan_map(state, 698, false);
}
BENCHMARK(BM_ScanMap699NotCut)->Unit(benchmark::kMillisecond);

void BM_ScanMap5000CutAt700(benchmark::State& state) {
    scan_map(state, 5000, true);
}
BENCHMARK(BM_ScanMap5000CutAt700)->Unit(benchmark::kMillisecond);

void BM_ScanMapQuery699(benchmark::State& state) {
    // A few rows: "Row 1" and "Row 10" to "Row 19".
    scan_map(state, 698, false, "Row 1");
}
BENCHMARK(BM_ScanMapQuery699)->Unit(benchmark::kMillisecond);

void BM_ScanMapQueryCyrillic699(benchmark::State& state) {
    // Nothing: "Отправить" ("Send").
    scan_map(state, 698, false, "\u041e\u0442\u043f\u0440\u0430\u0432\u0438\u0442\u044c");
}
BENCHMARK(BM_ScanMapQueryCyrillic699)->Unit(benchmark::kMillisecond);

// One attempt of a query target over 699 elements that finds nothing: every node compared.
void resolve_nothing(benchmark::State& state, std::string_view query) {
    sim::Mac mac(window_of(698));
    base::Scoped<platform::Backend> installed(mac);
    engine::macos::Desktop desk;
    std::atomic<std::uint64_t> generation{2};
    engine::macos::emergency::Permit permit{generation, 2};
    const engine::macos::UiTarget target{
        engine::macos::UiTarget::Query{std::nullopt, query, base::Duration::zero()}};
    for (auto _ : state) {
        auto found = desk.resolve_ui_target(permit, target);
        if (found || !found.error().starts_with("No Accessibility element matching")) {
            state.SkipWithError(found ? "the query found an element" : found.error().c_str());
            return;
        }
    }
}

void BM_ResolveQuery699(benchmark::State& state) {
    resolve_nothing(state, "Nowhere");
}
BENCHMARK(BM_ResolveQuery699)->Unit(benchmark::kMillisecond);

void BM_ResolveQueryCyrillic699(benchmark::State& state) {
    resolve_nothing(state, "\u041e\u0442\u043f\u0440\u0430\u0432\u0438\u0442\u044c");
}
BENCHMARK(BM_ResolveQueryCyrillic699)->Unit(benchmark::kMillisecond);

// The walk alone, for the share of the simulated accessibility calls in a scan.
void BM_Walk700(benchmark::State& state) {
    sim::Mac mac(window_of(699));
    base::Scoped<platform::Backend> installed(mac);
    auto list = engine::macos::windows::windows();
    for (auto _ : state) {
        auto element = list->front().element();
        engine::macos::Scan scan = engine::macos::Scan::begin(std::move(*element));
        std::size_t nodes = 0;
        while (auto node = scan.next())
            ++nodes;
        benchmark::DoNotOptimize(nodes);
    }
}
BENCHMARK(BM_Walk700)->Unit(benchmark::kMillisecond);

void BM_ChangeList700(benchmark::State& state) {
    sim::Mac mac(window_of(699));
    base::Scoped<platform::Backend> installed(mac);
    engine::macos::Desktop desk;
    auto before = desk.scan_map(options());
    // Every tenth row changed text, as after an action that edits part of a list.
    engine::macos::snapshot::Map after = *before;
    for (std::size_t i = 1; i < after.rows.size(); i += 10)
        after.rows[i].text += " changed";
    std::size_t lines = 0;
    for (auto _ : state) {
        auto changes = after.changes(*before);
        lines = changes.size();
        benchmark::DoNotOptimize(changes);
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ChangeList700)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
