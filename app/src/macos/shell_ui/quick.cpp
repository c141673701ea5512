/*
 * Draws the menu bar popover: a header with the agent's mode, three toggles, up to three recent
 * actions and two buttons. Each refresh builds a complete new canvas from the current mode, flags
 * and activity log and puts it into the popover at the end, so no control is updated in place. A
 * temporary `Layout` carries the palette, target and canvas to the drawing helpers, and must be
 * filled before the first of them is used. Positions are fixed within a canvas of 360 by 372.
 */
#include "app/activity.h"
#include "app/macos/core/activity.h"
#include "app/macos/core/flags.h"
#include "app/macos/shell_ui/layout.h"
#include "app/macos/shell_ui/ui_state.h"
#include "base/text.h"
#include "engine/i18n.h"

#include <algorithm>
#include <cmath>

namespace app::macos::shell_ui {

namespace {

namespace appkit = platform::appkit;
using engine::i18n::tr;

constexpr double WIDTH = 360;
constexpr double HEIGHT = 372;

// How each mode looks in the popover's header.
struct ModeLook {
    // The ring is a fixed RGB value, the same in light and dark. The last two fields are pointers
    // to members of `Palette`, so they name a colour whose value is looked up later in whichever
    // palette is in use.
    std::string_view symbol;
    std::uint32_t ring;
    std::string_view badge;
    std::uint32_t Palette::*fill;
    std::uint32_t Palette::*colour;
};

ModeLook look_of(activity::Mode::Kind kind) {
    using Kind = activity::Mode::Kind;
    switch (kind) {
    case Kind::Idle:
        // Idle leaves the switch for the return below it, which also serves any value that matches
        // no case.
        break;
    case Kind::Active:
        return {"bolt.fill", 0x378ADD, "работает", &Palette::blue_fill, &Palette::blue_text};
    case Kind::Thinking:
        return {"ellipsis", 0xEF9F27, "думает", &Palette::amber_fill, &Palette::amber_text};
    case Kind::Ask:
        return {"questionmark", 0x9B6BF2, "ждёт вас", &Palette::purple_fill, &Palette::purple_text};
    case Kind::Done:
        return {"checkmark", 0x639922, "готово", &Palette::green_fill, &Palette::green_text};
    case Kind::Stopped:
        return {"stop.fill", 0xE24B4A, "пауза", &Palette::red_fill, &Palette::red_text};
    }
    return {"eye", 0x888780, "ждёт", &Palette::control_background, &Palette::secondary_text};
}

// A line whose text may be longer than it: cut at its end with an ellipsis.
void cut_to_one_line(appkit::Label& label) {
    // Applied to a label already created with its frame, so the width at which the text is cut is
    // the one given there.
    label.wraps = true;
    label.maximum_lines = 1;
}

} // namespace

void UiState::refresh_quick(appkit::Target* target) {
    // Without a popover or its controller there is nowhere to put the canvas, so nothing is read
    // or built.
    if (!popover || !popover->content_view_controller) return;
    auto entries = ::app::activity::recent(3);
    // The log's order is turned round, so the last entry returned takes the top row.
    std::reverse(entries.begin(), entries.end());

    bool dark = is_dark();
    // The popover is given the look that the palette below is chosen by, so its own frame and the
    // canvas match.
    popover->appearance = dark ? appkit::AppearanceName::dark_aqua : appkit::AppearanceName::aqua;

    activity::Mode mode = activity::mode();
    auto canvas = std::make_shared<Canvas>(base::Rect{0, 0, WIDTH, HEIGHT});
    Layout l;
    // `Layout` derives from `Palette`; assigning through the base sets the colours alone and
    // leaves the other fields as they are. The `l.*look.colour` lookups below read from here.
    static_cast<Palette&>(l) = Palette::of(dark);
    layout::style(*canvas, l.card_background, std::nullopt, 0);
    l.target = target;
    l.view = canvas;
    l.height = HEIGHT;
    l.width = WIDTH;
    l.snapshot.mode = mode;
    l.snapshot.width = static_cast<std::uint32_t>(WIDTH);
    l.snapshot.height = static_cast<std::uint32_t>(HEIGHT);
    l.snapshot.dark = dark;
    l.snapshot.read_only = READ_ONLY.load();
    l.snapshot.pixels_only = PIXELS_ONLY.load();

    // Header: the ring, the name, the badge and a line on what the agent does.
    ModeLook look = look_of(mode.kind);
    std::uint32_t mode_colour = l.*look.colour;
    l.status_ring({16, 16, 38, 38}, l.card_background, mode_colour, look.ring, look.symbol);
    l.aligned_label(*canvas, "Pavonix", {66, 15, 180, 22}, true, l.text, Align::left, 15);
    std::string badge = tr(look.badge);
    // This label is never added to the canvas; it exists to measure the translated badge at the
    // font size it is drawn in.
    appkit::Label measure(badge, {});
    measure.font = appkit::Font::system(11);
    measure.size_to_fit();
    double w = std::floor(measure.frame.width) + 20;
    // The badge is anchored at its right edge, 344, and grows to the left. A text 49.6 wide gives
    // w = 49 + 20 = 69 and x = 275. The detail line starts at 66 and is x - 74 = 201 wide, so it
    // ends at 267, 8 short of the badge.
    double x = 344 - w;
    l.block({x, 24, w, 22}, l.*look.fill, std::nullopt, 11);
    l.aligned_label(*canvas, badge, {x + 4, 27, w - 8, 17}, false, mode_colour, Align::centre, 11);
    std::string detail =
        mode.kind == activity::Mode::Kind::Active ? layout::operation(mode.tool) : mode_text(mode);
    cut_to_one_line(*l.aligned_label(*canvas, detail, {66, 37, x - 74, 19}, false, l.secondary_text,
                                     Align::left, 12));

    // The three toggles.
    bool stopped = activity::stopped();
    struct Tile {
        double x;
        std::string title;
        std::string_view symbol;
        std::int64_t tag;
        bool highlighted;
    };
    // Three tiles and two gaps of 4 fill 16 to 344: 320 / 3 is 106.67, so the second starts at 16
    // + 106.67 + 4 = 126.67 and the third at 237.33. The `x` values in the table must follow if
    // this changes.
    const double tile_width = 320.0 / 3;
    // The first tile is lit while control is allowed, hence the negated read-only flag. The third
    // names what a press would do and is lit while the agent is stopped.
    const Tile tiles[] = {
        {16, tr("Управление"), "cursorarrow", tag::READ_ONLY_TOGGLE, !READ_ONLY.load()},
        {126.67, tr("Скриншоты"), "photo", tag::PIXELS_ONLY_TOGGLE, PIXELS_ONLY.load()},
        {237.33, tr(stopped ? "Продолжить" : "Пауза"), stopped ? "play" : "pause", tag::PAUSE,
         stopped},
    };
    for (const Tile& t : tiles)
        l.icon_button(target, *canvas, t.title, t.symbol, {t.x, 70, tile_width, 76}, t.tag,
                      t.highlighted ? l.blue_fill : l.control_background,
                      t.highlighted ? l.blue_text : l.secondary_text, true);

    // The newest actions.
    l.aligned_label(*canvas, tr("Последние действия"), {18, 160, 322, 20}, false, l.muted_text,
                    Align::left, 12);
    if (entries.empty())
        l.aligned_label(*canvas, tr("Агент пока ничего не делал"), {18, 220, 324, 24}, false,
                        l.muted_text, Align::centre, 12);
    for (std::size_t r = 0; r < entries.size(); ++r) {
        const auto& entry = entries[r];
        // Rows stand 32 apart, at 188, 220 and 252. The third ends at 274, clear of the buttons at
        // 322; asking the log for more entries would need this spacing checked.
        double y = 188 + 32 * static_cast<double>(r);
        // A square of 7 with a corner radius of 3.5 comes out as a round dot.
        l.block({20, y + 7, 7, 7}, entry.ok ? l.accent : l.red_text, std::nullopt, 3.5);
        cut_to_one_line(*l.aligned_label(*canvas, layout::operation(entry.tool), {44, y, 207, 22},
                                         false, l.text, Align::left, 13));
        // A failed action shows the word for an error in place of its duration.
        std::string result = entry.ok ? base::whole(entry.duration_ms) + " ms" : tr("Ошибка");
        l.aligned_label(*canvas, result, {254, y, 87, 22}, false, l.muted_text, Align::right, 11);
    }

    l.button(target, *canvas, tr("Открыть Pavonix"), {16, 322, 282, 34}, tag::OPEN_WINDOW,
             l.control_background, l.text);
    auto settings = l.symbol_button("gearshape", tr("Настройки"), {306, 322, 38, 34},
                                    tag::of_page(page::SETTINGS));
    layout::style(*settings, l.control_background, std::nullopt, 8);

    // Replaced in one step after everything is drawn, so a half-built canvas is not put into the
    // popover.
    popover->content_view_controller->view = canvas;
}

} // namespace app::macos::shell_ui
