// Applications whose windows the agent may neither see nor touch.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace engine::blocklist {

struct List {
    // Blocked names, trimmed and lower-cased.
    std::unordered_set<std::string> names;
    // The same names without one trailing ".exe".
    std::unordered_set<std::string> stems;
};

// The built-in names and those of PAVONIX_BLOCK, plus the configured ones.
List build(const std::vector<std::string>& configured);

// Replaces the process-wide list.
void set_blocked(const std::vector<std::string>& configured);

// True when any candidate names a blocked application; ".exe" on either side is ignored.
bool name_blocked(const std::vector<std::string>& candidates);

// Tests only: back to no list set, as at start.
void reset_for_tests();

} // namespace engine::blocklist
