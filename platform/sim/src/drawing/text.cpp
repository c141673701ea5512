#include "drawing/text.h"

#include "drawing/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>
#include <string>
#include <strings.h>
#include <vector>

namespace sim::detail::drawing {

using platform::appkit::Font;
using platform::appkit::TextRun;
using platform::appkit::TextView;

namespace {

// The Mac's system font is drawn in PT Sans, whose advance widths come closest to it among the
// fonts Debian ships (about 94 % of Helvetica's, as the system font's are); DejaVu Sans draws
// the characters PT Sans lacks. Menlo, the code font, is drawn in DejaVu Sans Mono, the face
// Menlo was made from, with the same advances.
constexpr const char* SYSTEM_FAMILIES = "PT Sans, DejaVu Sans";
constexpr const char* CODE_FONT = "Menlo";
constexpr const char* CODE_FAMILIES = "DejaVu Sans Mono, DejaVu Sans";

// The font files, by their place in Debian's packages (fonts-paratype, fonts-dejavu-core). The
// drawing sees these and no others, so the faces chosen and the fallback for missing characters
// do not depend on what else the machine has installed.
constexpr const char* FONT_FILES[] = {
    "/usr/share/fonts/truetype/paratype/PTS55F.ttf",
    "/usr/share/fonts/truetype/paratype/PTS75F.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
};

FcConfig* font_config() {
    static FcConfig* config = [] {
        FcConfig* c = FcConfigCreate();
        for (const char* file : FONT_FILES)
            FcConfigAppFontAddFile(c, reinterpret_cast<const FcChar8*>(file));
        return c;
    }();
    return config;
}

PangoFontMap* font_map() {
    // One font map per thread: Pango objects are not shared between threads.
    thread_local PangoFontMap* map = [] {
        PangoFontMap* m = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(m), font_config());
        return m;
    }();
    return map;
}

PangoContext* context() {
    thread_local PangoContext* ctx = [] {
        PangoContext* c = pango_font_map_create_context(font_map());
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(c, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(c, 72);
        // Advances in fractions of a point, as the Mac lays text out.
        pango_context_set_round_glyph_positions(c, FALSE);
        return c;
    }();
    return ctx;
}

guint16 channel(double v) {
    return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535));
}

} // namespace

void no_hyphens(PangoAttrList* attrs) {
    pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
}

PangoFontDescription* description(const Font& font) {
    PangoFontDescription* d = pango_font_description_new();
    const char* family = font.family.empty()                               ? SYSTEM_FAMILIES
                         : strcasecmp(font.family.c_str(), CODE_FONT) == 0 ? CODE_FAMILIES
                                                                           : font.family.c_str();
    pango_font_description_set_family(d, family);
    pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
    pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return d;
}

LayoutPtr text_layout(std::string_view text, const Font& font, double width, int max_lines) {
    LayoutPtr l(pango_layout_new(context()));
    PangoFontDescription* d = description(font);
    pango_layout_set_font_description(l.layout, d);
    pango_font_description_free(d);
    if (width > 0) {
        pango_layout_set_width(l.layout, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_wrap(l.layout, PANGO_WRAP_WORD_CHAR);
        PangoAttrList* attrs = pango_attr_list_new();
        no_hyphens(attrs);
        pango_layout_set_attributes(l.layout, attrs);
        pango_attr_list_unref(attrs);
    }
    if (max_lines > 0) {
        pango_layout_set_height(l.layout, -max_lines);
        pango_layout_set_ellipsize(l.layout, PANGO_ELLIPSIZE_END);
    }
    pango_layout_set_text(l.layout, text.data(), static_cast<int>(text.size()));
    return l;
}

std::vector<Block> layout_blocks(const TextView& view, double width, bool keep_final_line) {
    std::vector<Block> blocks;
    std::string text;
    PangoAttrList* attrs = nullptr;
    auto flush = [&] {
        if (text.empty()) {
            if (attrs) pango_attr_list_unref(attrs);
            attrs = nullptr;
            return;
        }
        LayoutPtr l(pango_layout_new(context()));
        pango_layout_set_width(l.layout, static_cast<int>(std::max(width, 1.0) * PANGO_SCALE));
        pango_layout_set_wrap(l.layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(l.layout, text.c_str(), static_cast<int>(text.size()));
        no_hyphens(attrs);
        pango_layout_set_attributes(l.layout, attrs);
        pango_attr_list_unref(attrs);
        attrs = nullptr;
        PangoRectangle logical;
        pango_layout_get_extents(l.layout, nullptr, &logical);
        double height = static_cast<double>(logical.height) / PANGO_SCALE;
        blocks.push_back({std::move(l), nullptr, height});
        text.clear();
    };
    for (const TextRun& run : view.runs) {
        if (run.attachment) {
            // A text that ends in a line feed already ended its line.
            if (!text.empty() && text.back() == '\n') text.pop_back();
            flush();
            blocks.push_back({std::nullopt, &run, run.attachment_size.height});
            continue;
        }
        if (run.text.empty()) continue;
        if (!attrs) attrs = pango_attr_list_new();
        auto start = static_cast<guint>(text.size());
        text += run.text;
        auto end = static_cast<guint>(text.size());
        PangoFontDescription* d = description(run.font);
        PangoAttribute* font = pango_attr_font_desc_new(d);
        pango_font_description_free(d);
        font->start_index = start;
        font->end_index = end;
        pango_attr_list_insert(attrs, font);
        PangoAttribute* colour = pango_attr_foreground_new(
            channel(run.color.red), channel(run.color.green), channel(run.color.blue));
        colour->start_index = start;
        colour->end_index = end;
        pango_attr_list_insert(attrs, colour);
    }
    if (!keep_final_line && !text.empty() && text.back() == '\n') text.pop_back();
    flush();
    return blocks;
}

double aligned_x(platform::appkit::Align alignment, double w, double tw, double inset) {
    using platform::appkit::Align;
    if (tw > w - 2 * inset) return inset;
    if (alignment == Align::centre) return (w - tw) / 2;
    if (alignment == Align::right) return w - inset - tw;
    return inset;
}

ShownText label_text(const platform::appkit::Label& label) {
    using platform::appkit::Align;
    double width = label.frame.width;
    // A text field's cell keeps its text 2 pt from the side edges.
    LayoutPtr l =
        text_layout(label.text, label.font, label.wraps ? width - 4 : 0, label.maximum_lines);
    double x = 2;
    if (label.alignment != Align::left) {
        if (label.wraps)
            pango_layout_set_alignment(l.layout, label.alignment == Align::centre
                                                     ? PANGO_ALIGN_CENTER
                                                     : PANGO_ALIGN_RIGHT);
        else
            x = aligned_x(label.alignment, width, text_width(l.layout), 2);
    }
    return ShownText{std::move(l), {x, 0}};
}

std::optional<ShownText> shown_text(const platform::appkit::View& view) {
    using platform::appkit::Label;
    using platform::appkit::View;
    if (view.kind() == View::Kind::label) {
        const auto& field = static_cast<const Label&>(view);
        if (!field.editable && !field.selectable) return std::nullopt;
        if (!field.bezeled) return label_text(field);
        const TextView* editor = field.current_editor();
        LayoutPtr l = text_layout(editor ? editor->string() : field.text, field.font, 0, 1);
        double y = (field.frame.height - text_height(l.layout)) / 2;
        double x = Label::FIELD_TEXT_INSET - (editor ? editor->line_scroll : 0);
        return ShownText{std::move(l), {x, y}};
    }
    if (view.kind() != View::Kind::text) return std::nullopt;
    const auto& text = static_cast<const TextView&>(view);
    base::Point origin{text.container_inset.width, text.container_inset.height};
    auto blocks = layout_blocks(text, text.frame.width - 2 * text.container_inset.width, true);
    if (blocks.empty()) return ShownText{text_layout("", text.font, 0, 1), origin};
    if (blocks.size() > 1 || !blocks.front().text) return std::nullopt;
    return ShownText{std::move(*blocks.front().text), origin};
}

int layout_index(PangoLayout* layout, std::size_t offset) {
    return static_cast<int>(std::min(offset, std::strlen(pango_layout_get_text(layout))));
}

double text_width(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

double text_height(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return static_cast<double>(logical.height) / PANGO_SCALE;
}

} // namespace sim::detail::drawing

namespace sim::detail {

base::Size SimDrawing::text_size(std::string_view text, const platform::appkit::Font& font,
                                 double width, int max_lines) {
    auto l = drawing::text_layout(text, font, width, max_lines);
    return {drawing::text_width(l.layout), drawing::text_height(l.layout)};
}

namespace {

// What a text view's height depends on: its width and each run's text, font and attachment size
// (not its colour).
struct Measured {
    struct Run {
        std::string text;
        platform::appkit::Font font;
        bool attachment = false;
        base::Size attachment_size;
        bool operator==(const Run&) const = default;
    };
    double width = 0;
    std::vector<Run> runs;
    double height = 0;

    bool same_text(const platform::appkit::TextView& view, double w) const {
        if (w != width || view.runs.size() != runs.size()) return false;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const platform::appkit::TextRun& run = view.runs[i];
            if (runs[i] != Run{run.text, run.font, run.attachment.has_value(), run.attachment_size})
                return false;
        }
        return true;
    }
};

// The window's pages are made anew on every change and size their scrolling texts, mostly the
// same texts as the last time; the last heights measured on this thread spare laying them out
// again. Long texts are laid out each time rather than kept.
constexpr std::size_t MEASURED_KEPT = 8;
constexpr std::size_t MEASURED_TEXT_LIMIT = 16 * 1024;

} // namespace

double SimDrawing::text_height(const platform::appkit::TextView& view, double width) {
    thread_local std::vector<Measured> measured;
    for (const Measured& m : measured)
        if (m.same_text(view, width)) return m.height;
    Measured m{.width = width, .runs = {}, .height = 0};
    for (const auto& block : drawing::layout_blocks(view, width))
        m.height += block.height;
    std::size_t bytes = 0;
    for (const platform::appkit::TextRun& run : view.runs)
        bytes += run.text.size();
    if (bytes > MEASURED_TEXT_LIMIT) return m.height;
    for (const platform::appkit::TextRun& run : view.runs)
        m.runs.push_back({run.text, run.font, run.attachment.has_value(), run.attachment_size});
    if (measured.size() == MEASURED_KEPT) measured.erase(measured.begin());
    measured.push_back(std::move(m));
    return measured.back().height;
}

std::size_t SimDrawing::text_offset_at(const platform::appkit::View& view, base::Point point) {
    auto shown = drawing::shown_text(view);
    if (!shown) return 0;
    PangoLayout* layout = shown->layout.layout;
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(layout, static_cast<int>((point.x - shown->origin.x) * PANGO_SCALE),
                             static_cast<int>((point.y - shown->origin.y) * PANGO_SCALE), &index,
                             &trailing);
    // Past the middle of a character the place after it is nearer.
    const char* text = pango_layout_get_text(layout);
    const char* at = text + index;
    for (; trailing > 0 && *at; --trailing)
        at = g_utf8_next_char(at);
    return static_cast<std::size_t>(at - text);
}

base::Rect SimDrawing::insertion_rect(const platform::appkit::View& view, std::size_t offset) {
    auto shown = drawing::shown_text(view);
    if (!shown) return {};
    PangoRectangle caret;
    pango_layout_index_to_pos(shown->layout.layout,
                              drawing::layout_index(shown->layout.layout, offset), &caret);
    return {shown->origin.x + static_cast<double>(caret.x) / PANGO_SCALE,
            shown->origin.y + static_cast<double>(caret.y) / PANGO_SCALE, 1,
            static_cast<double>(caret.height) / PANGO_SCALE};
}

std::optional<std::string> SimDrawing::font_family(std::string_view family) {
    std::string wanted(family);
    if (strcasecmp(wanted.c_str(), drawing::CODE_FONT) == 0) return drawing::CODE_FONT;
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(drawing::font_map(), &families, &count);
    std::optional<std::string> found;
    for (int i = 0; i < count && !found; ++i)
        if (strcasecmp(pango_font_family_get_name(families[i]), wanted.c_str()) == 0)
            found = pango_font_family_get_name(families[i]);
    g_free(families);
    return found;
}

} // namespace sim::detail
