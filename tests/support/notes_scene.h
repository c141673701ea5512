// A desktop for tests of the program's own windows: one 1440×900 display and Notes in front,
// its window at the right, clear of where the tests put theirs.
#pragma once

#include "sim/scene.h"

namespace testing_support {

inline sim::Scene notes_desktop() {
    sim::Scene scene;
    scene.displays = {{1, {0, 0, 1440, 900}, 1}};
    scene.app("Notes").window("Notes", {900, 100, 300, 300});
    scene.frontmost = "Notes";
    return scene;
}

} // namespace testing_support
