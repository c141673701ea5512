// The headless AppKit: the application object and, in platform/appkit/, one header per
// concept (screens, windows, views, colours, fonts, images, the run loop, the renderer).
#pragma once

#include "platform/appkit/application.h"
