#include "base/library.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace base {

namespace {

// The dynamic linker's own reason, which names the file or symbol it could not find.
std::string linker_reason() {
    const char* reason = dlerror();
    return reason ? reason : "unknown error";
}

} // namespace

Result<Library> Library::open(std::string_view what, const std::string& file) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return errf("Cannot load {} ({}): {}", what, file, linker_reason());
    return Library(std::string(what), handle);
}

Result<void*> Library::symbol(const char* name) const {
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) return errf("Cannot load {}: {}", what_, linker_reason());
    return address;
}

void Library::end_without(const std::string& reason) {
    std::fprintf(stderr, "Pavonix: %s\n", reason.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

} // namespace base
