/*
 * Reads the simulated permissions while they are granted and then while they are refused, checking
 * the answers and the counts of prompts and requests.
 */
#include "platform/permissions.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

TEST(SimPermissions, ChecksFollowTheSwitchesAndPromptsAreRecorded) {
    sim::Mac mac;
    auto& p = mac.permissions();
    EXPECT_TRUE(p.accessibility_trusted(true));
    EXPECT_EQ(mac.permission_state().accessibility_prompts, 0); // trusted: nothing to ask

    // The whole state is replaced, so the counts left out here start again from their defaults.
    mac.permission_state() = {.accessibility = false,
                              .post_event = false,
                              .listen_event = false,
                              .screen_capture = false};
    EXPECT_FALSE(p.accessibility_trusted(false));
    EXPECT_EQ(mac.permission_state().accessibility_prompts, 0);
    EXPECT_FALSE(p.accessibility_trusted(true));
    EXPECT_EQ(mac.permission_state().accessibility_prompts, 1);
    EXPECT_FALSE(p.post_event_access());
    EXPECT_FALSE(p.listen_event_access());
    // Checking adds nothing to the count below; only the request does.
    EXPECT_FALSE(p.screen_capture_access());
    EXPECT_FALSE(p.request_screen_capture_access());
    EXPECT_EQ(mac.permission_state().screen_capture_requests, 1);
}

} // namespace
