/*
 * Reads a whole regular file into memory, up to MAX_FILE_BYTES, and reports failures as values.
 * The descriptor is opened first and then examined, so the checks and the reads concern the same
 * file even if the path is replaced meanwhile.
 */
#include "base/file.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

namespace {

// The number is passed in, so errno is read before Descriptor closes the file and possibly changes
// it.
std::unexpected<FileError> system_error(int number) {
    return std::unexpected(FileError{std::error_code(number, std::system_category()), {}});
}

// Closes the descriptor on every path out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::string FileError::text() const {
    // A message of our own takes precedence over the system's text for the code.
    if (!message.empty()) return message;
    return fmt::format("{} (os error {})", code.message(), code.value());
}

std::expected<std::string, FileError> read_file(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return system_error(errno);
    struct stat info;
    if (::fstat(file.fd, &info) != 0) return system_error(errno);
    if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
    if (!S_ISREG(info.st_mode))
        return std::unexpected(
            FileError{std::make_error_code(std::errc::invalid_argument), "not a regular file"});
    auto too_large = [] {
        return std::unexpected(
            FileError{std::make_error_code(std::errc::file_too_large),
                      fmt::format("the file is larger than {} bytes", MAX_FILE_BYTES)});
    };
    // Refuses an oversized file before any memory is reserved for it.
    if (static_cast<std::uintmax_t>(info.st_size) > MAX_FILE_BYTES) return too_large();

    std::string out;
    out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; nothing is lost by trying
            // again.
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        // Zero means end of file, so a file that shrank simply gives a shorter result.
        if (n == 0) break;
        // The file may have grown since it was measured.
        if (out.size() + static_cast<std::size_t>(n) > MAX_FILE_BYTES) return too_large();
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace base
