// Uniting overlapping boxes until none overlap.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace engine::ocrtext {

// [left, top, right, bottom].
using Box = std::array<std::int64_t, 4>;

// Boxes of which no two overlap: every overlapping pair (touching edges do not count) replaced
// by its union, pass after pass, until a pass unites nothing.
std::vector<Box> merge(std::vector<Box> boxes);

} // namespace engine::ocrtext
