/*
 * Tests the run loop, windows, views, drawing and clicks of the AppKit layer without a real
 * desktop. Most tests build a sim::Mac from a scene and install it with base::Scoped as the
 * current backend, which the appkit objects then reach through platform::backend(). The backend is
 * declared before the windows that use it, so it is destroyed after them. Simulated input takes
 * effect in the program only when the main run loop runs a round, so tests call run_once() before
 * looking at the result. Window frames count y upwards from the bottom of the main screen, while
 * captures, pointer positions and window list bounds count it downwards from the top.
 */
#include "base/clock.h"
#include "platform/appkit.h"
#include "platform/appkit/image.h"
#include "platform/appkit/render.h"
#include "platform/appkit/symbol.h"
#include "platform/capture.h"
#include "platform/drawing.h"
#include "platform/window_server.h"
#include "sim/mac.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace appkit = platform::appkit;

// Scene rectangles have their origin at the top left with y down. The displays differ in height,
// vertical offset and scale, so a conversion that used the wrong display's height or scale would
// give different numbers in the tests.
sim::Scene two_displays() {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 1440, 900}, 2}, {2, {1440, 100, 1024, 768}, 1}};
    scene.app("Notes").window("Notes", {100, 100, 600, 400});
    scene.pointer = {200, 300};
    return scene;
}

// Looks the window up in the server's full list and returns a copy of its entry, so the result
// outlives the list. Gives nullopt when no entry has that number; the list itself must have been
// obtained, as value() is called unchecked.
std::optional<platform::Value> entry_of(platform::WindowNumber number) {
    auto list = platform::backend().window_server().window_list(platform::window_list::all);
    for (const auto& e : list.value())
        if (const auto* n = e.find(platform::window_key::number); n && n->as_int64() == number)
            return e;
    return std::nullopt;
}

// The manual clock is installed before the loop exists and moves only through advance(), so which
// timers are due in each round is exact and the test never sleeps.
TEST(RunLoop, TimersRepeatOnTheClockAndWorkRunsBeforeThem) {
    base::ManualClock clock;
    base::Scoped<base::Clock> installed(clock);
    appkit::RunLoop loop;
    std::vector<std::string> ran;
    auto timer = loop.add_repeating_timer(50ms, [&] { ran.push_back("tick"); });
    loop.run_once();
    EXPECT_TRUE(ran.empty());
    clock.advance(50ms);
    // Queued after the timer has already become due, so the order in the next check comes from the
    // loop's rule and not from which was ready first.
    loop.perform([&] { ran.push_back("work"); });
    loop.run_once();
    EXPECT_EQ(ran, (std::vector<std::string>{"work", "tick"}));
    // A loop that fell behind fires once and skips what it missed.
    clock.advance(170ms);
    // The clock stands at 220 ms, with the ticks for 100, 150 and 200 ms all overdue. The first
    // round fires one tick for them and the second none, taking the list from two entries to
    // three.
    loop.run_once();
    loop.run_once();
    EXPECT_EQ(ran.size(), 3u);
    loop.invalidate(timer);
    clock.advance(1s);
    loop.run_once();
    EXPECT_EQ(ran.size(), 3u);
}

// No round is ever run here, so the queued work can only have been run by close() itself. Work
// offered afterwards is refused with false, never runs and is not counted by performed().
TEST(RunLoop, ClosingRunsWhatWasQueuedAndRefusesTheRest) {
    appkit::RunLoop loop;
    int ran = 0;
    EXPECT_TRUE(loop.perform([&] { ++ran; }));
    loop.close();
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(loop.perform([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(loop.performed(), 1u);
}

TEST(RunLoop, RunsOnItsThreadUntilStopped) {
    appkit::RunLoop loop;
    std::thread main([&] { loop.run(); });
    std::promise<std::thread::id> where;
    // The future becomes ready only once the loop has run this work, so stop() below cannot come
    // before the loop has started.
    loop.perform([&] { where.set_value(std::this_thread::get_id()); });
    // Read before join(), after which the std::thread no longer has an id. The loop still reports
    // that id after its run has ended.
    auto id = main.get_id();
    EXPECT_EQ(where.get_future().get(), id);
    loop.stop();
    main.join();
    EXPECT_EQ(loop.thread(), id);
}

TEST(AppKit, ScreensAndPointerAreInAppKitCoordinates) {
    sim::Mac mac(two_displays());
    base::Scoped<platform::Backend> installed(mac);
    auto& kit = mac.appkit();
    auto screens = kit.screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].frame, (base::Rect{0, 0, 1440, 900}));
    // The visible frame is 24 points shorter than the screen and keeps y at 0, so the strip is
    // taken from the top, where y is largest.
    EXPECT_EQ(screens[0].visible_frame, (base::Rect{0, 0, 1440, 876}));
    // 100 pt below the first screen's top, 768 high: its bottom edge is at 900 - 868.
    EXPECT_EQ(screens[1].frame, (base::Rect{1440, 32, 1024, 768}));
    EXPECT_EQ(screens[1].visible_frame, screens[1].frame);
    EXPECT_EQ(kit.main_screen()->frame, screens[0].frame);
    // The scene's pointer is 300 points below the top, so AppKit sees it at 900 - 300 = 600; x is
    // the same in both systems.
    EXPECT_EQ(kit.mouse_location(), (base::Point{200, 600}));
}

TEST(AppKit, OwnWindowsEnterTheWindowListWithLevelAlphaAndClickThrough) {
    sim::Mac mac(two_displays());
    base::Scoped<platform::Backend> installed(mac);
    auto notes = mac.window_order().front();
    // Kept outside the block so the window's entry can still be looked up after the window itself
    // has been destroyed.
    platform::WindowNumber number = 0;
    {
        appkit::Window panel({100, 500, 200, 100}, appkit::style::non_activating_panel, true);
        number = panel.number();
        panel.title = "Overlay";
        panel.level = appkit::level::status;
        panel.alpha = 0.5;
        panel.ignores_mouse_events = true;
        panel.sharing = appkit::SharingType::none;
        // Creating the window gives it a number but does not put it on screen: until it is ordered
        // in, the order holds just the Notes window.
        EXPECT_EQ(mac.window_order(), (std::vector<platform::WindowNumber>{notes}));

        panel.order_front_regardless();
        // The window order runs from front to back, so the new panel comes first, ahead of the
        // Notes window.
        EXPECT_EQ(mac.window_order().front(), number);
        auto entry = entry_of(number);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->find(platform::window_key::layer)->as_int64(), 25);
        EXPECT_EQ(entry->find(platform::window_key::alpha)->as_double(), 0.5);
        EXPECT_EQ(entry->find(platform::window_key::owner_pid)->as_int64(), getpid());
        // AppKit's bottom 500 of a 100 high window: 300 below the top of the 900 high screen.
        EXPECT_EQ(platform::rect_from_dictionary(*entry->find(platform::window_key::bounds)),
                  (base::Rect{100, 300, 200, 100}));
        EXPECT_EQ(mac.appkit().window_ignores_mouse_events(number), true);
        // Not shared: nothing for the screen's captures.
        EXPECT_TRUE(mac.shared_overlays().empty());
        // Changes sharing while the panel is on screen, and the overlay appears without the panel
        // being ordered in again. Ordering it out below removes the overlay although it is still
        // shareable.
        panel.set_sharing_type(appkit::SharingType::read_only);
        ASSERT_EQ(mac.shared_overlays().size(), 1u);
        // Drawn at the main display's 2 pixels per point.
        EXPECT_EQ(mac.shared_overlays()[0].pixels.width(), 400u);

        panel.order_out();
        EXPECT_EQ(mac.window_order(), (std::vector<platform::WindowNumber>{notes}));
        EXPECT_TRUE(mac.shared_overlays().empty());
    }
    EXPECT_FALSE(entry_of(number));
}

TEST(AppKit, RendersAViewTreeAndDecodesPictures) {
    sim::Mac mac(two_displays());
    base::Scoped<platform::Backend> installed(mac);
    appkit::Window window({0, 0, 120, 60}, appkit::style::borderless, true);
    window.opaque = false;
    window.background = appkit::Color::clear();
    // Leaves a 10-point margin on each side of the 120 by 60 window. At scale 2 the image is 240
    // by 120 pixels, so row 60, pixel 120 is the middle of the box.
    auto box = std::make_shared<appkit::View>(base::Rect{10, 10, 100, 40});
    box->wants_layer().background = appkit::Color::bytes(255, 0, 0);
    window.content_view->add_subview(box);
    platform::Image image = appkit::render(window, 2);
    ASSERT_EQ(image.width(), 240u);
    ASSERT_EQ(image.height(), 120u);
    // Inside the box: red, opaque (blue, green, red, alpha); outside: transparent.
    auto inside = image.row(60).subspan(120 * 4, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(inside.begin(), inside.end()),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
    // Pixel (2, 2) is the point (1, 1), inside the margin. Offset 3 within its four bytes is
    // alpha, which stays 0 only because the window is not opaque and its background is clear.
    EXPECT_EQ(image.row(2)[2 * 4 + 3], 0);

    auto path = std::filesystem::temp_directory_path() / "pavonix-appkit-box.png";
    ASSERT_TRUE(appkit::write_png(window, path));
    // Reading inside a lambda that is called at once closes the stream before the file is removed.
    auto bytes = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    std::filesystem::remove(path);
    auto decoded = appkit::decode_image(bytes);
    ASSERT_TRUE(decoded);
    // One pixel per point this time: write_png is given no scale, unlike the render at scale 2
    // above.
    EXPECT_EQ(decoded->width(), 120u);
    // Starts like a PNG but holds no picture. Recognising the first bytes is not enough, and
    // undecodable data gives an empty result instead of an exception; the JPEG start below checks
    // the same.
    const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(appkit::decode_image(junk));
    const std::uint8_t jpeg_start[] = {0xff, 0xd8, 0xff, 0};
    EXPECT_FALSE(appkit::decode_image(jpeg_start));

    // A file that cannot be written is an error that names it.
    auto nowhere = std::filesystem::temp_directory_path() / "pavonix-no-such-folder" / "box.png";
    auto refused = appkit::write_png(window, nowhere);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(nowhere.string()), std::string::npos) << refused.error();
}

// The view tree is data: whatever draws and measures it is the backend's drawing facility.
TEST(AppKit, DrawingAndMeasuringGoToTheBackendsDrawing) {
    // Stands in for the drawing facility and notes requests in `asked`, in order, with the
    // arguments that matter. Its answers are values real drawing would not give for these inputs,
    // so a result that matches them must have come through here.
    struct Drawing final : platform::Drawing {
        // 3 pixels of 4 bytes make the 12-byte row, and 2 rows make 24 bytes. A width of 3 cannot
        // be mistaken for that of the 120-point window.
        platform::Image blank =
            *platform::Image::from_bgra(3, 2, 12, std::vector<std::uint8_t>(24));
        std::vector<std::string> asked;
        platform::Image window(const appkit::Window&, double, appkit::AppearanceName) override {
            return note("window");
        }
        platform::Image view(const appkit::View&, double, appkit::AppearanceName) override {
            return note("view");
        }
        platform::Image menu(const appkit::Menu&, double, appkit::AppearanceName) override {
            return note("menu");
        }
        std::vector<base::Rect> sheet_buttons(const appkit::Alert&, double) override { return {}; }
        base::Size text_size(std::string_view text, const appkit::Font& font, double width,
                             int max_lines) override {
            asked.push_back(
                fmt::format("text_size {} {} {} {}", text, font.family.empty(), width, max_lines));
            return {10.2, 15.5};
        }
        double text_height(const appkit::TextView&, double width) override {
            asked.push_back(fmt::format("text_height {}", width));
            return 42;
        }
        std::size_t text_offset_at(const appkit::View&, base::Point) override { return 0; }
        base::Rect insertion_rect(const appkit::View&, std::size_t) override { return {}; }
        std::optional<std::string> font_family(std::string_view name) override {
            asked.push_back(fmt::format("font_family {}", name));
            return "Menlo";
        }
        bool has_symbol(std::string_view name) override { return name == "eye"; }
        platform::Image shapes(std::uint32_t, std::uint32_t,
                               std::span<const platform::Shape>) override {
            return note("shapes");
        }
        std::optional<platform::Image> decode(std::span<const std::uint8_t>) override {
            return note("decode");
        }
        std::optional<std::vector<std::uint8_t>> encode_png(const platform::Image&) override {
            return std::nullopt;
        }
        std::optional<std::vector<std::uint8_t>> encode_png(const platform::Pixels&) override {
            return std::nullopt;
        }
        base::Result<std::vector<std::uint8_t>> encode_jpeg(const platform::Pixels&, int) override {
            return base::err("not here");
        }
        std::vector<std::uint8_t> rgbx(const platform::Image&, std::uint32_t,
                                       std::uint32_t) override {
            return {};
        }
        std::vector<std::uint8_t> stretch(const platform::Pixels&, std::uint32_t,
                                          std::uint32_t) override {
            return {};
        }
        platform::Image note(std::string what) {
            asked.push_back(std::move(what));
            return blank;
        }
    } drawing;
    // Forwards every facility to the simulated Mac except drawing, so the windows work as usual
    // while rendering and measuring reach the recorder.
    struct Backend final : platform::Backend {
        sim::Mac mac;
        // Not owned, and dereferenced without a check by drawing(). It must be set before the
        // backend is installed, and the object it points to must outlive the backend's use.
        platform::Drawing* drawing_ = nullptr;
        platform::Permissions& permissions() override { return mac.permissions(); }
        platform::System& system() override { return mac.system(); }
        platform::ax::Accessibility& accessibility() override { return mac.accessibility(); }
        platform::WindowServer& window_server() override { return mac.window_server(); }
        platform::Workspace& workspace() override { return mac.workspace(); }
        platform::events::Events& events() override { return mac.events(); }
        platform::AppKit& appkit() override { return mac.appkit(); }
        platform::Drawing& drawing() override { return *drawing_; }
        platform::capture::ScreenCapture& screen_capture() override { return mac.screen_capture(); }
        platform::ObjcRuntime& objc_runtime() override { return mac.objc_runtime(); }
        platform::vision::TextRecognition& text_recognition() override {
            return mac.text_recognition();
        }
        platform::events::EventTaps& event_taps() override { return mac.event_taps(); }
        platform::audio::Audio& audio() override { return mac.audio(); }
        platform::Pasteboard& pasteboard() override { return mac.pasteboard(); }
    } backend;
    backend.drawing_ = &drawing;
    base::Scoped<platform::Backend> installed(backend);

    appkit::Window window({0, 0, 120, 60}, appkit::style::borderless, true);
    EXPECT_EQ(appkit::render(window).width(), 3u);
    appkit::Label label("Pavonix", {0, 0, 50, 20});
    label.size_to_fit();
    // The text's size rounded up, with the cell's 2-point insets on both sides.
    EXPECT_EQ(label.frame.width, 15);
    EXPECT_EQ(label.frame.height, 16);
    appkit::TextView text({0, 0, 100, 50});
    text.container_inset = {5, 0};
    // The inset of 5 on both sides leaves 100 - 10 = 90 points for the text, the width logged
    // below. With no vertical inset the measured 42 comes back unchanged.
    EXPECT_EQ(text.used_height(), 42);
    EXPECT_EQ(appkit::Font::named("menlo", 12)->family, "Menlo");
    EXPECT_TRUE(appkit::system_symbol_exists("eye"));
    EXPECT_FALSE(appkit::system_symbol_exists("house"));
    // A single byte is no picture; it is accepted because the recorder's decode() returns its
    // blank image for anything.
    EXPECT_TRUE(appkit::Picture::from_data(std::vector<std::uint8_t>{1}));
    // The window is rendered first and then encode_png() returns nothing, so the write fails. That
    // is why the log ends with a second "window".
    EXPECT_FALSE(appkit::write_png(window, std::filesystem::temp_directory_path() / "x.png"));
    // Holds only requests that reached a recording method. has_symbol() and encode_png() answer
    // without adding an entry, so the symbol checks leave no trace here.
    EXPECT_EQ(drawing.asked,
              (std::vector<std::string>{"window", "text_size Pavonix true 0 0", "text_height 90",
                                        "font_family menlo", "decode", "window"}));
}

// Unclipped, the cards would colour the rows tested outside the scroll view. At offset 120, window
// row 10 would show document row 10 - 50 + 120 = 80, in the first card, and row 170 would show row
// 240, in the second.
TEST(AppKit, AScrollViewShowsItsDocumentOnlyWithinItsFrame) {
    sim::Mac mac(two_displays());
    base::Scoped<platform::Backend> installed(mac);
    appkit::Window window({0, 0, 100, 200}, appkit::style::borderless, true);
    window.background = appkit::Color::bytes(0, 0, 0);
    auto root = std::make_shared<appkit::View>(base::Rect{0, 0, 100, 200});
    root->flipped = true;
    auto scroll = std::make_shared<appkit::ScrollView>(base::Rect{0, 50, 100, 100});
    scroll->draws_background = false;
    auto document = std::make_shared<appkit::View>(base::Rect{0, 0, 100, 400});
    document->flipped = true;
    scroll->document = document;
    // Two cards with borders, taller than the scroll view, the second scrolled half out.
    for (double y : {0.0, 150.0}) {
        auto card = std::make_shared<appkit::View>(base::Rect{0, y, 100, 200});
        card->wants_layer().background = appkit::Color::bytes(255, 0, 0);
        card->layer->border = appkit::Color::bytes(0, 255, 0);
        card->layer->border_width = 1;
        document->add_subview(card);
    }
    root->add_subview(scroll);
    window.content_view->add_subview(root);
    scroll->scroll_to({0, 120});
    EXPECT_EQ(scroll->content_offset.y, 120);
    // The offset stops where the document's end meets the bottom of the scroll view: 400 - 100 =
    // 300.
    scroll->scroll_to({0, 900});
    EXPECT_EQ(scroll->content_offset.y, 300);
    scroll->scroll_to({0, 120});

    platform::Image image = appkit::render(window);
    auto red = [&](int y) { return image.row(static_cast<std::uint32_t>(y))[50 * 4 + 2]; };
    EXPECT_EQ(red(10), 0);    // above the scroll view
    EXPECT_EQ(red(100), 255); // inside
    EXPECT_EQ(red(170), 0);   // below it
    // Nor do the cards' borders leave it.
    auto green = [&](int y) { return image.row(static_cast<std::uint32_t>(y))[0 * 4 + 1]; };
    EXPECT_EQ(green(100), 255);
    EXPECT_EQ(green(10), 0);
    EXPECT_EQ(green(170), 0);
}

TEST(AppKit, ButtonsSendTheirActionToTheirTarget) {
    struct Recorder : appkit::Target {
        std::vector<std::pair<std::string, std::int64_t>> got;
        void perform(std::string_view action, appkit::View& sender) override {
            // Copies the action into a string, since a string_view does not keep its characters
            // alive after the call.
            got.emplace_back(std::string(action), sender.tag);
        }
    } recorder;
    appkit::Button button("Close", {0, 0, 78, 25});
    button.tag = 2;
    // A press without a target must do nothing; the single entry expected below shows that it is
    // neither recorded nor delivered later.
    button.press(); // no target yet
    button.target = &recorder;
    button.action = "dismissFeedback:";
    button.press();
    EXPECT_EQ(recorder.got,
              (std::vector<std::pair<std::string, std::int64_t>>{{"dismissFeedback:", 2}}));
    EXPECT_FALSE(appkit::Font::named("No Such Family", 13));
    // The lookup ignores case and the font carries the family's proper spelling. An unknown family
    // gives nothing rather than a substitute.
    EXPECT_EQ(appkit::Font::named("dejavu sans", 13)->family, "DejaVu Sans");
}

} // namespace

namespace {

// The panel stays in front throughout and only its sharing changes between the two captures, so
// the difference in the pixel comes from sharing alone.
TEST(AppKit, SharedWindowsShowInScreenCapturesAndOthersDoNot) {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 400, 300}, 1}};
    sim::Mac mac(scene);
    base::Scoped<platform::Backend> installed(mac);
    appkit::Window panel({100, 100, 50, 50}, appkit::style::non_activating_panel, true);
    panel.opaque = false;
    panel.background = appkit::Color::clear();
    panel.level = appkit::level::status;
    panel.content_view->wants_layer().background = appkit::Color::bytes(255, 121, 0);
    panel.sharing = appkit::SharingType::none;
    panel.order_front_regardless();

    // The panel's middle: 125 from the left, 300 - 125 from the top.
    auto pixel_at_panel = [&] {
        // The capture answers through a callback, so the helper waits on the future. The callback
        // holds a reference to this local promise, which is valid because the helper does not
        // return before the answer has arrived.
        std::promise<std::optional<platform::Image>> done;
        mac.screen_capture().capture_rect({0, 0, 400, 300},
                                          [&](auto image) { done.set_value(std::move(image)); });
        auto image = done.get_future().get();
        auto row = image.value().row(175);
        return std::vector<std::uint8_t>(row.begin() + 125 * 4, row.begin() + 126 * 4);
    };
    // The panel's colour (255, 121, 0) in the image's byte order: blue, green, red, alpha.
    auto orange = std::vector<std::uint8_t>{0, 121, 255, 255};
    EXPECT_NE(pixel_at_panel(), orange);
    panel.set_sharing_type(appkit::SharingType::read_only);
    EXPECT_EQ(pixel_at_panel(), orange);
}

} // namespace

namespace {

struct Presses : appkit::Target {
    std::vector<std::int64_t> tags;
    void perform(std::string_view, appkit::View& sender) override { tags.push_back(sender.tag); }
};

TEST(AppKit, AUsersClickOnTheProgramsWindowPressesTheButtonUnderIt) {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 1440, 900}, 2}};
    scene.app("Notes").window("Notes", {0, 0, 1440, 900});
    scene.frontmost = "Notes";
    sim::Mac mac(scene);
    base::Scoped<platform::Backend> backend(mac);
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();

    // A panel 18 points above the bottom of the screen: global top 818.
    appkit::Window panel({100, 18, 200, 64}, appkit::style::non_activating_panel, true);
    panel.level = appkit::level::status;
    Presses presses;
    // Views added later lie in front of earlier ones, so the order of the calls decides which
    // button wins where two overlap.
    auto add = [&](base::Rect frame, std::int64_t tag, bool hidden) {
        auto b = std::make_shared<appkit::Button>("B", frame);
        b->tag = tag;
        b->hidden = hidden;
        b->target = &presses;
        b->action = "press:";
        panel.content_view->add_subview(b);
    };
    add({10, 10, 80, 40}, 1, false);
    add({50, 10, 80, 40}, 2, false); // over the first where they overlap
    add({150, 10, 40, 40}, 3, true);

    auto click = [&](double x, double y_from_panel_bottom) {
        // Turns a distance from the panel's bottom into a global y. The panel covers 818 to 882,
        // so click(20, 20) lands at (120, 862).
        mac.user_click({100 + x, 818 + 64 - y_from_panel_bottom});
        loop.run_once(); // the click reaches the program on its main thread
    };
    click(20, 20); // only in the panel while it is ordered out: nothing
    EXPECT_TRUE(presses.tags.empty());

    panel.order_front_regardless();
    struct Case {
        double x, y;
        std::vector<std::int64_t> want;
    };
    // Button 1 spans x 10 to 90 and button 2 spans 50 to 130, so x 60 is in both and the front
    // one, 2, gets it. The third case hits the hidden button and the last misses them all; neither
    // sends an action.
    for (const Case& c :
         std::vector<Case>{{20, 20, {1}}, {60, 20, {2}}, {160, 20, {}}, {5, 5, {}}}) {
        presses.tags.clear();
        click(c.x, c.y);
        EXPECT_EQ(presses.tags, c.want) << c.x << "," << c.y;
    }
    // The panel took the click: the app behind it was neither clicked nor left the front.
    EXPECT_EQ(mac.frontmost_pid(), mac.pid_of("Notes"));

    // A press that starts on the panel and ends elsewhere is no click.
    presses.tags.clear();
    // 850 is 32 points above the panel's bottom edge at 882 and x is 20 points in, so the press
    // starts on button 1. Only the release outside keeps it from being sent.
    mac.user_move_pointer({120, 850});
    mac.user_press_button(0);
    mac.user_move_pointer({700, 300});
    mac.user_release_button(0);
    loop.run_once();
    EXPECT_TRUE(presses.tags.empty());

    // Click-through windows let it pass.
    panel.ignores_mouse_events = true;
    // The panel is already on screen, so the changed field is passed on with sync() before the
    // next click.
    panel.sync();
    click(20, 20);
    EXPECT_TRUE(presses.tags.empty());
}

TEST(AppKit, TheApplicationObject) {
    sim::Mac mac;
    base::Scoped<platform::Backend> backend(mac);
    EXPECT_TRUE(appkit::is_main_thread());
    // launch::async forces a second thread. A deferred task would run inside get() on the calling
    // thread and report true.
    EXPECT_FALSE(std::async(std::launch::async, [] { return appkit::is_main_thread(); }).get());

    appkit::set_activation_policy(appkit::ActivationPolicy::accessory);
    EXPECT_EQ(appkit::activation_policy(), appkit::ActivationPolicy::accessory);

    // The appearance follows the user's setting until the program sets its own, which then wins
    // even while the user's is dark. Setting nullopt gives the choice back to the user.
    EXPECT_EQ(appkit::effective_appearance(), appkit::AppearanceName::aqua);
    mac.user_set_dark_appearance(true);
    EXPECT_EQ(appkit::effective_appearance(), appkit::AppearanceName::dark_aqua);
    appkit::set_appearance(appkit::AppearanceName::aqua);
    EXPECT_EQ(appkit::effective_appearance(), appkit::AppearanceName::aqua);
    appkit::set_appearance(std::nullopt);
    EXPECT_EQ(appkit::effective_appearance(), appkit::AppearanceName::dark_aqua);

    // Terminating from a tick ends the run after that round.
    int ticks = 0;
    appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    auto timer = loop.add_repeating_timer(1ms, [&] {
        if (++ticks == 3) appkit::terminate_application();
    });
    appkit::run_application();
    // Blocks in the main run loop until the third tick asks for the end. Exactly 3 ticks means
    // that no further round ran after the request.
    loop.invalidate(timer);
    // The timer's callback refers to the local counter, so the timer is invalidated above before
    // that variable goes out of scope.
    EXPECT_EQ(ticks, 3);
}

} // namespace
