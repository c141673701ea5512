#include "app/fileio.h"

#include "base/unicode.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::fileio {

std::string os_text(int number) {
    return Error{std::error_code(number, std::system_category()), {}}.text();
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

Result<std::string> read_text(const std::filesystem::path& path) {
    auto bytes = TRY_FILE(read(path));
    if (!base::valid_utf8(bytes)) return invalid_data(std::string(NOT_UTF8));
    return bytes;
}

Result<bool> exists(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return last_error();
}

} // namespace app::fileio
