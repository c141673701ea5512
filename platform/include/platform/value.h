// A loosely typed platform value: what accessibility attributes and window-list entries hold.
// Readers ask for the type they expect and get nothing when the value is of another type.
#pragma once

#include "base/geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

namespace ax {
class Element;
class ElementObject;
} // namespace ax

// A text range: location and length in UTF-16 code units.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const TextRange&) const = default;
};

class Value;
using Array = std::vector<Value>;
// Keyed by text; the order is kept as given.
using Dictionary = std::vector<std::pair<std::string, Value>>;

class Value {
  public:
    enum class Kind {
        none,
        boolean,
        integer, // a number stored as a signed 64-bit integer
        real,    // a number stored as a 64-bit float
        string,
        point,
        size,
        rect,
        range,
        element,
        array,
        dictionary,
        other, // a type the program does not read
    };

    Value() = default; // none
    static Value boolean(bool b);
    static Value integer(std::int64_t n);
    static Value real(double d);
    static Value string(std::string_view utf8);
    // UTF-16 as the platform keeps it; may hold unpaired surrogates.
    static Value string16(std::u16string units);
    static Value point(base::Point p);
    static Value size(base::Size s);
    static Value rect(base::Rect r);
    static Value range(TextRange r);
    static Value element(const ax::Element& e);
    static Value array(Array items);
    static Value dictionary(Dictionary entries);
    // `type_name` only helps debugging.
    static Value other(std::string type_name);

    Kind kind() const;
    bool is_none() const { return kind() == Kind::none; }
    bool is_number() const { return kind() == Kind::integer || kind() == Kind::real; }

    std::optional<bool> as_bool() const;
    // Any number as a signed 64-bit integer; a float is truncated toward zero and gives
    // nothing when it is NaN or out of range.
    std::optional<std::int64_t> as_int64() const;
    // Any number as a 64-bit float, rounded when an integer has no exact float.
    std::optional<double> as_double() const;
    // Any number as a 64-bit float, nothing when the conversion is not exact.
    std::optional<double> as_exact_double() const;
    // A string as UTF-8 (unpaired surrogates read as U+FFFD).
    std::optional<std::string> as_string() const;
    const std::u16string* as_utf16() const;
    std::optional<base::Point> as_point() const;
    std::optional<base::Size> as_size() const;
    std::optional<base::Rect> as_rect() const;
    std::optional<TextRange> as_range() const;
    std::optional<ax::Element> as_element() const;
    const Array* as_array() const;
    const Dictionary* as_dictionary() const;
    // The entry of a dictionary; nullptr when this is not a dictionary or has no such key.
    const Value* find(std::string_view key) const;

    // Same kind and contents; elements compare with the platform's equality.
    bool operator==(const Value& other) const;

    // A short form for test messages and logs, e.g. `"abc"`, `3`, `{x=1, y=2}`.
    std::string debug_text() const;

  private:
    struct Other {
        std::string type_name;
        bool operator==(const Other&) const = default;
    };
    using Storage =
        std::variant<std::monostate, bool, std::int64_t, double, std::u16string, base::Point,
                     base::Size, base::Rect, TextRange, std::shared_ptr<ax::ElementObject>,
                     std::shared_ptr<const Array>, std::shared_ptr<const Dictionary>, Other>;
    explicit Value(Storage s) : storage_(std::move(s)) {}
    Storage storage_;
};

} // namespace platform
