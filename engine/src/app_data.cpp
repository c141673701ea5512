#include "engine/app_data.h"

#include "base/unicode.h"

namespace engine::app_data {

std::string app_key(std::string_view app_name) {
    std::string name = base::lower(base::trim(app_name));
    if (!name.ends_with(".exe")) name += ".exe";
    std::string key;
    key.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = base::next_char(name, i);
        bool kept =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' || c == '-';
        key += kept ? static_cast<char>(c) : '_';
    }
    return key;
}

} // namespace engine::app_data
