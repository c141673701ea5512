/*
 * These tests run type_text against a simulated desktop and check which of its routes a call
 * takes: writing the field's value through Accessibility, or posting key events to the app's
 * process. The choice depends on whether the window is in front, whether the whole field is
 * replaced, whether Return follows, and what kind of app and field it is. The fixture reads both
 * logs, so a test can prove the route taken as well as the resulting text. Permit and focus are
 * checked again during a run, which is why several tests change them from a timeline or from an
 * event callback.
 */
#include "base/unicode.h"
#include "desktop_fixture.h"
#include "engine/macos/input.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::windows::Window;
using platform::Value;
namespace ev = platform::events;
namespace input = engine::macos::input;

const std::string FOCUS_CHANGED = "The focused element changed while typing";
const std::string NOT_EDITABLE = "The target must be an editable, non-secure text field";

// Editor in front; Chrome, Form and Safari behind it.
sim::Scene desktop() {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1600, 900}, 2}};
    auto& editor = s.app("Editor", "com.example.Editor");
    editor.pid = 501;
    auto& draft = editor.window("Draft", {100, 100, 500, 400});
    draft.number = 40;
    // Holds the keyboard focus when a test begins, so calls without an element type here.
    draft.add(sim::text_field("", {10, 30, 300, 24}).named("title").focused_at_start());
    draft.add(sim::text_field("old body", {10, 70, 300, 24}).named("body"));
    draft.add(sim::text_field("", {10, 110, 300, 24}, true).named("pin"));
    draft.add(sim::button("Send", {10, 150, 80, 30}).named("send"));
    sim::ElementSpec slow = sim::text_field("", {10, 200, 300, 24}).named("slow");
    // Within the 150 ms focus poll, so this field gets its focus in time, while the next one never
    // does.
    slow.focus_delay = 100ms;
    draft.add(slow);
    sim::ElementSpec never = sim::text_field("", {10, 240, 300, 24}).named("never");
    never.focus_delay = 1h;
    draft.add(never);
    sim::ElementSpec stubborn = sim::text_field("keep", {10, 280, 300, 24}).named("stubborn");
    // Value writes are ignored but keys still work, which forces the fallback from one route to
    // the other.
    stubborn.ignores_value_writes = true;
    draft.add(stubborn);

    auto& chrome = s.app("Google Chrome", "com.google.Chrome");
    chrome.pid = 502;
    auto& chat = chrome.window("Chat", {700, 100, 400, 300});
    chat.number = 41;
    chat.add(sim::text_field("Hello", {10, 30, 380, 24}).named("composer").focused_at_start());

    auto& form = s.app("Form", "com.example.Form");
    form.pid = 503;
    auto& order = form.window("Order", {700, 450, 400, 300});
    order.number = 42;
    order.add(sim::text_field("Ann", {10, 30, 300, 24}).named("name").focused_at_start());
    order.add(sim::text_field("", {10, 70, 300, 24}).named("city"));
    // This second window of the same app has no focused field, so the app's keyboard window is the
    // first one.
    auto& extra = form.window("Extra", {1150, 450, 200, 200});
    extra.number = 44;
    extra.add(sim::text_field("", {10, 30, 150, 24}).named("note"));

    auto& safari = s.app("Safari", "com.apple.Safari");
    safari.pid = 504;
    auto& page = safari.window("Page", {100, 520, 500, 300});
    page.number = 43;
    // Neither field in this window starts with the focus, which gives the lookup test an app that
    // reports no focused element.
    page.add(sim::text_field("", {10, 10, 300, 24}).named("address"));
    // This field lies inside the web area and the one above lies beside it. That difference alone
    // decides between keys and a value write in the foreground.
    page.add(sim::web_area({0, 40, 500, 260})
                 .with_child(sim::text_field("", {10, 10, 200, 24}).named("query")));

    s.order = {40, 41, 42, 43, 44};
    s.frontmost = "Editor";
    s.pointer = {1500, 850};
    return s;
}

class Typing : public test::SimMacTest {
  protected:
    // The tests revoke the permit by moving the generation away from 6 and restore it by storing 6
    // again.
    Typing() : SimMacTest(desktop(), 6) {}

    // One entry per key-down: "text" for a chunk, "cmd+0", "51" and "36" for keys.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const sim::LoggedEvent& e : posted_log()) {
            // Each press also posts a key-up, which would list everything twice.
            if (e.event.type() != ev::Type::key_down) continue;
            if (!e.event.unicode_string().empty()) {
                out.push_back(base::from_utf16_lossy(e.event.unicode_string()));
                continue;
            }
            // Events without text are told apart by key code: 0 with command selects all, 51
            // deletes, 36 is Return.
            std::string key = std::to_string(e.event.integer_field(ev::field::keyboard_keycode));
            out.push_back(e.event.flags() & ev::flag::command ? "cmd+" + key : key);
        }
        return out;
    }
    // Looks at the whole log since it was last cleared, whichever element was written.
    bool value_written() const {
        for (const sim::AxRecord& r : mac.ax_log())
            if (r.kind == sim::AxRecord::Kind::set && r.name == "AXValue") return true;
        return false;
    }
};

TEST(TypingChunks, WholeCharactersOfAtMostTwentyUnits) {
    auto sizes = [](std::string_view text) {
        std::vector<std::size_t> out;
        for (const std::u16string& chunk : input::chunks(base::to_utf16(text)))
            out.push_back(chunk.size());
        return out;
    };
    EXPECT_EQ(sizes(std::string(45, 'a')), (std::vector<std::size_t>{20, 20, 5}));
    // The emoji needs two units and only one is left after 19 letters, so the chunk closes early.
    // A pair split across two events would not arrive as one character.
    EXPECT_EQ(sizes(std::string(19, 'a') + "😀"), (std::vector<std::size_t>{19, 2}));
    // 18 + 2 fills the chunk exactly, and the b starts a new one.
    EXPECT_EQ(sizes(std::string(18, 'a') + "😀b"), (std::vector<std::size_t>{20, 1}));
    EXPECT_EQ(sizes(std::string(40, 'a')), (std::vector<std::size_t>{20, 20}));
    EXPECT_TRUE(sizes("").empty());
    // Eleven emoji: ten fill the first chunk exactly.
    std::string emoji;
    for (int i = 0; i < 11; ++i)
        emoji += "😀";
    EXPECT_EQ(sizes(emoji), (std::vector<std::size_t>{20, 2}));
}

TEST_F(Typing, ForegroundTextGoesInChunksToTheProcess) {
    std::string text(45, 'x');
    text += "ö😀";
    ASSERT_TRUE(input::type_text(permit, window(40), std::nullopt, text, false, true));
    EXPECT_EQ(mac.text("title"), text);
    EXPECT_EQ(keys(), (std::vector<std::string>{std::string(20, 'x'), std::string(20, 'x'),
                                                std::string(5, 'x') + "ö😀", "36"}));
    auto events = posted_log();
    // Three chunks and Return make four presses, each a key-down followed by a key-up. The last
    // chunk holds 5 + 1 + 2 = 8 units.
    ASSERT_EQ(events.size(), 8u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const sim::LoggedEvent& e = events[i];
        EXPECT_EQ(e.origin, sim::LoggedEvent::Origin::posted_to_pid);
        EXPECT_EQ(e.pid, 501);
        EXPECT_EQ(e.event.type(), i % 2 ? ev::Type::key_up : ev::Type::key_down);
        EXPECT_EQ(e.event.integer_field(ev::field::source_user_data), input::EVENT_MARKER);
        // Typed text must carry no modifiers, or an app could take it for a shortcut.
        EXPECT_EQ(e.event.flags(), 0u);
    }
    EXPECT_EQ(mac.return_count("title"), 1);
}

TEST_F(Typing, ClearingInTheForeground) {
    mac.user_type("abc");
    ASSERT_EQ(mac.text("title"), "abc");
    // Empty text: select all, then delete.
    ASSERT_TRUE(input::type_text(permit, window(40), std::nullopt, "", true, false));
    EXPECT_EQ(keys(), (std::vector<std::string>{"cmd+0", "51"}));
    EXPECT_EQ(mac.text("title"), "");
    // With text the typing replaces the selection; no delete.
    mac.user_type("abc");
    // Without this the select-all and delete of the first call would still be in the list of keys.
    mac.clear_logs();
    ASSERT_TRUE(input::type_text(permit, window(40), std::nullopt, "new", true, false));
    EXPECT_EQ(keys(), (std::vector<std::string>{"cmd+0", "new"}));
    EXPECT_EQ(mac.text("title"), "new");
    EXPECT_FALSE(value_written());
}

TEST_F(Typing, LimitsAndBadText) {
    // The limit is inclusive and counts UTF-16 units, not characters or bytes: 16384 letters and
    // 8192 emoji of two units each both just fit.
    std::string most(16384, 'a');
    ASSERT_TRUE(input::type_text(permit, window(40), el("body"), most, true, false));
    EXPECT_EQ(mac.text("body"), most);
    std::string emoji;
    for (int i = 0; i < 8192; ++i)
        emoji += "😀";
    ASSERT_TRUE(input::type_text(permit, window(40), el("body"), emoji, true, false));
    EXPECT_EQ(mac.text("body"), emoji);
    mac.clear_logs();

    const std::string too_long = "Use at most 16384 UTF-16 units per call";
    // One unit too many is refused on both routes, with a named field here and with the focused
    // field below.
    EXPECT_EQ(refusal(input::type_text(permit, window(40), el("body"), most + "a", true, false)),
              too_long);
    EXPECT_EQ(
        refusal(input::type_text(permit, window(40), std::nullopt, emoji + "a", false, false)),
        too_long);
    // An unpaired surrogate written as UTF-8, and bytes that are no UTF-8 at all.
    for (std::string bad : {"ab\xED\xA0\x80", "\xED\xB0\x80", "a\xFF"})
        EXPECT_EQ(refusal(input::type_text(permit, window(40), std::nullopt, bad, false, false)),
                  "The text is not valid Unicode");
    // Length and encoding are checked before anything else happens, so a refused call leaves no
    // trace in either log.
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(mac.ax_log().empty());
    EXPECT_EQ(mac.text("title"), "");
}

TEST_F(Typing, PasswordFieldsAndOtherElementsAreRefused) {
    // The field is refused with and without clearing, so neither keys nor a value write can reach
    // it.
    EXPECT_EQ(refusal(input::type_text(permit, window(40), el("pin"), "1234", false, false)),
              NOT_EDITABLE);
    EXPECT_EQ(refusal(input::type_text(permit, window(40), el("pin"), "1234", true, false)),
              NOT_EDITABLE);
    EXPECT_EQ(refusal(input::type_text(permit, window(40), el("send"), "x", false, false)),
              NOT_EDITABLE);
    // With no element named, the same rules apply to whatever has the focus, under different
    // messages.
    mac.user_focus("pin");
    EXPECT_EQ(refusal(input::type_text(permit, window(40), std::nullopt, "1234", false, false)),
              "Cannot send keyboard input to this focused element");
    mac.user_focus("send");
    EXPECT_EQ(refusal(input::type_text(permit, window(40), std::nullopt, "x", false, false)),
              "The focused element must be an editable text field");
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(mac.text("pin"), "");
}

TEST_F(Typing, ReplacingAWholeFieldGoesThroughItsValue) {
    ASSERT_TRUE(input::type_text(permit, window(40), el("body"), "new body", true, false));
    EXPECT_EQ(mac.text("body"), "new body");
    EXPECT_TRUE(posted().empty());
    // A value write does not move the user's focus.
    EXPECT_EQ(mac.focused_element(501), "title");

    // A field that keeps its value is focused and typed into instead.
    base::Instant start = clock.now();
    // The value is written and watched for 300 ms, and only when the old text remains does the
    // call focus the field and type.
    ASSERT_TRUE(input::type_text(permit, window(40), el("stubborn"), "new", true, false));
    EXPECT_EQ(mac.text("stubborn"), "new");
    EXPECT_EQ(keys(), (std::vector<std::string>{"cmd+0", "new"}));
    EXPECT_GE(clock.now() - start, 300ms); // the value was watched first

    // With Return the keys are used from the start.
    mac.clear_logs();
    // Return acts on the focused field, so a value write alone could not finish this call.
    ASSERT_TRUE(input::type_text(permit, window(40), el("body"), "sent", true, true));
    EXPECT_EQ(mac.text("body"), "sent");
    EXPECT_EQ(keys(), (std::vector<std::string>{"cmd+0", "sent", "36"}));
    EXPECT_FALSE(value_written());
}

TEST_F(Typing, SafariPagesTakeKeysItsToolbarTakesValues) {
    // Safari has to be in front, so that both calls below take the foreground route and differ
    // only in the field.
    mac.user_activate(504);
    ASSERT_TRUE(input::type_text(permit, window(43), el("query"), "cats", true, false));
    EXPECT_EQ(mac.text("query"), "cats");
    EXPECT_EQ(keys(), (std::vector<std::string>{"cmd+0", "cats"}));
    EXPECT_FALSE(value_written());

    mac.clear_logs();
    ASSERT_TRUE(input::type_text(permit, window(43), el("address"), "example.com", true, false));
    EXPECT_EQ(mac.text("address"), "example.com");
    EXPECT_TRUE(posted().empty());
}

TEST_F(Typing, AFieldIsFocusedFirstWithinTheFocusPoll) {
    base::Instant start = clock.now();
    ASSERT_TRUE(input::type_text(permit, window(40), el("slow"), "hi", false, false));
    EXPECT_EQ(mac.text("slow"), "hi");
    EXPECT_GE(clock.now() - start, 100ms);
    // The focus arrives after 100 ms and must be noticed before the 150 ms limit. Typing starts
    // only then, or the keys would go to the field that still has the focus.
    EXPECT_LT(clock.now() - start, 150ms);

    mac.clear_logs();
    start = clock.now();
    EXPECT_EQ(refusal(input::type_text(permit, window(40), el("never"), "hi", false, false)),
              "The requested text field did not receive focus");
    // The poll uses its full time and then gives up without sending a key.
    EXPECT_EQ(clock.now() - start, 150ms);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(mac.text("never"), "");

    // A stop during the poll ends it with the stop message.
    sim::Timeline timeline(clock);
    // At 40 ms the poll is still running, so the call has to check the permit while it waits and
    // not only at its start.
    timeline.after(40ms, [&] { generation = 7; });
    EXPECT_EQ(refusal(input::type_text(permit, window(40), el("never"), "hi", false, false)),
              "Pavonix was stopped by the user. Resume on the Pavonix activity panel.");
    EXPECT_TRUE(posted().empty());
}

TEST_F(Typing, BackgroundChromiumFieldsAreWrittenByValue) {
    // Without clearing, the new text joins the old text in the field, and the combined value is
    // written. Return has no equivalent in a value write, so it is still sent as a key.
    ASSERT_TRUE(input::type_text(permit, window(41), el("composer"), " there", false, true));
    EXPECT_EQ(mac.text("composer"), "Hello there");
    auto events = posted_log();
    ASSERT_EQ(events.size(), 2u); // Return only
    EXPECT_EQ(events[0].pid, 502);
    EXPECT_EQ(events[0].event.integer_field(ev::field::keyboard_keycode), ev::key::return_key);
    EXPECT_EQ(mac.frontmost_pid(), 501); // the front app never changed

    mac.clear_logs();
    // With no element named, the field is found through the background app's own focus.
    ASSERT_TRUE(input::type_text(permit, window(41), std::nullopt, "Bye", true, false));
    EXPECT_EQ(mac.text("composer"), "Bye");
    EXPECT_TRUE(posted().empty());
}

TEST_F(Typing, BackgroundAppsGetKeysByProcess) {
    ASSERT_TRUE(input::type_text(permit, window(42), std::nullopt, "Bob", true, false));
    EXPECT_EQ(mac.text("name"), "Bob");
    // The foreground route would list "cmd+0" first.
    EXPECT_EQ(keys(), (std::vector<std::string>{"Bob"})); // selected through Accessibility
    for (const sim::LoggedEvent& e : posted_log())
        EXPECT_EQ(e.pid, 503);

    mac.clear_logs();
    ASSERT_TRUE(input::type_text(permit, window(42), std::nullopt, "", true, true));
    EXPECT_EQ(mac.text("name"), "");
    // Empty text has nothing to type over the selection, so a delete key is needed before Return.
    EXPECT_EQ(keys(), (std::vector<std::string>{"51", "36"}));
    EXPECT_EQ(mac.frontmost_pid(), 501);

    mac.clear_logs();
    // Keys sent to a process go to its focused field, which is the name and not the city. The call
    // refuses instead of typing into the wrong field.
    EXPECT_EQ(refusal(input::type_text(permit, window(42), el("city"), "Oslo", false, false)),
              "The requested background field must already have its app's keyboard focus. Use "
              "clear=true without enter to set its value via Accessibility, or focus it first.");
    // Setting the whole value needs no focus.
    ASSERT_TRUE(input::type_text(permit, window(42), el("city"), "Oslo", true, false));
    EXPECT_EQ(mac.text("city"), "Oslo");
    EXPECT_TRUE(posted().empty());
}

TEST_F(Typing, UserWhoClicksIntoAnotherFieldStopsTheRun) {
    int seen = 0;
    mac.on_posted_event([&](const sim::LoggedEvent&) {
        // Events 1 and 2 are the first chunk, 3 and 4 the second. The focus moves just after the
        // second chunk, so the check before the third has to catch it.
        if (++seen == 4) mac.user_focus("body");
    });
    std::string text(100, 'z');
    EXPECT_EQ(refusal(input::type_text(permit, window(40), std::nullopt, text, false, false)),
              FOCUS_CHANGED);
    EXPECT_EQ(mac.text("title"), std::string(40, 'z')); // the chunks before it stay
    EXPECT_EQ(mac.text("body"), "old body");
    // Two chunks of 20 were typed, and neither a further chunk nor a correction follows.
    EXPECT_EQ(posted().size(), 4u);
}

TEST_F(Typing, StopDuringALongRunPostsNothingFurther) {
    int seen = 0;
    mac.on_posted_event([&](const sim::LoggedEvent&) {
        // Changes the generation once the first chunk is complete, down and up, so no key is left
        // pressed.
        if (++seen == 2) generation = 7;
    });
    EXPECT_EQ(refusal(input::type_text(permit, window(40), std::nullopt, std::string(200, 'q'),
                                       false, true)),
              "Pavonix was stopped by the user. Resume on the Pavonix activity panel.");
    EXPECT_EQ(posted().size(), 2u);
    EXPECT_EQ(mac.text("title"), std::string(20, 'q'));
    // Return must not follow a run that was cut short, since it could submit half a text.
    EXPECT_EQ(mac.return_count("title"), 0);

    // In the background the same holds between chunks.
    generation = 6;
    seen = 0;
    mac.clear_logs();
    mac.on_posted_event([&](const sim::LoggedEvent&) {
        // The message depends on the new number: 7, one past the permit's 6, reads as a stop,
        // while 8 reads as state that changed during the call.
        if (++seen == 2) generation = 8;
    });
    EXPECT_EQ(refusal(input::type_text(permit, window(42), std::nullopt, std::string(60, 'q'),
                                       false, false)),
              "Pavonix state changed while this operation was running. Start a new call.");
    EXPECT_EQ(posted().size(), 2u);
}

// The lookup answers where keys for a window would really go, and gives a reason when that is not
// certain. Its last argument says whether a background window is acceptable. The order of the
// checks below matters, because a later step changes the app's main window.
TEST_F(Typing, FocusLookupRefusals) {
    Window order = window(42), extra = window(44), page = window(43), draft = window(40);
    auto order_element = *order.element(), extra_element = *extra.element();
    auto page_element = *page.element(), draft_element = *draft.element();

    EXPECT_FALSE(input::background_input(draft, draft_element));
    EXPECT_TRUE(input::background_input(order, order_element));
    auto focused = input::focussed(draft, draft_element, false);
    ASSERT_TRUE(focused);
    EXPECT_EQ(*focused, el("title"));
    EXPECT_EQ(*input::focussed(order, order_element, true), el("name"));

    // The same window succeeded just above with true. With false, the caller expects it in front.
    EXPECT_EQ(input::focussed(order, order_element, false).error(),
              "Focus w42 before sending keyboard input");
    EXPECT_EQ(input::focussed(extra, extra_element, true).error(),
              "w44 is not the keyboard window of its application");
    EXPECT_EQ(input::focussed(page, page_element, true).error(),
              "macOS did not report a focused element");
    // The app makes another window its main one but keeps the focus in the first.
    ASSERT_TRUE(extra_element.set_flag("AXMain"));
    // The window now passes as the app's main one, but the focused field still sits in the other
    // window. Typing on the strength of the first fact alone would reach the wrong window.
    EXPECT_EQ(input::focussed(extra, extra_element, true).error(),
              "Cannot verify that the focused element belongs to w44");
    // The keyboard window changed under a running call.
    EXPECT_EQ(refusal(input::type_into_focus(permit, order, order_element, el("name"), true, "x",
                                             false, false)),
              "w42 is not the keyboard window of its application");
    // No refusal in this test may post an event, including the last one, where a field found
    // earlier is handed in and the window is checked again.
    EXPECT_TRUE(posted().empty());
}

} // namespace
