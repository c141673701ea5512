/*
 * Settles the protocol revision: a requested one listed in protocol_versions is kept, any other
 * gives way to the server's own.
 */
#include "mcp/server.h"

#include <algorithm>

namespace mcp {

bool known_version(std::string_view version) {
    return std::ranges::find(protocol_versions, version) != protocol_versions.end();
}

std::string negotiate(std::string_view requested, std::string_view server_version) {
    return std::string(known_version(requested) ? requested : server_version);
}

} // namespace mcp
