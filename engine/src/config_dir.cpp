#include "engine/config_dir.h"

#include "base/unicode.h"

#include <cstdlib>

namespace engine {

std::filesystem::path config_dir() {
    const char* home = std::getenv("HOME");
    std::filesystem::path path = home && base::valid_utf8(home) ? home : "";
    return path / "Library" / "Application Support" / "Pavonix";
}

} // namespace engine
