// The engine's handle on other applications' accessibility elements: typed readers that never
// fail, writes and actions whose failures are one sentence, and the text editing of fields.
// Every accessibility call of the process answers within a 0.3 s messaging timeout.
#pragma once

#include "base/geometry.h"
#include "base/result.h"
#include "platform/ax.h"
#include "platform/ids.h"
#include "platform/value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine::macos::emergency {
struct Permit;
}

namespace engine::macos::ax {

// The messaging timeout of every accessibility call the program makes.
inline constexpr float MESSAGING_TIMEOUT = 0.3f;

// Sets MESSAGING_TIMEOUT for every element of the process through the system-wide element, so
// that elements read through attributes are bounded too. Called once at start-up.
void limit_messaging_timeout();

class Element;
// (index among all entries of the array attribute, element).
using Children = std::vector<std::pair<std::size_t, Element>>;

class Element {
  public:
    explicit Element(platform::ax::Element raw) : raw_(std::move(raw)) {}

    // The application element of a process, with the messaging timeout set.
    static Element app(platform::Pid pid);

    // Readers: an absent attribute, an API error or a value of another type gives the empty
    // result.

    // Text, a boolean as "true"/"false", an exactly representable number in its shortest
    // form; empty otherwise.
    std::string string(std::string_view attribute) const;
    std::optional<bool> flag(std::string_view attribute) const;
    // AXPosition and AXSize, in global screen points.
    std::optional<base::Rect> bounds() const;
    std::optional<Element> element(std::string_view attribute) const;
    // The elements of an array slice; entries that are not elements are skipped but still
    // count for the indexes.
    Children elements(std::string_view attribute, std::size_t first, std::size_t max_count) const;
    // The entries of a menu-bar item's menus: the AXChildren of each AXMenu child, menu after
    // menu.
    Children menu_entries() const;
    std::optional<platform::Pid> pid() const;

    // Writes and actions.
    base::Result<> set(std::string_view attribute, const platform::Value& value) const;
    base::Result<> set_flag(std::string_view attribute) const;
    base::Result<> focus() const;
    // False when the element does not support the action.
    base::Result<bool> perform(std::string_view action) const;

    bool settable() const;
    // The nearest AXWebArea above the element (not the element itself), up to 20 levels.
    std::optional<Element> web_area() const;
    bool inside_web_area() const;
    // A text field, text area, search field or combo box.
    bool editable() const;

    // Text editing. Ranges are (location, length) in UTF-16 units of the field's text.
    base::Result<std::pair<std::int64_t, std::int64_t>> text_selection() const;
    base::Result<> set_text_selection(std::int64_t location, std::int64_t length) const;
    base::Result<> select_all_text() const;
    base::Result<> set_value(std::string_view text) const;
    // Writes the text converted to the type of the current AXValue (number, boolean, text).
    base::Result<> value_from_text(std::string_view text) const;
    // Replaces the selection (or, with `replace_all`, everything) with the text, then watches
    // the field for 0.3 s until it shows the new value. `focused` gives the element that has
    // the keyboard focus for the target window now.
    base::Result<>
    replace_text_selection(std::string_view text, bool replace_all, const emergency::Permit& permit,
                           const std::function<base::Result<Element>()>& focused) const;
    // True when the field shows exactly the text within 0.3 s.
    base::Result<bool> wait_for_text_value(std::string_view text,
                                           const emergency::Permit& permit) const;

    // The platform's equality: the same element.
    bool operator==(const Element& other) const { return raw_ == other.raw_; }

    const platform::ax::Element& raw() const { return raw_; }

  private:
    std::optional<platform::Value> value(std::string_view attribute) const;

    platform::ax::Element raw_;
};

} // namespace engine::macos::ax
