#include "engine/macos/snapshot.h"

#include "base/unicode.h"

#include <fmt/format.h>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace engine::macos::snapshot {

std::atomic<std::uint64_t> NEXT_REVISION{1};

namespace {

struct KeyHash {
    std::size_t operator()(const Key& k) const {
        std::size_t seed = static_cast<std::size_t>(k.kind);
        auto mix = [&](std::size_t v) {
            seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
        };
        mix(k.window);
        mix(std::hash<std::uint64_t>()(k.number));
        mix(std::hash<std::string_view>()(k.text));
        return seed;
    }
};

std::string_view stripped(const std::string& text) {
    return base::trim_start(text);
}

} // namespace

Row Row::header(platform::WindowNumber window, std::string text) {
    return {Kind::header, 0, std::move(text), window};
}

Row Row::element(platform::WindowNumber window, std::uint64_t number, std::string text) {
    return {Kind::numbered, number, std::move(text), window};
}

Row Row::icon(platform::WindowNumber window, std::uint64_t number, std::string text) {
    return {Kind::icon, number, std::move(text), window};
}

Row Row::note(platform::WindowNumber window, std::string text) {
    return {Kind::text, 0, std::move(text), window};
}

Key Row::key() const {
    switch (kind) {
    case Kind::header:
        return {Key::Kind::window, window, 0, {}};
    case Kind::numbered:
        return {Key::Kind::element, 0, number, {}};
    case Kind::icon:
        return {Key::Kind::icon, window, number, {}};
    case Kind::text:
        break;
    }
    return {Key::Kind::text, window, 0, text};
}

bool Row::operator==(const Row& other) const {
    return key() == other.key() && text == other.text;
}

std::vector<std::string> Map::changes(const Map& previous) const {
    std::unordered_map<Key, const std::string*, KeyHash> before;
    before.reserve(previous.rows.size());
    for (const Row& row : previous.rows)
        before.insert_or_assign(row.key(), &row.text);
    std::unordered_set<Key, KeyHash> now;
    now.reserve(rows.size());
    for (const Row& row : rows)
        now.insert(row.key());

    std::vector<std::string> lines;
    for (const Row& row : rows) {
        auto it = before.find(row.key());
        if (it == before.end())
            lines.push_back(fmt::format("+ {}", stripped(row.text)));
        else if (*it->second != row.text)
            lines.push_back(fmt::format("~ {}", stripped(row.text)));
    }
    for (const Row& row : previous.rows) {
        if (now.contains(row.key())) continue;
        // Rows of a closed window go with its header's line.
        bool header = row.kind == Row::Kind::header;
        if (header || now.contains(Key{Key::Kind::window, row.window, 0, {}}))
            lines.push_back(fmt::format("- {}", stripped(row.text)));
    }
    return lines;
}

std::string full(const std::vector<Row>& rows) {
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += '\n';
        out += rows[i].text;
    }
    return out;
}

std::uint64_t History::remember(Map map) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->second.view != map.view) continue;
        if (it->second.rows != map.rows) break;
        auto entry = std::move(*it);
        entries.erase(std::next(it).base());
        entries.push_back(std::move(entry));
        return entries.back().first;
    }
    std::uint64_t revision = NEXT_REVISION.fetch_add(1);
    if (entries.size() >= MAX_MAPS) entries.pop_front();
    entries.emplace_back(revision, std::move(map));
    return revision;
}

std::string History::render(Map map, std::optional<std::uint64_t> since) {
    std::uint64_t revision = remember(std::move(map));
    const Map& newest = entries.back().second;

    std::string label;
    std::string body;
    const Map* held = nullptr;
    if (since)
        for (const auto& [r, m] : entries)
            if (r == *since && m.view == newest.view) {
                held = &m;
                break;
            }
    if (!since) {
        label = "full map";
        body = full(newest.rows);
    } else if (!held) {
        label = fmt::format("full map; seq {} is unavailable for this view", *since);
        body = full(newest.rows);
    } else {
        std::vector<std::string> lines = newest.changes(*held);
        if (lines.empty()) {
            label = fmt::format("no changes since seq {}", *since);
        } else {
            label = fmt::format("changes since seq {}", *since);
            std::size_t shown = std::min(lines.size(), MAX_CHANGES);
            for (std::size_t i = 0; i < shown; ++i) {
                if (i > 0) body += '\n';
                body += lines[i];
            }
            if (lines.size() > MAX_CHANGES)
                body += fmt::format("\n\u2026 {} more changes; narrow the next scan",
                                    lines.size() - MAX_CHANGES);
        }
    }

    std::string out = fmt::format("[seq {} | {}]", revision, label);
    if (!body.empty()) {
        out += '\n';
        out += body;
    }
    return out;
}

} // namespace engine::macos::snapshot
