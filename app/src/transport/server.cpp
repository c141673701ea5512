#include "app/transport/server.h"

#include <algorithm>

namespace app::transport {

bool known_version(std::string_view version) {
    return std::ranges::find(PROTOCOL_VERSIONS, version) != PROTOCOL_VERSIONS.end();
}

std::string Result::dump() const {
    return text_ ? *text_ : value_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Result::response(const Json& id) const {
    if (text_) return result_text(id, *text_);
    std::string out = response_head(id);
    nlohmann::detail::serializer<Json> writer(
        nlohmann::detail::output_adapter<char, std::string>(out), ' ',
        Json::error_handler_t::replace);
    writer.dump(value_, false, false, 0);
    out += '}';
    return out;
}

std::string_view newest_version() {
    return PROTOCOL_VERSIONS.back();
}

} // namespace app::transport
