// File errors as values, and the few whole-file operations the data folder needs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace app::fileio {

// An operating-system error, or an error of our own with its text. Callers look at the
// kind (already exists, not found) and show text().
struct Error {
    std::error_code code;
    // Our own sentence; empty for a plain system error.
    std::string message;

    // Ours, else the system's with its number: "Permission denied (os error 13)".
    std::string text() const;
    bool already_exists() const { return code == std::errc::file_exists; }
    bool not_found() const { return code == std::errc::no_such_file_or_directory; }
};

template <class T = void> using Result = std::expected<T, Error>;

// The system's text for an error number, as errors print it: "Permission denied (os error 13)".
std::string os_text(int number);

// The error in errno.
std::unexpected<Error> last_error();
std::unexpected<Error> error(std::error_code code);
// Contents that are there but unusable.
std::unexpected<Error> invalid_data(std::string text);

// The whole file as bytes.
Result<std::string> read(const std::filesystem::path& path);

// Whether something is at the path, following symbolic links: a missing entry (a dangling
// link included) is false; any other failure of the test is an error.
Result<bool> exists(const std::filesystem::path& path);

} // namespace app::fileio

// TRY for file results: `bool there = TRY_FILE(fileio::exists(path));`.
#define TRY_FILE(...)                                                                              \
    ({                                                                                             \
        auto&& try_file_result_ = (__VA_ARGS__);                                                   \
        if (!try_file_result_)                                                                     \
            return std::unexpected<fileio::Error>(std::move(try_file_result_).error());            \
        std::move(try_file_result_).value();                                                       \
    })
