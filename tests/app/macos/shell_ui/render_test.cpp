#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/voice/state.h"
#include "platform/appkit/text_editing.h"
#include "platform/backend.h"
#include "platform/drawing.h"
#include "platform/task_info.h"
#include "window_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace shell_test;
using namespace std::chrono_literals;
namespace page = shell_ui::page;

TEST(PageRendering, RebuildsOnlyWhenTheSnapshotChanges) {
    WindowFixture w;
    w.show(page::OVERVIEW);
    appkit::View* first = &w.root();
    w.render();
    EXPECT_EQ(&w.root(), first);
    EXPECT_EQ(w.ui.window->content_view->subviews().size(), 1u);

    // A resize by a fraction of a point that rounds to the same size is no change.
    w.resize(1000.3, 759.8);
    w.render();
    EXPECT_EQ(&w.root(), first);
    w.resize(1001, 760);
    w.render();
    appkit::View* second = &w.root();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->frame.width, 1001);

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    for (const Change& c : {Change{"dark", [&] { w.appearance(shell_ui::Appearance::Dark); }},
                            Change{"read-only", [] { app::macos::READ_ONLY = true; }},
                            Change{"pixels-only", [] { app::macos::PIXELS_ONLY = true; }}}) {
        appkit::View* before = &w.root();
        c.apply();
        w.render();
        EXPECT_NE(&w.root(), before) << c.what;
    }
    EXPECT_EQ(w.ui.window->content_view->subviews().size(), 1u);
}

TEST(PageRendering, ThinkingSecondsDoNotRebuildButANewCallDoes) {
    WindowFixture w;
    {
        auto track = app::macos::activity::track("click");
        ASSERT_TRUE(track);
    }
    w.clock.advance(2s);
    ASSERT_EQ(app::macos::activity::mode().kind, app::macos::activity::Mode::Kind::Thinking);
    w.show(page::OVERVIEW);
    appkit::View* thinking = &w.root();
    EXPECT_TRUE(w.label("ИИ думает"));
    w.clock.advance(500ms); // less than a second: the process sample stays as it is
    w.render();
    EXPECT_EQ(&w.root(), thinking);

    auto track = app::macos::activity::track("scroll");
    w.render();
    EXPECT_NE(&w.root(), thinking);
    EXPECT_TRUE(w.label("Прокручивает экран"));
}

// The sidebar's count of the agent's requests is on every page, so a new call rebuilds any.
TEST(PageRendering, EveryPageCountsTheAgentsRequests) {
    for (std::uint64_t shown :
         {page::OVERVIEW, page::ACTIVITY, page::SCREEN_MAP, page::CONNECTION, page::SETTINGS}) {
        SCOPED_TRACE(shown);
        WindowFixture w("en");
        log_entry(entry(1, "click"));
        w.show(shown);
        EXPECT_TRUE(w.label("agent requests: 1"));
        log_entry(entry(2, "scroll"));
        w.render();
        EXPECT_TRUE(w.label("agent requests: 2"));
    }
}

TEST(PageRendering, SettingsRebuildOnAVoiceMessageOrMicrophoneChange) {
    WindowFixture w;
    w.show(page::SETTINGS);
    appkit::View* before = &w.root();
    w.render();
    EXPECT_EQ(&w.root(), before);
    app::macos::voice::MESSAGE_GENERATION += 1;
    w.render();
    EXPECT_NE(&w.root(), before);
    before = &w.root();
    w.mac.permission_state().microphone = platform::MicrophoneStatus::denied;
    w.render();
    EXPECT_NE(&w.root(), before);
}

TEST(PageRendering, TypedPortKeepsItsTextFocusAndCaretAcrossRebuilds) {
    WindowFixture w;
    w.show(page::SETTINGS);
    w.ui.window->make_first_responder(w.ui.port_field);
    w.ui.window->type("0");
    auto* editor = w.ui.port_field->current_editor();
    ASSERT_TRUE(editor);
    editor->selection = std::pair{std::size_t{1}, std::size_t{2}};

    auto old_field = w.ui.port_field;
    w.ui.rendered.reset();
    w.render();
    ASSERT_NE(w.ui.port_field, old_field);
    auto* again = w.ui.port_field->current_editor();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->string(), "87650");
    EXPECT_EQ(again->selection, (std::pair{std::size_t{1}, std::size_t{2}}));
    EXPECT_EQ(w.ui.window->first_responder(), again);
    // For a person to look at: the port field being typed into, with its selection.
    w.ui.scroll_view->scroll_to({0, 1100});
    w.ui.rendered.reset();
    w.render();
    w.png("settings-typing-port");
    w.ui.window->type("9");
    EXPECT_EQ(w.ui.port_field->current_editor()->string(), "8950");

    // Not being edited, typed text still survives a rebuild of the page.
    w.ui.window->make_first_responder(nullptr);
    EXPECT_EQ(w.ui.port_field->text, "8950");
    w.ui.rendered.reset();
    w.render();
    EXPECT_EQ(w.ui.port_field->text, "8950");

    // Leaving the page keeps it too, being edited or not.
    w.show(page::OVERVIEW);
    w.show(page::SETTINGS);
    EXPECT_EQ(w.ui.port_field->text, "8950");
    w.ui.window->make_first_responder(w.ui.port_field);
    w.ui.window->type("1");
    w.show(page::OVERVIEW);
    w.show(page::SETTINGS);
    EXPECT_EQ(w.ui.port_field->text, "89501");
}

TEST(PageRendering, BlockedAppsKeepTheirTextAndSelection) {
    WindowFixture w;
    w.show(page::SETTINGS);
    w.ui.window->make_first_responder(w.ui.block_view);
    w.ui.window->type("Steam\nDisc");
    w.ui.block_view->selection = std::pair{std::size_t{2}, std::size_t{3}};
    w.ui.rendered.reset();
    w.render();
    EXPECT_EQ(w.ui.block_view->string(), "Steam\nDisc");
    EXPECT_EQ(w.ui.window->first_responder(), w.ui.block_view.get());
    EXPECT_EQ(w.ui.block_view->selection, (std::pair{std::size_t{2}, std::size_t{3}}));
    // For a person to look at: the list being typed into, with its selection.
    w.ui.scroll_view->scroll_to({0, 1100});
    w.ui.rendered.reset();
    w.render();
    EXPECT_EQ(w.ui.window->first_responder(), w.ui.block_view.get());
    w.png("settings-typing");
}

// What the port field and the blocklist scrolled into sight stays in sight when the page is
// rebuilt under them.
TEST(PageRendering, ThePortsLineAndTheBlocklistKeepTheirScrollAcrossRebuilds) {
    WindowFixture w;
    w.show(page::SETTINGS);
    auto blocklist_scroll = [&]() -> appkit::ScrollView* {
        for (auto* s : w.all<appkit::ScrollView>(appkit::View::Kind::scroll))
            if (s->text_view() == w.ui.block_view.get()) return s;
        return nullptr;
    };
    std::string names = "Safari";
    for (const char* name : {"Mail", "Notes", "Music", "Photos", "Calendar", "Maps", "Messages",
                             "FaceTime", "Reminders", "Contacts", "Books", "News"})
        names += std::string("\n") + name;
    w.ui.block_view->set_string(names);
    ASSERT_TRUE(blocklist_scroll());
    blocklist_scroll()->scroll_to({0, 40});
    w.ui.window->make_first_responder(w.ui.port_field);
    appkit::TextView* editor = w.ui.port_field->current_editor();
    editor->insert_text("1234567890123456789012345");
    appkit::scroll_to_insertion_point(*w.ui.window->content_view, *editor);
    double scrolled = editor->line_scroll;
    ASSERT_GT(scrolled, 0);

    w.ui.rendered.reset();
    w.render();
    ASSERT_TRUE(w.ui.port_field->current_editor());
    EXPECT_EQ(w.ui.port_field->current_editor()->line_scroll, scrolled);
    ASSERT_TRUE(blocklist_scroll());
    EXPECT_EQ(blocklist_scroll()->content_offset.y, 40);
    // For a person to look at: the end of a long port, and the blocklist scrolled under its
    // scroller.
    w.ui.scroll_view->scroll_to({0, 1100});
    w.ui.rendered.reset();
    w.render();
    w.png("settings-scrolled-port-and-blocklist");
}

TEST(PageRendering, ScrollPagesKeepTheirOffsetUntilThePageChanges) {
    WindowFixture w;
    for (std::uint64_t id = 1; id <= 150; ++id)
        log_entry(entry(id, "click"));
    w.show(page::ACTIVITY);
    w.ui.scroll_view->scroll_to({0, 500});
    w.ui.rendered.reset();
    w.render();
    EXPECT_EQ(w.ui.scroll_view->content_offset.y, 500);
    w.png("activity-scrolled");

    // Past the end of the document: the end.
    w.ui.scroll_view->scroll_to({0, 500});
    w.ui.scroll_offset = 0;
    w.ui.scroll_view->content_offset.y = 99999;
    w.ui.rendered.reset();
    w.render();
    EXPECT_EQ(w.ui.scroll_view->content_offset.y, 4212 - 392);

    w.show(page::CONNECTION);
    EXPECT_EQ(w.ui.scroll_view->content_offset.y, 0);
    w.show(page::ACTIVITY);
    EXPECT_EQ(w.ui.scroll_view->content_offset.y, 0);
}

// The Activity list scrolled down keeps the row at its top in place as calls come; at its top,
// the newest row shows.
TEST(PageRendering, AScrolledListKeepsTheRowAtItsTopAsRowsArrive) {
    WindowFixture w;
    for (std::uint64_t id = 1; id <= 100; ++id)
        log_entry(entry(id, "click"));
    w.show(page::ACTIVITY);
    auto row_at = [&](double y) {
        for (const auto& row : w.ui.scroll_view->document->subviews())
            if (row->tag != 0 && row->frame.y <= y && y < row->frame.y + row->frame.height)
                return row->tag;
        return std::int64_t{0};
    };
    w.ui.scroll_view->scroll_to({0, 500});
    std::int64_t top = row_at(500);
    ASSERT_NE(top, 0);
    for (std::uint64_t id = 101; id <= 105; ++id)
        log_entry(entry(id, "click"));
    w.render();
    EXPECT_EQ(w.ui.scroll_view->content_offset.y, 500 + 5 * 28);
    EXPECT_EQ(row_at(w.ui.scroll_view->content_offset.y), top);

    w.ui.scroll_view->scroll_to({0, 0});
    log_entry(entry(106, "click"));
    w.render();
    EXPECT_EQ(w.ui.scroll_view->content_offset.y, 0);
    EXPECT_EQ(row_at(3), shell_ui::tag::entry(106));
}

// A map of 120 rows, its elements numbered from `first`, with a note above the rows or not.
std::string map_text(int first, bool note, std::string_view label = "Row") {
    std::string text = "w201 \"Shopping\" Notes [1250,40,1430,840]\n";
    if (note) text += "  " + std::to_string(first + 500) + " AXStaticText \"\" = \"A note\"\n";
    for (int i = 1; i <= 120; ++i)
        text += fmt::format("  201.{} AXStaticText \"\" = \"{} {:03}\" [10,{},170,{}]\n", first + i,
                            label, i, 30 + 6 * i, 36 + 6 * i);
    return text;
}

// The line a text box shows at its top, as a person reads it.
std::string top_line(const appkit::ScrollView& box) {
    const appkit::TextView& text = *box.text_view();
    std::string all = text.string();
    std::size_t at = platform::backend().drawing().text_offset_at(
        text, {text.container_inset.width, box.content_offset.y});
    std::size_t start = all.rfind('\n', at == 0 ? 0 : at - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return all.substr(start, all.find('\n', start) - start);
}

// What the line reads after its element number.
std::string_view row_of(std::string_view line) {
    return line.substr(line.find(" AX"));
}

TEST(PageRendering, TextBoxesKeepTheLineAtTheirTopAcrossRebuilds) {
    WindowFixture w("en");
    w.ui.map.text = map_text(0, false);
    w.show(page::SCREEN_MAP);
    auto box = [&]() -> appkit::ScrollView& { return *w.ui.text_boxes.at(0).view; };
    box().scroll_to({0, 600});
    std::string top = top_line(box());
    ASSERT_NE(top.find("Row 0"), std::string::npos) << top;

    // The same text: the same offset.
    w.ui.rendered.reset();
    w.render();
    EXPECT_EQ(box().content_offset.y, 600);

    // Scanned anew, the elements numbered anew and a note above the rows: the same row stays
    // at the top, as far into it as it was, one line further down the text.
    w.ui.map.text = map_text(1000, true);
    ++w.ui.map_generation;
    w.render();
    EXPECT_EQ(row_of(top_line(box())), row_of(top));
    double line = box().content_offset.y - 600;
    EXPECT_GT(line, 10);
    EXPECT_LT(line, 20);
    w.png("map-scrolled-and-refreshed");
    // Scanned anew once more, the box where the last refresh put it.
    w.ui.map.text = map_text(3000, true);
    ++w.ui.map_generation;
    w.render();
    EXPECT_EQ(row_of(top_line(box())), row_of(top));
    EXPECT_EQ(box().content_offset.y, 600 + line);

    // A text without that row keeps the offset.
    w.ui.map.text = map_text(2000, true, "Item");
    ++w.ui.map_generation;
    w.render();
    EXPECT_EQ(box().content_offset.y, 600 + line);

    // Another page, and back: from the top.
    w.show(page::ACTIVITY);
    w.show(page::SCREEN_MAP);
    EXPECT_EQ(box().content_offset.y, 0);

    // A call's details stay where they were read while calls come.
    auto screen = entry(1, "screen");
    screen.preview = map_text(0, false);
    log_entry(screen);
    w.ui.selected_entry = 1;
    w.show(page::ACTIVITY);
    ASSERT_EQ(w.ui.text_boxes.size(), 1u);
    box().scroll_to({0, 300});
    appkit::ScrollView* details = &box();
    log_entry(entry(2, "click"));
    w.render();
    EXPECT_NE(&box(), details);
    EXPECT_EQ(box().content_offset.y, 300);
}

// A selection in a box lives through a refresh that numbers the map anew and through an agent's
// call, each of which rebuilds the page, and the box keeps the keys, so Cmd+C copies it.
TEST(PageRendering, ASelectionInABoxLivesThroughRefreshesAndCalls) {
    WindowFixture w("en");
    w.ui.map.text = map_text(0, false);
    w.show(page::SCREEN_MAP);
    auto box = [&]() -> appkit::TextView& { return *w.ui.text_boxes.at(0).view->text_view(); };
    std::string text = box().string();
    std::size_t from = text.find("201.3 "), to = text.find("Row 005") + 7;
    w.ui.window->make_first_responder(w.ui.text_boxes.at(0).view->document);
    box().select(from, to);

    w.ui.map.text = map_text(1000, true);
    ++w.ui.map_generation;
    w.render();
    log_entry(entry(1, "click"));
    w.render();
    EXPECT_EQ(w.ui.window->first_responder(), &box());
    ASSERT_TRUE(box().selection);
    std::string now = box().string().substr(box().selection->first, box().selection->second);
    EXPECT_EQ(now.substr(0, 9), "201.1003 ");
    EXPECT_EQ(now.substr(now.size() - 7), "Row 005");
    EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 2);
    w.png("map-selection-refreshed");
}

struct FakeTask : platform::TaskInfoSource {
    std::optional<platform::TaskInfo> next;
    std::optional<platform::TaskInfo> own() override { return next; }
};

TEST(PageRendering, ProcessSamplesAtMostOnceASecondFromTheSecondPointOn) {
    base::ManualClock clock;
    base::Scoped<base::Clock> clock_installed(clock);
    FakeTask task;
    base::Scoped<platform::TaskInfoSource> installed(task);
    shell_ui::Sampler sampler;

    task.next = platform::TaskInfo{1'000'000'000, 0, 300ull << 20};
    EXPECT_FALSE(sampler.sample()); // the first point publishes nothing
    task.next = platform::TaskInfo{1'250'000'000, 500'000, 301ull << 20};
    clock.advance(999ms);
    EXPECT_FALSE(sampler.sample());
    clock.advance(1ms);
    auto s = sampler.sample();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->cpu_permille, 251u); // 250.5 thousandths, half away from zero
    EXPECT_EQ(s->memory_mib, 301u);

    // A record that does not come whole keeps the last sample.
    task.next.reset();
    clock.advance(5s);
    EXPECT_EQ(sampler.sample(), s);
    // CPU time that went backwards counts as none.
    task.next = platform::TaskInfo{0, 0, 10ull << 20};
    clock.advance(1s);
    EXPECT_EQ(sampler.sample(), (shell_ui::ProcessSample{0, 10}));
}

TEST(PageRendering, OverviewShowsTheCpuOnlyFromTheSecondSample) {
    WindowFixture w;
    w.show(page::OVERVIEW);
    EXPECT_TRUE(w.label("—"));
    w.clock.advance(1s);
    w.render();
    ASSERT_TRUE(w.ui.rendered->process_sample);
    EXPECT_TRUE(w.label(fmt::format("память {} МБ", w.ui.rendered->process_sample->memory_mib)));
}

} // namespace
