/*
 * Defines the shared input lock, constant-initialised before any dynamic initialiser runs.
 */
#include "app/macos/core/pipeline.h"

namespace app::macos {

constinit PoisonableMutex INPUT_LOCK;

} // namespace app::macos
