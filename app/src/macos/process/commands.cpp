#include "app/macos/process/commands.h"

#include "app/access.h"
#include "app/data_folder.h"
#include "app/fileio.h"
#include "app/macos/core/perf.h"
#include "app/pill_art.h"
#include "app/upgrade.h"
#include "base/text.h"
#include "base/unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <vector>

namespace app::macos::commands {

namespace {

// Rust's "{:N}" of a text: padded on the right to N characters, never cut.
std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    std::size_t chars = base::char_count(text);
    if (chars < width) out.append(width - chars, ' ');
    return out;
}

std::string pad_left(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string ms(double value) {
    return pad_left(base::fixed(value, 1), 8);
}

// perf.log is made by the first call recorded, in the data folder `perf` reads.
constexpr const char* NO_CALLS_YET = "No calls have been recorded yet; they will be recorded in {}";

} // namespace

base::Result<std::string> perf_report(std::string_view log, std::size_t count) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        auto end = log.find('\n', start);
        if (end == std::string_view::npos) end = log.size();
        auto line = log.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    std::map<std::string, std::vector<double>> tools;
    std::map<std::string, double> stages;
    std::size_t taken = 0;
    for (auto it = lines.rbegin(); it != lines.rend() && taken < count; ++it, ++taken) {
        auto value = nlohmann::json::parse(*it, nullptr, false);
        if (value.is_discarded() || !value.is_object()) continue;
        auto tool = value.find("tool");
        auto duration = value.find("ms");
        if (tool != value.end() && tool->is_string() && duration != value.end() &&
            duration->is_number())
            tools[tool->get<std::string>()].push_back(duration->get<double>());
        auto spans = value.find("spans");
        if (spans != value.end() && spans->is_object()) {
            for (auto& [name, v] : spans->items()) {
                if (v.is_number()) stages[name] += v.get<double>();
            }
        }
    }
    std::string out;
    for (auto& [name, durations] : tools) {
        std::ranges::stable_sort(durations,
                                 [](double a, double b) { return std::strong_order(a, b) < 0; });
        auto n = durations.size();
        auto p50 = durations[n / 2];
        auto p95_index = n * 95 / 100 - (n * 95 % 100 == 0 ? 1 : 0);
        auto p95 = durations[p95_index];
        out += fmt::format("{} {:>4} calls   p50 {} ms   p95 {} ms\n", pad_right(name, 18), n,
                           ms(p50), ms(p95));
    }
    for (auto& [name, total] : stages)
        out += fmt::format("{} {} ms total\n", pad_right(name, 18), ms(total));
    return out;
}

base::Result<> perf(std::optional<std::string_view> count_text) {
    std::size_t count = 200;
    if (count_text) {
        count =
            TRY(data_folder::parse_unsigned(*count_text, std::numeric_limits<std::size_t>::max()));
    }
    const std::filesystem::path path = perf::log_path();
    auto log = fileio::read(path);
    if (!log && log.error().not_found())
        return base::err(fmt::format(fmt::runtime(NO_CALLS_YET), path.string()));
    if (!log) return base::err(log.error().text());
    auto report = TRY(perf_report(*log, count));
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    return {};
}

base::Result<> migrate(const std::filesystem::path& folder) {
    namespace access = app::access;
    auto data = data_folder::root();
    auto key = access::read(folder / ".mcp_key");
    if (!access::is_valid_key(key))
        return base::err("The selected installation has no valid .mcp_key");
    auto published = access::publish_macos(access::key_file(), key, false);
    if (!published) {
        if (!published.error().already_exists()) return base::err(published.error().text());
        if (access::read(access::key_file()) != key)
            return base::err(
                "Pavonix already has a different access key; its file was left unchanged");
    }
    auto imported = upgrade::migrate_data(folder, data);
    if (!imported) return base::err(imported.error().text());
    return {};
}

base::Result<> icon(const std::filesystem::path& path) {
    pill_art::Pixmap canvas(1024, 1024);
    pill_art::draw_eye_with_iris(canvas, pill_art::IRIS, 0, 0, 1024);
    auto png = TRY(canvas.png());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return base::err(fileio::os_text(errno));
    std::size_t done = 0;
    while (done < png.size()) {
        ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return base::err(fileio::os_text(error));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return base::err(fileio::os_text(errno));
    return {};
}

} // namespace app::macos::commands
