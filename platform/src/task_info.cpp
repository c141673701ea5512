/*
 * Reads this process's own user and system CPU time from getrusage and its resident memory from
 * /proc, and offers the reader as the fallback TaskInfoSource. If a source can't be read, the
 * result is empty rather than partly filled.
 */
#include "platform/task_info.h"

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

class KernelTaskInfo final : public TaskInfoSource {
  public:
    std::optional<TaskInfo> own() override {
        rusage usage{};
        if (::getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
        // The second figure of /proc/self/statm is the resident size in pages.
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (!statm) return std::nullopt;
        unsigned long long size = 0, resident = 0;
        int read = std::fscanf(statm, "%llu %llu", &size, &resident);
        std::fclose(statm);
        if (read != 2) return std::nullopt;
        // A timeval holds seconds and microseconds: 2 s and 500 us become 2,000,500,000 ns.
        // Widening before the multiplication keeps it in 64 bits.
        auto ns = [](const timeval& t) {
            return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
                   static_cast<std::uint64_t>(t.tv_usec) * 1000u;
        };
        long page = ::sysconf(_SC_PAGESIZE);
        // With 4096-byte pages, 100 resident pages give 409,600 bytes.
        return TaskInfo{ns(usage.ru_utime), ns(usage.ru_stime),
                        resident * static_cast<std::uint64_t>(page > 0 ? page : 4096)};
    }
};

KernelTaskInfo kernel_task_info;

} // namespace

} // namespace platform

template <> platform::TaskInfoSource& base::Installed<platform::TaskInfoSource>::fallback() {
    return platform::kernel_task_info;
}
