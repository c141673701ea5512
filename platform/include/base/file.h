// Whole-file reads of the small files the program keeps and edits, with their errors.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace base {

// The largest file read whole. Settings, keys, logs and client configurations stay far below
// it; a bigger file is none of them, and reading it would only cost memory and time.
inline constexpr std::size_t MAX_FILE_BYTES = 16 * 1024 * 1024;

// An operating-system error, or an error of our own with its text. Callers look at the
// kind (already exists, not found) and show text().
struct FileError {
    std::error_code code;
    // Our own sentence; empty for a plain system error.
    std::string message;

    // Ours, else the system's with its number: "Permission denied (os error 13)".
    std::string text() const;
    bool already_exists() const { return code == std::errc::file_exists; }
    bool not_found() const { return code == std::errc::no_such_file_or_directory; }
};

// The whole of a regular file of at most MAX_FILE_BYTES. Opening never waits (a FIFO or a
// device stalls nobody) and the kind and size are checked on the opened descriptor, so a path
// swapped meanwhile gains nothing. A directory fails as reading one does; any other special
// file, and a bigger file, fail with a sentence of our own.
std::expected<std::string, FileError> read_file(const std::filesystem::path& path);

} // namespace base
