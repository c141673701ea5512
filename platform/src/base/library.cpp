#include "base/library.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <link.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace base {

namespace {

// The dynamic linker's own reason, which names the file or symbol it could not find.
std::string linker_reason() {
    const char* reason = dlerror();
    return reason ? reason : "unknown error";
}

// The class of ELF file this process loads, 32- or 64-bit.
constexpr unsigned char NATIVE_CLASS = sizeof(ElfW(Addr)) == 8 ? ELFCLASS64 : ELFCLASS32;

// Why the library at `path` would fault when loaded, if it would. The dynamic linker maps the
// loadable segments of a file that ends inside them (a half-written copy) without complaint,
// and the first touch of a page past the end kills the process (SIGBUS). Anything else it
// cannot read is left to the linker, which refuses it with a reason of its own.
std::optional<std::string> cut_short(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    ElfW(Ehdr) header{};
    std::vector<ElfW(Phdr)> segments;
    bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header) &&
                std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                header.e_ident[EI_CLASS] == NATIVE_CLASS &&
                header.e_phentsize == sizeof(ElfW(Phdr));
    if (read) {
        segments.resize(header.e_phnum);
        const auto bytes = ssize_t(segments.size() * sizeof(ElfW(Phdr)));
        read = pread(fd, segments.data(), bytes, off_t(header.e_phoff)) == bytes;
    }
    ::close(fd);
    if (!read) return std::nullopt;
    std::uint64_t end = 0;
    for (const auto& segment : segments)
        if (segment.p_type == PT_LOAD)
            end = std::max<std::uint64_t>(end, segment.p_offset + segment.p_filesz);
    if (end <= std::uint64_t(st.st_size)) return std::nullopt;
    return fmt::format("the file is cut short ({} bytes of the {} its segments take)", st.st_size,
                       end);
}

} // namespace

Result<Library> Library::open(std::string_view what, const std::string& file) {
    // A name without a slash is found by the linker's search, among installed libraries.
    auto cut = file.find('/') != std::string::npos ? cut_short(file) : std::nullopt;
    void* handle = cut ? nullptr : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return errf("Cannot load {} ({}): {}", what, file, cut ? *cut : linker_reason());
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
