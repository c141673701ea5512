#include "base/clock.h"
#include "engine/blocklist.h"
#include "engine/macos/emergency.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::emergency::Permit;

const std::string STOPPED =
    "Pavonix was stopped by the user. Resume on the Pavonix activity panel.";
const std::string CHANGED =
    "Pavonix state changed while this operation was running. Start a new call.";
const std::string BLOCKED = "Input refused while a blocked application is in front";
const std::string CORNER =
    "Input stopped at the upper-left screen corner. Move the pointer away to continue.";
const std::string GONE =
    "Nobody waits for this call any more: it was cancelled or its session closed.";

sim::Scene desktop(bool blocked_in_front) {
    sim::Scene s;
    s.displays = {{1, {0, 0, 1440, 900}, 2}, {2, {-1920, 0, 1920, 1080}, 1}};
    s.app("Notes", "com.example.Notes").window("Today", {100, 100, 400, 300});
    s.app("Tarkov", "com.example.game").window("Raid", {0, 0, 800, 600});
    s.frontmost = blocked_in_front ? "Tarkov" : "Notes";
    s.pointer = {500, 500};
    return s;
}

std::string refusal(const base::Result<>& r) {
    return r ? "" : r.error();
}

TEST(Permit, GenerationChecks) {
    sim::Mac mac(desktop(false));
    base::Scoped<platform::Backend> installed(mac);
    std::atomic<std::uint64_t> generation{4};
    Permit permit{generation, 4};
    EXPECT_TRUE(permit.check());
    EXPECT_TRUE(permit.check_input());
    generation = 5; // stopped
    EXPECT_EQ(refusal(permit.check()), STOPPED);
    EXPECT_EQ(refusal(permit.check_input()), STOPPED);
    generation = 6; // stopped and resumed: the call is still void
    EXPECT_EQ(refusal(permit.check()), CHANGED);
    EXPECT_EQ(refusal(permit.check_input()), CHANGED);
}

TEST(Permit, CornerOfTheMainDisplay) {
    sim::Mac mac(desktop(false));
    base::Scoped<platform::Backend> installed(mac);
    std::atomic<std::uint64_t> generation{0};
    Permit permit{generation, 0};
    struct Case {
        base::Point pointer;
        bool refused;
    } cases[] = {
        {{0.5, 0.9}, true}, {{-1, 1}, true},     {{1, -1}, true},     {{1.5, 0}, false},
        {{0, 1.5}, false},  {{500, 500}, false}, {{-1920, 0}, false}, // another display's corner
    };
    for (const auto& c : cases) {
        mac.user_move_pointer(c.pointer);
        EXPECT_EQ(refusal(permit.check_input()), c.refused ? CORNER : "")
            << c.pointer.x << "," << c.pointer.y;
        EXPECT_TRUE(permit.check()); // the plain check ignores the pointer
    }
}

TEST(Permit, RefusalsInOrder) {
    engine::blocklist::set_blocked({"Tarkov"});
    sim::Mac mac(desktop(true));
    base::Scoped<platform::Backend> installed(mac);
    std::atomic<std::uint64_t> generation{2};
    Permit permit{generation, 2};
    EXPECT_EQ(refusal(permit.check_input()), BLOCKED);
    mac.user_move_pointer({0, 0});
    EXPECT_EQ(refusal(permit.check_input()), BLOCKED); // the blocked app wins over the corner
    generation = 3;
    EXPECT_EQ(refusal(permit.check_input()), STOPPED); // a moved generation wins over both
    generation = 2;
    mac.user_activate(mac.pid_of("Notes"));
    EXPECT_EQ(refusal(permit.check_input()), CORNER);
    mac.user_move_pointer({40, 40});
    EXPECT_TRUE(permit.check_input());
}

TEST(Permit, HoldEndsWithinASliceOfAMove) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    std::atomic<std::uint64_t> generation{8};
    Permit permit{generation, 8};

    base::Instant start = clock.now();
    permit.hold(1s);
    EXPECT_EQ(clock.now() - start, 1s);

    start = clock.now();
    permit.hold(0s);
    EXPECT_EQ(clock.now(), start);

    int sleeps = 0;
    clock.set_hook([&](base::Instant now) {
        ++sleeps;
        if (now - start >= 100ms) generation = 9;
    });
    start = clock.now();
    permit.hold(10s);
    EXPECT_GE(clock.now() - start, 100ms);
    EXPECT_LE(clock.now() - start, 108ms);
    EXPECT_EQ(sleeps, 13); // slices of 8 ms
    clock.set_hook({});

    start = clock.now();
    permit.hold(1s); // already moved: returns at once
    EXPECT_EQ(clock.now(), start);
}

TEST(Permit, ARequesterThatIsGoneStopsTheCall) {
    sim::Mac mac(desktop(false));
    base::Scoped<platform::Backend> installed(mac);
    std::atomic<std::uint64_t> generation{2};
    std::atomic<bool> gone{false};
    Permit permit{generation, 2, &gone};
    EXPECT_TRUE(permit.check_input());
    gone = true;
    EXPECT_EQ(refusal(permit.check()), GONE);
    EXPECT_EQ(refusal(permit.check_input()), GONE);
    generation = 3; // the user's stop is the first refusal
    EXPECT_EQ(refusal(permit.check_input()), STOPPED);
}

TEST(Permit, HoldEndsWithinASliceOfTheRequesterGoing) {
    base::ManualClock clock;
    base::Scoped<base::Clock> scoped(clock);
    std::atomic<std::uint64_t> generation{8};
    std::atomic<bool> gone{false};
    Permit permit{generation, 8, &gone};

    base::Instant start = clock.now();
    permit.hold(1s);
    EXPECT_EQ(clock.now() - start, 1s);

    clock.set_hook([&](base::Instant now) {
        if (now - start >= 100ms) gone = true;
    });
    start = clock.now();
    permit.hold(10s);
    EXPECT_GE(clock.now() - start, 100ms);
    EXPECT_LE(clock.now() - start, 108ms);
    clock.set_hook({});

    start = clock.now();
    permit.hold(1s); // gone already: returns at once
    EXPECT_EQ(clock.now(), start);
}

} // namespace
