// A desktop with AI chats for dictation tests: Notes in front with a focused field; behind it
// the Claude app's chat (a transcript, a search box, the composer and its send button) and a
// browser tab of the Claude site with its own address bar.
#pragma once

#include "sim/scene.h"

#include <string>
#include <utility>

namespace testing_support {

inline sim::ElementSpec placeholder(sim::ElementSpec e, std::string text) {
    return std::move(e.with_attribute("AXPlaceholderValue", sim::Value::string(text)));
}

// Windows: the note w10 (pid 600), the Claude chat w40 (pid 500), the browser tab w50 (pid 700).
inline sim::Scene chat_desktop() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1440, 900}, 2}};
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    auto& note = notes.window("Note", {40, 40, 400, 300});
    note.number = 10;
    note.add(sim::text_field("", {20, 40, 200, 24}).named("note").focused_at_start());

    auto& claude = s.app("Claude", "com.example.Claude");
    claude.pid = 500;
    auto& chat = claude.window("Claude", {100, 100, 800, 600});
    chat.number = 40;
    chat.add(sim::static_text("Earlier answer", {20, 40, 700, 40}));
    chat.add(sim::text_field("", {20, 10, 200, 24})
                 .named("search")
                 .with_attribute("AXDescription", sim::Value::string("Search chats")));
    chat.add(sim::element("AXGroup")
                 .named("box")
                 .at({20, 480, 760, 100})
                 .with_child(placeholder(sim::text_area("", {10, 10, 600, 60}), "Reply to Claude…")
                                 .named("composer"))
                 .with_child(sim::button("Send", {620, 20, 80, 40}).named("send")));

    auto& chrome = s.app("Google Chrome", "com.google.Chrome");
    chrome.pid = 700;
    auto& tab = chrome.window("Claude", {200, 150, 900, 650});
    tab.number = 50;
    tab.add(sim::text_field("claude.ai/chat", {80, 10, 600, 24})
                .named("urlbar")
                .with_attribute("AXDescription", sim::Value::string("Address and search bar")));
    tab.add(
        sim::web_area({0, 40, 900, 600})
            .named("page")
            .with_attribute("AXURL", sim::Value::string("https://claude.ai/chat/1"))
            .with_child(
                sim::element("AXGroup")
                    .at({20, 480, 860, 100})
                    .with_child(placeholder(sim::text_area("", {10, 10, 600, 60}), "Message Claude")
                                    .named("web_composer"))
                    .with_child(
                        sim::button("Send message", {700, 20, 120, 40}).named("web_send"))));

    s.order = {10, 40, 50};
    s.frontmost = "Notes";
    s.pointer = {1300, 850};
    return s;
}

} // namespace testing_support
