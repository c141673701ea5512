// The outer form of a batch's raw steps: how many there may be and that each one is an object
// naming one tool. Everything that reads raw steps (the step parser, recipe checks) relies on
// this form; the arguments themselves are checked by the step parser.
#pragma once

#include "app/macos/record.h"
#include "base/result.h"

#include <cstddef>
#include <vector>

namespace app::macos::steps {

// The most steps one batch may hold.
inline constexpr std::size_t MAX_STEPS = 40;

// 1 to MAX_STEPS steps, each a JSON object with exactly one member; the first fault gives the
// batch's message for it ("step {n}: …" for a step).
base::Result<> check_shape(const std::vector<Json>& steps);

} // namespace app::macos::steps
