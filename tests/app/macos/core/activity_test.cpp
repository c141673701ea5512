#include "app/macos/core/activity.h"
#include "base/clock.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace std::chrono_literals;
namespace act = app::macos::activity;
using Mode = act::Mode;

class AgentMode : public ::testing::Test {
  protected:
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped{clock};

    act::Track start(std::string_view tool) {
        auto t = act::track(tool);
        EXPECT_TRUE(t.has_value());
        return std::move(*t);
    }

    // What the Notify command of the notice panel records.
    std::uint64_t show_notice(std::string text, bool ask) {
        std::lock_guard lock(act::ACTIVITY_STATE.mutex);
        auto& s = act::ACTIVITY_STATE.state;
        std::uint64_t id = ++s.notices;
        s.notice = act::Notice{std::move(text), base::now() + (ask ? 3600s : 30s), id, ask};
        return id;
    }

    bool has_last_end() {
        std::lock_guard lock(act::ACTIVITY_STATE.mutex);
        return act::ACTIVITY_STATE.state.last_end.has_value();
    }
};

TEST_F(AgentMode, ActiveThenThinkingThenIdle) {
    EXPECT_EQ(act::mode(), Mode::idle());
    std::optional<act::Track> click = start("click");
    EXPECT_EQ(click->id(), 1u);
    EXPECT_TRUE(act::AGENT_ENGAGED.load());
    std::optional<act::Track> press = start("press");
    EXPECT_EQ(press->id(), 2u);
    EXPECT_EQ(act::mode(), Mode::active("press"));
    press.reset();
    EXPECT_EQ(act::mode(), Mode::active("click"));
    click.reset();
    EXPECT_EQ(act::mode(), Mode::thinking(0));

    clock.advance(29900ms);
    EXPECT_EQ(act::mode(), Mode::thinking(29));
    EXPECT_TRUE(act::AGENT_ENGAGED.load());
    clock.advance(100ms);
    EXPECT_EQ(act::mode(), Mode::idle());
    EXPECT_FALSE(act::AGENT_ENGAGED.load());
    EXPECT_FALSE(has_last_end());
    EXPECT_EQ(act::mode(), Mode::idle());
}

TEST_F(AgentMode, NoticesShowUntilTheirDeadlineOrTheNextCall) {
    std::uint64_t done = show_notice("Finished", false);
    act::AGENT_ENGAGED = true;
    EXPECT_EQ(act::mode(), Mode::done(done));
    EXPECT_FALSE(act::AGENT_ENGAGED.load());
    EXPECT_EQ(act::notice_text(done), "Finished");
    EXPECT_EQ(act::notice_text(done + 1), "");

    // A registered call removes the notice; after it the mode thinks, it is not done.
    start("click");
    EXPECT_EQ(act::notice_text(done), "");
    EXPECT_EQ(act::mode(), Mode::thinking(0));

    std::uint64_t ask = show_notice("Which file?", true);
    EXPECT_EQ(act::mode(), Mode::ask(ask));
    clock.advance(3600s);
    // Past its deadline the text is still there until a mode query removes it.
    EXPECT_EQ(act::notice_text(ask), "Which file?");
    EXPECT_EQ(act::mode(), Mode::idle());
    EXPECT_EQ(act::notice_text(ask), "");
}

TEST_F(AgentMode, StopWhileCallsRunThenResume) {
    std::optional<act::Track> running = start("scroll");
    auto before = act::permit();
    EXPECT_TRUE(act::stop());
    EXPECT_FALSE(act::stop()); // already stopped
    EXPECT_TRUE(act::stopped());
    EXPECT_FALSE(before.check());
    EXPECT_EQ(act::mode(), Mode::stopped());
    EXPECT_TRUE(act::AGENT_ENGAGED.load()); // a stopped mode leaves it alone

    // Refused while stopped: the notice stays and nothing is registered.
    std::uint64_t notice = show_notice("Look here", false);
    act::AGENT_ENGAGED = false;
    auto refused = act::track("click");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "Pavonix was stopped by the user. Resume on the Pavonix activity panel.");
    EXPECT_EQ(act::notice_text(notice), "Look here");
    EXPECT_FALSE(act::AGENT_ENGAGED.load());

    act::USER_PAUSED = true;
    act::resume();
    EXPECT_FALSE(act::stopped());
    EXPECT_FALSE(before.check()); // the calls from before the stop stay void
    EXPECT_FALSE(act::USER_PAUSED.load());
    EXPECT_EQ(act::notice_text(notice), "");
    EXPECT_EQ(act::mode(), Mode::idle());

    // The call that ran across the stop ends later without stamping a last end.
    running.reset();
    EXPECT_FALSE(has_last_end());
    EXPECT_EQ(act::mode(), Mode::idle());
    EXPECT_EQ(start("click").id(), 2u); // ids keep rising across resumes
}

TEST_F(AgentMode, ResumeWhileRunningAndNotStopped) {
    start("click");
    std::optional<act::Track> running = start("type_text");
    auto before = act::permit();
    act::resume();
    EXPECT_TRUE(before.check());
    EXPECT_EQ(act::mode(), Mode::idle());
    // The generation did not move, so this end stamps the last end again.
    running.reset();
    EXPECT_EQ(act::mode(), Mode::thinking(0));
}

TEST_F(AgentMode, SettingsChangeVoidsRunningCalls) {
    std::optional<act::Track> running = start("drag");
    act::settings_changed();
    EXPECT_FALSE(act::stopped());
    EXPECT_NE(running->state().load(), running->expected());
    running.reset();
    EXPECT_EQ(act::mode(), Mode::idle());
    // A moved-from track ends nothing.
    act::Track first = start("click");
    act::Track moved = std::move(first);
    EXPECT_EQ(act::mode(), Mode::active("click"));
}

TEST(AgentModeValue, EqualityComparesThePayload) {
    EXPECT_EQ(Mode::active("click"), Mode::active("click"));
    EXPECT_NE(Mode::active("click"), Mode::active("press"));
    EXPECT_NE(Mode::thinking(3), Mode::thinking(4));
    EXPECT_NE(Mode::ask(1), Mode::done(1));
    EXPECT_EQ(Mode::stopped(), Mode::stopped());
    EXPECT_EQ(act::name(Mode::thinking(5)), "thinking");
    EXPECT_EQ(act::name(Mode::ask(1)), "ask");
}

} // namespace
