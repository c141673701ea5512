// A small desktop the simulated-Mac tests share: an editor in front of a form, both with
// named elements.
#pragma once

#include "sim/scene.h"

namespace test {

inline sim::Scene small_desktop() {
    sim::Scene scene;
    sim::AppSpec& editor = scene.app("Editor", "com.example.Editor");
    editor.pid = 501;
    editor.bundle_path = "/Applications/Editor.app";
    editor.window("Draft", {100, 100, 400, 300})
        .add(sim::text_area("hello", {0, 30, 400, 270}).named("draft").focused_at_start());
    editor.menu_bar = {sim::menu_bar_item("File", {sim::menu_item("Save").named("save")})};

    sim::AppSpec& form = scene.app("Form", "com.example.Form");
    form.pid = 502;
    form.bundle_path = "/Applications/Form.app";
    auto& w = form.window("Order", {300, 200, 500, 400});
    w.number = 77;
    w.add(sim::button("OK", {400, 350, 80, 30}).named("ok"));
    w.add(sim::text_field("", {20, 20, 200, 24}).named("name"));
    w.add(sim::text_field("", {20, 60, 200, 24}, true).named("secret"));
    w.add(sim::scroll_area({20, 100, 300, 200}, {300, 1000})
              .named("scroller")
              .with_child(sim::static_text("row 0", {0, 0, 300, 40}).named("row0")));
    scene.frontmost = "Editor";
    return scene;
}

} // namespace test
