/*
 * Delivers text into a chat window, native or in a browser tab, on a simulated Mac, then checks
 * which field got it, how it was sent and which refusal text came back. The fixture supplies the
 * scene and two ready targets; a test alters the scene or the target, calls deliver() and reads
 * the simulator's fields, counters and event log. Field scoring and the site check are also called
 * directly, without a delivery. Rows of a table often share one simulator, so their loops put
 * changed state back or compare against earlier counts.
 */
#include "chat_scene.h"
#include "desktop_fixture.h"
#include "engine/i18n.h"
#include "engine/macos/dictation.h"

#include <array>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::dictation::composer_score;
using engine::macos::dictation::DictationTarget;
using engine::macos::dictation::Tier;
namespace ev = platform::events;
using sim::Value;

constexpr std::array<std::string_view, 1> CLAUDE_SITE = {"claude.ai"};
// A well-formed host that differs from the one the browser tab shows, so the refusal comes from
// the mismatch.
constexpr std::array<std::string_view, 1> OTHER_SITE = {"chatgpt.com"};

// Compared word for word, so it holds only with the language the fixture sets.
const std::string STOPPED =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";

using testing_support::chat_desktop;
using testing_support::placeholder;

// Base for the delivery tests. Tests simulate a stop by changing generation from 4 to 5 while the
// permit stays the same.
class Dictation : public test::SimMacTest {
  protected:
    explicit Dictation(sim::Scene scene = chat_desktop()) : SimMacTest(std::move(scene), 4) {
        ::setenv("PAVONIX_LANG", "en", 1);
        // Must follow setenv, so that the language is English by the time a refusal text is looked
        // up.
        engine::i18n::reset_for_tests();
    }

    // The empty host list means there is no site to verify. A new target is built on each call, so
    // a test can alter its own.
    DictationTarget app_chat() { return {window(40), {}, false}; }
    // With a host given, the address of the page has to match before anything is typed.
    DictationTarget web_chat() { return {window(50), CLAUDE_SITE, false}; }

    // Counts key_down only, so a key's release does not count it twice. The count covers the whole
    // test, not one delivery.
    std::size_t keys_posted() const {
        std::size_t n = 0;
        for (const ev::Event& e : posted())
            if (e.type() == ev::Type::key_down) ++n;
        return n;
    }
};

TEST_F(Dictation, ComposerTiers) {
    struct Case {
        const char* name;
        sim::ElementSpec element;
        // web_only turns down a field outside a page whatever its words. strict wants more than a
        // composer word: "Message" scores none, while exactly "Prompt" is certain.
        bool web_only, strict;
        // Without strict, a full phrase such as "Send a message" is certain, a lone word as in
        // "Your message" is probable, and an unlabelled text area is weak. A search word, a secure
        // field or a disabled one gives none even when "message" is there too.
        Tier tier;
    } cases[] = {
        {"phrase", placeholder(sim::text_area("", {}), "Send a message"), false, false,
         Tier::certain},
        {"identifier phrase",
         sim::element("AXComboBox").with_attribute("AXIdentifier", Value::string("chat-input")),
         false, false, Tier::certain},
        {"composer word", placeholder(sim::text_area("", {}), "Your message"), false, false,
         Tier::probable},
        {"bare settable text area", sim::text_area("", {}), false, false, Tier::weak},
        {"bare text field", sim::text_field("", {}), false, false, Tier::none},
        {"search beats message", placeholder(sim::text_area("", {}), "Search messages"), false,
         false, Tier::none},
        {"russian search", placeholder(sim::text_area("", {}), "Поиск сообщений"), false, false,
         Tier::none},
        {"secure field", placeholder(sim::text_field("", {}, true), "Message"), false, false,
         Tier::none},
        {"disabled", placeholder(sim::text_area("", {}), "Message").disabled(), false, false,
         Tier::none},
        {"not a text role", sim::button("Message", {}), false, false, Tier::none},
        {"editor: a word is not enough", placeholder(sim::text_area("", {}), "Message"), false,
         true, Tier::none},
        {"editor: exactly prompt", placeholder(sim::text_area("", {}), "Prompt"), false, true,
         Tier::certain},
        {"web only: outside a page", placeholder(sim::text_area("", {}), "Message"), true, false,
         Tier::none},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scene s;
        c.element.named("probe");
        s.app("Chat").window("Chat", {0, 0, 400, 300}).add(c.element);
        sim::Mac probe_mac(std::move(s));
        // Installed for this row only; the checks after the loop need the fixture's own desktop
        // back.
        base::Scoped<platform::Backend> probe(probe_mac);
        engine::macos::ax::Element e(probe_mac.element("probe"));
        EXPECT_EQ(composer_score(e, e.string("AXRole"), c.web_only, c.strict), c.tier);
    }
    // Inside a page a web-only search takes it; the browser's own bar stays out.
    EXPECT_EQ(composer_score(el("web_composer"), "AXTextArea", true, false), Tier::certain);
    EXPECT_EQ(composer_score(el("urlbar"), "AXTextField", true, false), Tier::none);
}

TEST_F(Dictation, TypesIntoTheComposerSendsAndGivesTheFocusBack) {
    for (bool send : {true, false}) {
        SCOPED_TRACE(send ? "send" : "draft");
        mac.user_focus("note");
        // The first round leaves its text in the composer, so the second has to start from an
        // empty one.
        mac.app_set_attribute("composer", "AXValue", Value::string(""));
        // The counter runs on across rounds: the draft round starts at 1 and must stay there.
        int presses = mac.press_count("send");
        auto delivered = app_chat().deliver(permit, "hello there", send, true);
        ASSERT_TRUE(delivered) << delivered.error();
        EXPECT_EQ(mac.text("composer"), "hello there");
        EXPECT_EQ(mac.press_count("send"), presses + (send ? 1 : 0));
        // The button did the sending, so Return must not have been used as well.
        EXPECT_EQ(mac.return_count("composer"), 0);
        // The search box and the note were left alone, and Notes is in front again.
        EXPECT_EQ(mac.text("search"), "");
        EXPECT_EQ(mac.text("note"), "");
        EXPECT_EQ(mac.frontmost_pid(), 600);
    }
}

TEST_F(Dictation, BrowserTabOnTheChatSite) {
    auto delivered = web_chat().deliver(permit, "привет", true, true);
    ASSERT_TRUE(delivered) << delivered.error();
    EXPECT_EQ(mac.text("web_composer"), "привет");
    // The address bar is a text field too; its unchanged text shows the typing went into the page.
    EXPECT_EQ(mac.text("urlbar"), "claude.ai/chat");
    EXPECT_EQ(mac.press_count("web_send"), 1);
}

TEST_F(Dictation, RefusalsTypeNothing) {
    struct Case {
        const char* name;
        // Alters the target or the switch permission passed in, or the shared desktop through the
        // captured fixture.
        std::function<void(DictationTarget&, bool&)> setup;
        std::string refusal;
    } cases[] = {
        {"window closed", [](DictationTarget& t, bool&) { t.window.number = 99; },
         "The chat window closed."},
        {"tab title changed",
         [&](DictationTarget& t, bool&) {
             t = web_chat();
             // The window number still fits, so the title alone causes the refusal.
             t.window.title = "Claude - another chat";
         },
         "The chat tab changed. Repeat the command."},
        {"focus switching not allowed", [](DictationTarget&, bool& may) { may = false; },
         "Allow Pavonix to switch focus or open the chat."},
        {"page on another site",
         [&](DictationTarget& t, bool&) {
             t = web_chat();
             t.hosts = OTHER_SITE;
         },
         "Could not verify the chat website address."},
        {"only a secure field",
         [&](DictationTarget&, bool&) {
             // Makes the composer a secure field, which scores none and leaves no candidate in the
             // window.
             mac.app_set_attribute("composer", "AXSubrole", Value::string("AXSecureTextField"));
         },
         "Could not identify a single message field in the chat window."},
        {"stopped", [&](DictationTarget&, bool&) { generation = 5; }, STOPPED},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictationTarget target = app_chat();
        bool may_switch = true;
        c.setup(target, may_switch);
        EXPECT_EQ(refusal(target.deliver(permit, "hello", true, may_switch)), c.refusal);
        // An empty value takes the secure subrole off again, so it does not carry over into the
        // next row.
        mac.app_set_attribute("composer", "AXSubrole", Value{});
        // The stop must not outlast its row either.
        generation = 4;
    }
    // Checked once after the loop: the key and press counts add up over the rows, so a single key
    // typed in any of them would show.
    EXPECT_EQ(keys_posted(), 0u);
    EXPECT_EQ(mac.press_count("send") + mac.press_count("web_send"), 0);
    EXPECT_EQ(mac.text("composer"), "");
    EXPECT_EQ(mac.text("web_composer"), "");
}

TEST_F(Dictation, AStopWhileTypingEndsTheDeliveryUnsent) {
    int keys = 0;
    mac.on_posted_event([&](const sim::LoggedEvent& e) {
        // Raises the stop in the middle of a delivery, at the first key press. Key releases do not
        // advance the counter.
        if (e.event.type() == ev::Type::key_down && ++keys == 1) generation = 5;
    });
    // Longer than one chunk: 20 letters go in first, and the 10 left over are what the stop holds
    // back.
    std::string text(30, 'x');
    EXPECT_EQ(refusal(app_chat().deliver(permit, text, true, true)), STOPPED);
    // The first chunk went in; the rest and the send did not.
    EXPECT_EQ(mac.text("composer"), std::string(20, 'x'));
    EXPECT_EQ(mac.press_count("send"), 0);
}

TEST_F(Dictation, TypedTextIsSentOnlyWhenTheChatShowsItWithTheFocusKept) {
    struct Case {
        const char* name;
        // Acts as the chat app after each key the program posts.
        std::function<void()> after_key;
        std::string refusal;
    } cases[] = {
        {"the chat swallows the keys",
         [&] { mac.app_set_attribute("composer", "AXValue", Value::string("")); },
         "Pavonix could not verify the text in the chat. It was not sent."},
        {"the focus moves away", [&] { mac.user_focus("search"); },
         "Chat focus changed. The text was not sent."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have left the focus in the chat, so each starts from Notes.
        mac.user_focus("note");
        mac.on_posted_event([&](const sim::LoggedEvent& e) {
            if (e.event.type() == ev::Type::key_down) c.after_key();
        });
        EXPECT_EQ(refusal(app_chat().deliver(permit, "hello", true, true)), c.refusal);
        // The hook refers to this row's c, so it is removed before the row ends.
        mac.on_posted_event({});
        EXPECT_EQ(mac.press_count("send"), 0);
        // Sending by Return is ruled out too, not just the button.
        EXPECT_EQ(mac.return_count("composer"), 0);
    }
}

TEST_F(Dictation, ALateComposerIsClickedIntoFocus) {
    sim::Scene s = chat_desktop();
    // The indexes follow the order in which chat_desktop() builds the scene, and must change with
    // it.
    auto& box = s.apps[1].windows[0].elements[2];
    // Set before the simulator is built from the scene. Asking for focus does not work in time,
    // which leaves the mouse click.
    box.children[0].focus_delay = 10s;
    sim::Mac late(std::move(s));
    base::Scoped<platform::Backend> installed_late(late);
    auto delivered = DictationTarget{window(40), {}, false}.deliver(permit, "hi", false, true);
    ASSERT_TRUE(delivered) << delivered.error();
    EXPECT_EQ(late.text("composer"), "hi");
    bool clicked = false;
    // Reads the log of this desktop, not the fixture's, which saw none of the delivery.
    for (const sim::LoggedEvent& e : late.event_log())
        clicked |= e.event.type() == ev::Type::left_mouse_down;
    EXPECT_TRUE(clicked);
}

// Which field takes the text and how it is sent, in windows with several candidates.
class Candidates : public Dictation {
  protected:
    // Static because the constructor calls it to feed the base class, before the object itself
    // exists.
    static sim::Scene scene() {
        sim::Scene s = chat_desktop();
        auto& chat = s.apps[1].windows[0];
        auto& box = chat.elements[2];
        // Another composer-like field, but scrolled out of the window.
        chat.add(
            placeholder(sim::text_area("", {20, 900, 300, 40}), "Send a message").named("away"));
        box.with_child(
            placeholder(sim::text_area("", {10, 70, 300, 20}), "Edit message").named("second"));
        return s;
    }
    Candidates() : Dictation(scene()) {}
};

TEST_F(Candidates, TheStrongestOrAFocusedComposerWinsAndTwoEqualOnesDoNot) {
    // "Reply to" outranks "message"; the field outside the window does not count.
    ASSERT_TRUE(app_chat().deliver(permit, "one", false, true));
    EXPECT_EQ(mac.text("composer"), "one");
    EXPECT_EQ(mac.text("away"), "");

    // A focused field with a composer word is taken as it is.
    mac.user_focus("second");
    ASSERT_TRUE(app_chat().deliver(permit, "two", false, true));
    EXPECT_EQ(mac.text("second"), "two");

    // Two fields of the same tier: nobody can tell which one is meant.
    mac.user_focus("search");
    // Going through the search box first takes the chat's own focus off "second"; otherwise that
    // field could still win as the focused one.
    mac.user_focus("note");
    // Replaces the stronger "Reply to" wording, so this field now ranks level with "Edit message".
    mac.app_set_attribute("composer", "AXPlaceholderValue", Value::string("Message"));
    base::Instant start = clock.now();
    EXPECT_EQ(refusal(app_chat().deliver(permit, "three", false, true)),
              "Could not identify a single message field in the chat window.");
    // An unclear window is not refused at first sight: at least 1.8 s pass on the test clock
    // before the answer.
    EXPECT_GE(clock.now() - start, 1800ms);
    EXPECT_EQ(mac.text("composer"), "one");
}

TEST_F(Candidates, SendButtonFallbacks) {
    struct Case {
        const char* name;
        // Edits the scene before the simulator is built; act changes the desktop once it is
        // running.
        std::function<void(sim::Scene&)> scene;
        std::function<void(sim::Mac&)> act;
        // Exactly one of the two is 1 in each row: Return steps in only when the button cannot be
        // used.
        int presses, returns;
    } cases[] = {
        {"one button", [](sim::Scene&) {}, [](sim::Mac&) {}, 1, 0},
        {"two equal buttons",
         [](sim::Scene& s) {
             // Carries the same label as the existing button, so neither can be preferred and
             // neither is pressed.
             s.apps[1].windows[0].elements[2].with_child(
                 sim::button("send", {620, 65, 80, 30}).named("other_send"));
         },
         [](sim::Mac&) {}, 0, 1},
        {"enabled unknown", [](sim::Scene&) {},
         [](sim::Mac& m) { m.app_set_attribute("send", "AXEnabled", Value{}); }, 0, 1},
        {"press unsupported", [](sim::Scene&) {},
         [](sim::Mac& m) {
             m.inject_ax_error("send", platform::ax::Error::action_unsupported, "AXPress");
         },
         0, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scene s = scene();
        c.scene(s);
        sim::Mac desktop(std::move(s));
        base::Scoped<platform::Backend> use(desktop);
        c.act(desktop);
        auto delivered = app_chat().deliver(permit, "go", true, true);
        ASSERT_TRUE(delivered) << delivered.error();
        // Return leaves a line break in the simulated field, so "go" becomes "go\n" when the
        // fallback was used.
        EXPECT_EQ(desktop.text("composer"), c.returns ? "go\n" : "go");
        // Summed so that a press on either button counts; in the row with two buttons the total
        // must be 0.
        EXPECT_EQ(desktop.press_count("send") + desktop.press_count("other_send"), c.presses);
        EXPECT_EQ(desktop.return_count("composer"), c.returns);
    }
}

TEST_F(Dictation, SiteCheck) {
    struct Case {
        const char* url;
        bool passes;
    } cases[] = {
        {"https://claude.ai/chat/1", true},
        {"https://CLAUDE.AI?x=1", true},
        {"https://www.claude.ai#top", true},
        {"https://notclaude.ai/", false},
        {"http://claude.ai/", false},
        {"https://evil.example/claude.ai", false},
        {"", false},
    };
    auto composer = el("web_composer");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Changes the address of the page around the composer; the same element is checked again,
        // so the address has to be read anew each time.
        mac.app_set_attribute("page", "AXURL", Value::string(c.url));
        EXPECT_EQ(engine::macos::dictation::check_site(CLAUDE_SITE, composer).has_value(),
                  c.passes);
    }
    // Without hosts there is nothing to check; outside a page nothing passes.
    EXPECT_TRUE(engine::macos::dictation::check_site({}, el("composer")));
    EXPECT_FALSE(engine::macos::dictation::check_site(CLAUDE_SITE, el("composer")));
}

} // namespace
