/*
 * Forwards the program's activation, appearance and run loop calls to the AppKit that backend()
 * gives, keeping no state here; only the main thread check asks the kernel instead.
 */
#include "platform/appkit/app_object.h"

#include "platform/appkit/application.h"
#include "platform/backend.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform::appkit {

bool is_main_thread() {
    // The main thread's id is the process id.
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

ActivationPolicy activation_policy() {
    return backend().appkit().activation_policy();
}

void set_activation_policy(ActivationPolicy policy) {
    backend().appkit().set_activation_policy(policy);
}

void set_appearance(std::optional<AppearanceName> name) {
    backend().appkit().set_appearance(name);
}

// An appearance set for the program wins; with none set, the system's applies.
AppearanceName effective_appearance() {
    AppKit& appkit = backend().appkit();
    return appkit.appearance().value_or(appkit.system_appearance());
}

void run_application() {
    backend().appkit().main_run_loop().run();
}

void terminate_application() {
    backend().appkit().main_run_loop().stop();
}

} // namespace platform::appkit
