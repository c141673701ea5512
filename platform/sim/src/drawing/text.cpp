#include "drawing/text.h"

#include "drawing/drawing.h"

#include <algorithm>
#include <atomic>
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

namespace {

// The storage of `view` laid out `width` points wide.
Storage lay_out(const TextView& view, double width) {
    Storage storage;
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
        storage.blocks.push_back({std::move(l), std::nullopt, 0});
        storage.blocks.back().height = text_height(storage.blocks.back().text->layout);
        text.clear();
    };
    for (std::size_t i = 0; i < view.runs.size(); ++i) {
        const TextRun& run = view.runs[i];
        if (run.attachment) {
            // A text that ends in a line feed already ended its line.
            if (!text.empty() && text.back() == '\n') text.pop_back();
            flush();
            storage.blocks.push_back({std::nullopt, i, run.attachment_size.height});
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
    bool final_line_feed = !text.empty() && text.back() == '\n';
    // A line feed alone is measured as no text at all.
    bool alone = text == "\n";
    flush();
    if (final_line_feed) {
        const Block& last = storage.blocks.back();
        PangoLayout* layout = last.text->layout;
        PangoRectangle logical;
        pango_layout_line_get_extents(
            pango_layout_get_line_readonly(layout, pango_layout_get_line_count(layout) - 1),
            nullptr, &logical);
        storage.final_line =
            alone ? last.height : static_cast<double>(logical.height) / PANGO_SCALE;
    }
    return storage;
}

// What a text view's layout depends on: its width and each run's text, font, colour and
// attachment size.
struct Laid {
    struct Run {
        std::string text;
        Font font;
        platform::appkit::Color color;
        bool attachment = false;
        base::Size attachment_size;

        explicit Run(const TextRun& run)
            : text(run.text), font(run.font), color(run.color),
              attachment(run.attachment.has_value()), attachment_size(run.attachment_size) {}
        bool lays_out(const TextRun& run) const {
            return text == run.text && font == run.font && color == run.color &&
                   attachment == run.attachment.has_value() &&
                   attachment_size == run.attachment_size;
        }
    };
    double width = 0;
    std::vector<Run> runs;
    std::size_t bytes = 0;
    std::shared_ptr<const Storage> storage;

    bool same(const TextView& view, double w) const {
        if (w != width || view.runs.size() != runs.size()) return false;
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (!runs[i].lays_out(view.runs[i])) return false;
        return true;
    }
};

// Layouts kept, and the text they may hold together: a layout takes some tens of bytes for
// every byte of its text. A longer text is laid out each time.
constexpr std::size_t LAYOUTS_KEPT = 8;
constexpr std::size_t KEPT_TEXT_LIMIT = 256 * 1024;

// Moved on each time the process lets go of what it keeps to spare work.
std::atomic<std::uint64_t> let_go_count{0};

} // namespace

double Storage::height() const {
    double sum = -final_line;
    for (const Block& block : blocks)
        sum += block.height;
    return sum;
}

void let_go_of_layouts() {
    let_go_count.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t layouts_let_go() {
    return let_go_count.load(std::memory_order_relaxed);
}

std::shared_ptr<const Storage> laid_out(const TextView& view, double width) {
    thread_local std::vector<Laid> kept;
    thread_local std::uint64_t let_go_seen = 0;
    if (std::uint64_t now = let_go_count.load(std::memory_order_relaxed); now != let_go_seen) {
        kept.clear();
        kept.shrink_to_fit();
        let_go_seen = now;
    }
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->same(view, width)) {
            // The last one used is the last to go.
            std::rotate(it, it + 1, kept.end());
            return kept.back().storage;
        }
    Laid laid{.width = width,
              .runs = {},
              .bytes = 0,
              .storage = std::make_shared<const Storage>(lay_out(view, width))};
    for (const TextRun& run : view.runs) {
        laid.runs.emplace_back(run);
        laid.bytes += run.text.size();
    }
    if (laid.bytes > KEPT_TEXT_LIMIT) return laid.storage;
    std::size_t bytes = laid.bytes;
    for (const Laid& other : kept)
        bytes += other.bytes;
    while (!kept.empty() && (kept.size() == LAYOUTS_KEPT || bytes > KEPT_TEXT_LIMIT)) {
        bytes -= kept.front().bytes;
        kept.erase(kept.begin());
    }
    kept.push_back(std::move(laid));
    return kept.back().storage;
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
    auto storage = laid_out(text, text.frame.width - 2 * text.container_inset.width);
    const auto& blocks = storage->blocks;
    if (blocks.empty()) return ShownText{text_layout("", text.font, 0, 1), origin};
    if (blocks.size() > 1 || !blocks.front().text) return std::nullopt;
    PangoLayout* layout = blocks.front().text->layout;
    g_object_ref(layout);
    return ShownText{LayoutPtr(layout), origin};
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

double SimDrawing::text_height(const platform::appkit::TextView& view, double width) {
    return drawing::laid_out(view, width)->height();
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
