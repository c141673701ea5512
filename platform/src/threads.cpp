/*
 * Lists the threads of the current process and reads one thread's name and CPU times, both from
 * /proc/self/task. A caller gets ids from list() and passes them one at a time to info(), which
 * opens that thread's stat file afresh. A thread may end between the two calls, so info() can come
 * back empty for an id that was just listed.
 */
#include "platform/threads.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace platform {

namespace {

std::string os_error(int code) {
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

// Linux: the task folder of /proc lists the threads; each task's stat holds its name and its
// user and system times in clock ticks.
class KernelThreads final : public ThreadList {
  public:
    base::Result<std::size_t> list(std::span<std::uint64_t> ids) override {
        DIR* dir = ::opendir("/proc/self/task");
        if (!dir) return base::err(os_error(errno));
        std::size_t count = 0;
        while (count < ids.size()) {
            // readdir returns null both at the end and on failure; only a cleared errno tells them
            // apart afterwards.
            errno = 0;
            dirent* entry = ::readdir(dir);
            if (!entry) break;
            std::string_view name(entry->d_name);
            std::uint64_t id = 0;
            auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
            // The whole name must be a number, which drops "." and "..".
            if (ec != std::errc() || end != name.data() + name.size()) continue;
            ids[count++] = id;
        }
        // Saved first because closedir may change errno.
        int error = errno;
        ::closedir(dir);
        // An error after some ids were read still returns those ids. An empty span ends here as an
        // error too.
        if (count == 0) return base::err(os_error(error ? error : ESRCH));
        return count;
    }

    std::optional<ThreadInfo> info(std::uint64_t id) override {
        std::ifstream file(fmt::format("/proc/self/task/{}/stat", id));
        if (!file) return std::nullopt;
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // "tid (name) state ..." where the name itself may hold parentheses and spaces.
        std::size_t open = stat.find('(');
        std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            return std::nullopt;
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        std::uint64_t utime = 0, stime = 0;
        // After the name: state is field 3, utime field 14, stime field 15.
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14) std::from_chars(field.data(), field.data() + field.size(), utime);
            if (index == 15) std::from_chars(field.data(), field.data() + field.size(), stime);
        }
        // Fewer than thirteen fields after the name means a cut-off line, so no half-read times
        // are returned.
        if (!fields) return std::nullopt;
        long ticks = ::sysconf(_SC_CLK_TCK);
        // At 100 ticks a second one tick is 10,000,000 ns, so a utime of 250 becomes 2.5 s.
        std::uint64_t tick_ns =
            ticks > 0 ? 1'000'000'000ull / static_cast<std::uint64_t>(ticks) : 10'000'000ull;
        ThreadInfo out;
        out.user_ns = utime * tick_ns;
        out.system_ns = stime * tick_ns;
        std::string_view name(stat.data() + open + 1, close - open - 1);
        // A longer name is cut so that the last byte of out.name is not written.
        std::copy_n(name.begin(), std::min(name.size(), out.name.size() - 1), out.name.begin());
        return out;
    }
};

KernelThreads kernel_threads;

} // namespace

} // namespace platform

template <> platform::ThreadList& base::Installed<platform::ThreadList>::fallback() {
    return platform::kernel_threads;
}
