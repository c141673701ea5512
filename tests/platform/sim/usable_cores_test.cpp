#include "sim/free_cores.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

using sim::CpuSample;
using sim::CpuTicks;

TEST(FreeCores, ReadsEachProcessorsLineOfTheSystemsCounters) {
    const std::string stat = "cpu  900 10 300 5000 40 0 20 30 0 0\n"
                             "cpu0 100 0 50 1000 10 0 5 7 3 0\n"
                             "cpu1 200 10 50 2000 20 0 5 3 0 0\n"
                             "cpu3 7 0 3 90\n"             // older kernels give four
                             "cpu4 12 x 4 5 0 0 0 0 0 0\n" // not a number: left out
                             "cpux 1 2 3 4 5 6 7 8 9 10\n" // not a processor: left out
                             "intr 123456 0 0 9 0\n"
                             "procs_running 9\n"
                             "cpu5 1 1 1 1 1 1 1 1"; // no line break at the end
    const std::map<int, CpuTicks> want = {
        // busy: all but idle and waiting for input or output; the guest times are in user.
        {0, {100 + 50 + 5 + 7, 1000 + 10 + 100 + 50 + 5 + 7}},
        {1, {200 + 10 + 50 + 5 + 3, 2000 + 20 + 200 + 10 + 50 + 5 + 3}},
        {3, {7 + 3, 100}},
        {5, {6, 8}},
    };
    EXPECT_EQ(sim::cpu_ticks(stat), want);
    EXPECT_TRUE(sim::cpu_ticks("").empty());
}

TEST(FreeCores, ReadsACgroupsQuotaInCores) {
    const std::map<std::string, std::optional<double>> cases = {
        {"150000 100000\n", 1.5}, {"200000 100000", 2},      {"50000 100000\n", 0.5},
        {"max 100000\n", {}},     {"0 100000\n", {}},        {"150000 0\n", {}},
        {"150000\n", {}},         {"150000 100000 1\n", {}}, {"", {}},
        {"-5 100000\n", {}},      {"150000 100000x\n", {}},
    };
    for (const auto& [text, cores] : cases)
        EXPECT_EQ(sim::cpu_quota(text), cores) << text;
}

// The smallest quota from the process's cgroup up to the root of the mounted hierarchy.
TEST(FreeCores, FindsTheSmallestQuotaFromTheProcesssCgroupUpToTheRoot) {
    const std::string v2 = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
    struct Case {
        const char* name;
        std::string cgroup;
        std::string mountinfo;
        std::map<std::string, std::string> files;
        std::optional<double> quota;
    };
    const Case cases[] = {
        {"a level above sets it",
         "0::/user.slice/app.scope\n",
         "22 28 0:21 / /proc rw - proc proc rw\n" + v2,
         {{"/sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n"}},
         3},
        {"the smallest of two levels",
         "0::/a/b\n",
         v2,
         {{"/sys/fs/cgroup/a/b/cpu.max", "150000 100000\n"},
          {"/sys/fs/cgroup/a/cpu.max", "400000 100000\n"}},
         1.5},
        {"a level that cannot be read sets none",
         "0::/a/b\n",
         v2,
         {{"/sys/fs/cgroup/a/cpu.max", "250000 100000\n"}},
         2.5},
        {"a container's own cgroup is the mount's root",
         "0::/\n",
         v2,
         {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
         2},
        {"a mount of part of the hierarchy",
         "0::/docker/abc/worker\n",
         "40 30 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup/worker/cpu.max", "max 100000\n"},
          {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
         1},
        {"a process outside the mounted part",
         "0::/docker/other\n",
         "40 30 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
         std::nullopt},
        {"a mount point with a space",
         "0::/\n",
         "40 30 0:26 / /mnt/my\\040cgroups rw - cgroup2 none rw\n",
         {{"/mnt/my cgroups/cpu.max", "300000 100000\n"}},
         3},
        {"no level sets one: the host's root has no file",
         "0::/\n",
         v2,
         {{"/sys/fs/cgroup/user.slice/cpu.max", "100000 100000\n"}},
         std::nullopt},
        {"the cpu controller on version 1, the unified hierarchy beside it",
         "4:memory:/process_api/x\n1:cpu:/\n0::/\n",
         "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
         "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
         {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000\n"}},
         std::nullopt},
        {"no version 2 hierarchy mounted",
         "0::/\n",
         "33 32 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
         {{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
         std::nullopt},
        {"no place in it",
         "1:cpu:/\n",
         v2,
         {{"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
         std::nullopt},
        {"nothing could be read", "", "", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        const auto read = [&](const std::filesystem::path& path) -> std::optional<std::string> {
            asked.push_back(path.string());
            auto it = c.files.find(path.string());
            if (it == c.files.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(sim::cgroup_quota(c.cgroup, c.mountinfo, read), c.quota);
        for (const std::string& path : asked)
            EXPECT_TRUE(path.ends_with("/cpu.max")) << path;
    }
}

CpuSample sample(std::map<int, CpuTicks> cpus, std::uint64_t own = 0) {
    return {std::move(cpus), own};
}

// Eight processors: those in `busy` fully busy by others over 100 ticks, the rest idle.
std::pair<CpuSample, CpuSample> machine(std::initializer_list<int> busy) {
    CpuSample before, after;
    for (int cpu = 0; cpu < 8; ++cpu) {
        before.cpus[cpu] = {1000, 5000};
        const bool is_busy = std::find(busy.begin(), busy.end(), cpu) != busy.end();
        after.cpus[cpu] = {is_busy ? 1100u : 1000u, 5100};
    }
    return {before, after};
}

TEST(FreeCores, CountsTheAllowedCoresThatNothingElseKeepsBusy) {
    const auto [six_busy_before, six_busy_after] = machine({0, 1, 2, 3, 4, 5});
    const auto [idle_before, idle_after] = machine({});
    struct Case {
        const char* name;
        std::vector<int> allowed;
        std::optional<double> quota;
        std::optional<CpuSample> before, after;
        std::size_t reading;
        std::size_t free;
    };
    const Case cases[] = {
        {"two idle cores pinned beside six busy ones",
         {6, 7},
         {},
         six_busy_before,
         six_busy_after,
         0,
         2},
        {"pinned to two of the busy ones", {0, 1}, {}, six_busy_before, six_busy_after, 0, 1},
        {"one busy, one idle", {5, 6}, {}, six_busy_before, six_busy_after, 0, 1},
        {"the whole machine, six busy",
         {0, 1, 2, 3, 4, 5, 6, 7},
         {},
         six_busy_before,
         six_busy_after,
         0,
         2},
        {"an idle machine", {0, 1, 2, 3, 4, 5, 6, 7}, {}, idle_before, idle_after, 0, 8},
        {"a quota of one and a half cores", {0, 1, 2, 3}, 1.5, idle_before, idle_after, 0, 1},
        {"a quota of half a core", {0, 1}, 0.5, idle_before, idle_after, 0, 1},
        {"a quota above the affinity", {0, 1}, 6, idle_before, idle_after, 0, 2},
        {"two of our own parts already reading", {0, 1, 2, 3}, {}, idle_before, idle_after, 2, 2},
        {"as many of ours reading as there are cores", {0, 1}, {}, idle_before, idle_after, 3, 1},
        {"no samples: the affinity alone", {2, 3, 4}, {}, {}, {}, 0, 3},
        {"no samples: the affinity and the quota", {2, 3, 4}, 2, {}, {}, 1, 1},
        {"samples without the allowed processors",
         {8, 9},
         {},
         six_busy_before,
         six_busy_after,
         0,
         2},
        {"no processor allowed at all", {}, {}, {}, {}, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::free_cores(c.allowed, c.quota, c.before, c.after, c.reading), c.free)
            << c.name;
}

TEST(FreeCores, TimeThisProcessSpentIsNotAnotherProcesssAndPartsAreWholeCores) {
    // Two allowed processors over 100 ticks each: `busy` of their 200 ticks busy, `own` of
    // which this process spent.
    const auto free = [](std::uint64_t busy, std::uint64_t own) {
        return sim::free_cores(
            {0, 1}, std::nullopt, sample({{0, {0, 0}}, {1, {0, 0}}}, 50),
            sample({{0, {busy / 2, 100}}, {1, {busy - busy / 2, 100}}}, 50 + own), 0);
    };
    EXPECT_EQ(free(200, 200), 2u); // all ours
    EXPECT_EQ(free(200, 100), 1u); // one core's worth ours, one another's
    EXPECT_EQ(free(200, 0), 1u);   // all another's: still one
    EXPECT_EQ(free(70, 0), 2u);    // others at 0.7 of a core leave room for two
    EXPECT_EQ(free(75, 0), 1u);    // at three quarters, one
    EXPECT_EQ(free(170, 0), 1u);   // at 1.7, one
    EXPECT_EQ(free(20, 80), 2u);   // more of ours than the counters saw busy: none of theirs

    // A processor whose counters went back (it came online again meanwhile) is not known to be
    // free, and is not counted as such.
    EXPECT_EQ(sim::free_cores({0, 1}, std::nullopt, sample({{0, {500, 900}}, {1, {0, 0}}}),
                              sample({{0, {100, 1000}}, {1, {0, 100}}}), 0),
              1u);
}

} // namespace
