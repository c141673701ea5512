/*
 * Checks how a number of usable cores comes from text the Linux kernel provides. A quota file's
 * text becomes a number of cores; the process's cgroup and the mount table lead to the files to
 * ask, and the smallest quota found counts; that quota and the allowed processors give a whole
 * number. Files come through a callback backed by a map, so the lookup needs no real cgroups.
 */
#include "sim/usable_cores.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The quota is divided by the period, so 150000 over 100000 gives 1.5. A line that sets no limit
// or doesn't parse as a whole, such as one with a third field, gives no value instead of zero
// cores. A zero period gives none either, as there is nothing to divide by.
TEST(UsableCores, ReadsACgroupsQuotaInCores) {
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
TEST(UsableCores, FindsTheSmallestQuotaFromTheProcesssCgroupUpToTheRoot) {
    // The fourth field is the part of the hierarchy that is mounted, the fifth is where it is
    // mounted, and the type follows the lone dash.
    const std::string v2 = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
    struct Case {
        const char* name;
        std::string cgroup;
        std::string mountinfo;
        std::map<std::string, std::string> files;
        std::optional<double> quota;
    };
    // In the partial mount, "/docker/abc" is taken off "/docker/abc/worker" and the rest put after
    // the mount point. The worker's file says max, so its parent's 100000 over 100000 decides,
    // giving 1.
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
            // Noted before the lookup, so that paths with no file are checked below too.
            asked.push_back(path.string());
            auto it = c.files.find(path.string());
            if (it == c.files.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(sim::cgroup_quota(c.cgroup, c.mountinfo, read), c.quota);
        // Keeps version 1 files such as cpu.cfs_quota_us from being consulted: the quota alone
        // wouldn't show that one had been asked for.
        for (const std::string& path : asked)
            EXPECT_TRUE(path.ends_with("/cpu.max")) << path;
    }
}

// The quota is rounded down, capped by the allowed processors and raised to at least 1: 1.5 gives
// 1, 0.5 would round to 0 but gives 1, and 6 over two processors gives 2.
TEST(UsableCores, AreTheAllowedProcessorsInWholeCoresOfTheQuota) {
    struct Case {
        const char* name;
        std::size_t allowed;
        std::optional<double> quota;
        std::size_t usable;
    };
    const Case cases[] = {
        {"the whole machine", 8, {}, 8},
        {"pinned to two", 2, {}, 2},
        {"a quota of one and a half cores", 4, 1.5, 1},
        {"a quota of half a core", 2, 0.5, 1},
        {"a quota above the affinity", 2, 6, 2},
        {"a quota below it", 8, 3, 3},
        {"no processor allowed at all", 0, {}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::usable_cores(c.allowed, c.quota), c.usable) << c.name;
    // This call takes its figures from the machine running the test, so only the lower bound can
    // be expected.
    EXPECT_GE(sim::usable_cores(), 1u);
}

} // namespace
