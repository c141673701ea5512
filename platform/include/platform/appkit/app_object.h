// The application object (NSApplication): its activation policy, its appearance, running the
// main run loop until it is told to terminate, and which thread is the main one.
#pragma once

#include <optional>

namespace platform::appkit {

// Regular: a Dock icon and a menu bar; accessory: neither, windows still show.
enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

// The two appearances the program tells apart.
enum class AppearanceName { aqua, dark_aqua };

// True on the process's main thread, the only one that may run the application.
bool is_main_thread();

ActivationPolicy activation_policy();
void set_activation_policy(ActivationPolicy policy);

// The appearance set on the application; none follows the system.
void set_appearance(std::optional<AppearanceName> name);
// What the application draws with now: the one set, else the system's.
AppearanceName effective_appearance();

// Runs the main run loop on the calling thread until terminate_application().
void run_application();
// Ends run_application() after its current round; any thread.
void terminate_application();

} // namespace platform::appkit
