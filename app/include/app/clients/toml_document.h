// A small format-preserving TOML editor: the text is parsed into its lines and a tree of
// tables and values that remembers where everything sits, and edits are splices into the
// original text, so comments, key order, quoting, spacing and line endings of everything
// the edit does not touch stay byte for byte as they were.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::clients::toml {

// Decoded keys from the root down.
using Path = std::vector<std::string>;

enum class Kind {
    Table,         // a [header] table, an implicit parent or a table of dotted keys
    InlineTable,   // { ... }
    Array,         // [ ... ] as a value
    ArrayOfTables, // [[header]]
    String,
    Other, // integer, float, boolean, date-time
};

// Where one "key = value" of an inline table sits in the text.
struct InlinePair {
    std::string head; // the first key of a dotted key
    std::size_t start = 0, end = 0;
};

struct Item {
    Kind kind = Kind::Other;
    std::string key;  // the name in the parent
    std::string text; // String: the decoded value
    // Tables: members in file order; arrays: elements. A list keeps addresses stable while
    // the tree is built.
    std::list<Item> items;
    bool implicit = false; // a table named only by the headers of its sub-tables
    // Inline tables written as a value: the offsets of the braces and of the pairs.
    std::size_t open = 0, close = 0;
    std::vector<InlinePair> pairs;

    bool table_like() const { return kind == Kind::Table || kind == Kind::InlineTable; }
    // The member of a table-like item; nullptr when absent or not a table.
    const Item* find(std::string_view name) const;
};

enum class Line { Blank, Comment, Header, ArrayHeader, Pair };

// One line of the document, or several for a value that spans lines.
struct Statement {
    Line kind = Line::Blank;
    std::size_t start = 0, end = 0; // with the line ending
    Path path;                      // headers: the table; pairs: the section's path + the key
    int section = -1;               // the header line that opened the section; -1 for the root
};

struct Document {
    std::string text;
    std::vector<Statement> lines;
    Item root;
    std::string eol = "\n"; // the line ending new lines get: the file's first one

    const Item* find(const Path& path) const;
};

// The structure of a TOML text. It relies on `valid` for the finer rules (numbers, dates,
// escapes, redefinitions); its own errors only say that the structure was not understood.
base::Result<Document> parse(std::string text);

// Whether the text is a valid TOML 1.0 document.
bool valid(std::string_view text);

// Whether the text is exactly one valid TOML value, with nothing around it.
bool single_value(std::string_view text);

// The key as written in a header or pair: bare when it can be, else a quoted string.
std::string key_text(std::string_view key);

// Key and value text of the pairs of a new table.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Sets the item at `path` to a new explicit table holding `pairs`, one per line, whose
// parent must be table-like. An existing item is replaced whole in its place; a new table
// follows the last table under its parent (the end of the file for a top-level one). In an
// inline parent the table becomes an inline table value. Returns the new text.
base::Result<std::string> put_table(const Document& doc, const Path& path, const Pairs& pairs);

// Removes the item at `path` with all its sub-tables and dotted keys. Returns the new text.
base::Result<std::string> remove(const Document& doc, const Path& path);

} // namespace app::clients::toml
