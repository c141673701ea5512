// The program's own window under a person's hands: in front and key, 600 x 400 at AppKit
// (100, 100), its content's top-left at the global point (100, 400), with a flipped canvas over
// its content for the views a test puts there.
#pragma once

#include "platform/appkit.h"
#include "platform/appkit/window.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <memory>
#include <vector>

namespace test {

struct OwnWindow {
    explicit OwnWindow(sim::Mac& mac) : mac(mac) { canvas->flipped = true; }
    // Puts the canvas, with the views added to it so far, into the window and brings the window
    // and the program to the front.
    void show() {
        window.content_view->add_subview(canvas);
        window.make_key_and_order_front();
        platform::backend().appkit().activate_ignoring_other_apps();
    }
    // A click at a point of a view of the canvas, from its top-left.
    void click(const platform::appkit::View& view, base::Point p) {
        mac.user_click(global(view, p));
        loop.run_once();
    }
    // The left button pressed at one point of a view of the canvas, moved to another (which may
    // lie outside the view) and let go there.
    void drag(const platform::appkit::View& view, base::Point from, base::Point to) {
        mac.user_move_pointer(global(view, from));
        mac.user_press_button(0);
        mac.user_move_pointer(global(view, to));
        mac.user_release_button(0);
        loop.run_once();
    }
    // A point of a view of the canvas, from its top-left, on the screen.
    static base::Point global(const platform::appkit::View& view, base::Point p) {
        return {100 + view.frame.x + p.x, 400 + view.frame.y + p.y};
    }
    void keys(const std::vector<const char*>& chords) {
        for (const char* chord : chords) {
            mac.user_stroke(*sim::parse_user_key(chord), sim::SceneChange::Stroke::press);
            loop.run_once();
        }
    }
    void type(const char* typed) {
        mac.user_type(typed);
        loop.run_once();
    }

    sim::Mac& mac;
    platform::appkit::RunLoop& loop = platform::backend().appkit().main_run_loop();
    platform::appkit::Window window{{100, 100, 600, 400}, platform::appkit::style::titled, false};
    std::shared_ptr<platform::appkit::View> canvas =
        std::make_shared<platform::appkit::View>(base::Rect{0, 0, 600, 400});
};

} // namespace test
