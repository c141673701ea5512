/*
 * Gathers the routes of the tool groups into a single router and turns that router into a
 * read-only catalogue, which stays in memory for the rest of the process.
 */
#include "app/macos/core/pavonix.h"
#include "app/macos/core/router.h"
#include "app/macos/steps/do_tool.h"
#include "app/macos/steps/recipes.h"
#include "app/macos/tools/apps.h"
#include "app/macos/tools/feedback.h"
#include "app/macos/tools/keyboard.h"
#include "app/macos/tools/library.h"
#include "app/macos/tools/observe.h"
#include "app/macos/tools/pointer.h"
#include "app/macos/tools/ui_action.h"

namespace app::macos {

ToolRouter Pavonix::tool_router() {
    ToolRouter router;
    observe::add_routes(router);
    pointer::add_routes(router);
    keyboard::add_routes(router);
    apps::add_routes(router);
    ui_action::add_routes(router);
    steps::add_routes(router);
    library::add_routes(router);
    recipes::add_routes(router);
    feedback::add_routes(router);
    return router;
}

// The function-local static is built on the first call, and C++ makes concurrent first calls wait
// for it. Later calls return the same pointer.
const std::shared_ptr<const Catalogue>& Pavonix::catalogue() {
    static const std::shared_ptr<const Catalogue> catalogue =
        std::make_shared<const Catalogue>(tool_router());
    return catalogue;
}

} // namespace app::macos
