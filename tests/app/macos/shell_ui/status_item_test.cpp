/*
 * Tests the menu bar item: its menu, its image and the quick panel that opens from it. Input
 * arrives either as mouse events on the button or as command numbers, which menu items carry as
 * tags and Actions::command() accepts directly. The tests then read the resulting menu items,
 * popover labels and process-wide flags. State changed behind the menu's back, such as
 * activity::stop(), shows there after an update(), whereas commands refresh what they affect. The
 * last test writes pictures for viewing.
 */
#include "app/activity.h"
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/shell_ui/layout.h"
#include "engine/i18n.h"
#include "platform/appkit/render.h"
#include "shell_fixture.h"

#include <functional>

namespace {

using namespace shell_test;
namespace activity = app::macos::activity;
using app::macos::READ_ONLY;

// The type is the caller's choice despite the name: one test passes a mouse-down to show that it
// is ignored.
appkit::Event mouse_up(appkit::EventType type, std::uint64_t flags = 0) {
    appkit::Event e;
    e.type = type;
    e.modifier_flags = flags;
    return e;
}

// Replaces the whole log, so entries from earlier tests do not show. Calls are given oldest first,
// and a negative duration marks a failure: {"type_text", -1} is stored with ok set to false.
void log_calls(std::initializer_list<std::pair<const char*, double>> calls) {
    std::lock_guard lock(app::activity::ACTIVITY_LOG.mutex);
    auto& log = app::activity::ACTIVITY_LOG.log.emplace();
    for (const auto& [tool, ms] : calls) {
        app::activity::Entry e;
        e.tool = tool;
        e.ok = ms >= 0;
        e.duration_ms = ms;
        log.entries.push_back(e);
    }
}

// The texts of the labels under `view`, in order.
void texts(const appkit::View& view, std::vector<std::string>& out) {
    // The kind check is what makes the static_cast valid. A view comes before its children, so the
    // result follows the order of the view tree.
    if (view.kind() == appkit::View::Kind::label)
        out.push_back(static_cast<const appkit::Label&>(view).text);
    for (const auto& child : view.subviews())
        texts(*child, out);
}

// Reads the panel as it stands now. The strings are copies, so call this again after a command
// that rebuilds the panel.
std::vector<std::string> popover_texts(shell_ui::UiState& ui) {
    std::vector<std::string> out;
    texts(*ui.popover->content_view_controller->view, out);
    return out;
}

bool has(const std::vector<std::string>& all, const std::string& text) {
    return std::find(all.begin(), all.end(), text) != all.end();
}

class StatusItem : public Shell {};

TEST_F(StatusItem, MenuAndImageFollowTheStopBitAndTheModes) {
    shell_ui::MenuBar& bar = ui().menu_bar;
    ASSERT_EQ(bar.menu->items.size(), 8u);
    std::vector<std::pair<std::int64_t, std::string>> items;
    // Separators appear in the list as tag 0 with an empty title.
    for (const auto& item : bar.menu->items)
        items.emplace_back(item->tag, item->title);
    EXPECT_EQ(items, (std::vector<std::pair<std::int64_t, std::string>>{
                         {16, "Панель Pavonix"},
                         {10, "Открыть окно"},
                         {0, ""},
                         {11, "Пауза"},
                         {12, "Только зрение"},
                         {13, "Только скриншоты (без дерева элементов)"},
                         {0, ""},
                         {14, "Выход"}}));
    EXPECT_FALSE(bar.menu->autoenables_items);
    EXPECT_EQ(bar.button->tooltip, "Pavonix");
    ASSERT_TRUE(bar.button->image);
    // The image has 36 pixels for 18 points, two to a point, as a Retina display needs.
    EXPECT_EQ(bar.button->image->pixels.width(), 36u);
    EXPECT_EQ(bar.button->image->size, (base::Size{18, 18}));

    // Read-only and stopped at once: the grey image, two check marks.
    READ_ONLY = true;
    // stop() does not count as a pause by the user, but it is enough to check the pause item and
    // turn its title to "Продолжить".
    activity::stop();
    bar.update();
    EXPECT_EQ(bar.pause_item->title, "Продолжить");
    EXPECT_EQ(bar.pause_item->state, 1);
    EXPECT_EQ(bar.read_only_item->state, 1);
    EXPECT_EQ(bar.pixels_item->state, 0);
    // Compares one byte from pixel 18 of row 18, at four bytes a pixel, halfway across the image,
    // to tell which of the prepared images is in use.
    EXPECT_EQ(bar.button->image->pixels.row(18)[18 * 4], bar.images[2].pixels.row(18)[18 * 4]);
    // Nothing changed: the menu is left alone.
    bar.pause_item->title = "untouched";
    bar.update();
    EXPECT_EQ(bar.pause_item->title, "untouched");

    // The pause wording wins over every mode while the user paused.
    activity::USER_PAUSED = true;
    // The mode passed in is active, yet the text reads as paused; once the flag is cleared below,
    // the mode decides the text.
    EXPECT_EQ(shell_ui::mode_text(activity::Mode::active("click")), "Пауза");
    activity::USER_PAUSED = false;
    EXPECT_EQ(shell_ui::mode_text(activity::Mode::stopped()), "Агент остановлен");
    EXPECT_EQ(shell_ui::mode_text(activity::Mode::idle()), "Ожидание агента");
}

TEST_F(StatusItem, RightAndControlClicksOpenTheMenuLeftClicksTheQuickPanel) {
    shell_ui::MenuBar& bar = ui().menu_bar;
    bar.button->click(mouse_up(appkit::EventType::left_mouse_up));
    EXPECT_TRUE(ui().popover->shown());
    EXPECT_EQ(ui().popover->anchor(), bar.button.get());
    EXPECT_FALSE(bar.menu->is_open());

    bar.button->click(mouse_up(appkit::EventType::right_mouse_up));
    // The panel has to close before the menu takes over, so that the two are not open together.
    EXPECT_FALSE(ui().popover->shown());
    EXPECT_TRUE(bar.menu->is_open());
    // Closes the menu so that the next left click starts with neither it nor the panel open.
    bar.menu->dismiss();

    bar.button->click(mouse_up(appkit::EventType::left_mouse_up));
    EXPECT_TRUE(ui().popover->shown());
    EXPECT_FALSE(bar.menu->is_open());
    bar.button->click(mouse_up(appkit::EventType::left_mouse_up, appkit::modifier::control));
    EXPECT_FALSE(ui().popover->shown());
    EXPECT_TRUE(bar.menu->is_open());

    // A left click on the open panel closes it; a mouse-down is not acted on.
    EXPECT_TRUE(bar.menu->pick(16));
    EXPECT_TRUE(ui().popover->shown());
    bar.button->click(mouse_up(appkit::EventType::left_mouse_up));
    EXPECT_FALSE(ui().popover->shown());
    bar.button->click(mouse_up(appkit::EventType::left_mouse_down));
    EXPECT_FALSE(ui().popover->shown());

    // The menu's items are commands.
    bar.button->click(mouse_up(appkit::EventType::right_mouse_up));
    EXPECT_TRUE(bar.menu->pick(12));
    // Picking item 12 has the effect of command 12: it switches read-only mode on and updates the
    // check mark without a separate update().
    EXPECT_TRUE(READ_ONLY.load());
    EXPECT_EQ(bar.read_only_item->state, 1);
}

TEST_F(StatusItem, QuickPanelShowsTheModeTogglesAndTheNewestActions) {
    actions.command(16);
    auto shown = popover_texts(ui());
    EXPECT_TRUE(has(shown, "Агент пока ничего не делал"));
    EXPECT_TRUE(has(shown, "ждёт"));
    EXPECT_TRUE(has(shown, "Ожидание агента"));
    // Control is highlighted while the agent may act.
    auto* control = ui().popover->content_view_controller->view->find_tag(12);
    // The control buttons in the panel carry command numbers as tags, so 12 finds the one that
    // switches read-only mode.
    ASSERT_TRUE(control);
    EXPECT_EQ(control->layer->background,
              shell_ui::layout::colour(shell_ui::Palette::of(false).blue_fill));

    // Five calls for three places: the panel should show wait, scroll and type_text, in that
    // order.
    log_calls({{"screen", 10}, {"click", 1234.6}, {"type_text", -1}, {"scroll", 2}, {"wait", 3}});
    actions.command(12); // read-only: the panel is rebuilt while shown
    shown = popover_texts(ui());
    EXPECT_FALSE(has(shown, "Агент пока ничего не делал"));
    // The newest three, newest first; a failure reads "Ошибка".
    auto wait = std::find(shown.begin(), shown.end(), "Ждёт изменений на экране");
    ASSERT_NE(wait, shown.end());
    // Each action takes two labels, its title and then its duration or error. Counting from wait,
    // the title of scroll is at +2, that of type_text at +4 and its error at +5.
    EXPECT_EQ(*(wait + 1), "3 ms");
    EXPECT_EQ(*(wait + 2), "Прокручивает экран");
    EXPECT_EQ(*(wait + 4), "Вводит текст");
    EXPECT_EQ(*(wait + 5), "Ошибка");
    // The panel was rebuilt by the command, so the button is looked up again; the earlier pointer
    // belongs to the old view.
    control = ui().popover->content_view_controller->view->find_tag(12);
    EXPECT_EQ(control->layer->background,
              shell_ui::layout::colour(shell_ui::Palette::of(false).control_background));

    activity::stop();
    // The stop was made directly, not through a command, so the panel is asked for again before
    // its texts are read.
    actions.command(16);
    shown = popover_texts(ui());
    EXPECT_TRUE(has(shown, "пауза"));
    EXPECT_TRUE(has(shown, "Продолжить"));
}

TEST_F(StatusItem, InEnglishTheMenuAndThePanelSpeakEnglish) {
    setenv("PAVONIX_LANG", "en", 1);
    // SetUp() has already built texts in Russian, so the language has to be reset for the new
    // variable to take effect.
    engine::i18n::reset_for_tests();
    // The fixture's own bar was built before the language changed, so a second one is built to
    // read the English titles.
    auto bar = shell_ui::MenuBar::build(&actions);
    ASSERT_TRUE(bar);
    std::vector<std::string> titles;
    for (const auto& item : bar->menu->items)
        titles.push_back(item->title);
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Pavonix panel", "Open window", "", "Pause", "Vision only",
                                        "Screenshots only (no element tree)", "", "Quit"}));
    actions.command(16);
    auto shown = popover_texts(ui());
    for (const char* text : {"waiting", "Waiting for an agent", "Control", "Screenshots",
                             "Recent actions", "The agent has not done anything yet"})
        EXPECT_TRUE(has(shown, text)) << text;
    // Command 15 is not among the menu's items; its result shows in the status text.
    actions.command(15);
    EXPECT_EQ(ui().status, "Copied");
}

// For a person to look at: the status menu and the quick panel, in both appearances.
TEST_F(StatusItem, PicturesOfTheMenuAndTheQuickPanel) {
    log_calls({{"screen", 412.2}, {"click", 1234.6}, {"type_text", -1}});
    // The pictures go outside base_dir, which TearDown() deletes, so they remain after the run.
    auto dir = fs::temp_directory_path();
    // Commands 31 and 32 choose the appearance; the pictures taken after 32 get the "-dark"
    // suffix.
    for (std::int64_t appearance : {31, 32}) {
        std::string suffix = appearance == 32 ? "-dark" : "";
        actions.command(appearance);
        activity::pause();
        READ_ONLY = true;
        ui().menu_bar.update();
        ASSERT_TRUE(appkit::write_png(*ui().menu_bar.menu,
                                      dir / ("pavonix-status-menu" + suffix + ".png"), 2));
        ASSERT_TRUE(appkit::write_png(*ui().menu_bar.button,
                                      dir / ("pavonix-status-item" + suffix + ".png"), 4));
        // The pause and read-only mode were for the menu picture. Both are undone so that the
        // panel is drawn with the agent free to act.
        activity::resume();
        READ_ONLY = false;
        actions.command(16);
        const auto& view = *ui().popover->content_view_controller->view;
        EXPECT_EQ(view.frame, (base::Rect{0, 0, 360, 372}));
        ASSERT_TRUE(
            appkit::write_png(*ui().popover, dir / ("pavonix-quick-panel" + suffix + ".png"), 2));
    }
}

} // namespace
