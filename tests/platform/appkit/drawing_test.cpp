// The simulated Mac's drawing as a person sees it: text cut as the Mac cuts it, the system's
// controls in their window's appearance, the Mac's font widths, and the screen stacked by
// window level.
#include "platform/appkit.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/app_object.h"
#include "platform/appkit/controls.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/popover.h"
#include "platform/appkit/render.h"
#include "platform/capture.h"
#include "platform/drawing.h"
#include "sim/mac.h"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

namespace appkit = platform::appkit;

sim::Scene one_display() {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 400, 300}, 1}};
    return scene;
}

// A flipped white canvas of that size holding one view.
std::shared_ptr<appkit::View> canvas(base::Size size, std::shared_ptr<appkit::View> view) {
    auto root = std::make_shared<appkit::View>(base::Rect{0, 0, size.width, size.height});
    root->flipped = true;
    root->wants_layer().background = appkit::Color::bytes(255, 255, 255);
    root->add_subview(std::move(view));
    return root;
}

double luminance(const platform::Image& image, double x, double y) {
    auto row = image.row(static_cast<std::uint32_t>(y));
    auto i = static_cast<std::size_t>(x) * 4;
    return 0.0722 * row[i] + 0.7152 * row[i + 1] + 0.2126 * row[i + 2];
}

// A text wider than its frame shows its beginning and loses its end, whatever its alignment:
// the same pixels as the left-aligned text. A text that fits still lines up as asked.
TEST(Drawing, TextWiderThanItsFrameKeepsItsBeginning) {
    sim::Mac mac(one_display());
    base::Scoped<platform::Backend> installed(mac);
    const std::string cost = "205 ms    ≈ 1,4 тыс";
    struct Case {
        const char* what;
        std::function<std::shared_ptr<appkit::View>(appkit::Align alignment, std::string text)>
            make;
    };
    auto label = [](appkit::Align alignment, std::string text) {
        auto l = std::make_shared<appkit::Label>(std::move(text), base::Rect{10, 10, 60, 23});
        l->wraps = false;
        l->font = appkit::Font::system(12);
        l->alignment = alignment;
        return std::static_pointer_cast<appkit::View>(l);
    };
    auto button = [](appkit::Align alignment, std::string text) {
        auto b = std::make_shared<appkit::Button>(std::move(text), base::Rect{10, 10, 60, 28});
        b->bordered = false;
        b->content_tint = appkit::Color::bytes(0, 0, 0);
        b->alignment = alignment;
        return std::static_pointer_cast<appkit::View>(b);
    };
    for (const Case& c : {Case{"label", label}, Case{"button", button}}) {
        auto left = appkit::render(*canvas({80, 50}, c.make(appkit::Align::left, cost)));
        for (appkit::Align alignment : {appkit::Align::centre, appkit::Align::right})
            EXPECT_TRUE(
                appkit::render(*canvas({80, 50}, c.make(alignment, cost))).same_pixels(left))
                << c.what << " aligned " << static_cast<int>(alignment);
        // Short enough to fit: right-aligned, its ink ends near the frame's right edge.
        auto right = appkit::render(*canvas({80, 50}, c.make(appkit::Align::right, "205")));
        double ink_right = 0;
        for (double x = 10; x < 70; ++x)
            for (double y = 12; y < 36; ++y)
                if (luminance(right, x, y) < 128) ink_right = x;
        EXPECT_GT(ink_right, 58) << c.what;
    }
}

// The system's own controls take the appearance of their window (the application's) or of
// their popover: light bezels in the light appearance, dark ones in the dark.
TEST(Drawing, ControlsTakeTheAppearanceOfTheirWindow) {
    sim::Mac mac(one_display());
    base::Scoped<platform::Backend> installed(mac);
    struct Case {
        const char* what;
        std::function<std::shared_ptr<appkit::View>()> make;
        base::Point sample; // a point of the control's background, in the canvas
    };
    const Case cases[] = {
        {"pop-up button",
         [] {
             auto p = std::make_shared<appkit::PopUpButton>(base::Rect{10, 10, 150, 34}, false);
             p->add_item("Как в системе");
             return std::static_pointer_cast<appkit::View>(p);
         },
         {125, 20}}, // between the title and the arrows
        {"text field",
         [] {
             auto f = std::make_shared<appkit::Label>("8765", base::Rect{10, 10, 90, 30});
             f->editable = f->bezeled = true;
             f->wraps = false;
             return std::static_pointer_cast<appkit::View>(f);
         },
         {90, 25}},
        {"progress bar",
         [] {
             auto p = std::make_shared<appkit::ProgressIndicator>(base::Rect{10, 10, 150, 12});
             p->indeterminate = false;
             p->value = 10;
             return std::static_pointer_cast<appkit::View>(p);
         },
         {140, 16}},
        {"text view",
         [] {
             auto s = appkit::ScrollView::with_text_view({10, 10, 150, 60});
             s->text_view()->set_string("Steam");
             return std::static_pointer_cast<appkit::View>(s);
         },
         {140, 60}},
    };
    for (bool dark : {false, true}) {
        appkit::set_appearance(dark ? appkit::AppearanceName::dark_aqua
                                    : appkit::AppearanceName::aqua);
        for (const Case& c : cases) {
            appkit::Window window({0, 0, 170, 80}, appkit::style::titled, false);
            window.content_view = canvas({170, 80}, c.make());
            double l = luminance(appkit::render(window), c.sample.x,
                                 c.sample.y + appkit::title_bar::HEIGHT);
            if (dark)
                EXPECT_LT(l, 90) << c.what << " in the dark appearance";
            else
                EXPECT_GT(l, 200) << c.what << " in the light appearance";
            // A popover of the other appearance draws its content in its own.
            appkit::Popover popover;
            popover.content_view_controller = std::make_shared<appkit::ViewController>();
            popover.content_view_controller->view = canvas({170, 80}, c.make());
            popover.appearance =
                dark ? appkit::AppearanceName::aqua : appkit::AppearanceName::dark_aqua;
            double in_popover = luminance(*appkit::render(popover), c.sample.x, c.sample.y);
            if (dark)
                EXPECT_GT(in_popover, 200) << c.what << " in a light popover";
            else
                EXPECT_LT(in_popover, 90) << c.what << " in a dark popover";
        }
        // A menu and a sheet too.
        appkit::Menu menu;
        menu.add_item(std::make_shared<appkit::MenuItem>("Пауза", "menuCommand:", ""));
        double menu_l = luminance(appkit::render(menu), 100, 10);
        appkit::Window window({0, 0, 500, 300}, appkit::style::titled, false);
        appkit::Alert alert;
        alert.message_text = "Разрешения macOS";
        alert.buttons = {"Позже"};
        ASSERT_TRUE(appkit::Alert::begin_sheet(window, alert));
        double sheet_l = luminance(appkit::render(window), 60, 10 + appkit::title_bar::HEIGHT);
        if (dark) {
            EXPECT_LT(menu_l, 90) << "menu";
            EXPECT_LT(sheet_l, 90) << "sheet";
        } else {
            EXPECT_GT(menu_l, 200) << "menu";
            EXPECT_GT(sheet_l, 200) << "sheet";
        }
    }
}

// The system font measures as the Mac's does, about 94 % of Helvetica's widths, in a face that
// does not come from whatever else the machine has installed; Menlo is monospaced.
TEST(Drawing, FontsHaveTheMacsWidths) {
    sim::Mac mac(one_display());
    base::Scoped<platform::Backend> installed(mac);
    auto width = [](const std::string& text, const appkit::Font& font) {
        return platform::backend().drawing().text_size(text, font, 0, 0).width;
    };
    // The same pangram is 253 points wide at 13 points in Helvetica's widths.
    double system = width("the quick brown fox jumps over the lazy dog", appkit::Font::system(13));
    EXPECT_NEAR(system / 253, 0.94, 0.03);
    auto menlo = appkit::Font::named("Menlo", 12);
    ASSERT_TRUE(menlo);
    EXPECT_DOUBLE_EQ(width("iiii", *menlo), width("MMMM", *menlo));
    // A character the system font lacks is still drawn, by the fallback face.
    EXPECT_GT(width("⌥", appkit::Font::system(13)), 5);
}

// A word too long for its line breaks between two characters with no hyphen drawn that the text
// does not hold, as the Mac breaks it: twenty letters of Menlo take exactly two lines ten
// letters wide, in a wrapping label and in a text view alike.
TEST(Drawing, ALongWordBreaksWithoutAHyphen) {
    sim::Mac mac(one_display());
    base::Scoped<platform::Backend> installed(mac);
    platform::Drawing& drawing = platform::backend().drawing();
    auto menlo = appkit::Font::named("Menlo", 12);
    ASSERT_TRUE(menlo);
    const std::string word = "ABCDEFGHIJKLMNOPQRST";
    base::Size ten = drawing.text_size(word.substr(0, 10), *menlo, 0, 0);
    // Room for ten letters and not eleven.
    double width = ten.width + ten.width / 20;
    EXPECT_DOUBLE_EQ(drawing.text_size(word, *menlo, width, 0).height, 2 * ten.height);
    appkit::TextView text({0, 0, width + 16, 100});
    text.font = *menlo;
    text.container_inset = {8, 6};
    text.set_string(word);
    EXPECT_DOUBLE_EQ(text.used_height(), 2 * ten.height);
}

// A text view's height is measured again whenever what it depends on changes, however often the
// same text was measured before: its text, its font, its width and its attachments.
TEST(Drawing, ATextsHeightFollowsItsTextFontAndWidth) {
    sim::Mac mac(one_display());
    base::Scoped<platform::Backend> installed(mac);
    platform::Drawing& drawing = platform::backend().drawing();
    const std::string words = "one two three four five six seven eight nine ten";
    appkit::TextView text({0, 0, 400, 100});
    text.set_string(words);
    const double one_line = drawing.text_height(text, 400);
    EXPECT_DOUBLE_EQ(drawing.text_height(text, 400), one_line);
    EXPECT_GT(drawing.text_height(text, 60), 3 * one_line);
    text.set_string(words + "\n" + words);
    EXPECT_DOUBLE_EQ(drawing.text_height(text, 400), 2 * one_line);
    text.set_string(words);
    text.runs.front().font = appkit::Font::system(26);
    EXPECT_GT(drawing.text_height(text, 400), 1.5 * one_line);
    text.runs.front().font = appkit::Font::system(13);
    EXPECT_DOUBLE_EQ(drawing.text_height(text, 400), one_line);
    text.runs.push_back(
        {.text = {},
         .font = appkit::Font::system(13),
         .color = appkit::Color::bytes(0, 0, 0),
         .attachment = platform::Image::from_bgra(1, 1, 4, std::vector<std::uint8_t>(4, 255)),
         .attachment_size = {40, 90}});
    EXPECT_DOUBLE_EQ(drawing.text_height(text, 400), one_line + 90);
}

// The menu bar lies at its own level: an overlay of the status level lies over it, an
// ordinary window under it.
TEST(Drawing, TheScreenIsStackedByWindowLevel) {
    sim::Scene scene = one_display();
    sim::AppSpec& editor = scene.app("Editor", "com.example.Editor");
    editor.window("Draft", {0, 0, 400, 300});
    editor.menu_bar = {sim::menu_bar_item("File", {sim::menu_item("Save")})};
    scene.frontmost = "Editor";
    sim::Mac mac(scene);
    base::Scoped<platform::Backend> installed(mac);
    const std::vector<std::uint8_t> orange{0, 121, 255, 255};
    auto pixel = [&](double x, double y) {
        std::promise<std::optional<platform::Image>> done;
        mac.screen_capture().capture_rect({0, 0, 400, 300},
                                          [&](auto image) { done.set_value(std::move(image)); });
        auto image = done.get_future().get();
        auto row = image.value().row(static_cast<std::uint32_t>(y));
        auto at = static_cast<std::ptrdiff_t>(x) * 4;
        return std::vector<std::uint8_t>(row.begin() + at, row.begin() + at + 4);
    };
    for (auto level : {appkit::level::normal, appkit::level::status}) {
        // An opaque orange panel along the top edge of the screen, under the menu bar's place.
        appkit::Window panel({300, 270, 80, 30}, appkit::style::non_activating_panel, true);
        panel.level = level;
        panel.content_view->wants_layer().background = appkit::Color::bytes(255, 121, 0);
        panel.order_front_regardless();
        if (level == appkit::level::status)
            EXPECT_EQ(pixel(340, 10), orange) << "over the menu bar";
        else
            EXPECT_NE(pixel(340, 10), orange) << "under the menu bar";
        // Below the menu bar it shows either way.
        EXPECT_EQ(pixel(340, 27), orange) << level;
    }
}

} // namespace
