// Linking the simulated Mac makes it the program's default backend.
#include "platform/backend.h"
#include "sim/mac.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

// SIGUSR1 plays the next step of the scene's script, so that a test driving `pavonix serve`
// from outside can change the desktop between two calls. The handler only wakes the player.
// It is installed for every scene, so that the signal never ends the process (a scene without
// steps left just says so).
int WAKE[2] = {-1, -1};

void on_play_signal(int) {
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(WAKE[1], &byte, 1);
    errno = saved;
}

void play_on_signal(Mac& mac) {
    if (::pipe2(WAKE, O_CLOEXEC) != 0) return;
    struct sigaction action = {};
    action.sa_handler = on_play_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGUSR1, &action, nullptr) != 0) return;
    // The default backend lives as long as the process.
    std::thread([&mac] {
        std::size_t step = 0;
        for (char byte = 0;;) {
            ssize_t n = ::read(WAKE[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n != 1) return;
            if (mac.play_script_step())
                std::fprintf(stderr, "Simulated Mac: played scene step %zu\n", ++step);
            else
                std::fprintf(stderr, "Simulated Mac: no scene step left\n");
        }
    }).detach();
}

// The demo desktop, or the scene PAVONIX_SCENE names. A scene that does not load ends the
// process with the reason (the file, the place in it and what is wrong): serving another
// desktop than the one asked for would only mislead.
std::unique_ptr<platform::Backend> make_default() {
    auto mac = Mac::from_file(default_scene_path());
    if (!mac) {
        std::fprintf(stderr, "Pavonix: %s\n", mac.error().c_str());
        std::exit(1);
    }
    // Captures answer as macOS answers them: the caller waits for them no longer than its
    // deadline, and work that overruns it goes on without holding the caller.
    (*mac)->set_capture_answers(CaptureAnswers::later);
    play_on_signal(**mac);
    return std::move(*mac);
}

[[maybe_unused]] const bool registered = platform::register_default_backend(&make_default);

} // namespace

} // namespace sim
