#include "app/macos/core/perf.h"

#include "app/activity.h" // the neutral activity log, not macos/activity.h
#include "app/data_folder.h"
#include "engine/macos/timing.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace app::macos::perf {

constinit std::mutex PERF_LOCK;

namespace {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

std::filesystem::path log_path() {
    return data_folder::root() / "perf.log";
}

Call start(std::string_view tool) {
    // Read on every call so that the switch applies without a restart.
    const char* flag = std::getenv("PAVONIX_PERF");
    if (flag && std::strcmp(flag, "0") == 0) return Call{tool, std::nullopt};
    // A map left behind on a pooled thread is dropped here.
    engine::macos::timing::SPANS.emplace();
    return Call{tool, base::now()};
}

void Call::finish(bool ok) && {
    if (!start) return;
    std::optional<engine::macos::timing::SpanMap> spans = std::move(engine::macos::timing::SPANS);
    engine::macos::timing::SPANS.reset();
    try {
        base::Duration elapsed = base::now() - *start;
        auto span_object = nlohmann::ordered_json::object();
        if (spans)
            for (const auto& [name, ms] : *spans)
                span_object[std::string(name)] = ms;
        // Non-finite numbers come out as null.
        nlohmann::ordered_json line = {
            {"t", app::activity::unix_seconds(base::wall_now())},
            {"tool", std::string(tool)},
            {"ok", ok},
            {"ms", elapsed > base::Duration::zero() ? base::millis(elapsed) : 0.0},
            {"spans", std::move(span_object)},
        };
        std::string text =
            line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";

        std::lock_guard lock(PERF_LOCK);
        std::filesystem::path path = log_path();
        std::error_code ec;
        // One look at the file: a file that is not there has no size.
        auto size = std::filesystem::file_size(path, ec);
        if (!ec && size >= ROTATE_BYTES) {
            auto older = path;
            older.replace_extension("log.1");
            std::filesystem::rename(path, older, ec);
            if (ec) return;
        }
        // Opening never waits (a FIFO would wait for a reader, under the lock every call
        // takes), and only a regular file is written: a pipe or a device may never take it.
        int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd < 0) return;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) write_all(fd, text);
        ::close(fd);
    } catch (...) {
        // A record that cannot be written never fails the call.
    }
}

} // namespace app::macos::perf
