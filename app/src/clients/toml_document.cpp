/*
 * Edits TOML by cutting and inserting pieces of the text, so that comments, spacing and order
 * outside the changed table stay as they were. Parser reads the text into a Document with two
 * views: a tree of Items for lookups, and a list of Statements with byte ranges and the section
 * each belongs to. put_table and remove check the parent in the tree, pick the affected lines from
 * the list and apply all Splices against the same offsets. Members of inline tables are instead
 * cut one at a time, with a new parse after each cut. The reader here looks at structure only;
 * valid and single_value leave the full rules to toml++.
 */
#include "app/clients/toml_document.h"

#include "base/text.h"
#include "base/unicode.h"

#include <algorithm>
#include <optional>

// toml++ only checks texts here; exceptions stay off so that nothing can escape.
#define TOML_EXCEPTIONS 0
// Both macros have an effect only when defined before the include.
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace app::clients::toml {

namespace {

// The characters a key may have without quotes; key_text quotes a key that has others.
bool is_bare(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The pointer leads into `table.items` and is valid only until that vector grows.
Item* find_mut(Item& table, std::string_view name) {
    for (Item& member : table.items)
        if (member.key == name) return &member;
    return nullptr;
}

// Compares whole keys, so a.bc is not under a.b, while a path does count as its own prefix.
bool has_prefix(const Path& path, const Path& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

Path joined(const Path& a, const Path& b) {
    Path out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A recursive-descent reader over the whole text; offsets are positions in it.
class Parser {
  public:
    explicit Parser(std::string_view text) : s(text) {}

    base::Result<Document> document();
    std::optional<Item> whole_value();

  private:
    // Only a view: the text must outlive the parser.
    std::string_view s;
    std::size_t i = 0;
    // Set by fail() and not reset, so a failure deep inside a value still reaches document() and
    // whole_value().
    bool failed = false;

    // Returns nullopt, which converts to each of the optional result types, so a reader can fail
    // in one statement.
    std::nullopt_t fail() {
        failed = true;
        return std::nullopt;
    }
    bool at_end() const { return i >= s.size(); }
    // Gives '\0' past the end, so lookahead needs no bounds check of its own. Loops that must
    // notice the end still ask at_end().
    char peek(std::size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }
    bool starts(std::string_view prefix) const { return s.substr(i).starts_with(prefix); }
    // A carriage return counts only together with the line feed after it.
    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
    void skip_space() {
        while (peek() == ' ' || peek() == '\t')
            ++i;
    }
    bool newline() {
        if (peek() == '\n') return ++i, true;
        if (peek() == '\r' && peek(1) == '\n') return i += 2, true;
        return false;
    }
    void skip_comment() {
        if (peek() != '#') return;
        while (!at_end() && !at_newline())
            ++i;
    }
    // Space, comments and line breaks between the elements of an array.
    void skip_blank() {
        // Repeats because a comment stops at its line break, and the next line may again begin
        // with space or a comment.
        for (;;) {
            skip_space();
            skip_comment();
            if (!newline()) return;
        }
    }
    // The end of a line: an optional comment, then a line break or the end of the text.
    bool line_end() {
        skip_space();
        skip_comment();
        return at_end() || newline();
    }
    bool expect(char c) {
        // Nothing is consumed on a mismatch, so the caller can try another character at the same
        // place.
        if (peek() != c) return false;
        ++i;
        return true;
    }

    bool escape(std::string& out);
    std::optional<std::string> basic_string();
    std::optional<std::string> multiline_basic();
    std::optional<std::string> literal_string();
    std::optional<std::string> multiline_literal();
    std::optional<std::string> simple_key();
    std::optional<Path> key_path();
    std::optional<Item> value();
    std::optional<Item> array();
    std::optional<Item> inline_table();
    std::optional<Item> scalar();
    bool insert(Item& table, const Path& key, Item item, Kind dotted);
    Item* header_table(Item& root, const Path& path, bool array);
};

// Expects the backslash to be consumed already. It returns false for an unknown escape and leaves
// it to the caller to record the failure.
bool Parser::escape(std::string& out) {
    if (at_end()) return false;
    char c = s[i++];
    switch (c) {
    case 'b':
        out += '\b';
        return true;
    case 't':
        out += '\t';
        return true;
    case 'n':
        out += '\n';
        return true;
    case 'f':
        out += '\f';
        return true;
    case 'r':
        out += '\r';
        return true;
    case '"':
        out += '"';
        return true;
    case '\\':
        out += '\\';
        return true;
    case 'u':
    case 'U': {
        std::size_t digits = c == 'u' ? 4 : 8;
        if (i + digits > s.size()) return false;
        char32_t code = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            char h = s[i + k];
            int v = is_digit(h)              ? h - '0'
                    : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                    : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                             : -1;
            if (v < 0) return false;
            code = code * 16 + static_cast<char32_t>(v);
        }
        i += digits;
        base::append_utf8(out, code);
        return true;
    }
    default:
        return false;
    }
}

std::optional<std::string> Parser::basic_string() {
    ++i; // "
    std::string out;
    for (;;) {
        // A basic string must close on its own line.
        if (at_end() || at_newline()) return fail();
        char c = s[i++];
        if (c == '"') return out;
        if (c == '\\') {
            if (!escape(out)) return fail();
        } else {
            out += c;
        }
    }
}

std::optional<std::string> Parser::multiline_basic() {
    i += 3;
    newline(); // a line break right after the opening quotes is not part of the text
    std::string out;
    while (!at_end()) {
        if (peek() == '"' && starts("\"\"\"")) {
            // Up to two quotes before the closing three belong to the text.
            std::size_t run = 0;
            while (peek(run) == '"')
                ++run;
            // A run of five quotes leaves 5 - 3 = 2 in the text, a run of three leaves none.
            out.append(std::min<std::size_t>(run - 3, 2), '"');
            i += run;
            return out;
        }
        if (peek() == '\\') {
            // Looks ahead with a separate index: if no line break follows, `i` still stands on the
            // backslash and the ordinary escape below handles it.
            std::size_t j = i + 1;
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t'))
                ++j;
            if (j < s.size() &&
                (s[j] == '\n' || (s[j] == '\r' && j + 1 < s.size() && s[j + 1] == '\n'))) {
                // A backslash at the end of a line joins it with the next text.
                i = j;
                // Skips all space and line breaks up to the next text, over several empty lines if
                // need be.
                while (!at_end()) {
                    if (peek() == ' ' || peek() == '\t')
                        ++i;
                    else if (!newline())
                        break;
                }
                continue;
            }
            ++i;
            if (!escape(out)) return fail();
            continue;
        }
        out += s[i++];
    }
    return fail();
}

std::optional<std::string> Parser::literal_string() {
    ++i; // '
    std::size_t from = i;
    while (!at_end() && peek() != '\'' && !at_newline())
        ++i;
    if (peek() != '\'') return fail();
    // Literal strings have no escapes, so the text is copied as it stands.
    std::string out(s.substr(from, i - from));
    ++i;
    return out;
}

std::optional<std::string> Parser::multiline_literal() {
    i += 3;
    newline();
    std::size_t from = i;
    while (!at_end()) {
        if (peek() == '\'' && starts("'''")) {
            std::size_t run = 0;
            while (peek(run) == '\'')
                ++run;
            // `i` still stands on the first quote of the run, so the slice is lengthened by the
            // quotes that belong to the text: one for a run of four.
            std::size_t extra = std::min<std::size_t>(run - 3, 2);
            std::string out(s.substr(from, i - from + extra));
            i += run;
            return out;
        }
        ++i;
    }
    return fail();
}

std::optional<std::string> Parser::simple_key() {
    if (peek() == '"') return basic_string();
    if (peek() == '\'') return literal_string();
    std::size_t from = i;
    while (!at_end() && is_bare(peek()))
        ++i;
    // A bare key needs at least one character; an empty key is possible only in quotes.
    if (i == from) return fail();
    return std::string(s.substr(from, i - from));
}

// Reads a dotted key: `a . "b.c"` gives the two keys a and b.c, as a dot inside quotes does not
// separate. Space after the last key is consumed too, so the caller finds '=' or ']' next.
std::optional<Path> Parser::key_path() {
    Path path;
    for (;;) {
        skip_space();
        auto key = simple_key();
        if (!key) return std::nullopt;
        path.push_back(std::move(*key));
        skip_space();
        if (!expect('.')) return path;
    }
}

std::optional<Item> Parser::value() {
    switch (peek()) {
    case '"':
    case '\'': {
        // Three quotes must be tested first, or their first two would be read as an empty string.
        bool triple = starts(peek() == '"' ? "\"\"\"" : "'''");
        auto text = peek() == '"' ? (triple ? multiline_basic() : basic_string())
                                  : (triple ? multiline_literal() : literal_string());
        if (!text) return std::nullopt;
        Item item;
        item.kind = Kind::String;
        item.text = std::move(*text);
        return item;
    }
    case '[':
        return array();
    case '{':
        return inline_table();
    default:
        return scalar();
    }
}

std::optional<Item> Parser::array() {
    ++i;
    Item item;
    item.kind = Kind::Array;
    for (;;) {
        skip_blank();
        // Tested at the start of each round, which accepts both an empty array and a comma before
        // the closing bracket.
        if (expect(']')) return item;
        auto element = value();
        if (!element) return std::nullopt;
        item.items.push_back(std::move(*element));
        skip_blank();
        if (expect(',')) continue;
        if (expect(']')) return item;
        return fail();
    }
}

std::optional<Item> Parser::inline_table() {
    Item item;
    item.kind = Kind::InlineTable;
    // The positions of the braces are kept for the edits. A table with braces cannot have `close`
    // at 0, which is how editable_parent tells it from a table that came from dotted keys.
    item.open = i++;
    skip_blank();
    if (peek() == '}') {
        item.close = i++;
        return item;
    }
    for (;;) {
        skip_blank();
        // The recorded range runs from the first character of the key to just after the value,
        // without the comma and the space around it.
        std::size_t start = i;
        auto key = key_path();
        if (!key) return std::nullopt;
        skip_space();
        if (!expect('=')) return fail();
        skip_space();
        auto member = value();
        if (!member) return std::nullopt;
        // One record for each written pair, with only its first key: `{ a.b = 1, a.c = 2 }` has
        // two pairs headed a but a single member a in the tree.
        item.pairs.push_back({key->front(), start, i});
        if (!insert(item, *key, std::move(*member), Kind::InlineTable)) return fail();
        skip_blank();
        if (expect(',')) continue;
        if (peek() == '}') {
            item.close = i++;
            return item;
        }
        return fail();
    }
}

// Takes everything up to a delimiter as one value and does not look at what it means. Text such as
// `abc` passes here and is left to toml++ to refuse.
std::optional<Item> Parser::scalar() {
    std::size_t from = i;
    for (;;) {
        while (!at_end() && std::string_view(" \t\r\n,]}#").find(peek()) == std::string_view::npos)
            ++i;
        // A local date and time may be separated by a space: 1979-05-27 07:32:00.
        std::string_view token = s.substr(from, i - from);
        // A ten-character token with dashes at 4 and 7, then a space and a digit, goes on as a
        // date with a time. With the space added the token is longer than ten, so this happens at
        // most once.
        if (token.size() == 10 && token[4] == '-' && token[7] == '-' && peek() == ' ' &&
            is_digit(peek(1))) {
            ++i;
            continue;
        }
        break;
    }
    if (i == from) return fail();
    Item item;
    item.kind = Kind::Other;
    return item;
}

// Puts `item` into the tree below `table`, making the tables named by the leading keys as needed.
// It fails when a key on the way holds something other than a table or when the last key is
// already taken. The key must not be empty, which key_path guarantees.
bool Parser::insert(Item& table, const Path& key, Item item, Kind dotted) {
    Item* t = &table;
    for (std::size_t k = 0; k + 1 < key.size(); ++k) {
        Item* next = find_mut(*t, key[k]);
        if (!next) {
            Item made;
            // `dotted` records how the table came about: Table on a normal line, InlineTable
            // inside braces.
            made.kind = dotted;
            made.key = key[k];
            t->items.push_back(std::move(made));
            // Taken after the push, which may have moved the members.
            next = &t->items.back();
        } else if (!next->table_like()) {
            return false;
        }
        t = next;
    }
    if (find_mut(*t, key.back())) return false;
    item.key = key.back();
    t->items.push_back(std::move(item));
    return true;
}

// Finds or makes the table that a header opens and returns it as the target for the pairs that
// follow; null means the header conflicts with what is already there. For [a.b.c] the missing a
// and b are made as implicit tables.
Item* Parser::header_table(Item& root, const Path& path, bool array) {
    Item* t = &root;
    for (std::size_t k = 0; k + 1 < path.size(); ++k) {
        Item* next = find_mut(*t, path[k]);
        if (!next) {
            Item made;
            made.kind = Kind::Table;
            made.implicit = true;
            made.key = path[k];
            t->items.push_back(std::move(made));
            next = &t->items.back();
        } else if (next->kind == Kind::ArrayOfTables && !next->items.empty()) {
            // A header below an array of tables belongs to its latest element: after two [[a]],
            // [a.b] goes into the second.
            next = &next->items.back();
        } else if (next->kind != Kind::Table) {
            return nullptr;
        }
        t = next;
    }
    Item* last = find_mut(*t, path.back());
    if (array) {
        if (!last) {
            Item made;
            made.kind = Kind::ArrayOfTables;
            made.key = path.back();
            t->items.push_back(std::move(made));
            last = &t->items.back();
        } else if (last->kind != Kind::ArrayOfTables) {
            return nullptr;
        }
        // Each [[name]] header adds a new element, even when the name is already known.
        Item element;
        element.kind = Kind::Table;
        last->items.push_back(std::move(element));
        return &last->items.back();
    }
    if (!last) {
        Item made;
        made.kind = Kind::Table;
        made.key = path.back();
        t->items.push_back(std::move(made));
        return &t->items.back();
    }
    // An explicit table may be opened only once. [a.b] followed by [a] is fine, since a was only
    // implied until then; another [a] fails because the flag has been cleared.
    if (last->kind != Kind::Table || !last->implicit) return nullptr;
    last->implicit = false;
    return last;
}

base::Result<Document> Parser::document() {
    Document doc;
    doc.root.kind = Kind::Table;
    // Points into the tree. Pairs add members below this table and not beside it, so the pointer
    // holds until the next header sets it anew.
    Item* current = &doc.root;
    Path current_path;
    // The index in `doc.lines` of the header that the line stands under, or -1 before the first
    // header.
    int section = -1;
    // Reports the position where reading stopped, as `i` is read when the error is made.
    auto error = [&] { return base::errf("TOML structure not understood at byte {}", i); };

    while (!at_end()) {
        Statement line;
        line.start = i;
        line.section = section;
        skip_space();
        // Space at the end of the text without a line break also makes a blank line.
        if (at_end() || newline()) {
            line.kind = Line::Blank;
        } else if (peek() == '#') {
            if (!line_end()) return error();
            line.kind = Line::Comment;
        } else if (peek() == '[') {
            bool array = peek(1) == '[';
            i += array ? 2 : 1;
            auto path = key_path();
            if (!path || !expect(']') || (array && !expect(']')) || !line_end()) return error();
            current = header_table(doc.root, *path, array);
            if (!current) return error();
            current_path = *path;
            // Each round adds exactly one statement, so the current size is the index this header
            // will get. The header thus counts as part of its own section.
            section = static_cast<int>(doc.lines.size());
            line.section = section;
            line.kind = array ? Line::ArrayHeader : Line::Header;
            line.path = std::move(*path);
        } else {
            auto key = key_path();
            if (!key) return error();
            skip_space();
            if (!expect('=')) return error();
            skip_space();
            auto item = value();
            if (!item || !line_end()) return error();
            if (!insert(*current, *key, std::move(*item), Kind::Table)) return error();
            // A value that spans several lines is still one statement.
            line.kind = Line::Pair;
            // The full path from the root: `b.c = 1` under [a] is stored as a.b.c, so that
            // parts_of can compare prefixes without looking at the header.
            line.path = joined(current_path, *key);
        }
        if (failed) return error();
        // The next statement starts where this one ends, so together the ranges cover the text
        // without gaps.
        line.end = i;
        doc.lines.push_back(std::move(line));
    }

    return doc;
}

std::optional<Item> Parser::whole_value() {
    auto item = value();
    // Nothing may follow the value, so a space or a comment after it gives nullopt.
    if (!item || failed || !at_end()) return std::nullopt;
    return item;
}

// ---- edits ----

struct Splice {
    // The end is not included; a splice with equal start and end only inserts.
    std::size_t start, end;
    std::string text;
};

std::vector<Splice> merged(std::vector<Splice> splices) {
    std::sort(splices.begin(), splices.end(),
              [](const Splice& a, const Splice& b) { return a.start < b.start; });
    // Removals may meet or overlap (blank lines claimed twice); join those.
    std::vector<Splice> joined_splices;
    for (auto& splice : splices) {
        // Only pure removals are joined: 0 to 10 and 8 to 20 become 0 to 20. A splice with text
        // stays on its own so that its text is not lost.
        if (!joined_splices.empty() && splice.text.empty() && joined_splices.back().text.empty() &&
            splice.start <= joined_splices.back().end) {
            joined_splices.back().end = std::max(joined_splices.back().end, splice.end);
            continue;
        }
        joined_splices.push_back(std::move(splice));
    }
    return joined_splices;
}

std::string apply(std::string text, std::vector<Splice> splices) {
    auto joined_splices = merged(std::move(splices));
    // Works from the back, so a change in length does not shift the offsets still to be used.
    for (auto it = joined_splices.rbegin(); it != joined_splices.rend(); ++it)
        text.replace(it->start, it->end - it->start, it->text);
    return text;
}

// The end of the last content line of a section, leaving out the lines in `skip`; the
// header itself when nothing else is left, and 0 for a root without content.
std::size_t content_end(const Document& doc, int section,
                        const std::vector<std::size_t>& skip = {}) {
    std::size_t end = section >= 0 ? doc.lines[static_cast<std::size_t>(section)].end : 0;
    for (std::size_t n = 0; n < doc.lines.size(); ++n) {
        const Statement& line = doc.lines[n];
        // Comments and blank lines do not count as content, so a comment above the next header
        // stays where it is.
        if (line.section != section || line.kind != Line::Pair) continue;
        if (std::find(skip.begin(), skip.end(), n) != skip.end()) continue;
        end = std::max(end, line.end);
    }
    return end;
}

// The header lines of the tables at or under `path`, and the pair lines under it that lie
// outside those tables' sections.
struct Parts {
    std::vector<std::size_t> headers;
    std::vector<std::size_t> pairs;
};

Parts parts_of(const Document& doc, const Path& path) {
    Parts parts;
    for (std::size_t n = 0; n < doc.lines.size(); ++n) {
        const Statement& line = doc.lines[n];
        // Blank and comment lines matter here only through their section; they are not listed.
        if (!has_prefix(line.path, path)) continue;
        if (line.kind == Line::Header || line.kind == Line::ArrayHeader) {
            parts.headers.push_back(n);
        } else if (line.kind == Line::Pair) {
            // A pair in a section already listed goes away with that section. This works in one
            // pass because a header stands before its pairs; the -1 of the root turns into a huge
            // number that matches no header.
            bool in_header =
                std::find(parts.headers.begin(), parts.headers.end(),
                          static_cast<std::size_t>(line.section)) != parts.headers.end();
            if (!in_header) parts.pairs.push_back(n);
        }
    }
    return parts;
}

// A removed section takes the blank lines before its header along, so no gap is left.
Splice section_removal(const Document& doc, std::size_t header) {
    std::size_t first = header;
    while (first > 0 && doc.lines[first - 1].kind == Line::Blank)
        --first;
    return {doc.lines[first].start, content_end(doc, static_cast<int>(header)), {}};
}

// What goes before a new table inserted at `at`: the end of an unfinished line, then one
// blank line unless it is the first thing in the file or a blank line is already there.
std::string lead_in(const Document& doc, std::size_t at) {
    // With "\n" as line end, "a = 1" asks for two line breaks, "a = 1\n" for one, and text that
    // already ends in a blank line for none.
    std::string_view before = std::string_view(doc.text).substr(0, at);
    std::string out;
    if (!before.empty() && before.back() != '\n') out += doc.eol;
    if (before.find_first_not_of(" \t\r\n") == std::string_view::npos) return out;
    if (!out.empty()) return out + doc.eol;
    std::string_view rest = before.substr(0, before.size() - 1);
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    std::size_t cut = rest.rfind('\n');
    // The last full line before the insertion point; if it holds anything but space, a blank line
    // is added.
    std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    if (last.find_first_not_of(" \t\r") != std::string_view::npos) out += doc.eol;
    return out;
}

std::string header_line(const Path& path) {
    std::string out = "[";
    for (std::size_t k = 0; k < path.size(); ++k) {
        if (k) out += '.';
        out += key_text(path[k]);
    }
    return out + "]";
}

// The values are already TOML text and go in unchanged; only the keys may need quotes.
std::string inline_text(const Pairs& pairs) {
    if (pairs.empty()) return "{}";
    std::string out = "{ ";
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (k) out += ", ";
        out += key_text(pairs[k].first) + " = " + pairs[k].second;
    }
    return out + " }";
}

// Takes one comma along so that the rest stays well formed. In `{ a = 1, b = 2 }` removing a cuts
// 2 to 9, up to the start of b, and removing b cuts 7 to 14, from the end of a. A sole pair takes
// everything between the braces.
Splice inline_removal(const Item& table, std::size_t index) {
    const auto& pairs = table.pairs;
    if (index + 1 < pairs.size()) return {pairs[index].start, pairs[index + 1].start, {}};
    if (index > 0) return {pairs[index - 1].end, pairs[index].end, {}};
    return {table.open + 1, table.close, {}};
}

// The pairs of an inline table whose first key is `name`.
std::vector<std::size_t> inline_pairs(const Item& table, std::string_view name) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < table.pairs.size(); ++k)
        if (table.pairs[k].head == name) out.push_back(k);
    return out;
}

// Checks that `path` can be edited and returns its parent. The pointer leads into `doc`, which
// must stay alive while it is used.
base::Result<const Item*> editable_parent(const Document& doc, const Path& path) {
    if (path.empty()) return base::err("The root cannot be replaced");
    Path parent_path(path.begin(), path.end() - 1);
    const Item* parent = parent_path.empty() ? &doc.root : doc.find(parent_path);
    if (!parent || !parent->table_like()) return base::err("The parent is not a table");
    // Dotted keys inside braces make inline tables without braces of their own.
    if (parent->kind == Kind::InlineTable && parent->close == 0)
        return base::err("The parent is not an editable inline table");
    return parent;
}

// Removes the inline pairs of `name` one at a time, the last first, until `keep` are left.
base::Result<Document> trim_inline(Document doc, const Path& parent_path, const std::string& name,
                                   std::size_t keep) {
    // Each cut makes the recorded offsets stale, so the text is parsed again before the next one.
    // Working from the last pair leaves the first in place: put_table keeps one to reuse its
    // position, remove keeps none.
    for (;;) {
        const Item* parent = doc.find(parent_path);
        if (!parent) return base::err("The parent is gone");
        auto found = inline_pairs(*parent, name);
        if (found.size() <= keep) return doc;
        std::string text = apply(doc.text, {inline_removal(*parent, found.back())});
        doc = TRY(parse(std::move(text)));
    }
}

} // namespace

const Item* Item::find(std::string_view name) const {
    if (!table_like()) return nullptr;
    for (const Item& member : items)
        if (member.key == name) return &member;
    return nullptr;
}

// An empty path gives the root itself.
const Item* Document::find(const Path& path) const {
    const Item* item = &root;
    for (const std::string& key : path) {
        item = item->find(key);
        if (!item) return nullptr;
    }
    return item;
}

base::Result<Document> parse(std::string text) {
    // Must run before the text is moved into the document, because the parser only views it.
    Document doc = TRY(Parser(text).document());
    // The first line break decides the style for all inserted lines; a CRLF there makes them CRLF
    // too.
    std::size_t first_break = text.find('\n');
    if (first_break != std::string::npos && first_break > 0 && text[first_break - 1] == '\r')
        doc.eol = "\r\n";
    doc.text = std::move(text);
    return doc;
}

bool valid(std::string_view text) {
    // The toml++ result converts to false when the parse failed.
    return static_cast<bool>(::toml::parse(text));
}

bool single_value(std::string_view text) {
    // One line, valid as a value, and nothing after it (not even a comment).
    if (text.find_first_of("\r\n") != std::string_view::npos) return false;
    // Both readers are needed: toml++ accepts `1 # note`, which whole_value rejects for the text
    // after the value, while whole_value accepts a bare `abc`, which toml++ refuses.
    auto parsed = ::toml::parse(std::string("v = ") + std::string(text));
    return parsed && parsed.table().size() == 1 && Parser(text).whole_value();
}

std::string key_text(std::string_view key) {
    // An empty key passes the character test trivially, so it is checked separately and gets
    // quotes.
    if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare)) return std::string(key);
    return base::quoted(key, base::Quoting::toml);
}

// Returns the text with the table at `path` replaced or newly added. Whatever stood at or under
// the path before, subtables included, is dropped. The values in `pairs` must be finished TOML
// text.
base::Result<std::string> put_table(const Document& original, const Path& path,
                                    const Pairs& pairs) {
    const Item* parent = TRY(editable_parent(original, path));
    Path parent_path(path.begin(), path.end() - 1);
    const std::string& name = path.back();

    // A table in braces cannot be extended by a header further down, so the new table is written
    // as a member inside the braces.
    if (parent->kind == Kind::InlineTable) {
        std::string member = key_text(name) + " = " + inline_text(pairs);
        // Several dotted pairs may share the name; one is left, and its place is taken by the new
        // member.
        Document doc = TRY(trim_inline(original, parent_path, name, 1));
        const Item* table = doc.find(parent_path);
        auto found = inline_pairs(*table, name);
        Splice splice;
        if (!found.empty()) {
            const InlinePair& old = table->pairs[found.front()];
            splice = {old.start, old.end, member};
        } else if (table->pairs.empty()) {
            splice = {table->open + 1, table->close, " " + member + " "};
        } else {
            // Appends right after the last value, ahead of any space before the closing brace.
            std::size_t end = table->pairs.back().end;
            splice = {end, end, ", " + member};
        }
        return apply(doc.text, {splice});
    }

    const Document& doc = original;
    std::string block = header_line(path) + doc.eol;
    for (const auto& [key, value] : pairs)
        block += key_text(key) + " = " + value + doc.eol;

    Parts parts = parts_of(doc, path);
    std::vector<Splice> splices;
    if (!parts.headers.empty()) {
        // The first section of the old table is where the new one goes.
        std::size_t first = parts.headers.front();
        splices.push_back(
            {doc.lines[first].start, content_end(doc, static_cast<int>(first)), block});
        // The remaining sections of the old table would otherwise stay behind as subtables of the
        // new one.
        for (std::size_t k = 1; k < parts.headers.size(); ++k)
            splices.push_back(section_removal(doc, parts.headers[k]));
        // Dotted pairs elsewhere can also add to the old table and would now clash with the new
        // header.
        for (std::size_t n : parts.pairs)
            splices.push_back({doc.lines[n].start, doc.lines[n].end, {}});
        return apply(doc.text, std::move(splices));
    }

    std::size_t at;
    if (!parts.pairs.empty()) {
        // Written with dotted keys or as a value: the new section goes after what is left of
        // the section that held it, or where it was when nothing of that section follows.
        const Statement& first = doc.lines[parts.pairs.front()];
        // Take "[a]", "x.y = 1" and "b = 2" as lines at 0, 4 and 12, ending at 18. Replacing a.x
        // inserts at 18, after b; a header at 4 would pull b into the new table. With nothing left
        // but the header, the start of the removed pair is used.
        at = std::max(content_end(doc, first.section, parts.pairs), first.start);
        for (std::size_t n : parts.pairs)
            splices.push_back({doc.lines[n].start, doc.lines[n].end, {}});
    } else if (parent_path.empty()) {
        // A new top-level table goes to the end, where its header cannot capture pairs of another
        // section.
        at = doc.text.size();
    } else {
        // After the last table under the parent, or after the section holding its dotted keys.
        std::optional<int> section;
        // Later matches overwrite earlier ones, so the last header under the parent wins. The
        // search for dotted pairs below instead stops at the first.
        for (std::size_t n = 0; n < doc.lines.size(); ++n) {
            const Statement& line = doc.lines[n];
            if ((line.kind == Line::Header || line.kind == Line::ArrayHeader) &&
                has_prefix(line.path, parent_path))
                section = static_cast<int>(n);
        }
        if (!section)
            for (const Statement& line : doc.lines)
                if (line.kind == Line::Pair && has_prefix(line.path, parent_path)) {
                    section = line.section;
                    break;
                }
        at = section ? content_end(doc, *section) : doc.text.size();
    }

    std::string text = lead_in(doc, at) + block;
    // An insertion that starts where a removal does is folded into it. The sort in merged() looks
    // at the start alone, so two splices at one position would have no fixed order.
    auto same = std::find_if(splices.begin(), splices.end(),
                             [&](const Splice& s) { return s.start == at; });
    if (same != splices.end())
        same->text = std::move(text);
    else
        splices.push_back({at, at, std::move(text)});
    return apply(doc.text, std::move(splices));
}

// Returns the text without the table at `path`. A missing table is no error: the text comes back
// unchanged as long as its parent is an editable table.
base::Result<std::string> remove(const Document& doc, const Path& path) {
    const Item* parent = TRY(editable_parent(doc, path));
    if (parent->kind == Kind::InlineTable) {
        Path parent_path(path.begin(), path.end() - 1);
        Document trimmed = TRY(trim_inline(doc, parent_path, path.back(), 0));
        return std::move(trimmed.text);
    }
    Parts parts = parts_of(doc, path);
    std::vector<Splice> splices;
    for (std::size_t n : parts.headers)
        splices.push_back(section_removal(doc, n));
    for (std::size_t n : parts.pairs)
        splices.push_back({doc.lines[n].start, doc.lines[n].end, {}});
    // Joined first, so that the first splice covers the whole run removed at the top. Its end then
    // grows line by line over the blank lines that follow.
    splices = merged(std::move(splices));
    // What is removed from the top of the file takes the blank lines after it along too.
    if (!splices.empty() && splices.front().start == 0)
        for (const Statement& line : doc.lines)
            if (line.start == splices.front().end && line.kind == Line::Blank)
                splices.front().end = line.end;
    return apply(doc.text, std::move(splices));
}

} // namespace app::clients::toml
