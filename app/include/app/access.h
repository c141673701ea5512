// The bearer access key and atomic publication of the files the app writes.
#pragma once

#include "app/fileio.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// POSIX access() owns the global name, so the module lives one level down.
namespace app::access {

// What a publication keeps of the file it replaces: nothing (the new file gets mode 0600 before
// the umask and is this user's), or its permission bits and, where the process may set them,
// its owner and group (a person's own file that the app writes through a link).
enum class Keep : std::uint8_t { nothing, mode_and_owner };

// Writes `bytes` to `destination` so that readers see the old file or the whole new one:
// through a hidden temporary file in the destination's folder (created with its missing
// parents), flushed to disk, then renamed over the destination or, without `replace`,
// hard-linked to it, which fails with already-exists when anything is there. The temporary
// name is removed on every path, and the writer holds a lock on the file while it is there;
// its value carries a tag of the destination in its upper half, by which a later writer of the
// same destination removes what a killed one left behind.
fileio::Result<> publish_macos(const std::filesystem::path& destination, std::string_view bytes,
                               bool replace, Keep keep = Keep::nothing);

// Remove what killed writers left, once no writer holds it: every temporary file of ours in
// `folder` (the data folder's own), or those of `destination` beside it (a folder that is the
// person's), whoever owns them. Anything else stays, and a failure only leaves a leftover.
void remove_leftovers(const std::filesystem::path& folder);
void remove_leftovers_of(const std::filesystem::path& destination);

// How long the end of the process waits for the publications in progress.
inline constexpr std::chrono::milliseconds WRITES_GRACE = std::chrono::seconds(2);

// Called as the process ends: publications that start from now on fail, those in progress get
// up to `grace` to finish, and the temporary files of any still running are then removed, so
// that the end leaves no temporary file behind. The destinations keep the old or the whole new
// contents either way.
void finish_writes(std::chrono::milliseconds grace = WRITES_GRACE);

// ".pavonix-" + the value as 16 lower-case hex digits + ".tmp".
std::string temp_name(std::uint64_t value);

// .mcp_key in the data folder.
std::filesystem::path key_file();

// A key file's text: leading U+FEFF characters skipped and white space trimmed at both ends.
// A missing, unreadable or non-UTF-8 file reads as empty.
std::string read(const std::filesystem::path& path);

// At least 32 bytes, each an ASCII letter, digit, "-" or "_".
bool is_valid_key(std::string_view text);

// Loads the key file into the process, creating it first when it is missing: from the one key
// of a former installation, else from 32 random bytes in unpadded base64url. An existing key
// file is never rewritten; an invalid one is an error.
fileio::Result<> init_macos();

// The loaded key. Calling it before init_macos() succeeded stops the process.
std::string key();

} // namespace app::access
