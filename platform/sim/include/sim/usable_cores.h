// The cores free for reading a picture of text in parts side by side: those this process may
// run on (its affinity, and its cgroup's CPU quota) that neither another process nor a reading
// of its own keeps busy. How busy they are is measured over a short interval, from the
// system's per-processor time counters.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// One processor's time since boot, in clock ticks.
struct CpuTicks {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
    bool operator==(const CpuTicks&) const = default;
};

// The system's counters at one moment.
struct CpuSample {
    // Each processor's, by its number.
    std::map<int, CpuTicks> cpus;
    // This process's own time, all its threads, in the same ticks.
    std::uint64_t own = 0;
};

// The per-processor lines ("cpu3 …") of /proc/stat's text, by processor number. Idle and
// waiting for input or output count as free; the rest, time stolen by a hypervisor included, as
// busy. A line it cannot read is left out.
std::map<int, CpuTicks> cpu_ticks(std::string_view stat);

// The cores a cgroup's cpu.max text allows ("150000 100000" allows 1.5); none for "max" (no
// quota) or a text it cannot read.
std::optional<double> cpu_quota(std::string_view cpu_max);

// The smallest quota on the way from this process's cgroup up to the root of the cgroup v2
// hierarchy, given /proc/self/cgroup's and /proc/self/mountinfo's texts and a reader of the
// hierarchy's files (none when a file cannot be read). None when the process is in no cgroup of
// that hierarchy, the hierarchy is not mounted, or no level sets a quota.
std::optional<double>
cgroup_quota(std::string_view cgroup, std::string_view mountinfo,
             const std::function<std::optional<std::string>(const std::filesystem::path&)>& read);

// The cores free for parts: the `allowed` processors, no more than `quota` allows (whole cores,
// at least one), less those that other processes kept busy from `before` to `after` (in whole
// processors, from three quarters of one; this process's own time, which ran on them, is not
// theirs), less the `reading` parts of this process already at work; at least one. Without
// samples of the allowed processors, the affinity and the quota alone decide.
std::size_t free_cores(const std::vector<int>& allowed, std::optional<double> quota,
                       const std::optional<CpuSample>& before,
                       const std::optional<CpuSample>& after, std::size_t reading);

// How busy the cores are, measured from its making to the question.
class CoreLoad {
  public:
    // The shortest interval measured: a few ticks of each processor's counters.
    static constexpr std::chrono::milliseconds INTERVAL{50};

    CoreLoad();
    // The cores free for parts now, `reading` parts of this process being at work; waits for
    // the rest of INTERVAL when asked sooner, and for one more INTERVAL when others seemed to
    // keep a core busy, which counts only if they still do.
    std::size_t free_cores(std::size_t reading) const;

  private:
    std::chrono::steady_clock::time_point start_;
    std::optional<CpuSample> before_;
};

} // namespace sim
