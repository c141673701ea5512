/*
 * Implements a value that holds one of several kinds of data in a variant. The static makers put
 * data in, and the as_ methods hand it back, giving an empty optional or a null pointer when the
 * kind does not fit. Integers and reals can be read as each other, within the limits each accessor
 * sets; the other kinds do not convert. Equality and the debug text both branch on kind() and then
 * go through the accessors, descending into nested arrays and dictionaries.
 */
#include "platform/value.h"

#include "base/text.h"
#include "base/unicode.h"
#include "platform/ax.h"

#include <cmath>
#include <fmt/format.h>

namespace platform {

Value Value::boolean(bool b) {
    return Value(Storage(b));
}
Value Value::integer(std::int64_t n) {
    return Value(Storage(n));
}
Value Value::real(double d) {
    return Value(Storage(d));
}
// Text is kept as UTF-16 units, so UTF-8 input is converted here and converted back in as_string.
Value Value::string(std::string_view utf8) {
    return Value(Storage(base::to_utf16(utf8)));
}
Value Value::string16(std::u16string units) {
    return Value(Storage(std::move(units)));
}
Value Value::point(base::Point p) {
    return Value(Storage(p));
}
Value Value::size(base::Size s) {
    return Value(Storage(s));
}
Value Value::rect(base::Rect r) {
    return Value(Storage(r));
}
Value Value::range(TextRange r) {
    return Value(Storage(r));
}
Value Value::element(const ax::Element& e) {
    return Value(Storage(e.object()));
}
// The items sit behind a shared pointer to a const array, so copies of the storage share one array
// that cannot be changed through them.
Value Value::array(Array items) {
    return Value(Storage(std::make_shared<const Array>(std::move(items))));
}
Value Value::dictionary(Dictionary entries) {
    return Value(Storage(std::make_shared<const Dictionary>(std::move(entries))));
}
Value Value::other(std::string type_name) {
    return Value(Storage(Other{std::move(type_name)}));
}

// The variant's alternatives are declared in the order of Kind.
Value::Kind Value::kind() const {
    // Adding or moving an alternative in the storage means making the same change in Kind, or this
    // cast names the wrong kind.
    return static_cast<Kind>(storage_.index());
}

std::optional<bool> Value::as_bool() const {
    if (auto* b = std::get_if<bool>(&storage_)) return *b;
    return std::nullopt;
}

// A real loses its fraction toward zero: 2.9 gives 2 and -2.9 gives -2. NaN and out-of-range reals
// give nothing, since casting them would be undefined.
std::optional<std::int64_t> Value::as_int64() const {
    if (auto* n = std::get_if<std::int64_t>(&storage_)) return *n;
    if (auto* d = std::get_if<double>(&storage_)) {
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (std::isnan(*d) || *d >= 9223372036854775808.0 || *d < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    return std::nullopt;
}

// A large integer may be rounded here; as_exact_double refuses it instead.
std::optional<double> Value::as_double() const {
    if (auto* n = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*n);
    if (auto* d = std::get_if<double>(&storage_)) return *d;
    return std::nullopt;
}

// The integer is converted to a double and back, and must survive unchanged. 9007199254740993
// (2^53 + 1) becomes 9007199254740992, so it gives nothing, while 2^53 itself passes. A stored
// real is returned as it is.
std::optional<double> Value::as_exact_double() const {
    if (auto* n = std::get_if<std::int64_t>(&storage_)) {
        double d = static_cast<double>(*n);
        // Converting back is only defined below 2^63; the one integer that rounds up to it
        // is not exact anyway.
        if (d >= 9223372036854775808.0 || static_cast<std::int64_t>(d) != *n) return std::nullopt;
        return d;
    }
    if (auto* d = std::get_if<double>(&storage_)) return *d;
    return std::nullopt;
}

std::optional<std::string> Value::as_string() const {
    if (auto* s = std::get_if<std::u16string>(&storage_)) return base::from_utf16_lossy(*s);
    return std::nullopt;
}

// Points into this value's own storage, so it must not be used after the value is destroyed or
// assigned to. Unlike as_string it keeps the units unaltered, unpaired surrogates included.
const std::u16string* Value::as_utf16() const {
    return std::get_if<std::u16string>(&storage_);
}

std::optional<base::Point> Value::as_point() const {
    if (auto* p = std::get_if<base::Point>(&storage_)) return *p;
    return std::nullopt;
}

std::optional<base::Size> Value::as_size() const {
    if (auto* s = std::get_if<base::Size>(&storage_)) return *s;
    return std::nullopt;
}

std::optional<base::Rect> Value::as_rect() const {
    if (auto* r = std::get_if<base::Rect>(&storage_)) return *r;
    return std::nullopt;
}

std::optional<TextRange> Value::as_range() const {
    if (auto* r = std::get_if<TextRange>(&storage_)) return *r;
    return std::nullopt;
}

std::optional<ax::Element> Value::as_element() const {
    if (auto* e = std::get_if<std::shared_ptr<ax::ElementObject>>(&storage_))
        return ax::Element(*e);
    return std::nullopt;
}

const Array* Value::as_array() const {
    if (auto* a = std::get_if<std::shared_ptr<const Array>>(&storage_)) return a->get();
    return nullptr;
}

const Dictionary* Value::as_dictionary() const {
    if (auto* d = std::get_if<std::shared_ptr<const Dictionary>>(&storage_)) return d->get();
    return nullptr;
}

// A linear search: with a repeated key the first entry wins. Null means either that the key is
// absent or that this is not a dictionary; the pointer found belongs to the shared dictionary.
const Value* Value::find(std::string_view key) const {
    const Dictionary* d = as_dictionary();
    if (!d) return nullptr;
    for (const auto& [k, v] : *d)
        if (k == key) return &v;
    return nullptr;
}

// Kinds must match first, so integer 1 and real 1.0 differ even though each reads as the other.
// Elements, arrays and dictionaries are compared by what they refer to; comparing the storage
// directly would compare shared pointers, and two equal arrays built separately would differ.
bool Value::operator==(const Value& other) const {
    if (kind() != other.kind()) return false;
    switch (kind()) {
    case Kind::element:
        return *as_element() == *other.as_element();
    case Kind::array:
        return *as_array() == *other.as_array();
    case Kind::dictionary:
        return *as_dictionary() == *other.as_dictionary();
    case Kind::other:
        return std::get<Other>(storage_).type_name == std::get<Other>(other.storage_).type_name;
    default:
        return storage_ == other.storage_;
    }
}

std::string Value::debug_text() const {
    switch (kind()) {
    case Kind::none:
        return "none";
    case Kind::boolean:
        return *as_bool() ? "true" : "false";
    case Kind::integer:
        return fmt::format("{}", *as_int64());
    case Kind::real:
        // The suffix keeps a real distinguishable from an integer of the same value.
        return base::shortest(*as_double()) + "f";
    case Kind::string:
        return base::debug(*as_string());
    case Kind::point: {
        auto p = *as_point();
        return fmt::format("{{x={}, y={}}}", base::shortest(p.x), base::shortest(p.y));
    }
    case Kind::size: {
        auto s = *as_size();
        return fmt::format("{{w={}, h={}}}", base::shortest(s.width), base::shortest(s.height));
    }
    case Kind::rect: {
        auto r = *as_rect();
        return fmt::format("{{x={}, y={}, w={}, h={}}}", base::shortest(r.x), base::shortest(r.y),
                           base::shortest(r.width), base::shortest(r.height));
    }
    case Kind::range: {
        auto r = *as_range();
        return fmt::format("{{loc={}, len={}}}", r.location, r.length);
    }
    case Kind::element:
        return "<element>";
    case Kind::array: {
        std::string out = "[";
        // A length above 1 means something already follows the opening bracket, so a separator is
        // due. Nested values recurse through debug_text.
        for (const Value& v : *as_array())
            out += (out.size() > 1 ? ", " : "") + v.debug_text();
        return out + "]";
    }
    case Kind::dictionary: {
        std::string out = "{";
        for (const auto& [k, v] : *as_dictionary())
            out += (out.size() > 1 ? ", " : "") + k + ": " + v.debug_text();
        return out + "}";
    }
    case Kind::other:
        return "<" + std::get<Other>(storage_).type_name + ">";
    }
    return {};
}

} // namespace platform
