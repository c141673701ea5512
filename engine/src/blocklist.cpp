#include "engine/blocklist.h"

#include "base/unicode.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace engine::blocklist {

namespace {

constexpr const char* BUILT_IN[] = {"escapefromtarkov.exe", "escapefromtarkov_be.exe",
                                    "beservice.exe",        "beservice_x64.exe",
                                    "tarkov.exe",           "battleye.exe"};

std::string normal(std::string_view name) {
    return base::lower(base::trim(name));
}

std::string stem(std::string name) {
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

struct Blocked {
    std::shared_mutex mutex;
    std::optional<List> list;
};

Blocked& BLOCKED() {
    static Blocked blocked;
    return blocked;
}

} // namespace

List build(const std::vector<std::string>& configured) {
    List list;
    for (const char* name : BUILT_IN)
        list.names.insert(name);
    if (const char* env = std::getenv("PAVONIX_BLOCK"); env && base::valid_utf8(env)) {
        std::string_view all(env);
        for (std::size_t start = 0; start <= all.size();) {
            std::size_t end = all.find(',', start);
            if (end == std::string_view::npos) end = all.size();
            if (auto piece = normal(all.substr(start, end - start)); !piece.empty())
                list.names.insert(std::move(piece));
            start = end + 1;
        }
    }
    for (const auto& name : configured)
        if (auto piece = normal(name); !piece.empty()) list.names.insert(std::move(piece));
    for (const auto& name : list.names)
        list.stems.insert(stem(normal(name)));
    return list;
}

void set_blocked(const std::vector<std::string>& configured) {
    List list = build(configured);
    std::unique_lock lock(BLOCKED().mutex);
    BLOCKED().list = std::move(list);
}

bool name_blocked(const std::vector<std::string>& candidates) {
    for (;;) {
        std::shared_lock lock(BLOCKED().mutex);
        if (!BLOCKED().list) {
            lock.unlock();
            // Only while still nothing is set: a list set meanwhile (the user's, at start-up)
            // must not be replaced by the defaults.
            List defaults = build({});
            std::unique_lock write(BLOCKED().mutex);
            if (!BLOCKED().list) BLOCKED().list = std::move(defaults);
            continue;
        }
        const List& list = *BLOCKED().list;
        for (const auto& candidate : candidates) {
            if (candidate.empty()) continue;
            if (list.names.contains(base::lower(candidate))) return true;
            if (list.stems.contains(stem(normal(candidate)))) return true;
        }
        return false;
    }
}

void reset_for_tests() {
    std::unique_lock lock(BLOCKED().mutex);
    BLOCKED().list.reset();
}

} // namespace engine::blocklist
