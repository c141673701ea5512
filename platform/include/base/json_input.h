// JSON text read to its very end.
//
// nlohmann's reader takes a NUL byte between tokens for the end of its input, so a value
// followed by a NUL and anything at all would read as the value alone, and a file rewritten
// from it would lose the rest. The input here hands such a NUL on as a stray byte, which the
// reader refuses in the words it has for any other garbage. A NUL inside a string goes through
// as it is and gets the reader's own control-character error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fmt/format.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace base::json {

template <class Iterator> class Input {
  public:
    using char_type = char;

    Input(Iterator first, Iterator last) : at_(std::move(first)), end_(std::move(last)) {}

    std::char_traits<char>::int_type get_character() {
        if (at_ == end_) return std::char_traits<char>::eof();
        char c = *at_;
        ++at_;
        // Strings are followed only as far as the reader would: quotes and escapes.
        if (escaped_)
            escaped_ = false;
        else if (in_string_ && c == '\\')
            escaped_ = true;
        else if (c == '"')
            in_string_ = !in_string_;
        else if (c == '\0' && !in_string_)
            return STRAY_NUL;
        return std::char_traits<char>::to_int_type(c);
    }

  private:
    // No character the reader knows; kept in its error texts as a NUL ("<U+0000>").
    static constexpr std::char_traits<char>::int_type STRAY_NUL = 0x100;

    Iterator at_;
    Iterator end_;
    bool in_string_ = false;
    bool escaped_ = false;
};

// Json::sax_parse over [first, last) in strict mode: one value, then white space only.
template <class Json, class Iterator, class Sax>
bool sax_parse(Iterator first, Iterator last, Sax* sax) {
    using Parser = nlohmann::detail::parser<Json, Input<Iterator>>;
    return Parser(Input<Iterator>(std::move(first), std::move(last))).sax_parse(sax, true);
}

template <class Json, class Sax> bool sax_parse(std::string_view text, Sax* sax) {
    return sax_parse<Json>(text.data(), text.data() + text.size(), sax);
}

// Json::parse(text, nullptr, false) over the same input: the value, or a discarded one.
template <class Json> Json parse(std::string_view text) {
    using Parser = nlohmann::detail::parser<Json, Input<const char*>>;
    Json result;
    Parser(Input<const char*>(text.data(), text.data() + text.size()), nullptr, false)
        .parse(true, result);
    return result;
}

// Where a byte offset of a text lies: its line, counted from 1, and its column, the bytes from
// the line's start. An offset past the end (the reader counts the end of its input as one more
// byte) lies on the last line, that far past its end.
struct TextPoint {
    std::size_t line = 1;
    std::size_t column = 0;
};

inline TextPoint point_of(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    const std::size_t start = before.rfind('\n');
    return {1 + static_cast<std::size_t>(std::ranges::count(before, '\n')),
            start == std::string_view::npos ? offset : offset - start - 1};
}

// " at line L column C" for a byte offset of the text, as the reader's own errors say it.
inline std::string position(std::string_view text, std::size_t offset) {
    const TextPoint point = point_of(text, offset);
    return fmt::format(" at line {} column {}", point.line, point.column);
}

// An input iterator that counts the bytes the reader has taken, so that an error met in a SAX
// handler can say where it happened.
struct CountingCursor {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at;
    std::size_t* taken;

    reference operator*() const { return *at; }
    CountingCursor& operator++() {
        ++at;
        ++*taken;
        return *this;
    }
    CountingCursor operator++(int) {
        CountingCursor old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingCursor& other) const { return at == other.at; }
};

} // namespace base::json
