/*
 * Builds single pages of the window in a WindowFixture and checks the resulting view tree: texts,
 * tags, frames and colours. A test first puts its state in place (log entries, permissions,
 * settings, the clock), then calls show, which builds the page, and looks views up by tag, label
 * text or exact frame. Later changes reach the views through render, which rebuilds when its
 * snapshot differs; tests clear w.ui.rendered to force that. A rebuild replaces the views, so
 * pointers taken before it must be fetched again.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "window_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using namespace shell_test;
using shell_ui::layout::colour;
namespace page = shell_ui::page;

// Every page in both languages and both appearances, for a person to look at.
TEST(WindowPages, EveryPageRendersInBothLanguagesAndAppearances) {
    for (const char* language : {"ru", "en"})
        for (auto appearance : {shell_ui::Appearance::Light, shell_ui::Appearance::Dark})
            for (std::uint64_t p : {page::OVERVIEW, page::ACTIVITY, page::SCREEN_MAP,
                                    page::CONNECTION, page::SETTINGS}) {
                // Each combination gets its own fixture, so no scroll offset, selection or map
                // carries over from the page before it.
                WindowFixture w(language);
                w.appearance(appearance);
                // Eight calls give the pages some variety: 3 and 6 are type_text, the rest are
                // clicks, and 5 is the one that failed. Entry 7, selected below, is a successful
                // click.
                for (std::uint64_t id = 1; id <= 8; ++id)
                    log_entry(entry(id, id % 3 == 0 ? "type_text" : "click", id != 5));
                w.ui.selected_entry = 7;
                w.ui.map = {{{12, "w12 \"Notes\" Notes [100, 100, 700, 500]"}},
                            "w12 \"Notes\" Notes [100, 100, 700, 500]\n  12.1 AXButton \"Save\""};
                w.show(p);
                bool dark = appearance == shell_ui::Appearance::Dark;
                auto* root = &w.root();
                ASSERT_TRUE(root->flipped);
                EXPECT_EQ(root->layer->background,
                          colour(shell_ui::Palette::of(dark).window_background));
                std::string name =
                    "page-" + std::to_string(p) + "-" + language + (dark ? "-dark" : "-light");
                // The name holds the page number, language and appearance, so no picture
                // overwrites another. The scrolled Settings pictures add their offset, as in
                // "-580".
                w.png(name);
                // The Settings page further down: the voice card, then the last cards.
                if (p == page::SETTINGS)
                    for (double offset : {580.0, 1100.0}) {
                        w.ui.scroll_view->scroll_to({0, offset});
                        // Scrolling alone does not make render rebuild the page. Clearing the
                        // snapshot does, and the new page takes over the scroll offset.
                        w.ui.rendered.reset();
                        w.render();
                        w.png(name + "-" + std::to_string(static_cast<int>(offset)));
                    }
            }
}

TEST(WindowPages, SidebarMarksTheShownPageAndCountsUptime) {
    WindowFixture w;
    // The 59 seconds show that uptime is cut to whole minutes: 3:05:59 reads as 3 h 5 min, not 6.
    w.clock.advance(std::chrono::hours(3) + std::chrono::minutes(5) + std::chrono::seconds(59));
    w.show(page::ACTIVITY);
    // The first element is spelled std::pair so that auto can deduce the list's type; the braced
    // ones after it follow that type. The numbers are the tags of the sidebar buttons, and they
    // skip 4.
    auto pages = {std::pair{0, "Обзор"},
                  {1, "Активность"},
                  {2, "Карта экрана"},
                  {3, "Подключение"},
                  {5, "Настройки"}};
    for (auto [tag, title] : pages) {
        auto* b = w.button(tag);
        ASSERT_TRUE(b) << tag;
        EXPECT_EQ(b->accessibility_label, title);
        // The shown page's button is white and the other four have the grey fill, so this catches
        // a missing mark as well as a second one.
        auto fill = tag == 1 ? 0xffffff : 0xececea;
        EXPECT_EQ(b->layer->background, colour(fill)) << tag;
    }
    EXPECT_TRUE(w.label("работает 3 ч 5 мин"));
    EXPECT_TRUE(w.label("запросов от агентов: 0"));
    EXPECT_TRUE(w.label("Аварийный стоп"));
    // The logo: the eye drawn at 64 pixels, shown as 32 points.
    auto images = w.all<appkit::ImageView>(appkit::View::Kind::image);
    // Found by its exact frame, because an image view has no text to search for. Moving the logo
    // in the sidebar means changing this rectangle too.
    auto logo = std::find_if(images.begin(), images.end(), [](auto* v) {
        return v->frame == base::Rect{8, 21, 32, 32};
    });
    ASSERT_NE(logo, images.end());
    ASSERT_TRUE((*logo)->image);
    EXPECT_EQ((*logo)->image->width(), 64u);
    appkit::Label* title = nullptr;
    // The page name alone is not enough to identify the title, as the sidebar uses the same word;
    // the font size of 20 tells them apart.
    for (auto* l : w.all<appkit::Label>(appkit::View::Kind::label))
        if (l->text == "Активность" && l->font.size == 20) title = l;
    ASSERT_TRUE(title);
    EXPECT_EQ(title->frame.x, 248);
    // Checks the title's vertical centre rather than its top, so the result does not depend on how
    // tall the label is.
    EXPECT_DOUBLE_EQ(title->frame.y + title->frame.height / 2, 28);

    // A page without a body of its own shows the Overview under its title, no button marked.
    WindowFixture other;
    other.show(7);
    EXPECT_TRUE(other.label("Обзор"));
    EXPECT_TRUE(other.label("Ожидание агента"));
    for (auto [tag, title] : pages)
        EXPECT_EQ(other.button(tag)->layer->background, colour(0xececea)) << title;
}

// Takes one window through three states in order: idle, stopped, and stopped with the user's
// pause. Each step builds on the state the last one left.
TEST(WindowPages, OverviewStatusCardFollowsTheMode) {
    WindowFixture w;
    w.show(page::OVERVIEW);
    EXPECT_EQ(w.button(15)->title, "http://127.0.0.1:8765/mcp");
    EXPECT_EQ(w.button(11)->title, "Пауза");
    auto* title = w.label("Ожидание агента");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->color, colour(0x1a1a1a));
    EXPECT_TRUE(w.label("Ожидание команд от подключённого ИИ"));
    // The idle card is the only one with a border.
    auto card = [&] {
        // Searches the current tree on each call, because the card is a new view after a rebuild.
        // The first view with this frame wins.
        appkit::View* found = nullptr;
        w.root().each([&](appkit::View& v) {
            if (!found && v.frame == base::Rect{248, 50, 724, 70}) found = &v;
        });
        return found;
    };
    ASSERT_TRUE(card());
    EXPECT_EQ(card()->layer->border_width, 1);
    EXPECT_TRUE(w.label("Пока пусто — здесь появятся действия подключённого ИИ"));
    // The dash holds the place of the CPU figure. A load needs two process samples, and just one
    // has been taken when the page first shows.
    EXPECT_EQ(w.label("—")->frame.y, 243);
    EXPECT_EQ(w.label("Готов")->frame, (base::Rect{260, 243, 148, 28}));
    EXPECT_EQ(w.label("Нагрузка ЦП") ? 1 : 0, 1);
    EXPECT_EQ(w.buttons(13).size(), 1u); // the other item of each segment is selected (tag 27)
    EXPECT_EQ(w.buttons(12).size(), 1u);
    // A selected item answers to 27 in place of its own tag. With two segments that makes two such
    // buttons, while 12 and 13 are each found once.
    EXPECT_EQ(w.buttons(27).size(), 2u);

    // Stopped without a pause: resume on the panel; with a pause: in the window.
    app::macos::activity::stop();
    w.ui.rendered.reset();
    w.render();
    EXPECT_TRUE(w.label("Агент остановлен"));
    EXPECT_TRUE(w.label("Нажмите «Продолжить» на плашке"));
    // Tag 11 stays with the same button in both states; its title changes from pause to resume.
    EXPECT_EQ(w.button(11)->title, "Продолжить");
    EXPECT_EQ(card()->layer->border_width, 0);
    app::macos::activity::USER_PAUSED = true;
    w.ui.rendered.reset();
    w.render();
    EXPECT_TRUE(w.label("Пауза"));
    EXPECT_TRUE(w.label("Нажмите «Продолжить» в окне Pavonix"));
}

TEST(WindowPages, OverviewShowsTheNewestActionsThatFit) {
    WindowFixture w("en", 1000, 460); // room for floor((460 - 397) / 30) = 2 rows
    // Entry 6, the newest, is a failed drag; 1 to 5 are good clicks. Each call took 1234.6 ms,
    // shown rounded as 1235, and cost 250 tokens.
    for (std::uint64_t id = 1; id <= 6; ++id)
        log_entry(entry(id, id == 6 ? "drag" : "click", id != 6, 1234.6, 250));
    w.show(page::OVERVIEW);
    EXPECT_TRUE(w.label("Drags"));
    EXPECT_TRUE(w.label("Error"));
    EXPECT_TRUE(w.label("1235 ms"));
    int clicks = 0;
    for (auto* l : w.all<appkit::Label>(appkit::View::Kind::label))
        clicks += l->text == "Click";
    // The two rows that fit hold entry 6, the drag, and entry 5, so one click shows and entries 1
    // to 4 are left out.
    EXPECT_EQ(clicks, 1);
    // 1,500 tokens over 6 calls.
    EXPECT_TRUE(w.label("≈ " + app::activity::human(1500)));
    EXPECT_TRUE(w.label("≈ " + app::activity::human(250) + " per call"));

    // One point short of a row: (426 - 397) / 30 is 29 / 30, which floors to 0. The text for an
    // empty log must stay away too, since three calls are logged.
    WindowFixture low("en", 1000, 426);
    for (std::uint64_t id = 1; id <= 3; ++id)
        log_entry(entry(id, "click"));
    low.show(page::OVERVIEW);
    EXPECT_FALSE(low.label("Click"));
    EXPECT_FALSE(low.label("Nothing yet — the actions of the connected AI will appear here"));
}

TEST(WindowPages, ActivityListsAndDetailsTheSelectedCall) {
    WindowFixture w; // H 760: L = round(674 * 0.6) = 404
    w.show(page::ACTIVITY);
    EXPECT_TRUE(w.label("Агент пока ничего не делал"));
    ASSERT_TRUE(w.ui.scroll_view);
    // The list is 12 points less than L: 404 - 12 = 392. With no calls its document is just as
    // tall, so there is nothing to scroll.
    EXPECT_EQ(w.ui.scroll_view->frame, (base::Rect{249, 56, 722, 392}));
    EXPECT_EQ(w.ui.scroll_view->document->frame.height, 392);
    // The details box is the last text view on the page, hence back().
    EXPECT_EQ(w.text_views().back()->string(), "Выберите действие в списке выше.");

    for (std::uint64_t id = 1; id <= 150; ++id)
        log_entry(entry(id, id == 150 ? "mystery_tool" : "click", id != 149, 12.5, 1500));
    w.ui.selected_entry = 149;
    w.show(page::ACTIVITY);
    // 150 rows of 28 points and 12 points of padding: 150 * 28 + 12 = 4212.
    EXPECT_EQ(w.ui.scroll_view->document->frame.height, 4212);
    // A row's tag is 1000 plus its entry's id. The newest call is at the top, and a tool without a
    // known title shows its raw name.
    auto* newest = w.button(1150);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->title, "mystery_tool");
    EXPECT_EQ(newest->frame, (base::Rect{69, 3, 511, 28}));
    EXPECT_EQ(newest->alignment, platform::appkit::Align::left);
    auto* failed = w.button(1149);
    EXPECT_EQ(failed->content_tint, colour(0xa32d2d));
    EXPECT_EQ(failed->layer->background, colour(0xf0f0ee)); // selected
    // A failed call has the error word where a good one has its duration. The 12.5 ms of the good
    // calls reads as 12, so a half is not rounded up here.
    EXPECT_TRUE(w.label("Ошибка    ≈ " + app::activity::human(1500)));
    EXPECT_TRUE(w.label("12 ms    ≈ " + app::activity::human(1500)));
    // Unlike its row in the list, the details of the failed call do give the duration, followed by
    // the token estimate, a blank line and the preview.
    EXPECT_EQ(w.text_views().back()->string(),
              "click({\"target\":\"w1.3\"})   12 мс   ≈ 1500 токенов агенту (приблизительная "
              "оценка: каждый ИИ считает токены по-своему)\n\nClicked Save");

    // A selection that is no longer listed asks again.
    w.ui.selected_entry = 9999;
    w.ui.rendered.reset();
    w.render();
    EXPECT_EQ(w.text_views().back()->string(), "Выберите действие в списке выше.");
}

TEST(WindowPages, ScreenMapShowsTheTextWithItsCounts) {
    WindowFixture w("ru", 1300, 760);
    w.show(page::SCREEN_MAP);
    auto popups = w.popups();
    ASSERT_EQ(popups.size(), 1u);
    // With no windows known yet, the popup still offers its default item, the last visible window.
    ASSERT_EQ(popups[0]->items.size(), 1u);
    EXPECT_EQ(popups[0]->selected_item()->title, "Последнее видимое окно");
    EXPECT_EQ(popups[0]->frame.width, 475);
    EXPECT_TRUE(w.label("0 символов ≈ 0 токенов"));
    EXPECT_EQ(w.text_views().back()->string(), "Читаю карту экрана…");
    EXPECT_EQ(w.button(18)->frame, (base::Rect{248, 50, 40, 23}));
    EXPECT_EQ(w.button(17)->frame.x, 481);
    EXPECT_EQ(w.button(20)->accessibility_identifier, "Скопировать");

    w.ui.map = {{{12, "w12 Notes"}, {40, "w40 Mail"}}, "абвгдежзик"};
    w.ui.map_window = 40;
    // The generation is part of what render compares, so raising it is enough to rebuild the page
    // without clearing the snapshot.
    w.ui.map_generation += 1;
    w.render();
    // Fetched again, since the rebuild replaced the popup. It now holds the default item and the
    // two windows, with window 40 selected by its tag.
    popups = w.popups();
    EXPECT_EQ(popups[0]->items.size(), 3u);
    EXPECT_EQ(popups[0]->selected_item()->tag, 40);
    // The ten Cyrillic letters take 20 bytes in UTF-8, so this shows that characters are counted
    // and not bytes.
    EXPECT_TRUE(w.label("10 символов ≈ 4 токенов"));
    popups[0]->choose(1);
    // The message carries 0, not the index 1 that was chosen.
    EXPECT_EQ(w.target.sent.back(), (std::pair<std::string, std::int64_t>{"mapWindowChanged:", 0}));
}

TEST(WindowPages, ConnectionWithNoClientInstalled) {
    WindowFixture w("en", 900, 760); // C = 624, below 649
    w.show(page::CONNECTION);
    EXPECT_TRUE(w.label("Connect in one click"));
    EXPECT_TRUE(w.label("No familiar AI programs found on this computer — use the prompt below."));
    auto* missing = w.label("Not installed: Claude Desktop, Claude Code, Codex (ChatGPT), Cursor, "
                            "VS Code (Copilot), "
                            "Windsurf, Gemini CLI, LM Studio, DeepSeek Harness");
    ASSERT_TRUE(missing);
    // K = 36 + 112 + 24 = 172.
    EXPECT_EQ(missing->frame.height, 172 - missing->frame.y - 8);
    // One tag for each of the nine programs named above; a program that is not installed gets no
    // button.
    for (std::int64_t tag = 100; tag <= 108; ++tag)
        EXPECT_FALSE(w.button(tag)) << tag;
    EXPECT_EQ(w.label("Server address for manual setup:")->frame, (base::Rect{248, 673, 221, 22}));
    // In a narrow window the address button goes under its label, at the same x: 673 + 22 + 2 =
    // 697.
    EXPECT_EQ(w.button(15)->frame, (base::Rect{248, 697, 217, 32}));
    EXPECT_EQ(w.button(15)->title, "http://127.0.0.1:8765/mcp");
    auto prompt = w.text_views().back()->string();
    // The prompt on screen shows bullets in place of the access token.
    EXPECT_NE(prompt.find("Bearer ••••••••"), std::string::npos);
    EXPECT_TRUE(prompt.starts_with("Connect to the local Pavonix MCP server"));

    // Exactly at the limit the wide layout already applies: the button moves beside its label, at
    // 248 + 221 + 9 = 478.
    WindowFixture wide("en", 925, 760); // C = 649
    wide.show(page::CONNECTION);
    EXPECT_EQ(wide.label("Server address for manual setup:")->frame,
              (base::Rect{248, 702, 221, 22}));
    EXPECT_EQ(wide.button(15)->frame.x, 478);
}

TEST(WindowPages, SettingsCardsRowsAndControls) {
    WindowFixture w;
    // The file has to be written before ControlSettings::load reads it, and loaded before the page
    // is built. The window keeps the fixture's Russian texts although the file says "en"; the
    // setting shows in the language popup instead.
    testing_support::write_file(
        w.home.data() / "settings.json",
        R"({"language": "en", "block": ["Steam", "Discord"], "port": 9000})");
    w.ui.controls = shell_ui::ControlSettings::load();
    w.mac.permission_state().screen_capture = false;
    w.show(page::SETTINGS);
    ASSERT_TRUE(w.ui.scroll_view);
    EXPECT_EQ(w.ui.scroll_view->frame, (base::Rect{234, 50, 752, 640}));
    EXPECT_EQ(w.ui.scroll_view->document->frame.height, 1727);
    ASSERT_EQ(w.ui.permission_rows.size(), 4u);
    EXPECT_EQ(w.ui.permission_rows[0].label->text, "Доступ есть");
    EXPECT_EQ(w.ui.permission_rows[1].label->text, "Нет доступа");
    EXPECT_EQ(w.ui.permission_rows[1].label->color, colour(0xa32d2d));
    for (int i = 0; i < 4; ++i) {
        auto* b = w.identified("macos-permission-" + std::to_string(i));
        ASSERT_TRUE(b) << i;
        // The tags are not consecutive, as the microphone has 46, while the identifiers do count
        // from 0 to 3.
        constexpr std::int64_t tags[] = {40, 41, 42, 46};
        EXPECT_EQ(b->tag, tags[i]);
    }
    EXPECT_EQ(w.identified("macos-permission-3")->accessibility_label, "Настроить: Микрофон");
    EXPECT_TRUE(w.button(60));
    ASSERT_TRUE(w.ui.port_field);
    EXPECT_EQ(w.ui.port_field->text, "9000");
    EXPECT_TRUE(w.ui.port_field->editable);
    ASSERT_TRUE(w.ui.block_view);
    // The list from the settings file is shown with one app on each line.
    EXPECT_EQ(w.ui.block_view->string(), "Steam\nDiscord");
    ASSERT_TRUE(w.ui.voice_model);
    EXPECT_EQ(w.ui.voice_model->hint->text, "Скачайте модель для локального распознавания.");
    EXPECT_FALSE(w.ui.voice_model->download->hidden);
    EXPECT_TRUE(w.ui.voice_model->progress->hidden);
    auto popups = w.popups();
    ASSERT_EQ(popups.size(), 5u); // four voice popups and the language
    EXPECT_EQ(popups.back()->selected, 2u);
    EXPECT_EQ(popups.back()->items[0].title, "Как в системе");
    EXPECT_EQ(w.buttons(27).size(), 2u); // ocr auto, system appearance
    EXPECT_TRUE(w.button(55) == nullptr);
    EXPECT_TRUE(w.button(56) && w.button(57) && w.button(31) && w.button(32));
    EXPECT_TRUE(w.button(58) && w.button(50));
}

// The invariant: in a narrow window the default target's subtitle takes two lines and the rows
// under it move down by the second, the page growing by as much; a page that is taller than its
// content anyway keeps its height.
TEST(WindowPages, ANarrowSettingsPageMakesRoomForTheDefaultTargetsSecondLine) {
    const std::string subtitle = "into the window of the AI agent working now; otherwise into an "
                                 "AI chat on the screen, then here";
    WindowFixture wide("en");
    wide.resize(1100, 760);
    wide.show(page::SETTINGS);
    ASSERT_TRUE(wide.label(subtitle) && wide.label("Send immediately"));
    // These two numbers are the one-line baseline that the narrow and the tall window are measured
    // against.
    EXPECT_EQ(wide.label("Send immediately")->frame.y, 813);
    EXPECT_EQ(wide.ui.scroll_view->document->frame.height, 1727);

    WindowFixture narrow("en", 860, 560);
    narrow.show(page::SETTINGS);
    appkit::Label* note = narrow.label(subtitle);
    ASSERT_TRUE(note && narrow.label("Send immediately"));
    double more = narrow.ui.scroll_view->document->frame.height - 1727;
    EXPECT_GT(more, 0);
    // The subtitle takes two lines; the room made is the second.
    appkit::Label line("X", {});
    line.font = note->font;
    EXPECT_NEAR(note->fitting_size().height, 2 * line.fitting_size().height, 1);
    EXPECT_NEAR(more, line.fitting_size().height, 1);
    EXPECT_EQ(narrow.label("Send immediately")->frame.y, 813 + more);
    EXPECT_EQ(narrow.label("Appearance")->frame.y, 1658 + 13 + more);

    // As narrow as the window before, so the subtitle still wraps and the rows still move by the
    // same amount. The view is 2000 - 120 = 1880 points high, more than the content needs, so the
    // document fills it and does not grow.
    WindowFixture tall("en", 860, 2000);
    tall.show(page::SETTINGS);
    EXPECT_EQ(tall.ui.scroll_view->document->frame.height, 2000 - 120);
    EXPECT_EQ(tall.label("Send immediately")->frame.y, 813 + more);
}

TEST(WindowPages, SettingsMicrophonePopupNeedsAccessAndNarrowPopupsShrink) {
    WindowFixture w("ru", 900, 760); // C = 624 < 720
    w.mac.permission_state().microphone = platform::MicrophoneStatus::denied;
    w.show(page::SETTINGS);
    auto popups = w.popups();
    ASSERT_EQ(popups.size(), 5u);
    int disabled = 0;
    for (auto* p : popups) {
        if (!p->enabled) {
            ++disabled;
            EXPECT_EQ(p->tag, 1);
            // In the narrow layout a popup takes 45% of the content width: 624 * 0.45 = 280.8.
            EXPECT_DOUBLE_EQ(p->frame.width, 624 * 0.45);
        }
    }
    // Without this count the loop would also pass if no popup were disabled at all.
    EXPECT_EQ(disabled, 1);
}

} // namespace
