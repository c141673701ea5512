// Where the app keeps its files, and which port the MCP server listens on. config_dir() lives
// in the engine, which reads the UI language from the same folder.
#pragma once

#include "base/result.h"
#include "engine/config_dir.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace app::data_folder {

// The data folder: PAVONIX_ROOT when present, unchecked and unchanged (even empty), else
// config_dir(). Nothing is created here; writers create the folder when they write.
std::filesystem::path root();

// The server port: PAVONIX_PORT when it is present, UTF-8 and not empty, else the settings'
// port. Only a PAVONIX_PORT that does not parse is an error. Read anew on every call.
base::Result<std::uint16_t> port();

// An unsigned decimal number as the command line and PAVONIX_PORT take it: one optional "+",
// then ASCII digits and nothing else. The error texts are the number parser's own.
base::Result<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

} // namespace app::data_folder
