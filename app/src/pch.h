// Heavy headers shared by most of the app; precompiled once.
#pragma once
// Boost 1.74's Asio uses std::exchange without including <utility> itself, so <utility>
// must come first.
// clang-format off
#include <utility>
// clang-format on
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
