#include "app/transport/server.h"

#include "app/macos/mcp.h"

#include <algorithm>

namespace app::transport {

bool known_version(std::string_view version) {
    return std::ranges::find(macos::mcp::PROTOCOL_VERSIONS, version) !=
           macos::mcp::PROTOCOL_VERSIONS.end();
}

std::string Result::dump() const {
    return serialized_ ? text_ : value_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string_view newest_version() {
    return macos::mcp::PROTOCOL_VERSIONS.back();
}

} // namespace app::transport
