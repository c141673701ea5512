// Strict reading of JSON from outside the process (requests, tool arguments, the files users and
// other programs edit): one value up to the last byte, nesting at most MAX_DEPTH deep, the JSON
// library's syntax errors in our words, and the sentences the decoders refuse a value with.
#pragma once

#include "base/json_input.h"
#include "base/result.h"

#include <cstdint>
#include <exception>
#include <expected>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace base::json {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that JSON read from outside is allowed.
inline constexpr std::size_t MAX_DEPTH = 128;
// The error for nesting beyond MAX_DEPTH.
inline constexpr std::string_view TOO_DEEP = "recursion limit exceeded";

// Why a text was refused: it is not one JSON value, it nests beyond MAX_DEPTH, or memory ran
// out while it was read.
enum class Refusal : std::uint8_t { invalid, too_deep, no_memory };

struct Error {
    Refusal refusal;
    // The reader's own description.
    std::string text;
    // How many bytes the reader had taken when it stopped; 0 when it does not say.
    std::size_t offset = 0;
};

// Reads one JSON text, up to its last byte. Unlike the usual reader it keeps every member of
// an object, a repeated key included, in document order, so that argument decoders can
// refuse a key given twice; lookups by key find its first occurrence. Nesting deeper than
// MAX_DEPTH levels is refused: writing such a value out again would exhaust the stack. When
// memory runs out, what was read is freed without allocating and the text is refused.
std::expected<Json, Error> parse(std::string_view text);

// parse() with the error's text only.
base::Result<Json> read(std::string_view text);

// Leaves `value` null, freeing what it held without allocating: the library's own destructor
// first gathers every element of a container into a new list, which fails, and ends the
// process, when memory has run out. Levels below MAX_DEPTH are left to that destructor.
void release(Json& value) noexcept;

// The JSON library's description of a syntax error without the kind and position it puts in
// front ("[json.exception.parse_error.101] parse error at line 1, column 2: "); our messages
// give the position at the end.
std::string_view syntax_message(std::string_view what);
// The JSON library's description without the kind it puts in front: "parse error at line 1,
// column 2: ...".
std::string_view untagged_message(std::string_view what);

// The decoders' sentences. `found` names the value that did not fit ("integer `3`", "map").
std::string invalid_type(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// The base of a strict SAX handler of `J`: the bytes the reader has taken, the nesting so far,
// and its first fault with where the reader was. Syntax errors are said with `syntax_message`.
template <class J> class StrictSax : public nlohmann::json_sax<J> {
  public:
    // Counted by `read_strict` while the reader takes the text.
    std::size_t taken = 0;
    std::string error;
    std::size_t error_at = 0;

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& failure) override {
        return fail(std::string(syntax_message(failure.what())));
    }

  protected:
    // Keeps the fault and stops the reader.
    bool fail(std::string message) {
        error = std::move(message);
        error_at = taken;
        return false;
    }
    // An array or object opens: false, and the reader stops, when it would nest beyond
    // MAX_DEPTH.
    bool enter() {
        if (depth_ >= MAX_DEPTH) return fail(std::string(TOO_DEEP));
        ++depth_;
        return true;
    }
    // The array or object closes; true, so that the reader goes on.
    bool leave() {
        --depth_;
        return true;
    }

  private:
    std::size_t depth_ = 0;
};

// Runs `handler` (a StrictSax) over the text: one value, then white space only. Its first fault
// comes back as the message followed by " at line L column C".
template <class J, class Handler>
base::Result<> read_strict(std::string_view text, Handler& handler) {
    CountingCursor first{text.data(), &handler.taken};
    CountingCursor last{text.data() + text.size(), &handler.taken};
    bool ok = false;
    try {
        ok = sax_parse<J>(first, last, &handler);
    } catch (const std::exception& e) {
        return base::err(e.what());
    }
    if (!ok) return base::err(handler.error + position(text, handler.error_at));
    return {};
}

} // namespace base::json
