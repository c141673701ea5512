#include "app/transport/server.h"

#include <algorithm>

namespace app::transport {

bool known_version(std::string_view version) {
    return std::ranges::find(PROTOCOL_VERSIONS, version) != PROTOCOL_VERSIONS.end();
}

std::string Result::dump() const {
    return serialized_ ? text_ : value_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string_view newest_version() {
    return PROTOCOL_VERSIONS.back();
}

} // namespace app::transport
