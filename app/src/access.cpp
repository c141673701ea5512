#include "app/access.h"

#include "app/data_folder.h"
#include "base/unicode.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace app::access {

namespace {

std::mutex ACCESS_KEY_LOCK;
std::optional<std::string> ACCESS_KEY;

fileio::Result<> random_bytes(void* out, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        ssize_t n = ::getrandom(bytes, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileio::last_error();
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

fileio::Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileio::last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Makes the new directory entry survive a crash. A folder that cannot be synced still holds
// either the old or the complete new file, so a failure here is not reported.
void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string base64url(const unsigned char* bytes, std::size_t size) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        bits = (bits << 8) | bytes[i];
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += alphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0) out += alphabet[(bits << (6 - count)) & 0x3F];
    return out;
}

// Keys of earlier installations, in the order they are tried.
std::vector<std::filesystem::path> legacy_key_files() {
    std::vector<std::filesystem::path> files{data_folder::root() / "mcp_key.txt"};
    const char* home = std::getenv("HOME");
    if (!std::getenv("PAVONIX_ROOT") && home) {
        std::filesystem::path h(home);
        files.push_back(h / "Pavonix" / ".mcp_key");
        files.push_back(h / "morvale" / ".mcp_key");
        files.push_back(h / "Library" / "Application Support" / "morvale" / "mcp_key.txt");
    }
    return files;
}

// Tags the temporary names of one destination (FNV-1a of its file name), so that a writer
// knows which leftovers are its own.
std::uint32_t temp_tag(const std::filesystem::path& destination) {
    std::uint32_t hash = 2166136261u;
    // Named: a range over a temporary's member would outlive the temporary.
    const std::filesystem::path name = destination.filename();
    for (unsigned char c : name.native()) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

constexpr std::string_view TEMP_PREFIX = ".pavonix-";
constexpr std::string_view TEMP_SUFFIX = ".tmp";

// Whether `name` is a temporary name of ours, of a value tagged `tag` when one is given.
bool temp_of(std::string_view name, std::optional<std::uint32_t> tag) {
    if (name.size() <= TEMP_PREFIX.size() + TEMP_SUFFIX.size() || !name.starts_with(TEMP_PREFIX) ||
        !name.ends_with(TEMP_SUFFIX))
        return false;
    std::string_view digits =
        name.substr(TEMP_PREFIX.size(), name.size() - TEMP_PREFIX.size() - TEMP_SUFFIX.size());
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return ec == std::errc() && end == digits.data() + digits.size() &&
           (!tag || value >> 32 == *tag) && temp_name(value) == name;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporary file `name` in the folder `at` when a killed writer left it: a regular
// file that no writer holds locked, whoever owns it (a writer that may give files away gives a
// person's file its owner before it is published). A writer locks its file from the moment it
// has it until it is done with it, and a killed writer's lock went with it; the writer of a
// file removed between its creation and its lock finds it gone and takes another. One this
// process may not open stays: whether its writer lives cannot be told.
void remove_if_dead(int at, const char* name) {
    struct stat seen;
    if (::fstatat(at, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(seen.st_mode)) return;
    int fd = ::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && same_file(opened, seen) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat now;
        // Still the file that was found dead under that name.
        if (::fstatat(at, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, opened))
            ::unlinkat(at, name, 0);
    }
    ::close(fd);
}

// Removes what killed writers left in `folder`: temporary files of ours, those tagged `tag`
// alone when one is given. Anything else there stays; a failure only leaves a leftover.
void remove_dead_temps(const std::filesystem::path& folder, std::optional<std::uint32_t> tag) {
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing))
        if (temp_of(entry->d_name, tag)) remove_if_dead(::dirfd(listing), entry->d_name);
    ::closedir(listing);
}

// Locks a new temporary file for as long as it is open, which tells others that its writer
// lives; false when it was taken for a killed writer's and removed before the lock came. A
// file system without locks leaves it unlocked, and others then never take it for dead.
bool hold(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return true;
    struct stat st;
    return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

// Gives the new file in `fd` the permission bits of the regular file at `destination`, and
// its owner and group where this process may; nothing when there is none.
fileio::Result<> keep_mode_and_owner(int fd, const std::filesystem::path& destination) {
    struct stat old;
    if (::lstat(destination.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return {};
    // Another owner takes privileges this process seldom has, but the group may still be kept.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Neither can be: the file stays this user's, in this user's group.
    }
    if (::fchmod(fd, old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0) return fileio::last_error();
    return {};
}

// The temporary files of the publications in progress, and whether the process is ending.
struct Writes {
    std::mutex mutex;
    std::condition_variable ended;
    bool closing = false;
    std::vector<std::filesystem::path> temps;
};

Writes& writes() {
    static Writes w;
    return w;
}

// Creates the temporary file under the writes' lock, so that finish_writes knows of every one
// that exists; fails once the process is ending.
int create_temp(const std::filesystem::path& temp) {
    Writes& w = writes();
    std::lock_guard lock(w.mutex);
    if (w.closing) {
        errno = ECANCELED;
        return -1;
    }
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) w.temps.push_back(temp);
    return fd;
}

// The temporary file is gone.
void forget_temp(const std::filesystem::path& temp) {
    Writes& w = writes();
    std::lock_guard lock(w.mutex);
    std::erase(w.temps, temp);
    if (w.temps.empty()) w.ended.notify_all();
}

std::string new_key() {
    unsigned char bytes[32];
    if (auto r = random_bytes(bytes, sizeof bytes); !r) {
        // Without entropy there is no safe key to make; nothing sensible can go on.
        fmt::print(stderr, "Error: {}\n", r.error().text());
        std::abort();
    }
    return base64url(bytes, sizeof bytes);
}

} // namespace

std::string temp_name(std::uint64_t value) {
    return fmt::format("{}{:016x}{}", TEMP_PREFIX, value, TEMP_SUFFIX);
}

fileio::Result<> publish_macos(const std::filesystem::path& destination, std::string_view bytes,
                               bool replace, Keep keep) {
    std::filesystem::path folder = destination.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return fileio::error(ec);
    }
    std::uint32_t tag = temp_tag(destination);
    remove_dead_temps(folder, tag);
    std::filesystem::path temp;
    int fd = -1;
    // Half the value is random: a name another writer holds just now is drawn again, as its
    // already-exists would otherwise read as the destination's.
    for (int attempt = 0; fd < 0; ++attempt) {
        std::uint32_t random = 0;
        if (auto r = random_bytes(&random, sizeof random); !r) return r;
        temp = folder / temp_name(std::uint64_t{tag} << 32 | random);
        fd = create_temp(temp);
        if (fd < 0 && (errno != EEXIST || attempt == 7)) return fileio::last_error();
        if (fd >= 0 && !hold(fd)) {
            ::close(fd);
            forget_temp(temp);
            fd = -1;
            if (attempt == 7) return fileio::error(std::make_error_code(std::errc::interrupted));
        }
    }

    fileio::Result<> result = write_all(fd, bytes);
    if (result && keep == Keep::mode_and_owner) result = keep_mode_and_owner(fd, destination);
    // The contents must be on disk before the name points at them, or a crash could leave
    // an empty or torn file under the destination's name.
    if (result && ::fsync(fd) != 0) result = fileio::last_error();
    if (result) {
        int rc = replace ? ::rename(temp.c_str(), destination.c_str())
                         : ::link(temp.c_str(), destination.c_str());
        if (rc != 0) result = fileio::last_error();
    }
    if (result) sync_folder(folder);
    ::unlink(temp.c_str());
    ::close(fd);
    forget_temp(temp);
    return result;
}

void remove_leftovers(const std::filesystem::path& folder) {
    remove_dead_temps(folder, std::nullopt);
}

void remove_leftovers_of(const std::filesystem::path& destination) {
    remove_dead_temps(destination.parent_path(), temp_tag(destination));
}

void finish_writes(std::chrono::milliseconds grace) {
    Writes& w = writes();
    std::unique_lock lock(w.mutex);
    w.closing = true;
    w.ended.wait_for(lock, grace, [&] { return w.temps.empty(); });
    // Their writers find the name gone and fail; the destinations stay as they were.
    for (const auto& temp : w.temps)
        ::unlink(temp.c_str());
}

std::filesystem::path key_file() {
    return data_folder::root() / ".mcp_key";
}

std::string read(const std::filesystem::path& path) {
    auto bytes = fileio::read(path);
    if (!bytes || !base::valid_utf8(*bytes)) return {};
    return std::string(base::trim(base::skip_byte_order_marks(*bytes)));
}

bool is_valid_key(std::string_view text) {
    if (text.size() < 32) return false;
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

fileio::Result<> init_macos() {
    std::filesystem::path path = key_file();
    bool present = TRY_FILE(fileio::exists(path));
    if (!present) {
        std::vector<std::string> keys;
        for (const auto& file : legacy_key_files()) {
            std::string text = read(file);
            if (is_valid_key(text)) keys.push_back(std::move(text));
        }
        std::ranges::sort(keys);
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        if (keys.size() > 1)
            return fileio::invalid_data("Multiple legacy access keys found; select an "
                                        "installation with pavonix migrate <folder>");
        std::string key = keys.empty() ? new_key() : keys.front();
        // Another process may have created the file meanwhile; its key wins.
        if (auto r = publish_macos(path, key, false); !r && !r.error().already_exists()) return r;
    }
    std::string text = read(path);
    if (!is_valid_key(text))
        return fileio::invalid_data("Existing .mcp_key is missing a valid bearer key");
    std::lock_guard lock(ACCESS_KEY_LOCK);
    ACCESS_KEY = std::move(text);
    return {};
}

std::string key() {
    std::lock_guard lock(ACCESS_KEY_LOCK);
    if (!ACCESS_KEY) {
        std::fputs("MCP access key initialized before serving\n", stderr);
        std::abort();
    }
    return *ACCESS_KEY;
}

} // namespace app::access
