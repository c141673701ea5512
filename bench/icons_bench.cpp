// Edge and contour heuristics on a window capture of 1200 × 800 pixels: a toolbar of glyph
// icons, outlined fields and buttons, checkboxes and lines of text-like glyphs; with the
// server's allocator settings, as the server runs them.
#include "app/net/memory.h"
#include "engine/cv/detect.h"
#include "interleaved.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Window {
    static constexpr std::int64_t W = 1200, H = 800;
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(W * H * 4, 236);

    void fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t v) {
        for (std::int64_t j = y; j < y + h && j < H; ++j)
            for (std::int64_t i = x; i < x + w && i < W; ++i)
                for (int c = 0; c < 3; ++c)
                    data[(j * W + i) * 4 + c] = v;
    }
    void outline(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint8_t v) {
        fill(x, y, w, 1, v), fill(x, y + h - 1, w, 1, v);
        fill(x, y, 1, h, v), fill(x + w - 1, y, 1, h, v);
    }
};

Window window() {
    Window win;
    win.fill(0, 0, Window::W, 52, 220); // toolbar
    for (int k = 0; k < 24; ++k) {      // toolbar icons: small glyph clusters
        const std::int64_t x = 20 + k * 46;
        win.fill(x, 14, 4, 20, 60), win.fill(x + 7, 18, 4, 12, 60), win.fill(x + 14, 14, 4, 20, 60);
    }
    win.fill(0, 52, Window::W, 1, 180);
    win.fill(0, 53, 220, Window::H - 53, 228); // sidebar
    for (int row = 0; row < 14; ++row) {       // checkboxes with labels
        win.outline(16, 70 + row * 34, 16, 16, 90);
        for (int g = 0; g < 12; ++g)
            win.fill(40 + g * 9, 74 + row * 34, 6, 9, 70);
    }
    for (int f = 0; f < 8; ++f) { // outlined fields and buttons
        win.outline(260, 80 + f * 50, 360, 30, 150);
        win.outline(660, 80 + f * 50, 90, 30, 120);
    }
    for (int line = 0; line < 22; ++line) // text-like lines
        for (int g = 0; g < 60; ++g)
            win.fill(800 + g * 6, 80 + line * 22, 4, 9 + (g % 3), 40);
    return win;
}

void BM_Detect(benchmark::State& state) {
    const Window win = window();
    const engine::cv::Bgrx image{win.data, Window::W, Window::H};
    std::size_t found = 0;
    for (auto _ : state) {
        auto candidates = engine::cv::detect(image);
        found = candidates ? candidates->size() : 0;
        benchmark::DoNotOptimize(candidates);
    }
    state.counters["candidates"] = static_cast<double>(found);
}
BENCHMARK(BM_Detect)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Before any thread allocates, as the server sets it at start-up.
    app::net::tune_allocator();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("load: %s\n", bench::load().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("load: %s\n", bench::load().c_str());
}
