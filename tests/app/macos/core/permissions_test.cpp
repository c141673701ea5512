/*
 * Checks how the app asks macOS for permissions and opens the matching pane of System Settings.
 * Each test puts a simulated Mac in place as the backend, sends requests through an object that
 * remembers in a bit mask which kinds it has asked for, and then reads the simulator's counters
 * and its log of opened addresses.
 */
#include "app/macos/core/permissions.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using app::macos::permissions::Kind;
using app::macos::permissions::pane_address;
using app::macos::permissions::Requests;
using Microphone = platform::MicrophoneStatus;

// A desktop where System Settings opens its privacy panes.
sim::Scene settings_app() {
    // The app is installed but not running, and is registered for the address scheme, so opening a
    // pane address has a target.
    sim::Scene s;
    auto& app = s.app("System Settings", "com.apple.systempreferences");
    app.bundle_path = "/System/Applications/System Settings.app";
    app.running = false;
    s.default_apps["x-apple.systempreferences"] = app.bundle_id;
    return s;
}

// Flattens the log of opens into one list, in the order they happened and with repeats kept.
std::vector<std::string> panes(const sim::Mac& mac) {
    std::vector<std::string> out;
    for (const auto& open : mac.open_log())
        for (const auto& url : open.urls)
            out.push_back(url);
    return out;
}

TEST(Permissions, EachKindIsAskedOnceAndItsPaneOpened) {
    struct Case {
        Kind kind;
        const char* pane;
    } cases[] = {
        {Kind::accessibility, "Privacy_Accessibility"},
        {Kind::screen_recording, "Privacy_ScreenCapture"},
        {Kind::input_monitoring, "Privacy_ListenEvent"},
    };
    for (const auto& c : cases) {
        sim::Mac mac(settings_app());
        auto& p = mac.permission_state();
        // All three start as refused, because accessibility and screen recording are not asked for
        // once granted.
        p.accessibility = p.screen_capture = p.listen_event = false;
        base::Scoped<platform::Backend> backend(mac);
        Requests requests;
        requests.activate(c.kind);
        // The second activation must not ask the system again, yet it must open the pane again.
        requests.activate(c.kind);
        // The kind's number is its bit: input monitoring gives 0b100 and the microphone 0b1000.
        EXPECT_EQ(requests.asked, 1u << static_cast<unsigned>(c.kind));
        // Summing the three counters also shows that no other kind among them was asked for.
        EXPECT_EQ(p.accessibility_prompts + p.screen_capture_requests + p.listen_event_requests, 1);
        std::string address = "x-apple.systempreferences:com.apple.preference.security?";
        EXPECT_EQ(panes(mac), (std::vector<std::string>{address + c.pane, address + c.pane}));
        EXPECT_EQ(pane_address(c.kind), address + c.pane);
    }
}

TEST(Permissions, GrantedKindsOnlyOpenThePane) {
    sim::Mac mac(settings_app());
    base::Scoped<platform::Backend> backend(mac);
    Requests requests;
    // The return value tells whether the system was asked. A kind that was not asked for leaves
    // its bit unset, which is why the mask below holds just input monitoring.
    EXPECT_FALSE(requests.request(Kind::accessibility));
    EXPECT_FALSE(requests.request(Kind::screen_recording));
    EXPECT_FALSE(requests.request(Kind::microphone));
    // Input Monitoring is asked even when granted: the system then shows nothing.
    EXPECT_TRUE(requests.request(Kind::input_monitoring));
    EXPECT_EQ(requests.asked, 0b100);
    EXPECT_EQ(mac.permission_state().accessibility_prompts, 0);
}

TEST(Permissions, Microphone) {
    struct Case {
        std::optional<Microphone> status;
        bool asked;
        bool pane_opened;
    } cases[] = {
        {Microphone::not_determined, true, false}, // only the system's prompt
        {Microphone::denied, false, true},         {Microphone::restricted, false, true},
        {Microphone::authorised, false, true},     {std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        sim::Mac mac(settings_app());
        mac.permission_state().microphone = c.status;
        // Even when the user refuses at the prompt, that same activation must not open the pane as
        // well.
        mac.permission_state().microphone_answer = Microphone::denied;
        base::Scoped<platform::Backend> backend(mac);
        Requests requests;
        // Just the undetermined status leads to a prompt. Every other row, the unknown status
        // included, goes straight to the pane.
        requests.activate(Kind::microphone);
        EXPECT_EQ(requests.asked, c.asked ? 0b1000 : 0);
        EXPECT_EQ(mac.permission_state().microphone_requests, c.asked ? 1 : 0);
        EXPECT_EQ(panes(mac).size(), c.pane_opened ? 1u : 0u);
    }
}

} // namespace
