// The cores a picture of text may be read on in parts side by side: those this process may run
// on (its affinity), no more than its cgroup's CPU quota allows. Whether other work keeps them
// busy does not count: the kernel shares a core among those that want it, and gives it at once
// to a reader when the other work runs at a lower priority.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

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

// The cores of `allowed` processors under `quota`: whole cores, at least one.
std::size_t usable_cores(std::size_t allowed, std::optional<double> quota);

// This process's usable cores now.
std::size_t usable_cores();

} // namespace sim
