#include "app/fileio.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::fileio {

std::string os_text(int number) {
    return fmt::format("{} (os error {})", std::system_category().message(number), number);
}

std::string Error::text() const {
    if (!message.empty()) return message;
    return fmt::format("{} (os error {})", code.message(), code.value());
}

std::unexpected<Error> last_error() {
    return std::unexpected(Error{std::error_code(errno, std::system_category()), {}});
}

std::unexpected<Error> error(std::error_code code) {
    return std::unexpected(Error{code, {}});
}

std::unexpected<Error> invalid_data(std::string text) {
    return std::unexpected(
        Error{std::make_error_code(std::errc::invalid_argument), std::move(text)});
}

Result<std::string> read(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto failure = last_error();
            ::close(fd);
            return failure;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<bool> exists(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return last_error();
}

} // namespace app::fileio
