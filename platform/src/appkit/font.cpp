#include "platform/appkit/font.h"

#include <pango/pangocairo.h>
#include <strings.h>

namespace platform::appkit {

namespace {
// The system font of this build: DejaVu, so that text metrics are the same everywhere.
constexpr const char* SYSTEM_FAMILY = "DejaVu Sans";
} // namespace

Font Font::system(double size) {
    return {SYSTEM_FAMILY, size, false};
}

Font Font::bold_system(double size) {
    return {SYSTEM_FAMILY, size, true};
}

std::optional<Font> Font::named(std::string_view family, double size) {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(map, &families, &count);
    std::optional<Font> found;
    std::string wanted(family);
    for (int i = 0; i < count && !found; ++i)
        if (strcasecmp(pango_font_family_get_name(families[i]), wanted.c_str()) == 0)
            found = Font{pango_font_family_get_name(families[i]), size, false};
    g_free(families);
    return found;
}

} // namespace platform::appkit
