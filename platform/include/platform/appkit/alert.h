// Alerts run as sheets on a window: a message, an informative text and buttons whose
// responses are 1000, 1001, … in the order they were added. While a sheet is up it takes its
// window's clicks and keys: Return presses the first button, the default one, and Escape the
// Cancel button.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::appkit {

class Window;

inline constexpr int FIRST_BUTTON_RESPONSE = 1000;

struct Alert {
    std::string message_text;
    std::string informative_text;
    std::vector<std::string> buttons;
    // The index of the button that Escape presses (its key equivalent); none: Escape does
    // nothing.
    std::optional<std::size_t> cancel_button;
    // Called once, on the main thread, with the response of the button the user chose.
    std::function<void(int response)> completion;

    // Attaches the alert to `window` as its sheet; the window keeps it until it is answered.
    // Refused (false, nothing attached) while the window has a sheet already.
    static bool begin_sheet(Window& window, Alert alert);
};

} // namespace platform::appkit
