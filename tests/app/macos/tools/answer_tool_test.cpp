/*
 * Runs the show_answer tool from its JSON arguments to the command it leaves for the main thread.
 * The fixture supplies a simulated Mac, a temporary home with good and bad picture files, and two
 * loopback web servers. A test calls the tool, compares the text returned to the caller, and reads
 * the Answer commands to see what the panel would get. Loopback downloads need LoopbackAllowed to
 * be installed; under the normal policy they are refused.
 */
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/core/pavonix.h"
#include "app/macos/feedback/images.h"
#include "app/macos/feedback/picture.h"
#include "app/macos/tools/feedback.h"
#include "app/macos/tools/observe.h"
#include "fake_main_thread.h"
#include "loopback_http.h"
#include "sim/mac.h"
#include "temp_home.h"
#include "test_pictures.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace feedback = app::macos::feedback;
namespace images = feedback::images;
using app::macos::Pavonix;
using app::macos::mcp::CallOutcome;
using app::macos::mcp::Json;
using app::macos::mcp::TextContent;

// Window 10 holds the Save button, so the button's id begins with "w10." and its capture is
// expected to measure 80 by 30.
sim::Scene scene() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1440, 900}, 1}};
    auto& notes = s.app("Notes", "com.example.notes");
    auto& w = notes.window("Notes", {100, 100, 600, 400});
    w.number = 10;
    w.add(sim::button("Save", {10, 10, 80, 30}));
    s.frontmost = "Notes";
    return s;
}

// The fallback strings match no expected sentence, so a wrong kind of outcome fails the caller's
// comparison and names the reason.
std::string text_of(const CallOutcome& outcome) {
    if (!outcome || outcome->content.size() != 1) return "not one block";
    auto* text = std::get_if<TextContent>(&outcome->content.front());
    return text ? text->text : "not text";
}

// Allows the test's loopback server as if it were public.
struct LoopbackAllowed : images::AddressPolicy {
    bool allows(const images::Address& a) const override {
        return a == *images::Address::parse("127.0.0.1") || images::is_public(a);
    }
};

// The picture's pixel size.
std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& bytes) {
    auto p = feedback::picture::decode(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return p ? std::pair{p->width, p->height} : std::pair{0u, 0u};
}

// Members are built in declaration order and destroyed in reverse, so mac must stay above backend,
// and main above server, which uses its handle.
class AnswerTool : public ::testing::Test {
  protected:
    AnswerTool() {
        auto write = [&](const char* name, const std::string& bytes) {
            std::ofstream(home.home() / name, std::ios::binary) << bytes;
        };
        write("chart.png", test_pictures::png(200, 100));
        write("photo.webp", test_pictures::webp(64, 48));
        write("huge.png", std::string(images::MAX_BYTES + 1, 'x'));
        // The header claims 65535 by 65535 pixels in a tiny file, so the limit has to look at the
        // declared size and not at the byte count.
        write("bomb.gif", test_pictures::gif_header(65535, 65535, 1, 1));
        ::mkfifo((home.home() / "pipe.png").c_str(), 0600);
        web.body("/pic.png", test_pictures::png(100, 50));
        inside.body("/pic.png", test_pictures::png(100, 50));
        web.redirect("/inside", inside.url("/pic.png"));
    }

    testing_support::TempHome home;
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> backend{mac};
    testing_support::FakeMainThread main{true};
    Pavonix server{main.handle, std::make_shared<app::macos::SessionDesktop>()};
    test_loopback::Server web;
    test_loopback::Server inside{"127.0.0.2"};

    CallOutcome call(const Json& json, Pavonix* on = nullptr) {
        auto args = feedback::AnswerArgs::deserialize(json);
        EXPECT_TRUE(args) << json.dump();
        return (on ? on : &server)->show_answer(std::move(*args));
    }
    // Picks the Answer commands out of what was posted and passes over others, such as
    // RemoveAnswer. Reading does not use the commands up, so it can be called repeatedly.
    std::vector<feedback::Answer> answers() {
        std::vector<feedback::Answer> out;
        for (auto& c : main.commands())
            if (auto* a = std::get_if<feedback::Answer>(&c)) out.push_back(*a);
        return out;
    }
    std::string path(const char* name) const { return (home.home() / name).string(); }
};

TEST_F(AnswerTool, PicturesFromTheScreenFilesAndTheWeb) {
    // The screen call must come first: it fills the locators in which the button's number is
    // looked up.
    server.screen(*app::macos::ScreenArgs::deserialize(Json::parse(R"({"scope":"all"})")));
    std::string save;
    for (const auto& [n, locator] : server.desktop->desktop.locators().at(10))
        if (locator.identity.title == "Save") save = fmt::format("w10.{}", n);

    LoopbackAllowed loopback;
    base::Scoped<images::AddressPolicy> allowed{loopback};
    auto shown = call({{"title", "Report"},
                       {"text", "# Result\nAll good."},
                       {"images",
                        {"screen", save, " 10,10,300,200 ", path("chart.png"), "~/photo.webp",
                         web.url("/pic.png")}}});
    EXPECT_EQ(text_of(shown), "answer shown at the right edge of the screen (6 images)");
    const std::vector<feedback::Answer> all = answers();
    ASSERT_EQ(all.size(), 1u);
    const feedback::Answer& sent = all[0];
    EXPECT_EQ(sent.title, "Report");
    EXPECT_EQ(sent.text, "# Result\nAll good.");
    ASSERT_EQ(sent.images.size(), 6u);
    // Captures are JPEG at the screen's own size; files and downloads PNG thumbnails.
    EXPECT_EQ(size_of(sent.images[0]), (std::pair{1280u, 800u}));
    // The 1440 by 900 screen shrinks by 8/9 to 1280 by 800, while the button keeps its size and
    // the region measures 300 - 10 by 200 - 10. Files and downloads are enlarged to 1280 wide: 200
    // by 100 times 6.4 is 1280 by 640, and 64 by 48 times 20 is 1280 by 960.
    EXPECT_EQ(size_of(sent.images[1]), (std::pair{80u, 30u}));
    EXPECT_EQ(size_of(sent.images[2]), (std::pair{290u, 190u}));
    EXPECT_EQ(size_of(sent.images[3]), (std::pair{1280u, 640u}));
    EXPECT_EQ(size_of(sent.images[4]), (std::pair{1280u, 960u}));
    EXPECT_EQ(size_of(sent.images[5]), (std::pair{1280u, 640u}));
    EXPECT_TRUE(sent.images[0].starts_with("\xff\xd8\xff"));
    EXPECT_TRUE(sent.images[3].starts_with("\x89PNG"));
}

TEST_F(AnswerTool, PicturesThatCannotBeMadeAreSkippedAndReported) {
    // The loopback server is private under the real policy, and so is a redirect to it.
    auto shown = call({{"text", "See below"},
                       {"images",
                        {web.url("/pic.png"), "10,10,5,5", path("pipe.png"), path("huge.png"),
                         path("bomb.gif"), "Screen", "data:image/png;base64,iVBORw0KGgo=", "  "}}});
    // Reasons are numbered by position in the request, and failing pictures do not keep the text
    // from being shown. 10,10,5,5 ends left of where it starts. pipe.png is a named pipe without a
    // writer, on which a plain blocking open would hang. "Screen" with a capital is not the screen
    // keyword and is tried as a file, like the data address and the blanks.
    EXPECT_EQ(text_of(shown),
              "answer shown at the right edge of the screen (0 images)\nImages skipped:\n"
              "image 1: Could not download the public HTTP(S) image\n"
              "image 2: Region must be a positive rectangle in points: l,t,r,b\n"
              "image 3: Use a regular image file up to 20 MB\n"
              "image 4: Use a regular image file up to 20 MB\n"
              "image 5: Unsupported image or image exceeds size limits\n"
              "image 6: Could not open the local image\n"
              "image 7: Could not open the local image\n"
              "image 8: Could not open the local image");
    EXPECT_EQ(web.connections(), 0);

    LoopbackAllowed loopback;
    base::Scoped<images::AddressPolicy> allowed{loopback};
    // With blank text and no picture made, nothing is left to show, so the call is an error and
    // the reasons stand without the heading.
    auto failed =
        call({{"text", " "}, {"images", Json::array({web.url("/inside"), path("missing.png")})}});
    EXPECT_TRUE(failed->is_error);
    EXPECT_EQ(text_of(failed), "image 1: Could not download the public HTTP(S) image\n"
                               "image 2: Could not open the local image");
    // The redirect's address is checked before connecting, even though the first server was
    // allowed.
    EXPECT_EQ(inside.connections(), 0);

    // With this switch on, an element id such as w10.1 is refused while the text is still shown.
    app::macos::PIXELS_ONLY = true;
    EXPECT_EQ(text_of(call({{"text", "x"}, {"images", Json::array({"w10.1"})}})),
              "answer shown at the right edge of the screen (0 images)\nImages skipped:\nimage 1: "
              "Use screen coordinates or enable element mapping in Pavonix");
}

TEST_F(AnswerTool, AnAddressWithANulIsRefusedUnfetched) {
    // The HTTP client would read the address only up to the NUL, which names another picture.
    LoopbackAllowed loopback;
    base::Scoped<images::AddressPolicy> allowed{loopback};
    // The length 3 keeps the NUL, the slash and the x; without it the string would end at the NUL
    // and add nothing.
    auto shown = call(
        {{"text", "x"}, {"images", Json::array({web.url("/pic.png") + std::string("\0/x", 3)})}});
    EXPECT_EQ(text_of(shown), "answer shown at the right edge of the screen (0 images)\nImages "
                              "skipped:\nimage 1: Could not download the public HTTP(S) image");
    // Loopback is allowed in this test, so zero connections means the NUL itself caused the
    // refusal.
    EXPECT_EQ(web.connections(), 0);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_TRUE(answers()[0].images.empty());
}

TEST_F(AnswerTool, LimitsClosingAndTheSwitch) {
    auto nine = call({{"text", "x"}, {"images", {"", "", "", "", "", "", "", "", ""}}});
    EXPECT_EQ(text_of(nine), "show_answer accepts up to eight images");
    EXPECT_TRUE(nine->is_error);

    // Too long a title or text is cut, not refused: 150 characters to 100 and 30,000 to 24,000.
    std::string title(150, 't'), text(30'000, 'x');
    EXPECT_TRUE(call({{"title", title}, {"text", text}}));
    EXPECT_EQ(answers().back().title, std::string(100, 't'));
    EXPECT_EQ(answers().back().text.size(), 24'000u);

    testing_support::FakeMainThread off(true, false);
    Pavonix disabled(off.handle, server.desktop);
    EXPECT_EQ(text_of(call({{"text", "hello"}}, &disabled)),
              "The answer panel is disabled in Pavonix settings");
    // Closing works with the switch off, and while the agent is stopped.
    app::macos::activity::stop();
    // Blank text without pictures asks for the panel to close, whether images is left out, null or
    // empty.
    for (const Json& closing : {Json{{"text", " \n"}}, Json{{"text", ""}, {"images", nullptr}},
                                Json{{"images", Json::array()}}})
        EXPECT_EQ(text_of(call(closing, &disabled)), "answer panel removed");
    app::macos::activity::resume();
    // Three closings make three commands, so the refused "hello" posted none.
    ASSERT_EQ(off.commands().size(), 3u);
    EXPECT_TRUE(std::holds_alternative<feedback::RemoveAnswer>(off.commands()[0]));

    testing_support::FakeMainThread held(false);
    Pavonix behind(held.handle, server.desktop);
    EXPECT_EQ(text_of(call({{"text", "later"}}, &behind)),
              "answer queued until the blocked application leaves the foreground (0 images)");
}

} // namespace
