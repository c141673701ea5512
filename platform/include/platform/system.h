// Facts about the running process and the system around it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

class System {
public:
    virtual ~System() = default;
    // The running executable's path.
    virtual base::Result<std::filesystem::path> executable_path() = 0;
    // The user's preferred languages, most preferred first (the global AppleLanguages).
    virtual std::vector<std::string> preferred_languages() = 0;
};

} // namespace platform
