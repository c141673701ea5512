// `pavonix clients`: list the MCP clients with their status, or connect or disconnect one.
#pragma once

#include <string>
#include <vector>

namespace app::clients {

// The arguments after the word `clients`. Prints one JSON object per line on standard
// output and returns the exit status: 0 done, 1 the install or uninstall failed,
// 2 no such client.
int cli(const std::vector<std::string>& args);

} // namespace app::clients
