// The receiver of a control's action: a button sends its action selector (for example
// "dismissFeedback:") with itself as the sender.
#pragma once

#include <string_view>

namespace platform::appkit {

class View;

class Target {
  public:
    virtual ~Target() = default;
    virtual void perform(std::string_view action, View& sender) = 0;
};

} // namespace platform::appkit
