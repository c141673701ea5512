// A capture after the screen changed, as an agent's look follows its own action: one letter
// typed into the front window's text, or taken back, then the front window captured as
// `screen {"icons":true}` captures it, or the main display as a screenshot captures it; in
// processor time of the whole process with the server's allocator settings, the cases taking
// turns. The demo desktop, at a Retina display's density.
// Usage: capture_bench [ROUNDS [STEPS]]   (defaults 5 and 20)
#include "app/net/memory.h"
#include "engine/macos/capture.h"
#include "engine/macos/windows.h"
#include "interleaved.h"
#include "sim/mac.h"
#include "sim/scene.h"

#include <cstdio>
#include <cstdlib>

namespace {

using Captured = std::pair<platform::Image, base::Rect>;

std::size_t capture(const std::optional<engine::macos::windows::Window>& window) {
    auto captured = engine::macos::capture::with_pixels<Captured>(
        window, window ? std::optional(window->bounds) : std::nullopt,
        [](const platform::Image& image, const base::Rect& rect) {
            return base::Result<Captured>(Captured{image, rect});
        });
    if (!captured) {
        std::fprintf(stderr, "%s\n", captured.error().c_str());
        std::exit(1);
    }
    return captured->first.width();
}

} // namespace

int main(int argc, char** argv) {
    app::net::tune_allocator();
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 20;
    auto mac = sim::Mac::from_file(sim::demo_scene_path());
    if (!mac) {
        std::fprintf(stderr, "%s\n", mac.error().c_str());
        return 1;
    }
    base::Scoped<platform::Backend> installed(**mac);
    auto list = engine::macos::windows::windows();
    if (!list || list->empty()) {
        std::fprintf(stderr, "the demo desktop shows no window\n");
        return 1;
    }
    const engine::macos::windows::Window front = list->front();
    const std::string text = "Shopping list";
    bool typed = false;
    auto type = [&] {
        typed = !typed;
        (*mac)->app_set_attribute("editor", "AXValue",
                                  platform::Value::string(typed ? text + "x" : text));
    };
    std::size_t sum = 0;
    std::vector<bench::Case> cases = {
        {"the front window after a letter typed",
         [&] {
             type();
             sum += capture(front);
         }},
        {"the screen after a letter typed",
         [&] {
             type();
             sum += capture(std::nullopt);
         }},
    };
    auto times = bench::interleave(cases, rounds, steps, bench::Clock::cpu);
    std::printf("load: %s\n", bench::load().c_str());
    std::printf("processor time per capture of the demo desktop (%s, %.0f x %.0f points), ms\n",
                front.title.c_str(), front.bounds.width, front.bounds.height);
    for (std::size_t i = 0; i < cases.size(); ++i)
        bench::print_rounds(cases[i].name, times[i]);
    return sum ? 0 : 1;
}
