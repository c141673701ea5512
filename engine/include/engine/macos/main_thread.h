// Work that must run on the app's main thread (the program's own AppKit windows), asked for
// from tool and voice threads. Until the app's main loop registers itself, the work runs
// directly on the calling thread.
#pragma once

#include <functional>

namespace engine::macos::main_thread {

// Hands work to the main loop, which runs it on the main thread in its own time.
using Submit = std::function<void(std::function<void()>)>;

// Called on the main thread by its loop when it starts, and with nothing when it ends.
void register_loop(Submit submit);

// True on the registered main thread.
bool on_main_thread();

// Runs `work` on the main thread and waits for it to finish; directly when the caller is the
// main thread or no loop is registered. The caller must hold nothing the main thread may wait
// for.
void run_sync(const std::function<void()>& work);

} // namespace engine::macos::main_thread
