// What agents name and how they click, as the tool edge reads their arguments.
#include "engine/macos/target.h"

#include "base/decimal.h"
#include "base/unicode.h"
#include "engine/macos/pointer.h"

namespace engine::macos {

Target Target::named(std::string_view text) {
    if (auto icon = icon_id(text)) return Target{*icon};
    return Target{Id{text}};
}

Target Target::at(std::optional<double> x, std::optional<double> y,
                  std::optional<std::string_view> window) {
    if (x && y) return Target{Point{{*x, *y}, window}};
    return Target{Window{window}};
}

std::optional<Target::Icon> icon_id(std::string_view text) {
    text = base::trim(text);
    std::size_t at = text.find(".v");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view window = text.substr(0, at);
    while (window.starts_with('w'))
        window.remove_prefix(1);
    auto w = base::unsigned_decimal<platform::WindowNumber>(window);
    auto n = base::unsigned_decimal<std::uint64_t>(text.substr(at + 2));
    if (!w || !n) return std::nullopt;
    return Target::Icon{*w, *n};
}

} // namespace engine::macos

namespace engine::macos::pointer {

base::Result<Button> parse_button(std::string_view name) {
    if (name == "left") return Button::left;
    if (name == "right") return Button::right;
    return base::err("button must be left or right");
}

base::Result<Clicks> Clicks::parse(std::string_view button, std::uint32_t count) {
    Button parsed = TRY(parse_button(button));
    if (count != 1 && count != 2) return base::err("count must be 1 or 2");
    return Clicks{parsed, count};
}

} // namespace engine::macos::pointer
