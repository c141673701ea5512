// Everything between the entry point and the main thread's loop: the command line, the data
// folder, the settings, the one-shot commands, and the start of the app.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace app::macos {

inline constexpr const char* USAGE =
    "Usage: pavonix [app [--hidden] | serve | bridge | clients | migrate <folder>]";
inline constexpr const char* PERF_USAGE = "Usage: pavonix perf [--last COUNT]";

// The arguments without those Finder adds ("-psn_...").
std::vector<std::string> run_args(std::vector<std::string> args);

// Runs the command of `args` (the process arguments after the program path). Gives the
// process's exit status, or the error the entry point prints.
base::Result<int> run(std::vector<std::string> args);

// When standard error is /dev/null (started without a terminal), sends it to
// pavonix-macos.log in the data folder, moving a log above 2,000,000 bytes aside first.
// Every failure leaves standard error as it was.
void redirect_stderr_to_log();

// With the `detector` setting on, points the neural icon detector at its model and runtime in
// the app bundle of the running `executable`; an unreadable path or one outside any bundle
// configures nothing.
void configure_detector(bool enabled, const base::Result<std::filesystem::path>& executable);

} // namespace app::macos
