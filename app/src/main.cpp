#include "app/access.h"
#include "app/macos/process/run.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto status = app::macos::run(std::move(args));
    if (!status) std::fprintf(stderr, "Pavonix: %s\n", status.error().c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    // Tool calls may still be writing library files on other threads: each write finishes,
    // or its temporary file goes.
    app::access::finish_writes();
    // The server thread may still be releasing its runtime: end without running static
    // destructors under it.
    std::_Exit(status ? *status : 1);
}
