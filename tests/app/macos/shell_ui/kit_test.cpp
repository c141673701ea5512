/*
 * Places widgets on a canvas through shell_ui::Layout and checks the frames, colours, tags and
 * accessibility texts they end up with. Kit supplies the window, the canvas and a Layout whose
 * column starts at 20 and is 480 wide; segment, switch_ and choice work out their x from that
 * column, while the calls that are given a rectangle use it as it stands. Commands from pressed
 * buttons are collected in the fixture's target. The last test lays most of the widgets out
 * together, once light and once dark, and hands the result to png.
 */
#include "platform/appkit/symbol.h"
#include "window_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace shell_test;
using shell_ui::layout::colour;

// The canvas member is built before the constructor's body runs, so add_subview already has a view
// to attach.
struct Kit : WindowFixture {
    Kit() : WindowFixture("ru", 520, 420) { ui.window->content_view->add_subview(canvas); }
    // The cast assigns just the Palette part of the Layout, and the remaining fields are filled in
    // one by one. The result points at this Kit's target, so it must not outlive the Kit.
    shell_ui::Layout layout(bool dark) {
        shell_ui::Layout l;
        static_cast<shell_ui::Palette&>(l) = shell_ui::Palette::of(dark);
        l.snapshot.dark = dark;
        l.target = &target;
        l.view = canvas;
        l.height = 420;
        l.width = 480;
        l.left = 20;
        return l;
    }
    // The pointers are borrowed from the canvas's views, so use them while those views are still
    // on it. The kind is checked first because the static_cast does not check the type itself.
    std::vector<appkit::Button*> canvas_buttons() {
        std::vector<appkit::Button*> out;
        canvas->each([&](appkit::View& v) {
            if (v.kind() == appkit::View::Kind::button)
                out.push_back(static_cast<appkit::Button*>(&v));
        });
        return out;
    }
    std::shared_ptr<shell_ui::Canvas> canvas =
        std::make_shared<shell_ui::Canvas>(base::Rect{0, 0, 520, 420});
};

TEST(WidgetKit, SegmentSpansItsCountAndItsSelectedItemSendsNoCommand) {
    Kit kit;
    auto l = kit.layout(false);
    // An item gives its title, width, command tag and whether it is selected. With a count of 2
    // the third is left out, so the track is 80 + 60 = 140 wide and starts at 20 + 10 = 30.
    shell_ui::SegmentItem items[] = {
        {"A", 80, 55, true}, {"B", 60, 56, false}, {"C", 90, 57, false}};
    l.segment(items, 2, 10, 40);

    auto& track = *kit.canvas->subviews().front();
    EXPECT_EQ(track.frame, (base::Rect{30, 40, 140, 30}));
    auto buttons = kit.canvas_buttons();
    ASSERT_EQ(buttons.size(), 2u);
    // A button sits 3 inside its share of the track on each side: 30 + 3 = 33 and 80 - 6 = 74
    // here, then 30 + 80 + 3 = 113 and 60 - 6 = 54 for the second.
    EXPECT_EQ(buttons[0]->frame, (base::Rect{33, 43, 74, 24}));
    EXPECT_EQ(buttons[0]->tag, shell_ui::tag::SELECTED_SEGMENT);
    EXPECT_EQ(buttons[0]->layer->background, colour(l.segment_selected));
    EXPECT_EQ(buttons[1]->frame, (base::Rect{113, 43, 54, 24}));
    EXPECT_EQ(buttons[1]->tag, 56);
    EXPECT_EQ(buttons[1]->content_tint, colour(l.secondary_text));
    buttons[0]->press();
    buttons[1]->press();
    // The selected button sends 27, the tag it was given in place of its own 55, so pressing it
    // does not repeat the choice already made.
    EXPECT_EQ(kit.target.sent, (std::vector<std::pair<std::string, std::int64_t>>{
                                   {"windowCommand:", 27}, {"windowCommand:", 56}}));
}

// The invariant: a label keeps a text that fits its line as it is; a longer one wraps and gives
// the height its lines add. Room made for it moves down what starts below its top and grows
// what holds it, leaving beside it what starts above, and the canvas as it was.
TEST(WidgetKit, ALongTextTakesMoreLinesAndRoomIsMadeForThem) {
    Kit kit;
    auto l = kit.layout(false);
    auto fits = l.aligned_label(*kit.canvas, "Short", {20, 40, 200, 20}, false, l.text,
                                shell_ui::Align::left, 12);
    EXPECT_EQ(shell_ui::layout::wrap_lines(*fits), 0);
    EXPECT_FALSE(fits->wraps);
    // The card runs from 30 to 230 and so holds the note at 50, which makes it grow. The other
    // view also starts above the note but ends at 54, so it holds nothing and must keep its frame.
    auto card = std::make_shared<appkit::View>(base::Rect{10, 30, 300, 200});
    auto beside = std::make_shared<appkit::View>(base::Rect{230, 20, 80, 34});
    kit.canvas->add_subview(card);
    kit.canvas->add_subview(beside);
    auto note = l.paragraph(*kit.canvas, "one two three four five six seven eight nine ten",
                            {20, 50, 120, 37}, l.muted_text, 11);
    // Limited to one line on purpose: wrap_lines has to lift the limit, and 0 stands for no limit.
    note->maximum_lines = 1;
    // Starts at 72, above the note's bottom edge at 87 but below its top at 50. The top is what
    // counts, so this label moves down too.
    auto below = l.aligned_label(*kit.canvas, "Below", {20, 72, 200, 21}, false, l.text,
                                 shell_ui::Align::left, 13);
    // The added height depends on how the font measures, so the checks below are written in terms
    // of it and not as fixed numbers.
    double more = shell_ui::layout::wrap_lines(*note);
    EXPECT_GT(more, 0);
    EXPECT_TRUE(note->wraps);
    EXPECT_EQ(note->maximum_lines, 0);
    shell_ui::layout::make_room(*kit.canvas, *note, more);
    EXPECT_EQ(note->frame, (base::Rect{20, 50, 120, 37 + more}));
    EXPECT_EQ(card->frame, (base::Rect{10, 30, 300, 200 + more}));
    EXPECT_EQ(beside->frame, (base::Rect{230, 20, 80, 34}));
    EXPECT_EQ(below->frame, (base::Rect{20, 72 + more, 200, 21}));
    EXPECT_EQ(fits->frame, (base::Rect{20, 40, 200, 20}));
    EXPECT_EQ(kit.canvas->frame.height, 420);
}

TEST(WidgetKit, SwitchTrackKnobAndAccessibility) {
    struct Case {
        bool dark, on;
        std::uint32_t track;
        double knob_x;
        const char* value;
    };
    for (const Case& c :
         {Case{false, false, 0x939ba2, 3, "Выключено"}, Case{true, false, 0x4a4d50, 3, "Выключено"},
          Case{false, true, 0x2563c9, 21, "Включено"},
          Case{true, true, 0x4c8fe6, 21, "Включено"}}) {
        Kit kit;
        auto b = kit.layout(c.dark).switch_("Детектор", 54, c.on, 100, 30);
        EXPECT_EQ(b->frame, (base::Rect{120, 30, 40, 23}));
        EXPECT_EQ(b->tag, 54);
        EXPECT_EQ(b->action, "windowCommand:");
        EXPECT_EQ(b->layer->background, colour(c.track)) << c.dark << c.on;
        EXPECT_EQ(b->layer->corner_radius, 11.5);
        ASSERT_EQ(b->layer->sublayers.size(), 1u);
        // The knob keeps 3 from the side it rests on: x is 3 when off and 40 - 16 - 3 = 21 when
        // on. Its y centres it in the track, (23 - 16) / 2 = 3.5.
        EXPECT_EQ(b->layer->sublayers[0].frame, (base::Rect{c.knob_x, 3.5, 16, 16}));
        EXPECT_EQ(b->accessibility_value, c.value);
        EXPECT_EQ(b->accessibility_identifier, "Детектор");
        EXPECT_EQ(b->tooltip, "Детектор");
    }
}

TEST(WidgetKit, ChoiceEndsBeforeTheColumnEdgeWithoutClamping) {
    Kit kit;
    auto l = kit.layout(false);
    auto popup = l.choice(3, "voicePreferenceChanged:", 70, 220);
    // The right edge stays 16 inside the column, at 20 + 480 - 16 = 484, so a width of 220 starts
    // at 264. A width of 600 starts at 484 - 600 = -116, since x is not held at the column's left
    // edge.
    EXPECT_EQ(popup->frame, (base::Rect{264, 70, 220, 34}));
    EXPECT_EQ(popup->tag, 3);
    EXPECT_FALSE(popup->pulls_down);
    auto wide = l.choice(1, "voicePreferenceChanged:", 70, 600);
    EXPECT_EQ(wide->frame.x, -116);
}

TEST(WidgetKit, StatusRingAndStyle) {
    Kit kit;
    auto l = kit.layout(false);
    l.status_ring({10, 10, 44, 44}, l.blue_fill, l.blue_text, 0x378ADD, "bolt.fill");
    // A symbol name that cannot be found still gives a ring, just with no image view in it, which
    // is why two calls add three views.
    l.status_ring({60, 10, 44, 44}, l.blue_fill, l.blue_text, 0x378ADD, "no.such.symbol");
    const auto& views = kit.canvas->subviews();
    ASSERT_EQ(views.size(), 3u); // ring, symbol, ring alone
    EXPECT_EQ(views[0]->layer->corner_radius, 22);
    EXPECT_EQ(views[0]->layer->border_width, 2);
    EXPECT_EQ(views[0]->layer->border, colour(0x378ADD));
    // The symbol is half the ring's size and centred in it: 10 + (44 - 22) / 2 = 21.
    EXPECT_EQ(views[1]->frame, (base::Rect{21, 21, 22, 22}));
    EXPECT_EQ(static_cast<appkit::ImageView&>(*views[1]).symbol, "bolt.fill");
    EXPECT_EQ(views[2]->kind(), appkit::View::Kind::plain);

    // A border colour brings a border of width 1 and its absence a width of 0; clipping to the
    // bounds is on with the radius of 8 and off with 0.
    appkit::View square, rounded;
    shell_ui::layout::style(square, 0x102030, std::nullopt, 0);
    EXPECT_FALSE(square.layer->masks_to_bounds);
    EXPECT_EQ(square.layer->border_width, 0);
    shell_ui::layout::style(rounded, 0x102030, 0xe2e1dc, 8);
    EXPECT_TRUE(rounded.layer->masks_to_bounds);
    EXPECT_EQ(rounded.layer->border_width, 1);
    EXPECT_EQ(rounded.layer->background, appkit::Color::bytes(0x10, 0x20, 0x30));
}

TEST(WidgetKit, IconButtonShowsItsTitleOnlyThroughTheArtwork) {
    Kit kit;
    auto l = kit.layout(false);
    l.icon_button(&kit.target, *kit.canvas, "Настройки", "gearshape", {12, 238, 196, 28}, 5,
                  l.selected_background, l.text, false);
    auto buttons = kit.canvas_buttons();
    ASSERT_EQ(buttons.size(), 1u);
    auto& b = *buttons[0];
    // The button keeps its title for accessibility but draws it in a clear colour, as the artwork
    // on top shows the visible one. The artwork lets clicks through to the button and is hidden
    // from accessibility, so the title is not announced twice.
    EXPECT_EQ(b.content_tint, appkit::Color::clear());
    EXPECT_EQ(b.accessibility_label, "Настройки");
    EXPECT_EQ(b.accessibility_identifier, "Настройки");
    ASSERT_EQ(b.subviews().size(), 1u);
    auto& art = *b.subviews()[0];
    EXPECT_TRUE(art.ignores_hits);
    EXPECT_TRUE(art.accessibility_hidden);
    ASSERT_EQ(art.subviews().size(), 2u);
    // The icon is centred in the row's height, (28 - 18) / 2 = 5. The title starts at 34 and is
    // 154 wide, so it ends 8 before the right edge of the 196 wide button.
    EXPECT_EQ(art.subviews()[0]->frame, (base::Rect{9, 5, 18, 18}));
    auto& title = static_cast<appkit::Label&>(*art.subviews()[1]);
    EXPECT_EQ(title.text, "Настройки");
    EXPECT_EQ(title.frame.x, 34);
    EXPECT_EQ(title.frame.width, 154);

    l.icon_button(&kit.target, *kit.canvas, "Фото", "no.such.symbol", {0, 0, 100, 76}, 13,
                  l.blue_fill, l.blue_text, true);
    // Index 1 is the tile, because the row button made above is still on the canvas.
    auto tile = kit.canvas_buttons()[1];
    ASSERT_EQ(tile->subviews()[0]->subviews().size(), 1u); // the title alone
}

TEST(WidgetKit, OperationWordsOnlyExactToolNames) {
    ::setenv("PAVONIX_LANG", "en", 1);
    struct Case {
        const char* tool;
        const char* text;
    };
    // A name that is not known comes back as it is. "CLICK" shows that case matters, which "Click"
    // alone could not, as its text is the same either way.
    for (const Case& c : {Case{"click", "Click"}, Case{"ui_action", "Acts through Accessibility"},
                          Case{"windows", "Looks at the list of windows"}, Case{"Click", "Click"},
                          Case{"CLICK", "CLICK"}, Case{"label_icons", "label_icons"}, Case{"", ""}})
        EXPECT_EQ(shell_ui::layout::operation(c.tool), c.text) << c.tool;
}

TEST(WidgetKit, GalleryInBothAppearances) {
    for (bool dark : {false, true}) {
        Kit kit;
        // The window's appearance and the layout's palette are set separately, so both have to
        // follow the same flag or the picture would mix light and dark.
        kit.appearance(dark ? shell_ui::Appearance::Dark : shell_ui::Appearance::Light);
        auto l = kit.layout(dark);
        kit.canvas->wants_layer().background = colour(l.window_background);
        // The card is added before the widgets that lie on it, since later subviews are drawn over
        // earlier ones.
        l.block({10, 10, 500, 400}, l.card_background, l.border, 12);
        l.aligned_label(*kit.canvas, "Заголовок", {24, 20, 300, 24}, true, l.text,
                        shell_ui::Align::left, 15);
        l.paragraph(*kit.canvas, "Абзац, который переносится на вторую строку, если места мало.",
                    {24, 48, 220, 34}, l.secondary_text, 11);
        l.button(&kit.target, *kit.canvas, "Сохранить", {24, 92, 144, 32}, 58, l.accent, 0xffffff);
        l.symbol_button("doc.on.doc", "Скопировать", {176, 92, 32, 32}, 20);
        l.switch_("Вкл", 1, true, 200, 96);
        l.switch_("Выкл", 2, false, 250, 96);
        shell_ui::SegmentItem items[] = {
            {"Авто", 67, 55, true}, {"Всегда", 73, 56, false}, {"Выключен", 95, 57, false}};
        l.segment(items, 3, 4, 140);
        l.status_ring({24, 186, 44, 44}, l.green_fill, l.green_text, 0x639922, "checkmark");
        l.icon_button(&kit.target, *kit.canvas, "Обзор", "house", {80, 190, 196, 28}, 0,
                      l.selected_background, l.text, false);
        l.icon_button(&kit.target, *kit.canvas, "Скриншоты", "photo", {290, 176, 106, 76}, 13,
                      l.blue_fill, l.blue_text, true);
        auto popup = l.choice(0, "settingsLanguageChanged:", 262, 220);
        popup->add_item("Как в системе");
        l.text_box("w12 \"Notes\" Notes [100, 100, 700, 500]\n  12.1 AXButton \"Save\"",
                   {24, 306, 460, 90}, true, true);
        // A name for each appearance keeps the second picture from taking the place of the first.
        kit.png(dark ? "kit-dark" : "kit-light");
    }
}

} // namespace
