/*
 * Adds, replaces or removes this program's server table in a client's TOML settings by editing the
 * text, instead of writing out a whole parsed tree. edit_toml loads the document, follows each
 * text edit with a fresh parse and passes the result to the write function shared with the JSON
 * settings, which makes the backup. toml_entry turns a parsed table into Json so that an existing
 * entry can be judged, and toml_value renders Json as TOML for a new one.
 */
#include "app/clients/config_toml.h"

#include "app/clients/config_json.h"
#include "app/clients/setup.h"
#include "app/clients/table.h"
#include "app/fileio.h"
#include "base/unicode.h"

namespace app::clients {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view OWN_NAME = "pavonix";
constexpr std::string_view FORMER_NAME = "morvale";

std::string display(const fs::path& path) {
    return base::utf8_lossy(path.native());
}

} // namespace

base::Result<toml::Document> toml_doc(const fs::path& path) {
    // Stays empty for a missing file, which is then handled like an empty document.
    std::string text;
    if (path_exists(path)) {
        auto file = fileio::read(path);
        if (!file) return base::errf("{}: {}", display(path), file.error().text());
        if (!base::valid_utf8(*file)) return base::errf("{}: {}", display(path), base::NOT_UTF8);
        text = base::skip_one_byte_order_mark(*file);
    }
    if (!toml::valid(text)) return unexpected_format(path);
    auto doc = toml::parse(std::move(text));
    if (!doc) return unexpected_format(path);
    return doc;
}

// With an entry the table is written, without one it is removed; both ways also clear out an entry
// under the former name. The file is written once, at the end, so an error on the way leaves it as
// it was.
base::Result<> edit_toml(const fs::path& path, std::string_view servers_key, std::string_view url,
                         const std::optional<Json>& entry) {
    toml::Document doc = TRY(toml_doc(path));
    // Each edit works on the text and the document is read again from it, so the next one
    // sees fresh positions.
    auto reread = [&](base::Result<std::string> text) -> base::Result<> {
        if (!text) return unexpected_format(path);
        auto again = toml::parse(std::move(*text));
        if (!again) return unexpected_format(path);
        doc = std::move(*again);
        return {};
    };

    const toml::Path servers{std::string(servers_key)};
    // Only an install creates the parent table. A removal that finds none succeeds below without
    // writing.
    if (entry && !doc.root.find(servers_key)) TRY(reread(toml::put_table(doc, servers, {})));

    // Looked up after the edit above because reread replaces doc. table and former point into doc,
    // so neither may be used after the next reread.
    const toml::Item* table = doc.root.find(servers_key);
    if (!table) return {};
    if (!table->table_like()) return unexpected_format(path);

    bool removed = false;
    const toml::Item* former = table->find(FORMER_NAME);
    // The former entry goes only if legacy_is_ours accepts it for this URL; an absent one is
    // passed as nullopt.
    if (legacy_is_ours(former ? toml_entry(*former) : std::nullopt, url)) {
        TRY(reread(toml::remove(doc, {servers.front(), std::string(FORMER_NAME)})));
        removed = true;
    }

    const toml::Path own{servers.front(), std::string(OWN_NAME)};
    if (entry) {
        toml::Pairs pairs;
        if (entry->is_object())
            for (const auto& [key, value] : entry->items()) {
                std::string text = toml_value(value);
                // The value is spliced into the file as text, so it must read as exactly one TOML
                // value before it is let in.
                if (!toml::single_value(text)) return base::err("Invalid Pavonix entry");
                pairs.emplace_back(key, std::move(text));
            }
        TRY(reread(toml::put_table(doc, own, pairs)));
    } else {
        if (doc.find(own)) {
            TRY(reread(toml::remove(doc, own)));
            removed = true;
        }
        // Nothing was there to remove, so the file is not rewritten.
        if (!removed) return {};
    }

    // The edit must leave a file the client can still read.
    if (!toml::valid(doc.text)) return unexpected_format(path);
    return write(path, doc.text);
}

// Members of an unexpected kind are left out and do not fail the conversion: args = ["a", 1] gives
// just ["a"]. Only an item that is no table gives nullopt.
std::optional<Json> toml_entry(const toml::Item& item) {
    if (!item.table_like()) return std::nullopt;
    Json out = Json::object();
    auto string_of = [&](std::string_view key) -> const std::string* {
        const toml::Item* member = item.find(key);
        return member && member->kind == toml::Kind::String ? &member->text : nullptr;
    };
    if (const std::string* url = string_of("url")) out["url"] = *url;
    if (const std::string* command = string_of("command")) out["command"] = *command;
    if (const toml::Item* headers = item.find("http_headers"); headers && headers->table_like()) {
        Json object = Json::object();
        for (const toml::Item& header : headers->items)
            if (header.kind == toml::Kind::String) object[header.key] = header.text;
        out["http_headers"] = std::move(object);
    }
    if (const toml::Item* args = item.find("args"); args && args->kind == toml::Kind::Array) {
        Json list = Json::array();
        for (const toml::Item& arg : args->items)
            if (arg.kind == toml::Kind::String) list.push_back(arg.text);
        out["args"] = std::move(list);
    }
    return out;
}

// Recurses through containers and leaves scalars to py_json: {"a": [1, "x"]} becomes { a = [1,
// "x"] }. Keys are written without quotes, so they must be valid as bare TOML keys.
std::string toml_value(const Json& value) {
    if (value.is_array()) {
        std::string out = "[";
        bool first = true;
        for (const Json& element : value) {
            if (!first) out += ", ";
            first = false;
            out += toml_value(element);
        }
        return out + "]";
    }
    if (value.is_object()) {
        std::string out = "{ ";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += key;
            out += " = ";
            out += toml_value(member);
        }
        return out + " }";
    }
    return py_json(value);
}

} // namespace app::clients
