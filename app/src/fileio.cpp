#include "app/fileio.h"

#include "base/unicode.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::fileio {

namespace {

// As many links as the system follows in one path before it gives up.
constexpr int MAX_LINKS = 40;

} // namespace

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

Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    int links = 0;
    for (;; ++links) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) return last_error();
            break;
        }
        if (!S_ISLNK(st.st_mode)) return at;
        if (links == MAX_LINKS)
            return error(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        std::error_code failed;
        std::filesystem::path next = std::filesystem::read_symlink(at, failed);
        if (failed) return error(failed);
        at = at.parent_path() / next;
    }
    // Nothing there: a new file, whose folders the writer makes.
    if (links == 0) return at;
    // The end of a dangling link: its folder may be a synced one that is not mounted now.
    const std::filesystem::path parent = at.has_parent_path() ? at.parent_path() : ".";
    struct stat folder;
    if (::stat(parent.c_str(), &folder) != 0) {
        if (errno != ENOENT) return last_error();
        return std::unexpected(Error{std::make_error_code(std::errc::no_such_file_or_directory),
                                     fmt::format("{} links to {}, whose folder does not exist",
                                                 path.string(), at.string())});
    }
    if (!S_ISDIR(folder.st_mode)) return error(std::make_error_code(std::errc::not_a_directory));
    return at;
}

} // namespace app::fileio
