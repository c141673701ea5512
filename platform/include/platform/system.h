// Facts about the running process and the system around it.
#pragma once

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class System {
  public:
    virtual ~System() = default;
    // The running executable's path.
    virtual base::Result<std::filesystem::path> executable_path() = 0;
    // What `defaults read -g KEY` prints on standard output (whatever its exit status);
    // none when the tool cannot be started.
    virtual std::optional<std::string> read_global_default(std::string_view key) = 0;
};

} // namespace platform
