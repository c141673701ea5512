#include "sim/free_cores.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/times.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

// Others' time counts in whole processors, from three quarters of one: a processor they leave a
// quarter of idle still gives a part of ours that much, and more, as the scheduler shares it
// out fairly among those that want it.
constexpr double LEEWAY = 0.25;

// The fields of a line, as separated by spaces.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const std::size_t end = std::min(line.find(' '), line.size());
        out.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return out;
}

template <class Number> std::optional<Number> number(std::string_view text) {
    Number n{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// Calls `each` with every line of the text, without its line break.
template <class F> void for_each_line(std::string_view text, F each) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        each(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

// A path of /proc/self/mountinfo, whose spaces, tabs, line breaks and backslashes are written
// as three octal digits after a backslash.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned code = 0;
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 4, code, 8).ptr ==
                text.data() + i + 4 &&
            code < 256) {
            out += static_cast<char>(code);
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace

std::map<int, CpuTicks> cpu_ticks(std::string_view stat) {
    std::map<int, CpuTicks> out;
    for_each_line(stat, [&](std::string_view line) {
        const std::vector<std::string_view> f = fields(line);
        // "cpuN user nice system idle iowait irq softirq steal guest guest_nice": the guest
        // times are counted in user and nice already. Kernels before 2.6 give the first four.
        if (f.size() < 5 || !f[0].starts_with("cpu") || f[0].size() == 3) return;
        const auto cpu = number<int>(f[0].substr(3));
        if (!cpu) return;
        std::uint64_t ticks[8] = {};
        for (std::size_t i = 0; i < 8 && i + 1 < f.size(); ++i) {
            const auto n = number<std::uint64_t>(f[i + 1]);
            if (!n) return;
            ticks[i] = *n;
        }
        CpuTicks t;
        for (std::uint64_t n : ticks)
            t.total += n;
        t.busy = t.total - ticks[3] - ticks[4];
        out[*cpu] = t;
    });
    return out;
}

std::optional<double> cpu_quota(std::string_view cpu_max) {
    const std::vector<std::string_view> f = fields(cpu_max.substr(0, cpu_max.find('\n')));
    if (f.size() != 2) return std::nullopt;
    const auto quota = number<std::uint64_t>(f[0]);
    const auto period = number<std::uint64_t>(f[1]);
    if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double>
cgroup_quota(std::string_view cgroup, std::string_view mountinfo,
             const std::function<std::optional<std::string>(const std::filesystem::path&)>& read) {
    // The process's place in the v2 hierarchy: the line "0::/path".
    std::optional<std::string> place;
    for_each_line(cgroup, [&](std::string_view line) {
        if (!place && line.starts_with("0::/")) place = std::string(line.substr(3));
    });
    // Where that hierarchy is mounted, and the cgroup its root shows: "… root point … - cgroup2 …".
    std::optional<std::pair<std::string, std::string>> mount;
    for_each_line(mountinfo, [&](std::string_view line) {
        const std::size_t dash = line.find(" - ");
        if (mount || dash == std::string_view::npos) return;
        const std::vector<std::string_view> left = fields(line.substr(0, dash));
        const std::vector<std::string_view> right = fields(line.substr(dash + 3));
        if (left.size() >= 5 && !right.empty() && right[0] == "cgroup2")
            mount.emplace(unescaped(left[3]), unescaped(left[4]));
    });
    if (!place || !mount) return std::nullopt;
    const auto& [root, point] = *mount;
    // A mount of part of the hierarchy shows only the cgroups below its root.
    std::filesystem::path level;
    if (root == "/")
        level = *place;
    else if (*place == root)
        level = "/";
    else if (place->starts_with(root + "/"))
        level = place->substr(root.size());
    else
        return std::nullopt;

    // Every level up to the mount's root may set a quota; the smallest binds. The root of the
    // whole hierarchy has no cpu.max file, and a level whose file cannot be read sets none that
    // we can know of: the other levels and the affinity still bound the count.
    std::optional<double> least;
    for (;;) {
        if (auto text = read(std::filesystem::path(point) / level.relative_path() / "cpu.max"))
            if (auto q = cpu_quota(*text)) least = least ? std::min(*least, *q) : *q;
        if (level == level.root_path()) break;
        level = level.parent_path();
    }
    return least;
}

std::size_t free_cores(const std::vector<int>& allowed, std::optional<double> quota,
                       const std::optional<CpuSample>& before,
                       const std::optional<CpuSample>& after, std::size_t reading) {
    double free = static_cast<double>(std::max<std::size_t>(allowed.size(), 1));
    if (quota) free = std::min(free, std::max(1.0, std::floor(*quota)));
    if (before && after) {
        std::uint64_t busy = 0, total = 0;
        std::size_t counted = 0;
        for (int cpu : allowed) {
            const auto b = before->cpus.find(cpu), a = after->cpus.find(cpu);
            if (b == before->cpus.end() || a == after->cpus.end()) continue;
            if (a->second.total < b->second.total || a->second.busy < b->second.busy) continue;
            busy += a->second.busy - b->second.busy;
            total += a->second.total - b->second.total;
            ++counted;
        }
        if (counted > 0 && total > 0) {
            // One processor's ticks over the interval; the cores others kept busy meanwhile.
            const double ticks = static_cast<double>(total) / static_cast<double>(counted);
            const double own = after->own > before->own ? double(after->own - before->own) : 0.0;
            const double others = std::max(0.0, (static_cast<double>(busy) - own) / ticks);
            free = std::min(free, static_cast<double>(counted) - std::floor(others + LEEWAY));
        }
    }
    const auto whole = static_cast<std::size_t>(std::max(free, 0.0));
    return whole > reading ? whole - reading : 1;
}

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

// The counters now; none when /proc/stat cannot be read.
std::optional<CpuSample> sample() {
    const auto stat = read_file("/proc/stat");
    if (!stat) return std::nullopt;
    CpuSample s{cpu_ticks(*stat), 0};
    if (s.cpus.empty()) return std::nullopt;
    // times() counts in the same ticks as /proc/stat. Should it fail, this process's time is
    // taken for another's: fewer parts, never more than the cores can take.
    tms own{};
    if (::times(&own) != static_cast<clock_t>(-1))
        s.own = static_cast<std::uint64_t>(own.tms_utime + own.tms_stime);
    return s;
}

// The processors this process may run on. Should the system not say, every processor it has
// may be ours: those the sample lists, else as many as are online.
std::vector<int> allowed_processors(const std::optional<CpuSample>& sample) {
    std::vector<int> out;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
        return out;
    }
    if (sample)
        for (const auto& [cpu, ticks] : sample->cpus)
            out.push_back(cpu);
    else
        for (long cpu = 0; cpu < ::sysconf(_SC_NPROCESSORS_ONLN); ++cpu)
            out.push_back(static_cast<int>(cpu));
    return out;
}

} // namespace

CoreLoad::CoreLoad() : start_(std::chrono::steady_clock::now()), before_(sample()) {}

std::size_t CoreLoad::free_cores(std::size_t reading) const {
    const std::vector<int> allowed = allowed_processors(before_);
    // Files that cannot be read leave no quota: the affinity still bounds the count.
    const std::optional<double> quota =
        cgroup_quota(read_file("/proc/self/cgroup").value_or(""),
                     read_file("/proc/self/mountinfo").value_or(""), read_file);
    // Nothing to measure when the affinity and the quota leave one core at most.
    const std::size_t most = sim::free_cores(allowed, quota, std::nullopt, std::nullopt, reading);
    // Without a first sample, how busy the cores are is unknown: the affinity and the quota
    // alone decide, as they would on a system that keeps no such counters.
    if (most <= 1 || !before_) return most;
    std::this_thread::sleep_until(start_ + INTERVAL);
    const std::optional<CpuSample> middle = sample();
    const std::size_t first = sim::free_cores(allowed, quota, before_, middle, reading);
    if (first >= most || !middle) return first;
    // A burst of other work as the reading began (a client on the same cores sending its
    // request, say) takes no core: what others keep busy is still busy over a second interval.
    std::this_thread::sleep_for(INTERVAL);
    return std::max(first, sim::free_cores(allowed, quota, middle, sample(), reading));
}

} // namespace sim
