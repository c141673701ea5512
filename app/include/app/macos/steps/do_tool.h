// The do tool: a batch of steps in one call. Its argument records are in steps/do_args.h; the
// entry, the method and the route are in steps/do_tool.cpp.
#pragma once

#include "app/macos/steps/do_args.h"

namespace app::macos {

class ToolRouter;

namespace steps {

// Adds the routes of this family's tools.
void add_routes(ToolRouter& router);

} // namespace steps

} // namespace app::macos
