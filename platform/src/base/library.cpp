#include "base/library.h"

#include <algorithm>
#include <cerrno>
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
#include <system_error>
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

std::string os_reason() {
    return std::error_code(errno, std::generic_category()).message();
}

// Why the library at `path` cannot be loaded, as far as its file tells without loading it: a
// file that cannot be read, is no library of this machine or is cut short. The dynamic linker
// maps the loadable segments of a file that ends inside them (a half-written copy) without
// complaint, and the first touch of a page past the end kills the process (SIGBUS); what the
// file cannot tell (a library it needs, a symbol) is left to the linker.
std::optional<std::string> unloadable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return os_reason();
    struct Closed {
        int fd;
        ~Closed() { ::close(fd); }
    } closed{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) return os_reason();
    if (!S_ISREG(st.st_mode)) return "not a file";
    const auto size = std::uint64_t(st.st_size);
    auto short_of = [&](std::uint64_t end, std::string_view part) {
        return fmt::format("the file is cut short ({} bytes of the {} its {} take)", size, end,
                           part);
    };
    ElfW(Ehdr) header{};
    if (size < sizeof header) return short_of(sizeof header, "headers");
    if (pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header)) return os_reason();
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != NATIVE_CLASS || header.e_phentsize != sizeof(ElfW(Phdr)))
        return "not a library this program can load";
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    const auto bytes = segments.size() * sizeof(ElfW(Phdr));
    if (size < header.e_phoff + bytes) return short_of(header.e_phoff + bytes, "headers");
    if (pread(fd, segments.data(), bytes, off_t(header.e_phoff)) != ssize_t(bytes))
        return os_reason();
    std::uint64_t end = 0;
    for (const auto& segment : segments)
        if (segment.p_type == PT_LOAD)
            end = std::max<std::uint64_t>(end, segment.p_offset + segment.p_filesz);
    if (end > size) return short_of(end, "segments");
    return std::nullopt;
}

std::unexpected<std::string> refused(std::string_view what, const std::string& file,
                                     const std::string& reason) {
    return errf("Cannot load {} ({}): {}", what, file, reason);
}

} // namespace

Result<> Library::check(std::string_view what, const std::string& file) {
    // A name without a slash is found by the linker's search, among installed libraries.
    if (file.find('/') == std::string::npos) return {};
    if (auto reason = unloadable(file)) return refused(what, file, *reason);
    return {};
}

Result<Library> Library::open(std::string_view what, const std::string& file) {
    TRY(check(what, file));
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return refused(what, file, linker_reason());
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
