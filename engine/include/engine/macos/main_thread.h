// Work that must run on the app's main thread (the program's own AppKit windows), asked for
// from tool and voice threads. The main thread is the one that runs the headless AppKit's main
// run loop; until the app's loop registers it, the work runs directly on the calling thread.
#pragma once

#include <functional>
#include <mutex>

namespace platform::appkit {
class RunLoop;
}

namespace engine::macos::main_thread {

// Called on the main thread by the app when its loop starts serving, and with nothing after
// it closed the loop (which refuses new work and runs what was queued).
void register_loop(platform::appkit::RunLoop* loop);

// True on the registered main thread.
bool on_main_thread();

// Runs `work` on the main thread and waits for it to finish; directly when the caller is the
// main thread, no loop is registered, or the loop no longer takes work.
void run_sync(const std::function<void()>& work);

// Takes `mutex`. On the main thread it keeps running handed-over work while another thread
// holds the mutex, so a tool thread that holds it and waits for the main thread is served
// instead of deadlocking; elsewhere it is a plain lock.
std::unique_lock<std::mutex> lock_serving(std::mutex& mutex);

} // namespace engine::macos::main_thread
