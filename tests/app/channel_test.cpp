#include "app/channel.h"

#include <gtest/gtest.h>

namespace {

// Whichever side goes last frees the channel. It must unlock the channel before freeing it:
// a memory checker (ASan, TSan) catches an unlock of the freed state.
TEST(Channel, EitherSideMayBeTheLastToGo) {
    {
        auto [sender, receiver] = app::channel::make<int>();
        { auto gone = std::move(receiver); }
        EXPECT_EQ(sender.try_send(1), app::channel::SendError::closed);
    }
    {
        auto [sender, receiver] = app::channel::make<int>(1);
        EXPECT_FALSE(sender.try_send(1));
        { auto gone = std::move(sender); }
        auto [status, item] = receiver.try_recv();
        EXPECT_EQ(item, 1);
        EXPECT_EQ(receiver.try_recv().first, app::channel::Receiver<int>::Status::closed);
    }
}

} // namespace
