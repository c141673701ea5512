// What the screen-map tests share: a small fixed desktop and a perception whose pixels hold
// what the test puts there.
#pragma once

#include "engine/macos/desktop.h"
#include "engine/macos/perception.h"
#include "sim/scene.h"

#include <map>

namespace test {

// Notes (in front) with a shopping list, and Mail behind it.
inline sim::Scene map_desktop() {
    sim::Scene s;
    sim::AppSpec& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    sim::WindowSpec& list = notes.window("Shopping list", {100, 100, 600, 400});
    list.number = 10;
    list.add(sim::static_text("Shopping list", {20, 10, 200, 20})); // repeats the title
    list.add(sim::button("Save", {20, 40, 80, 24}));
    list.add(sim::element("AXButton").at({110, 40, 24, 24})); // nothing to show, but a button
    list.add(sim::element("AXGroup").at({0, 0, 10, 10}));     // nothing to show
    sim::ElementSpec toolbar = sim::element("AXGroup").at({300, 40, 200, 30});
    toolbar.description = "Toolbar";
    sim::ElementSpec share = sim::button("", {10, 0, 30, 30});
    share.description = "Share";
    share.identifier = "share";
    toolbar.with_child(share);
    list.add(toolbar);
    list.add(sim::static_text("Milk", {20, 80, 100, 20}));
    sim::ElementSpec bread = sim::text_field("Bread", {20, 110, 200, 24});
    bread.title = "Item";
    list.add(bread);
    sim::ElementSpec password = sim::text_field("hunter2", {20, 140, 200, 24}, true);
    password.description = "Password";
    list.add(password);
    list.add(sim::static_text(std::string(181, 'x'), {20, 170, 500, 20}));
    list.add(sim::element("AXStaticText").with_value(platform::Value::string("no bounds")));
    list.add(sim::checkbox("Done", {20, 200, 80, 20}, true));
    list.add(sim::button("OK", {20, 230, 80, 24}).with_value(platform::Value::string("OK")));

    sim::AppSpec& mail = s.app("Mail", "com.example.Mail");
    mail.pid = 601;
    sim::WindowSpec& inbox = mail.window("Inbox", {700, 100, 500, 500});
    inbox.number = 11;
    inbox.add(sim::button("Reply", {10, 10, 60, 24}));
    inbox.add(sim::static_text("Hello from Bob", {10, 50, 200, 20}));
    s.frontmost = "Notes";
    return s;
}

// A plain icon: a 2 x 2 patch of one byte value at a place.
inline engine::macos::icons::Icon icon(base::Rect rect, std::uint8_t shade) {
    engine::macos::icons::Icon i;
    i.rect = rect;
    i.patch = {std::vector<std::uint8_t>(12, shade), 2, 2};
    i.surround = i.patch;
    return i;
}

inline engine::macos::ocr::Line line(std::string text, base::Rect r) {
    return {std::move(text), r.x, r.y, r.width, r.height};
}

// Pixels that hold what the test puts there; icons are named by their shade.
struct FakePerception : engine::macos::Perception {
    std::vector<engine::macos::icons::Icon> icons;
    std::vector<engine::macos::ocr::Line> lines;
    std::map<std::uint8_t, std::string> labels;
    std::optional<std::string> error;
    // The answer of icon checks; none: the icon is still there.
    std::optional<std::string> verify_error;
    // Every read, as "icons w10", "text w10", "screen" or "verify w10" with the area.
    std::vector<std::string> reads;
    int template_loads = 0;

    base::Result<engine::macos::icons::Found>
    read_icons(const engine::macos::windows::Window& window, const base::Rect& area,
               bool text) override {
        reads.push_back(fmt::format("icons w{} {}{}", window.number,
                                    engine::macos::windows::format_bounds(area),
                                    text ? " text" : ""));
        if (error) return base::err(*error);
        return engine::macos::icons::Found{icons,
                                           text ? lines : std::vector<engine::macos::ocr::Line>{}};
    }
    base::Result<std::vector<engine::macos::ocr::Line>>
    read_text(const engine::macos::windows::Window& window, const base::Rect& area) override {
        reads.push_back(
            fmt::format("text w{} {}", window.number, engine::macos::windows::format_bounds(area)));
        if (error) return base::err(*error);
        return lines;
    }
    base::Result<std::vector<engine::macos::ocr::Line>>
    read_screen_text(const base::Rect& area) override {
        reads.push_back(fmt::format("screen {}", engine::macos::windows::format_bounds(area)));
        if (error) return base::err(*error);
        return lines;
    }
    base::Result<> verify_icon(const engine::macos::windows::Window& window, const base::Rect& area,
                               const engine::macos::icons::Icon&) override {
        reads.push_back(fmt::format("verify w{} {}", window.number,
                                    engine::macos::windows::format_bounds(area)));
        if (verify_error) return base::err(*verify_error);
        return {};
    }
    void load_templates(engine::macos::Desktop&, const engine::macos::windows::Window&) override {
        ++template_loads;
    }
    std::optional<std::string> name(const std::vector<engine::macos::icons::Template>&,
                                    const engine::macos::icons::Icon& icon) override {
        auto it = labels.find(icon.patch.data.empty() ? 0 : icon.patch.data[0]);
        if (it == labels.end()) return std::nullopt;
        return it->second;
    }
};

} // namespace test
