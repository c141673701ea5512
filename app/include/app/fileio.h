// File errors as values, and the few whole-file operations the data folder needs.
#pragma once

#include "base/file.h"
#include "base/unicode.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace app::fileio {

// An operating-system error, or an error of our own with its text.
using Error = base::FileError;

template <class T = void> using Result = std::expected<T, Error>;

// The system's text for an error number, as errors print it: "Permission denied (os error 13)".
std::string os_text(int number);

// The error in errno.
std::unexpected<Error> last_error();
std::unexpected<Error> error(std::error_code code);
// Contents that are there but unusable.
std::unexpected<Error> invalid_data(std::string text);

// The whole of a small regular file: base::read_file.
inline Result<std::string> read(const std::filesystem::path& path) {
    return base::read_file(path);
}

// Why a file that is there could not be read as text.
inline constexpr std::string_view NOT_UTF8 = base::NOT_UTF8;

// read(), refusing contents that are not UTF-8 (NOT_UTF8).
Result<std::string> read_text(const std::filesystem::path& path);

// Whether something is at the path, following symbolic links: a missing entry (a dangling
// link included) is false; any other failure of the test is an error.
Result<bool> exists(const std::filesystem::path& path);

// Where new contents for `path` go so that a symbolic link there stays one: the path at the
// end of its links, followed one at a time (a relative link from its own folder); `path`
// itself when it is no link. A link whose file is missing leads to where that file would be,
// but only into a folder that is there: no folder is made on a link's say.
Result<std::filesystem::path> write_target(const std::filesystem::path& path);

} // namespace app::fileio

// TRY for file results: `bool there = TRY_FILE(fileio::exists(path));`.
#define TRY_FILE(...)                                                                              \
    ({                                                                                             \
        auto&& try_file_result_ = (__VA_ARGS__);                                                   \
        if (!try_file_result_)                                                                     \
            return std::unexpected<fileio::Error>(std::move(try_file_result_).error());            \
        std::move(try_file_result_).value();                                                       \
    })
