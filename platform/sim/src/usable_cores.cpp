#include "sim/usable_cores.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace sim {

namespace {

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

std::size_t usable_cores(std::size_t allowed, std::optional<double> quota) {
    double cores = static_cast<double>(std::max<std::size_t>(allowed, 1));
    if (quota) cores = std::min(cores, std::max(1.0, std::floor(*quota)));
    return static_cast<std::size_t>(cores);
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

// The processors this process may run on; as many as are online should the system not say.
std::size_t allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return static_cast<std::size_t>(std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

} // namespace

std::size_t usable_cores() {
    // Files that cannot be read leave no quota: the affinity still bounds the count.
    return usable_cores(allowed_processors(),
                        cgroup_quota(read_file("/proc/self/cgroup").value_or(""),
                                     read_file("/proc/self/mountinfo").value_or(""), read_file));
}

} // namespace sim
