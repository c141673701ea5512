#include "desktop_fixture.h"
#include "engine/macos/read_text.h"

#include <gtest/gtest.h>

namespace {

using engine::macos::OcrMode;
using engine::macos::ReadTarget;
using platform::Value;

const std::string NOT_TRUSTED = "Allow Pavonix in macOS Privacy & Security \u2192 Accessibility";
const std::string SECURE = "Secure text is unavailable";
const std::string TRUNCATED = "\n[Text truncated]";

// Notes with fields, a panel, an image and long values; a browser page with a main landmark;
// a small memo; a window too large to read whole.
sim::Scene desktop() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1600, 1000}, 2}};
    auto& notes = s.app("Notes", "com.example.Notes");
    notes.pid = 600;
    auto& w = notes.window("Notes", {100, 100, 600, 400});
    w.number = 10;
    sim::ElementSpec item = sim::text_field("  Bread ", {10, 10, 200, 24});
    item.title = "Item";
    w.add(item);
    sim::ElementSpec spaces = sim::text_field("   ", {10, 40, 200, 24});
    spaces.title = "Spaces";
    w.add(spaces);
    w.add(sim::button("Save", {220, 10, 60, 24}));
    sim::ElementSpec panel = sim::element("AXGroup", "Panel").at({10, 80, 300, 60});
    panel.with_child(sim::static_text("Inside panel", {0, 0, 100, 20}));
    w.add(panel);
    sim::ElementSpec logo = sim::element("AXImage").at({400, 10, 50, 50});
    logo.description = "Logo";
    w.add(logo);
    sim::ElementSpec pin = sim::text_field("1234", {10, 150, 200, 24}, true);
    pin.title = "PIN";
    w.add(pin);
    sim::ElementSpec long_value = sim::text_field(std::string(100'000, 'a'), {10, 180, 200, 24});
    long_value.title = "Long";
    w.add(long_value);
    // A two-byte character across the limit.
    sim::ElementSpec split =
        sim::text_field(std::string(79'999, 'b') + "\u00e9tail", {10, 210, 200, 24});
    split.title = "Split";
    w.add(split);
    w.add(sim::element("AXButton", "Floating")); // no bounds

    auto& browser = s.app("Browser", "com.example.Browser");
    browser.pid = 700;
    auto& page = browser.window("Page", {700, 100, 600, 400});
    page.number = 20;
    sim::ElementSpec web = sim::web_area({0, 0, 600, 400});
    web.title = "Page";
    web.with_child(sim::element("AXGroup")
                       .at({0, 0, 600, 40})
                       .with_child(sim::static_text("Menu", {0, 0, 50, 20})));
    sim::ElementSpec main = sim::element("AXGroup").at({0, 40, 600, 300});
    main.subrole = "AXLandmarkMain";
    main.named("main");
    main.with_child(sim::static_text("Article body", {0, 0, 200, 20}));
    web.with_child(main);
    web.with_child(sim::static_text("Footer", {0, 360, 100, 20}));
    page.add(web);

    auto& memo = s.app("Memo", "com.example.Memo");
    memo.pid = 800;
    auto& m = memo.window("Memo", {100, 550, 400, 300});
    m.number = 30;
    m.add(sim::static_text("Line one", {10, 10, 100, 20}));
    m.add(sim::button("OK", {10, 200, 60, 24}));
    sim::ElementSpec memo_pin = sim::text_field("", {10, 100, 100, 24}, true);
    memo_pin.title = "Hidden";
    m.add(memo_pin);

    auto& big = s.app("Big", "com.example.Big");
    big.pid = 900;
    auto& huge = big.window("Huge", {600, 550, 400, 300});
    huge.number = 50;
    sim::ElementSpec rows = sim::element("AXGroup").at({0, 0, 400, 300});
    for (int i = 0; i < 400; ++i)
        rows.with_child(sim::element("AXRow").with_child(
            sim::static_text("r" + std::to_string(i), {0, 0, 10, 10})));
    huge.add(std::move(rows));

    s.order = {10, 20, 30, 50};
    s.frontmost = "Notes";
    return s;
}

class ReadText : public test::DesktopTest {
  protected:
    ReadText() : DesktopTest(desktop()) {}
    void SetUp() override {
        for (std::string window : {"Notes", "Page"})
            scan(window);
        pixels.lines = {test::line("Recognised", {120, 110, 80, 16})};
    }

    static constexpr std::string_view RECOGNISED = "  OCR \"Recognised\" [120,110,200,126]";

    // The element's text, or its error.
    std::string element(std::string_view title, OcrMode mode, bool full = false) {
        const std::string target = id(title == "Page" ? 20 : 10, title);
        auto r = desk.read_text(ReadTarget{ReadTarget::Id{target}}, mode, full);
        return r ? *r : "error: " + r.error();
    }
    static std::string windows_bounds(const base::Rect& r) {
        return engine::macos::windows::format_bounds(r);
    }
    std::string window(std::optional<std::string> selector, std::optional<base::Rect> region,
                       OcrMode mode) {
        auto r = desk.read_text(ReadTarget{ReadTarget::Area{selector, region}}, mode, false);
        return r ? *r : "error: " + r.error();
    }
};

TEST_F(ReadText, ElementsGiveTheirValueLabelOrSubtree) {
    struct Case {
        std::string_view title;
        OcrMode mode;
        std::string text;
        // The pixel read, if any.
        std::string read;
    };
    const std::string rec(RECOGNISED);
    for (const Case& c : std::vector<Case>{
             {"Item", OcrMode::off, "  Bread ", ""}, // whole, untrimmed
             {"Item", OcrMode::automatic, "  Bread ", ""},
             {"Item", OcrMode::on, rec, "text w10 [110,110,310,134]"},
             {"Spaces", OcrMode::off, "Spaces", ""},
             {"Save", OcrMode::automatic, "Save", ""},
             {"Panel", OcrMode::off, "Panel\nInside panel\n", ""},
             {"Panel", OcrMode::automatic, "Panel\nInside panel\n", ""},
             {"Logo", OcrMode::off, "Logo", ""},
             // An image's own description is not its content: its pixels are read.
             {"Logo", OcrMode::automatic, rec, "text w10 [500,110,550,160]"},
             {"Floating", OcrMode::automatic, "Floating", ""},
             {"Floating", OcrMode::on, "error: Element has no visible bounds for OCR", ""},
             {"PIN", OcrMode::off, "error: " + SECURE, ""},
             {"PIN", OcrMode::automatic, "error: " + SECURE, ""},
             {"PIN", OcrMode::on, "error: " + SECURE, ""},
             {"Long", OcrMode::off, std::string(80'000, 'a') + TRUNCATED, ""},
             // The character across the limit is dropped whole.
             {"Split", OcrMode::off, std::string(79'999, 'b') + TRUNCATED, ""},
         }) {
        pixels.reads.clear();
        EXPECT_EQ(element(c.title, c.mode), c.text) << c.title << " " << int(c.mode);
        EXPECT_EQ(pixels.reads,
                  c.read.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.read})
            << c.title;
    }
    auto expired = desk.read_text(ReadTarget{ReadTarget::Id{"10.999999"}}, OcrMode::off, false);
    EXPECT_EQ(expired.error(), "Element ID expired. Run screen again");
}

TEST_F(ReadText, AWebPageIsReadFromItsMainLandmarkUnlessFull) {
    EXPECT_EQ(element("Page", OcrMode::off), "Article body\n");
    EXPECT_EQ(element("Page", OcrMode::automatic), "Article body\n");
    EXPECT_EQ(element("Page", OcrMode::off, true), "Page\nMenu\nArticle body\nFooter\n");
    // Without a main landmark, the whole page.
    mac.app_set_attribute("main", "AXSubrole", Value::string("AXLandmarkRegion"));
    EXPECT_EQ(element("Page", OcrMode::off), "Page\nMenu\nArticle body\nFooter\n");
    EXPECT_TRUE(pixels.reads.empty());
}

TEST_F(ReadText, WindowsAndRegions) {
    const std::string rec(RECOGNISED);
    struct Case {
        std::optional<std::string> window;
        std::optional<base::Rect> region;
        OcrMode mode;
        std::string text;
        std::string read;
    };
    const base::Rect first_line{100, 550, 200, 40};
    const base::Rect empty_spot{300, 700, 50, 50};
    for (const Case& c : std::vector<Case>{
             {"Memo", std::nullopt, OcrMode::off, "Memo\nLine one\nOK\n", ""},
             {"Memo", std::nullopt, OcrMode::automatic, "Memo\nLine one\nOK\n", ""},
             {"Memo", std::nullopt, OcrMode::on, rec, "text w30 [100,550,500,850]"},
             {"Memo", first_line, OcrMode::off, "Memo\nLine one\n", ""},
             {"Memo", first_line, OcrMode::automatic, "Memo\nLine one\n", ""},
             {"Memo", first_line, OcrMode::on, rec, "screen [100,550,300,590]"},
             // Nothing worth reading overlaps the region: its pixels alone are read.
             {"Memo", empty_spot, OcrMode::off, "Memo\n", ""},
             {"Memo", empty_spot, OcrMode::automatic, rec, "screen [300,700,350,750]"},
             // A selector that matches nothing.
             {"Nothing", empty_spot, OcrMode::automatic, rec, "screen [300,700,350,750]"},
             {"Nothing", empty_spot, OcrMode::off,
              "error: Visible window \"Nothing\" was not found", ""},
             {"Nothing", std::nullopt, OcrMode::automatic,
              "error: Visible window \"Nothing\" was not found", ""},
             // No selector: the focused window.
             {std::nullopt, base::Rect{100, 100, 300, 30}, OcrMode::off, "Notes\n  Bread \nSave\n",
              ""},
         }) {
        pixels.reads.clear();
        auto region = c.region ? windows_bounds(*c.region) : std::string("-");
        EXPECT_EQ(window(c.window, c.region, c.mode), c.text)
            << c.window.value_or("-") << " " << region << " " << int(c.mode);
        EXPECT_EQ(pixels.reads,
                  c.read.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.read})
            << c.window.value_or("-") << " " << region << " " << int(c.mode);
    }
}

TEST_F(ReadText, LongAndLargeWindows) {
    std::string huge = window("Huge", std::nullopt, OcrMode::off);
    EXPECT_TRUE(huge.starts_with("Huge\nr0\nr1\n")) << huge.substr(0, 40);
    EXPECT_TRUE(huge.ends_with("\n[Accessibility read truncated]\n"));

    // Cut at the size limit first: no other marker.
    std::string notes = window("Notes", std::nullopt, OcrMode::off);
    const std::string head = "Notes\n  Bread \nSpaces\nSave\nPanel\nInside panel\nLogo\n";
    EXPECT_TRUE(notes.starts_with(head + "aaaa")) << notes.substr(0, 80);
    EXPECT_EQ(notes.size(), 80'000 + TRUNCATED.size());
    EXPECT_TRUE(notes.ends_with("a" + TRUNCATED));
}

TEST_F(ReadText, AutomaticReadsFallBackToPixels) {
    // No accessibility window at all.
    mac.inject_app_ax_error(800, platform::ax::Error::cannot_complete);
    EXPECT_EQ(window("Memo", std::nullopt, OcrMode::automatic), RECOGNISED);
    EXPECT_EQ(window("Memo", std::nullopt, OcrMode::off),
              "error: Accessibility window w30 is unavailable");
    mac.clear_ax_errors();

    // Recognition's own refusals come back unchanged, and finding nothing is not an error.
    pixels.error = "OCR is disabled for this application";
    EXPECT_EQ(window("Memo", std::nullopt, OcrMode::on),
              "error: OCR is disabled for this application");
    pixels.error.reset();
    pixels.lines.clear();
    EXPECT_EQ(window("Memo", std::nullopt, OcrMode::on), "[Vision OCR found no text]");
}

TEST_F(ReadText, WithoutTrustOnlyPixels) {
    mac.permission_state().accessibility = false;
    const base::Rect spot{300, 700, 50, 50};
    EXPECT_EQ(window(std::nullopt, spot, OcrMode::automatic), RECOGNISED);
    EXPECT_EQ(window("Memo", std::nullopt, OcrMode::automatic), RECOGNISED);
    EXPECT_EQ(pixels.reads,
              (std::vector<std::string>{"screen [300,700,350,750]", "text w30 [100,550,500,850]"}));
    EXPECT_EQ(window("Memo", std::nullopt, OcrMode::off), "error: " + NOT_TRUSTED);
    for (OcrMode mode : {OcrMode::off, OcrMode::automatic, OcrMode::on})
        EXPECT_EQ(element("Item", mode), "error: " + NOT_TRUSTED);
    // The trust check asked twice before refusing, never prompting.
    EXPECT_EQ(mac.permission_state().accessibility_prompts, 0);
}

TEST_F(ReadText, RecognisedLinesAsText) {
    EXPECT_EQ(engine::macos::ocr_text({}), "[Vision OCR found no text]");
    EXPECT_EQ(engine::macos::ocr_text(
                  {test::line("a \"b\"", {10, 20, 100, 16}), test::line("c", {0, 40, 5, 5})}),
              "  OCR \"a \\\"b\\\"\" [10,20,110,36]\n  OCR \"c\" [0,40,5,45]");
    std::vector<engine::macos::ocr::Line> many(3000,
                                               test::line(std::string(30, 'x'), {0, 0, 1, 1}));
    std::string text = engine::macos::ocr_text(many);
    EXPECT_EQ(text.size(), 80'000 + TRUNCATED.size());
    EXPECT_TRUE(text.ends_with(TRUNCATED));
}

} // namespace
