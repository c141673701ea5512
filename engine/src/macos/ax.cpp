/*
 * Reads, searches and changes user interface elements through macOS Accessibility. Attribute
 * getters turn a failed call into an empty result, while writes and actions pass the system's
 * error on as text. Text replacement writes the field's whole value, then polls until the field
 * shows it, because an accepted write does not prove that the text arrived. Each polling round
 * first asks the emergency permit whether input may go on. Text positions and lengths count UTF-16
 * units.
 */
#include "engine/macos/ax.h"

#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/macos/emergency.h"
#include "engine/macos/refusals.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace engine::macos::ax {

namespace {

using namespace std::chrono_literals;
using platform::Value;

// How long a written field value may take to show, and how often it is looked at.
constexpr base::Duration VERIFY_DEADLINE = 300ms;
// About fifteen looks fit before the deadline.
constexpr base::Duration VERIFY_POLL = 20ms;
// How many ancestors the web-area search tests.
constexpr int WEB_AREA_DEPTH = 20;

std::unexpected<std::string> rejected(std::string_view name, platform::ax::Error error) {
    return base::errf("macOS Accessibility rejected {} ({})", name, platform::ax::code(error));
}

// A decimal floating-point number: optional sign, digits with an optional fraction (or a
// fraction alone), optional exponent, nothing else; none unless the value is finite.
std::optional<double> parse_number(std::string_view text) {
    // The grammar is checked by hand first, because from_chars would also take "inf" and "nan" and
    // would refuse a leading plus.
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Conversion starts after the sign, which is applied at the end: "-0.5" is read as 0.5 and
    // then negated.
    std::size_t mantissa = i;
    std::size_t whole = digits();
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        fraction = digits();
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-" do
    // not.
    if (whole + fraction == 0) return std::nullopt;
    std::size_t mantissa_end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;

    double value = 0;
    auto [end, ec] = std::from_chars(text.data() + mantissa, text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large is not finite; too small reads as zero. The decimal exponent of the first
        // significant digit tells which.
        long exponent = 0;
        if (mantissa_end < text.size()) {
            std::string_view e = text.substr(mantissa_end + 1);
            if (e.front() == '+') e.remove_prefix(1);
            bool neg = e.front() == '-';
            if (neg) e.remove_prefix(1);
            // The cap keeps a very long exponent from overflowing, and is still far beyond the
            // range of a double.
            for (char c : e)
                exponent = std::min(exponent * 10 + (c - '0'), 100000L);
            if (neg) exponent = -exponent;
        }
        long position = 0;
        bool seen = false;
        // Finds the power of ten of the first nonzero digit. In "0.001e-400" there is one whole
        // digit and the 1 has place 3, so the position is 1 - 1 - 3 = -3; with the exponent that
        // makes -403, and the value becomes zero. "1e400" gives 0 + 400, which is positive, so
        // there is no number.
        for (std::size_t k = mantissa, place = 0; k < mantissa_end && !seen; ++k) {
            if (text[k] == '.') continue;
            if (text[k] != '0') {
                position = static_cast<long>(whole) - 1 - static_cast<long>(place);
                seen = true;
            }
            ++place;
        }
        if (position + exponent > 0) return std::nullopt;
        value = 0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    if (negative) value = -value;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

// A timeout set on the system-wide element applies to the whole process, so this is not tied to
// one application.
void limit_messaging_timeout() {
    platform::ax::Element::system_wide().set_messaging_timeout(MESSAGING_TIMEOUT);
}

// The timeout is set before wrapping, so the first request through the element is already limited.
Element Element::app(platform::Pid pid) {
    platform::ax::Element raw = platform::ax::Element::application(pid);
    raw.set_messaging_timeout(MESSAGING_TIMEOUT);
    return Element(std::move(raw));
}

std::optional<Value> Element::value(std::string_view attribute) const {
    auto v = raw_.copy_attribute(attribute);
    if (!v) return std::nullopt;
    return std::move(*v);
}

// Booleans and numbers are turned into text as well. A missing attribute, one of another type and
// an empty string all give an empty result.
std::string Element::string(std::string_view attribute) const {
    auto v = value(attribute);
    if (!v) return {};
    if (auto text = v->as_string()) return *text;
    if (auto b = v->as_bool()) return *b ? "true" : "false";
    if (auto d = v->as_exact_double()) return base::shortest(*d);
    return {};
}

std::optional<bool> Element::flag(std::string_view attribute) const {
    auto v = value(attribute);
    return v ? v->as_bool() : std::nullopt;
}

// Position and size are separate requests; if either fails or has the wrong type, there are no
// bounds.
std::optional<base::Rect> Element::bounds() const {
    auto position = value("AXPosition");
    if (!position) return std::nullopt;
    auto p = position->as_point();
    if (!p) return std::nullopt;
    auto size = value("AXSize");
    if (!size) return std::nullopt;
    auto s = size->as_size();
    if (!s) return std::nullopt;
    return base::Rect{p->x, p->y, s->width, s->height};
}

std::optional<Element> Element::element(std::string_view attribute) const {
    auto v = value(attribute);
    if (!v) return std::nullopt;
    auto e = v->as_element();
    if (!e) return std::nullopt;
    return Element(std::move(*e));
}

// Each index is the position in the attribute's own list, not in the result. With first = 10 and a
// second value that is no element, the results start at 10 and 12.
Children Element::elements(std::string_view attribute, std::size_t first,
                           std::size_t max_count) const {
    Children out;
    auto slice = raw_.copy_attribute_values(attribute, first, max_count);
    if (!slice) return out;
    for (std::size_t i = 0; i < slice->size(); ++i)
        if (auto e = (*slice)[i].as_element()) out.emplace_back(first + i, Element(std::move(*e)));
    return out;
}

// Skips the menu level between an item and its entries. Indices count within each menu, so they
// can repeat if there are several menus.
Children Element::menu_entries() const {
    Children out;
    for (auto& [index, child] : elements("AXChildren", 0, 256)) {
        if (child.string("AXRole") != "AXMenu") continue;
        for (auto& entry : child.elements("AXChildren", 0, 256))
            out.push_back(std::move(entry));
    }
    return out;
}

std::optional<platform::Pid> Element::pid() const {
    auto pid = raw_.pid();
    if (!pid) return std::nullopt;
    return *pid;
}

base::Result<> Element::set(std::string_view attribute, const Value& value) const {
    platform::ax::Error e = raw_.set_attribute(attribute, value);
    if (e != platform::ax::Error::success) return rejected(attribute, e);
    return {};
}

base::Result<> Element::set_flag(std::string_view attribute) const {
    return set(attribute, Value::boolean(true));
}

base::Result<> Element::focus() const {
    return set_flag("AXFocused");
}

// False means that the element does not support the action, so a caller can tell this from a real
// failure, which is an error.
base::Result<bool> Element::perform(std::string_view action) const {
    platform::ax::Error e = raw_.perform_action(action);
    if (e == platform::ax::Error::success) return true;
    if (e == platform::ax::Error::action_unsupported) return false;
    return rejected(action, e);
}

// A failed query counts as not settable.
bool Element::settable() const {
    auto answer = raw_.is_settable("AXValue");
    return answer && *answer;
}

// The search starts at the parent, so an element that is itself a web area does not count. The
// depth limit also ends the walk if the parent chain is very long or loops.
std::optional<Element> Element::web_area() const {
    std::optional<Element> ancestor = element("AXParent");
    for (int tested = 0; ancestor && tested < WEB_AREA_DEPTH; ++tested) {
        if (ancestor->string("AXRole") == "AXWebArea") return ancestor;
        ancestor = ancestor->element("AXParent");
    }
    return std::nullopt;
}

bool Element::inside_web_area() const {
    return web_area().has_value();
}

// Judged by role alone; whether the value can be written is settable()'s question.
bool Element::editable() const {
    std::string role = string("AXRole");
    return role == "AXTextArea" || role == "AXComboBox" || role == "AXSearchField" ||
           role == "AXTextField";
}

// ---------------------------------------------------------------------------------------
// Text editing

base::Result<std::pair<std::int64_t, std::int64_t>> Element::text_selection() const {
    auto v = value("AXSelectedTextRange");
    auto range = v ? v->as_range() : std::nullopt;
    if (!range) return base::err("Cannot determine the selected text in the background field");
    return std::pair{range->location, range->length};
}

base::Result<> Element::set_text_selection(std::int64_t location, std::int64_t length) const {
    return set("AXSelectedTextRange", Value::range({location, length}));
}

base::Result<> Element::select_all_text() const {
    auto v = value("AXValue");
    const std::u16string* text = v ? v->as_utf16() : nullptr;
    if (!text) return base::err("Cannot determine the background field's text range");
    // The length is in UTF-16 units, as the selection range is: a letter followed by an emoji
    // outside the basic plane makes 3.
    auto n = static_cast<std::int64_t>(text->size());
    TRY(set_text_selection(0, n));
    // Read back because a field can accept the request and still keep another selection.
    auto selection = TRY(text_selection());
    if (selection != std::pair<std::int64_t, std::int64_t>{0, n})
        return base::err("The background field did not select all its text");
    return {};
}

base::Result<> Element::set_value(std::string_view text) const {
    return set("AXValue", Value::string(text));
}

// The type of the current value decides how the text is read: "1" becomes the number 1, the
// boolean true or plain text. A value that cannot be read is treated as text.
base::Result<> Element::value_from_text(std::string_view text) const {
    auto current = value("AXValue");
    if (current && current->is_number()) {
        auto number = parse_number(text);
        if (!number) return base::err("AXValue requires a number");
        return set("AXValue", Value::real(*number));
    }
    if (current && current->kind() == Value::Kind::boolean) {
        if (text == "0" || text == "false") return set("AXValue", Value::boolean(false));
        if (text == "1" || text == "true") return set("AXValue", Value::boolean(true));
        return base::err("AXValue requires true or false");
    }
    return set_value(text);
}

// Builds the complete new value instead of typing into the field. With "hello world", location 6,
// length 5 and the text "there", the field gets "hello there" and the caret goes to 11. For
// replace_all, the old text stays empty and the range zero, so the same splice yields just the new
// text.
base::Result<>
Element::replace_text_selection(std::string_view text, bool replace_all,
                                const emergency::Permit& permit,
                                const std::function<base::Result<Element>()>& focused) const {
    std::int64_t location = 0, length = 0;
    std::u16string old;
    if (!replace_all) {
        std::tie(location, length) = TRY(text_selection());
        auto v = value("AXValue");
        const std::u16string* units = v ? v->as_utf16() : nullptr;
        if (!units) return base::err("Cannot read the background text field");
        old = *units;
        auto size = static_cast<std::int64_t>(old.size());
        if (location < 0) return base::err("Invalid selection start");
        if (length < 0) return base::err("Invalid selection length");
        // Compared by subtraction, since location + length could overflow. The first test must
        // stay first: it keeps size - location from going negative.
        if (location > size || length > size - location)
            return base::err("Selection is outside the field");
    }

    std::u16string typed = base::to_utf16(text);
    auto at = static_cast<std::size_t>(location);
    std::u16string units =
        old.substr(0, at) + typed + old.substr(at + static_cast<std::size_t>(length));
    auto replaced = base::from_utf16(units);
    // A range edge between the two halves of a surrogate pair leaves a lone half, which has no
    // UTF-8 form. This is found before anything is written.
    if (!replaced) return base::err("Selection splits a Unicode character");

    TRY(set_value(*replaced));
    base::Instant deadline = base::now() + VERIFY_DEADLINE;
    for (;;) {
        TRY(permit.check_input());
        // Focus is looked up again in every round. If it has moved, the call fails even though the
        // value has already been sent.
        Element now_focused = TRY(focused());
        if (!(now_focused == *this)) return base::err(engine::macos::FOCUS_CHANGED_TEXT);
        auto shown = value("AXValue");
        const std::u16string* shown_units = shown ? shown->as_utf16() : nullptr;
        // The whole value must match, so a field that alters the text, for example by reformatting
        // it, runs into the timeout.
        if (shown_units && *shown_units == units) {
            // The caret after the inserted text; a field that refuses it still took the text.
            base::ignore_error(
                set_text_selection(location + static_cast<std::int64_t>(typed.size()), 0));
            return {};
        }
        // Tested after the comparison, so the value is looked at once more even when the deadline
        // passes during a sleep.
        if (base::now() >= deadline)
            return base::err("The background Chromium field did not accept the text");
        base::sleep(VERIFY_POLL);
    }
}

// Only watches the field: it neither writes nor checks focus. A timeout is the answer false, while
// an error comes only from the permit.
base::Result<bool> Element::wait_for_text_value(std::string_view text,
                                                const emergency::Permit& permit) const {
    std::u16string wanted = base::to_utf16(text);
    base::Instant deadline = base::now() + VERIFY_DEADLINE;
    for (;;) {
        TRY(permit.check_input());
        auto shown = value("AXValue");
        const std::u16string* units = shown ? shown->as_utf16() : nullptr;
        if (units && *units == wanted) return true;
        if (base::now() >= deadline) return false;
        base::sleep(VERIFY_POLL);
    }
}

} // namespace engine::macos::ax
