/*
 * These tests drive the accessibility Element against a simulated Mac and compare what a call
 * reports with what the simulated fields really hold. They cover reading and setting the
 * selection, turning text into a typed value, and replacing text by writing AXValue and then
 * watching until the field shows it. Time comes from a manual clock, so waits cost nothing and can
 * be checked to the millisecond. A replacement also takes a permit and a callback that reports the
 * current focus, and either of them can end the wait early.
 */
#include "base/clock.h"
#include "engine/macos/ax.h"
#include "engine/macos/emergency.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::ax::Element;
using engine::macos::emergency::Permit;
using platform::Value;

// The value is set after the text field is built, so the same kind of element can hold a number, a
// boolean or nothing. That stored type is what decides how typed text is parsed.
sim::ElementSpec field(std::string name, Value value) {
    sim::ElementSpec e = sim::text_field("", {10, 10, 200, 24}).named(std::move(name));
    e.value = std::move(value);
    return e;
}

// An element that reports a fixed selection, as an app with a stale selection does.
sim::ElementSpec fixed_range(std::string name, Value value, std::int64_t location,
                             std::int64_t length) {
    sim::ElementSpec e = sim::element("AXGroup").named(std::move(name));
    e.value = std::move(value);
    e.attributes.emplace_back("AXSelectedTextRange", Value::range({location, length}));
    // AXValue stays writable, so a bad range that slipped past the checks would reach a write and
    // show up in the log.
    e.settable = {"AXValue"};
    return e;
}

// Member order matters here: the clock is installed before the Mac is built, and the Mac exists
// before it becomes the backend. Destruction runs the other way round. The permit is tied to the
// generation counter and was issued for 2, so a test revokes it by storing another number and
// revives it by storing 2 again.
class TextEditing : public testing::Test {
  protected:
    static sim::Scene scene() {
        sim::Scene s;
        auto& app = s.app("Chat");
        app.pid = 900;
        auto& w = app.window("Chat", {0, 0, 800, 600});
        w.add(field("hello", Value::string("hello world")));
        w.add(field("emoji", Value::string("a😀b")));
        w.add(field("six", Value::string("abcdef")));
        w.add(field("slider", Value::real(3)));
        w.add(field("checkbox", Value::boolean(false)));
        w.add(field("empty", Value()));
        sim::ElementSpec stubborn = field("stubborn", Value::string("old"));
        stubborn.ignores_value_writes = true;
        w.add(stubborn);
        sim::ElementSpec late = field("late", Value::string(""));
        // The text appears between the polls at 60 and 80 ms, so the wait ends at 80 ms, not at
        // 70.
        late.value_write_delay = 70ms;
        w.add(late);
        sim::ElementSpec clamps = field("clamps", Value::string("abcdef"));
        // One unit short of the six in the text, so selecting everything cannot succeed.
        clamps.max_selection_end = 5;
        w.add(clamps);
        w.add(sim::static_text("label", {10, 40, 100, 20}).named("label"));
        w.add(field("other", Value::string("other")));
        // In UTF-16 units a is 0, the emoji takes 1 and 2, and b is 3. A start of 2 falls between
        // the two halves of the emoji.
        w.add(fixed_range("split", Value::string("a😀b"), 2, 1));
        // Here the start is fine but the end, 1 + 1 = 2, cuts the emoji.
        w.add(fixed_range("split_start", Value::string("a😀b"), 1, 1));
        // The end, 5 + 3 = 8, lies past the six units although the start is inside.
        w.add(fixed_range("beyond", Value::string("abcdef"), 5, 3));
        // An empty range is still checked: 7 is past the end, whereas a caret at 6 would sit right
        // behind the last letter.
        w.add(fixed_range("after_end", Value::string("abcdef"), 7, 0));
        // The end of this range does not fit in 64 signed bits, so a bounds check that simply adds
        // start and length would overflow.
        w.add(fixed_range("huge", Value::string("abcdef"), 1, INT64_MAX));
        w.add(fixed_range("negative_start", Value::string("abc"), -1, 1));
        w.add(fixed_range("negative_length", Value::string("abc"), 1, -1));
        // The range itself is harmless. What must be refused is the text, which ends in half a
        // surrogate pair.
        w.add(fixed_range("lone_surrogate", Value::string16(u"ab\xDC00"), 0, 0));
        s.pointer = {400, 400};
        return s;
    }

    base::ManualClock clock;
    base::Scoped<base::Clock> scoped{clock};
    sim::Mac mac{scene()};
    base::Scoped<platform::Backend> installed{mac};
    std::atomic<std::uint64_t> generation{2};
    Permit permit{generation, 2};

    Element el(std::string_view name) { return Element(mac.element(name)); }
    // A failed ASSERT leaves only this helper, and the calling test goes on. The second check
    // reads the simulator's own state, so a call that reports success without moving the selection
    // is caught.
    void select(std::string_view name, std::int64_t location, std::int64_t length) {
        ASSERT_TRUE(el(name).set_text_selection(location, length));
        ASSERT_EQ(mac.selection(name), (platform::TextRange{location, length}));
    }
    // The focus check of a typing call: whatever the app says has the focus now.
    base::Result<Element> focused() {
        auto e = Element::app(900).element("AXFocusedUIElement");
        if (!e) return base::err("No focused element");
        return *e;
    }
    base::Result<> replace(std::string_view name, std::string_view text, bool all = false) {
        return el(name).replace_text_selection(text, all, permit, [this] { return focused(); });
    }
    // Counts logged sets of AXValue on all elements together, not on one field.
    std::size_t value_writes() {
        std::size_t n = 0;
        for (const auto& r : mac.ax_log())
            if (r.kind == sim::AxRecord::Kind::set && r.name == "AXValue") ++n;
        return n;
    }
};

TEST_F(TextEditing, SelectionRoundTripAndSelectAll) {
    select("hello", 6, 5);
    EXPECT_EQ(el("hello").text_selection(), (std::pair<std::int64_t, std::int64_t>{6, 5}));
    EXPECT_EQ(el("label").text_selection().error(),
              "Cannot determine the selected text in the background field");
    EXPECT_EQ(el("label").set_text_selection(0, 1).error(),
              "macOS Accessibility rejected AXSelectedTextRange (-25205)");

    // One unit for a, two for the emoji and one for b give a length of 4.
    ASSERT_TRUE(el("emoji").select_all_text());
    EXPECT_EQ(mac.selection("emoji"), (platform::TextRange{0, 4})); // UTF-16 units
    EXPECT_EQ(el("clamps").select_all_text().error(),
              "The background field did not select all its text");
    EXPECT_EQ(el("slider").select_all_text().error(),
              "Cannot determine the background field's text range");
}

// The type of the value already in the field picks the parser: a number for the slider, a boolean
// for the checkbox, plain text otherwise. An accepted row changes the stored value but not its
// type, so later rows can reuse the field.
TEST_F(TextEditing, TypedValueWrites) {
    struct Case {
        const char* field;
        const char* text;
        std::optional<Value> written; // none: refused
        // Compared only when nothing is written; accepted rows leave it empty.
        const char* error;
    } cases[] = {
        {"slider", "12.5", Value::real(12.5), ""},
        {"slider", "-1e3", Value::real(-1000), ""},
        {"slider", "+.5", Value::real(0.5), ""},
        {"slider", "7.", Value::real(7), ""},
        {"slider", "1e-400", Value::real(0), ""}, // too small reads as zero
        {"slider", "inf", std::nullopt, "AXValue requires a number"},
        {"slider", "NaN", std::nullopt, "AXValue requires a number"},
        {"slider", "1e400", std::nullopt, "AXValue requires a number"},
        {"slider", "abc", std::nullopt, "AXValue requires a number"},
        {"slider", " 1", std::nullopt, "AXValue requires a number"},
        {"slider", "0x10", std::nullopt, "AXValue requires a number"},
        {"slider", "", std::nullopt, "AXValue requires a number"},
        {"slider", "1e", std::nullopt, "AXValue requires a number"},
        {"slider", ".", std::nullopt, "AXValue requires a number"},
        {"checkbox", "1", Value::boolean(true), ""},
        {"checkbox", "false", Value::boolean(false), ""},
        {"checkbox", "true", Value::boolean(true), ""},
        {"checkbox", "0", Value::boolean(false), ""},
        {"checkbox", "yes", std::nullopt, "AXValue requires true or false"},
        {"checkbox", "True", std::nullopt, "AXValue requires true or false"},
        {"hello", "12.5", Value::string("12.5"), ""},
        {"empty", "zwölf 🎉", Value::string("zwölf 🎉"), ""},
    };
    for (const auto& c : cases) {
        auto r = el(c.field).value_from_text(c.text);
        if (c.written) {
            ASSERT_TRUE(r) << c.field << " " << c.text << ": " << r.error();
            EXPECT_EQ(mac.stored_value(c.field), *c.written) << c.field << " " << c.text;
        } else {
            ASSERT_FALSE(r) << c.field << " " << c.text;
            EXPECT_EQ(r.error(), c.error) << c.field << " " << c.text;
        }
    }
    // The text is acceptable here, and the refusal comes from the element, which does not let its
    // value be set. Both ways of writing report the same error.
    EXPECT_EQ(el("label").value_from_text("x").error(),
              "macOS Accessibility rejected AXValue (-25205)");
    EXPECT_EQ(el("label").set_value("x").error(), "macOS Accessibility rejected AXValue (-25205)");
}

// Replacement builds the new text from the old text and the selection, writes it whole, and leaves
// an empty selection behind the inserted part. The focus is set first because the callback
// compares whatever the app reports.
TEST_F(TextEditing, ReplacesTheSelectionAndPlacesTheCaret) {
    ASSERT_TRUE(el("hello").focus());
    select("hello", 6, 5);
    ASSERT_TRUE(replace("hello", "there"));
    EXPECT_EQ(mac.text("hello"), "hello there");
    // The insertion starts at 6 and is 5 units long, so the caret lands at 11.
    EXPECT_EQ(mac.selection("hello"), (platform::TextRange{11, 0}));

    ASSERT_TRUE(el("emoji").focus());
    select("emoji", 3, 1); // the b after the emoji
    ASSERT_TRUE(replace("emoji", "🎉"));
    EXPECT_EQ(mac.text("emoji"), "a😀🎉");
    // Start 3 plus the two units of the new emoji.
    EXPECT_EQ(mac.selection("emoji"), (platform::TextRange{5, 0}));

    // Replacing everything ignores the old text.
    ASSERT_TRUE(el("six").focus());
    // This selection must have no effect, because the next call replaces the whole field.
    select("six", 2, 1);
    ASSERT_TRUE(replace("six", "né😀", true));
    EXPECT_EQ(mac.text("six"), "né😀");
    // n and é take one unit each and the emoji two.
    EXPECT_EQ(mac.selection("six"), (platform::TextRange{4, 0}));
}

TEST_F(TextEditing, BadRangesWriteNothing) {
    struct Case {
        const char* field;
        const char* error;
    } cases[] = {
        {"split", "Selection splits a Unicode character"},
        {"split_start", "Selection splits a Unicode character"},
        {"lone_surrogate", "Selection splits a Unicode character"},
        {"beyond", "Selection is outside the field"},
        {"after_end", "Selection is outside the field"},
        {"huge", "Selection is outside the field"},
        {"negative_start", "Invalid selection start"},
        {"negative_length", "Invalid selection length"},
        {"label", "Cannot determine the selected text in the background field"},
        {"slider", "Cannot read the background text field"}, // a number, not text
    };
    for (const auto& c : cases) {
        Element target = el(c.field);
        // The callback returns the target itself, so the focus always matches and the range or
        // text error is what surfaces.
        auto r = target.replace_text_selection("X", false, permit, [&] { return target; });
        ASSERT_FALSE(r) << c.field;
        EXPECT_EQ(r.error(), c.error) << c.field;
    }
    // Every case must be refused before the write, not noticed afterwards when the field has
    // already changed.
    EXPECT_EQ(value_writes(), 0u);
}

TEST_F(TextEditing, VerificationWaitsForALateField) {
    ASSERT_TRUE(el("late").focus());
    base::Instant start = clock.now();
    ASSERT_TRUE(replace("late", "hi", true));
    EXPECT_EQ(clock.now() - start, 80ms); // polled every 20 ms until the value showed
    EXPECT_EQ(mac.text("late"), "hi");
    EXPECT_EQ(mac.selection("late"), (platform::TextRange{2, 0}));
}

// The field accepts the write without an error but keeps its old text. Only reading the value back
// reveals that, and the watch ends after exactly 300 ms.
TEST_F(TextEditing, VerificationGivesUpAfterItsDeadline) {
    ASSERT_TRUE(el("stubborn").focus());
    base::Instant start = clock.now();
    EXPECT_EQ(replace("stubborn", "new", true).error(),
              "The background Chromium field did not accept the text");
    EXPECT_EQ(clock.now() - start, 300ms);
    EXPECT_EQ(mac.text("stubborn"), "old");
}

TEST_F(TextEditing, VerificationEndsOnAStopOrAFocusChange) {
    ASSERT_TRUE(el("stubborn").focus());
    {
        sim::Timeline timeline(clock);
        // The permit was issued for 2, so moving the counter to 3 in the middle of the wait
        // revokes it.
        timeline.after(50ms, [&] { generation = 3; });
        EXPECT_EQ(replace("stubborn", "new", true).error(),
                  "Pavonix was stopped by the user. Resume on the Pavonix activity panel.");
    }
    // Makes the same permit valid again, so the next block can fail on the focus alone.
    generation = 2;
    {
        sim::Timeline timeline(clock);
        // The change at 30 ms is noticed at the next 20 ms poll, which is the one at 40 ms.
        timeline.after(30ms, [&] { mac.user_focus("other"); });
        base::Instant start = clock.now();
        EXPECT_EQ(replace("stubborn", "new", true).error(),
                  "The focused element changed while typing");
        EXPECT_EQ(clock.now() - start, 40ms);
    }
    // An error from the focus callback is passed on with its own message, not replaced by the one
    // about a changed focus.
    EXPECT_EQ(
        el("hello")
            .replace_text_selection("x", true, permit,
                                    [] { return base::Result<Element>(base::err("No focus")); })
            .error(),
        "No focus");
    mac.inject_ax_error("hello", platform::ax::Error::failure, "AXValue");
    // The focus is still in another field at this point, so this also shows that a rejected write
    // is reported ahead of a focus mismatch.
    EXPECT_EQ(replace("hello", "x", true).error(), "macOS Accessibility rejected AXValue (-25200)");
}

// The wait has three outcomes: true once the value matches, false when 300 ms pass without a
// match, and an error when the permit no longer allows input. The match is on the whole text, so
// "hello" does not match "hello world".
TEST_F(TextEditing, WaitForAValue) {
    EXPECT_EQ(el("hello").wait_for_text_value("hello world", permit), true);
    base::Instant start = clock.now();
    EXPECT_EQ(el("hello").wait_for_text_value("hello", permit), false);
    EXPECT_EQ(clock.now() - start, 300ms);

    // The write succeeds before the field shows the new text, so the wait that follows has to
    // poll.
    ASSERT_TRUE(el("late").set_value("soon"));
    EXPECT_EQ(el("late").wait_for_text_value("soon", permit), true);

    mac.user_move_pointer({0, 0}); // the corner fail-safe
    // The value already matches, yet the call fails: the permit is checked before a match is
    // reported.
    EXPECT_EQ(el("hello").wait_for_text_value("hello world", permit).error(),
              "Input stopped at the upper-left screen corner. Move the pointer away to continue.");
}

} // namespace
