/*
 * Turns JSON text into a value through a SAX handler that keeps repeated keys and limits nesting,
 * and words the errors met on the way. The parser calls the handler event by event; the handler
 * hangs each value on the innermost open container and stops the parse by returning false. parse
 * sorts the outcome into a value or a refusal with kind, text and position, and read passes on
 * only the text. Trees are freed through release, which relies on the same depth limit as
 * building.
 */
#include "base/json_reader.h"

#include <exception>
#include <new>
#include <vector>

namespace base::json {

namespace {

// Builds the value from the reader's events. Members go straight into the object's
// member list, so a repeated key stays a second member instead of overwriting the first.
class Builder {
  public:
    Builder() = default;
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    // What a failed read built, freed without allocating: it fails when memory ran out.
    ~Builder() { release(root_); }

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(Json::binary_t&) {
        error_ = "binary values are not JSON";
        return false;
    }
    bool start_object(std::size_t) { return open(Json::object()); }
    // Held until the value arrives, as the parser reports the two separately. insert moves it into
    // the member before a nested object sends keys of its own, so one field is enough.
    bool key(std::string& key) {
        key_ = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) {
        error_ = e.what();
        error_at_ = position;
        return false;
    }

    Json take() { return std::move(root_); }
    const std::string& error() const { return error_; }
    std::size_t error_at() const { return error_at_; }
    bool too_deep() const { return too_deep_; }

  private:
    // Places the value in the innermost open container, or as the root when none is open, and
    // returns its final address, which open pushes on the stack.
    Json* insert(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            // Growing the vector may move its items, but the stack points to none of them: an
            // earlier item that is a container was closed and popped before this one arrived.
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& members = parent.get_ref<Json::object_t&>();
        // The plain vector insertion, not the map's, which would merge repeated keys.
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }

    bool add(Json value) {
        insert(std::move(value));
        return true;
    }

    bool open(Json container) {
        // Checked before the insertion, so containers in the tree never nest deeper than
        // MAX_DEPTH: with that many open, the next one is refused.
        if (stack_.size() >= MAX_DEPTH) {
            error_ = TOO_DEEP;
            too_deep_ = true;
            return false;
        }
        stack_.push_back(insert(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Json*> stack_;
    std::string key_;
    std::string error_;
    std::size_t error_at_ = 0;
    bool too_deep_ = false;
};

} // namespace

std::expected<Json, Error> parse(std::string_view text) {
    Builder builder;
    bool ok = false;
    try {
        ok = sax_parse<Json>(text, &builder);
    } catch (const std::bad_alloc& e) {
        return std::unexpected(Error{Refusal::no_memory, e.what(), 0});
    } catch (const std::exception& e) {
        return std::unexpected(Error{Refusal::invalid, e.what(), 0});
    }
    // The move leaves the builder's root null, so its destructor has nothing left to free.
    if (ok) return builder.take();
    // The depth refusal is told apart first, because it also sets the error text; it reports
    // position 0, as only a syntax error records one.
    if (builder.too_deep()) return std::unexpected(Error{Refusal::too_deep, builder.error(), 0});
    if (builder.error().empty()) return std::unexpected(Error{Refusal::invalid, "invalid JSON", 0});
    return std::unexpected(Error{Refusal::invalid, builder.error(), builder.error_at()});
}

namespace {

// Empties every container under `value`, deepest first, so that clearing a container only
// destroys scalars and empty containers.
void empty_children(Json& value, std::size_t depth) noexcept {
    // The builder's containers lie at depths 0 to MAX_DEPTH - 1, so in its trees this bound on the
    // recursion skips nothing but scalars.
    if (depth >= MAX_DEPTH) return;
    if (value.is_array()) {
        auto& items = value.get_ref<Json::array_t&>();
        for (auto& item : items)
            empty_children(item, depth + 1);
        items.clear();
    } else if (value.is_object()) {
        auto& members = value.get_ref<Json::object_t&>();
        for (auto& member : members)
            empty_children(member.second, depth + 1);
        members.clear();
    }
}

} // namespace

void release(Json& value) noexcept {
    empty_children(value, 0);
    value = nullptr;
}

base::Result<Json> read(std::string_view text) {
    auto value = parse(text);
    if (!value) return std::unexpected(std::move(value.error().text));
    return std::move(*value);
}

std::string_view syntax_message(std::string_view what) {
    const std::size_t head = what.find("parse error");
    if (head == std::string_view::npos) return what;
    const std::size_t colon = what.find(": ", head);
    if (colon == std::string_view::npos) return what;
    return what.substr(colon + 2);
}

std::string_view untagged_message(std::string_view what) {
    // Turns "[json.exception.type_error.302] type must be string" into "type must be string".
    if (what.starts_with("[json.exception.")) {
        auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return what;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string missing_field(std::string_view name) {
    return fmt::format("missing field `{}`", name);
}

std::string duplicate_field(std::string_view name) {
    return fmt::format("duplicate field `{}`", name);
}

} // namespace base::json
