#include "app/clients/config_toml.h"
#include "app/clients/setup.h"
#include "client_env.h"

#include <sys/stat.h>

namespace {

using namespace clients_test;
using app::clients::Json;

app::clients::Client codex() {
    for (auto& r : app::clients::clients())
        if (r.key == "codex") return r;
    throw std::runtime_error("no codex row");
}

// This server's table as install writes it, with the given line ending.
std::string own(const std::string& eol = "\n") {
    return "[mcp_servers.pavonix]" + eol + "url = \"http://127.0.0.1:8765/mcp\"" + eol +
           "http_headers = { Authorization = \"Bearer " + KEY + "\" }" + eol;
}

std::string own_inline() {
    return std::string("pavonix = { url = \"http://127.0.0.1:8765/mcp\", http_headers = { "
                       "Authorization = \"Bearer ") +
           KEY + "\" } }";
}

struct Golden {
    const char* what;
    std::string before; // the file; "<none>" for no file
    std::string after;
};

using TomlInstall = ClientEnv;

TEST_F(TomlInstall, GoldenTexts) {
    const Golden cases[] = {
        {"no file", "<none>", "[mcp_servers]\n\n" + own()},
        {"empty file", "", "[mcp_servers]\n\n" + own()},
        {"other settings only", "model = \"o3\"\n", "model = \"o3\"\n\n[mcp_servers]\n\n" + own()},
        {"no final newline", "model = \"o3\"", "model = \"o3\"\n\n[mcp_servers]\n\n" + own()},
        {"byte-order mark", "\xEF\xBB\xBF[mcp_servers]\n", "[mcp_servers]\n\n" + own()},
        {"comments, other servers and a later table",
         "# Codex settings\n"
         "model = \"o3\"  # the default\n"
         "\n"
         "[mcp_servers.github]\n"
         "command = 'npx'\n"
         "args = [\"-y\",   \"github\"]   # pinned\n"
         "\n"
         "[mcp_servers.github.env]\n"
         "TOKEN = \"x\"\n"
         "\n"
         "# Profiles below\n"
         "[profiles.fast]\n"
         "model = \"o4-mini\"\n",
         "# Codex settings\n"
         "model = \"o3\"  # the default\n"
         "\n"
         "[mcp_servers.github]\n"
         "command = 'npx'\n"
         "args = [\"-y\",   \"github\"]   # pinned\n"
         "\n"
         "[mcp_servers.github.env]\n"
         "TOKEN = \"x\"\n"
         "\n" +
             own() +
             "\n"
             "# Profiles below\n"
             "[profiles.fast]\n"
             "model = \"o4-mini\"\n"},
        {"implicit parent, last line unfinished", "[mcp_servers.other]\nurl = \"y\"",
         "[mcp_servers.other]\nurl = \"y\"\n\n" + own()},
        {"replaced in place, its own keys dropped",
         "[mcp_servers]\n"
         "# ours\n"
         "[mcp_servers.pavonix]\n"
         "url = \"http://127.0.0.1:1/mcp\"\n"
         "# a note between keys\n"
         "enabled = true\n"
         "# after the keys\n"
         "\n"
         "[mcp_servers.other]\n"
         "url = \"y\"\n",
         "[mcp_servers]\n"
         "# ours\n" +
             own() +
             "# after the keys\n"
             "\n"
             "[mcp_servers.other]\n"
             "url = \"y\"\n"},
        {"sub-tables of the entry go with it",
         "[mcp_servers.pavonix]\n"
         "url = \"old\"\n"
         "\n"
         "[mcp_servers.pavonix.http_headers]\n"
         "Authorization = \"Bearer old\"\n"
         "\n"
         "[other]\n"
         "a = 1\n",
         own() + "\n[other]\na = 1\n"},
        {"entry as dotted keys",
         "[mcp_servers]\n"
         "other.url = \"y\"\n"
         "pavonix.url = \"old\"\n"
         "pavonix.enabled = true\n"
         "\n"
         "[tui]\n"
         "x = 1\n",
         "[mcp_servers]\n"
         "other.url = \"y\"\n"
         "\n" +
             own() +
             "\n"
             "[tui]\n"
             "x = 1\n"},
        {"servers as dotted keys at the top", "mcp_servers.other.url = \"y\"\n\n[profile]\nx = 1\n",
         "mcp_servers.other.url = \"y\"\n\n" + own() + "\n[profile]\nx = 1\n"},
        {"inline servers", "mcp_servers = { other = { url = \"y\" } } # mine\n",
         "mcp_servers = { other = { url = \"y\" }, " + own_inline() + " } # mine\n"},
        {"empty inline servers", "mcp_servers = {}\n", "mcp_servers = { " + own_inline() + " }\n"},
        {"inline entry replaced in place",
         "mcp_servers = { pavonix = { url = \"old\", enabled = true }, b = {} }\n",
         "mcp_servers = { " + own_inline() + ", b = {} }\n"},
        {"CRLF file", "model = \"o3\"\r\n\r\n[mcp_servers.a]\r\nurl = \"y\"\r\n",
         "model = \"o3\"\r\n\r\n[mcp_servers.a]\r\nurl = \"y\"\r\n\r\n" + own("\r\n")},
        {"Unicode keys", "\"ключ\" = \"значение\"\n[mcp_servers.\"сервер\"]\nurl = \"y\"\n",
         "\"ключ\" = \"значение\"\n[mcp_servers.\"сервер\"]\nurl = \"y\"\n\n" + own()},
        {"own former entry removed",
         "[mcp_servers.morvale]\n"
         "command = \"/opt/morvale\"\n"
         "args = [\"morvale\"]\n"
         "\n"
         "[mcp_servers.other]\n"
         "url = \"y\"\n",
         "[mcp_servers.other]\nurl = \"y\"\n\n" + own()},
        {"another program's former entry stays",
         "[mcp_servers.morvale]\nurl = \"http://127.0.0.1:9/mcp\"\n",
         "[mcp_servers.morvale]\nurl = \"http://127.0.0.1:9/mcp\"\n\n" + own()},
        {"entry as an array of tables",
         "[[mcp_servers.pavonix]]\nurl = \"a\"\n\n[[mcp_servers.pavonix]]\nurl = \"b\"\n", own()},
    };
    fs::path file = home / ".codex/config.toml";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home / ".codex");
        if (c.before != "<none>") put(file, c.before);
        auto done = app::clients::install(codex(), URL);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(slurp(file), c.after);
        EXPECT_EQ(app::clients::status(codex(), URL), "on");

        // Installing again finds nothing to change and writes nothing.
        fs::remove(file.string() + ".before-pavonix");
        auto old_time = fs::last_write_time(file) - std::chrono::hours(1);
        fs::last_write_time(file, old_time);
        ASSERT_TRUE(app::clients::install(codex(), URL));
        EXPECT_EQ(fs::last_write_time(file), old_time);
        EXPECT_FALSE(fs::exists(file.string() + ".before-pavonix"));
    }
}

TEST_F(TomlInstall, FirstChangeKeepsABackup) {
    fs::path file = home / ".codex/config.toml";
    put(file, "# mine\nmodel = \"o3\"\n");
    ASSERT_TRUE(app::clients::install(codex(), URL));
    EXPECT_EQ(slurp(file.string() + ".before-pavonix"), "# mine\nmodel = \"o3\"\n");
    EXPECT_EQ(slurp(root / ".connected.json"), R"(["codex"])");
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // it holds the access key
}

TEST_F(TomlInstall, BadFilesAreLeftAlone) {
    fs::path file = home / ".codex/config.toml";
    std::string p = file.string();
    std::string unexpected = p + ": unexpected format, the file was left untouched";
    struct Case {
        const char* text;
        std::string error;
        const char* status;
    } cases[] = {
        {"[mcp_servers\n", unexpected, "error"},
        {"a = 1\na = 2\n", unexpected, "error"},
        {"a = 1\rb = 2\n", unexpected, "error"},
        {"mcp_servers = \"x\"\n", unexpected, "off"},
        {"mcp_servers = [1]\n", unexpected, "off"},
        {"[[mcp_servers]]\nurl = \"x\"\n", unexpected, "off"},
        {"a = \"\xff\"\n", p + ": stream did not contain valid UTF-8", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        put(file, c.text);
        for (bool install : {true, false}) {
            auto result =
                install ? app::clients::install(codex(), URL) : app::clients::uninstall(codex());
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
        EXPECT_EQ(slurp(file), c.text);
        EXPECT_FALSE(fs::exists(p + ".before-pavonix"));
        EXPECT_EQ(app::clients::status(codex(), URL), c.status);
    }

    fs::remove(file);
    fs::create_directories(file);
    auto folder = app::clients::install(codex(), URL);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), p + ": Is a directory (os error 21)");
    EXPECT_EQ(app::clients::status(codex(), URL), "error");
    EXPECT_FALSE(fs::exists(root / ".connected.json"));
}

TEST_F(TomlInstall, UnexpectedFormatInRussian) {
    setenv("PAVONIX_LANG", "ru", 1);
    fs::path file = home / ".codex/config.toml";
    put(file, "mcp_servers = 1\n");
    auto result = app::clients::install(codex(), URL);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), file.string() + ": неожиданный формат, файл не тронут");
}

using TomlUninstall = ClientEnv;

TEST_F(TomlUninstall, GoldenTexts) {
    const Golden cases[] = {
        {"only server under an explicit header", "[mcp_servers]\n\n" + own(), "[mcp_servers]\n"},
        {"only server under an implicit parent", "model = 1\n\n" + own(), "model = 1\n"},
        {"between other tables",
         "[mcp_servers.a]\nx = 1\n\n" + own() + "\n# next\n[mcp_servers.b]\ny = 2\n",
         "[mcp_servers.a]\nx = 1\n\n# next\n[mcp_servers.b]\ny = 2\n"},
        {"first in the file", own() + "\n[b]\ny = 2\n", "[b]\ny = 2\n"},
        {"with sub-tables and dotted keys",
         "[mcp_servers.pavonix]\nurl = \"x\"\nenv.A = \"1\"\n\n[mcp_servers.pavonix.http_headers]\n"
         "X = \"y\"\n\n[c]\n",
         "[c]\n"},
        {"dotted keys", "[mcp_servers]\na.url = \"y\"\npavonix.url = \"x\" # ours\nb = 1\n",
         "[mcp_servers]\na.url = \"y\"\nb = 1\n"},
        {"inline, in the middle", "mcp_servers = { a = {}, pavonix = { url = \"x\" }, b = {} }\n",
         "mcp_servers = { a = {}, b = {} }\n"},
        {"inline, last", "mcp_servers = { a = {},pavonix.url = \"x\" }\n",
         "mcp_servers = { a = {} }\n"},
        {"inline, alone", "mcp_servers = { pavonix = {} }\n", "mcp_servers = {}\n"},
        {"CRLF file", "a = 1\r\n\r\n" + own("\r\n") + "\r\n[b]\r\n", "a = 1\r\n\r\n[b]\r\n"},
        {"own former entry", "[mcp_servers.morvale]\nargs = [\"x\", \"morvale\"]\n", ""},
        {"former entry known by its URL",
         "[mcp_servers.other]\nurl = \"y\"\n\n[mcp_servers.morvale]\nurl = "
         "\"http://127.0.0.1:8765/mcp/\"\n",
         "[mcp_servers.other]\nurl = \"y\"\n"},
    };
    fs::path file = home / ".codex/config.toml";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home / ".codex");
        put(file, c.before);
        ASSERT_TRUE(app::clients::uninstall(codex()));
        EXPECT_EQ(slurp(file), c.after);
        EXPECT_EQ(slurp(file.string() + ".before-pavonix"), c.before);
    }
}

TEST_F(TomlUninstall, NothingToRemoveWritesNothing) {
    fs::path file = home / ".codex/config.toml";
    for (const char* text : {"", "model = 1\n", "[mcp_servers]\n",
                             "[mcp_servers.morvale]\nurl = \"http://x/mcp\"\n"}) {
        SCOPED_TRACE(text);
        put(file, text);
        auto old_time = fs::last_write_time(file) - std::chrono::hours(1);
        fs::last_write_time(file, old_time);
        ASSERT_TRUE(app::clients::uninstall(codex()));
        EXPECT_EQ(fs::last_write_time(file), old_time);
        EXPECT_FALSE(fs::exists(file.string() + ".before-pavonix"));
    }
    fs::remove_all(home / ".codex");
    ASSERT_TRUE(app::clients::uninstall(codex()));
    EXPECT_FALSE(fs::exists(home / ".codex"));
}

TEST_F(TomlUninstall, UnreadablePortLeavesTheFile) {
    fs::path file = home / ".codex/config.toml";
    put(file, own());
    setenv("PAVONIX_PORT", "eighty", 1);
    auto result = app::clients::uninstall(codex());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid digit found in string");
    EXPECT_EQ(slurp(file), own());
}

TEST_F(TomlUninstall, RoundTrip) {
    // Install then uninstall gives back the user's text, apart from the empty header.
    fs::path file = home / ".codex/config.toml";
    std::string text = "# keep\r\n[mcp_servers.a]\r\nurl = 'y'  # mine\r\n";
    put(file, text);
    ASSERT_TRUE(app::clients::install(codex(), URL));
    ASSERT_TRUE(app::clients::uninstall(codex()));
    EXPECT_EQ(slurp(file), text);
}

using TomlStatus = ClientEnv;

TEST_F(TomlStatus, EveryOutcome) {
    std::string header = "http_headers = { Authorization = \"Bearer " + std::string(KEY) + "\" }\n";
    struct Case {
        const char* what;
        std::string file; // "<none>": no file
        bool installed;   // the .codex folder exists
        const char* status;
    } cases[] = {
        {"nothing", "<none>", false, "missing"},
        {"folder only", "<none>", true, "off"},
        {"other servers", "[mcp_servers.a]\nurl = \"y\"\n", true, "off"},
        {"current", own(), true, "on"},
        {"client's own flag",
         "[mcp_servers.pavonix]\nenabled = true\nurl = \"http://127.0.0.1:8765/mcp\"\n" + header,
         true, "on"},
        {"headers as a sub-table",
         "[mcp_servers.pavonix]\nurl = \"http://127.0.0.1:8765/mcp\"\n"
         "[mcp_servers.pavonix.http_headers]\nAuthorization = \"Bearer " +
             std::string(KEY) + "\"\n",
         true, "on"},
        {"inline servers", "mcp_servers = { " + own_inline() + " }\n", true, "on"},
        {"literal and multi-line strings",
         "[mcp_servers.pavonix]\nurl = '''http://127.0.0.1:8765/mcp'''\nhttp_headers = { "
         "\"Authoriz\\u0061tion\" = \"\"\"\nBearer \\\n   " +
             std::string(KEY) + "\"\"\" }\n",
         true, "on"},
        {"extra header",
         "[mcp_servers.pavonix]\nurl = \"http://127.0.0.1:8765/mcp\"\nhttp_headers = { "
         "Authorization = \"Bearer " +
             std::string(KEY) + "\", X = \"1\" }\n",
         true, "outdated"},
        {"old port", "[mcp_servers.pavonix]\nurl = \"http://127.0.0.1:1/mcp\"\n" + header, true,
         "outdated"},
        // Only a table counts as an entry.
        {"not a table", "[mcp_servers]\npavonix = \"on\"\n", true, "off"},
        {"own former entry", "[mcp_servers.morvale]\nargs = [\"morvale\"]\n", false, "outdated"},
        {"servers not a table", "mcp_servers = 1\n", true, "off"},
        {"not TOML", "[", true, "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home / ".codex");
        if (c.installed) fs::create_directories(home / ".codex");
        if (c.file != "<none>") put(home / ".codex/config.toml", c.file);
        EXPECT_EQ(app::clients::status(codex(), URL), c.status);
    }
}

TEST(TomlValue, Texts) {
    struct Case {
        const char* json;
        const char* toml;
    } cases[] = {
        {R"({"a": 1, "b": [2, true]})", "{ a = 1, b = [2, true] }"},
        {"[]", "[]"},
        {"{}", "{  }"},
        {"null", "null"},
        {R"("say \"hi\"\n")", R"("say \"hi\"\n")"},
        {"1.5", "1.5"},
        {R"({"x y": "z"})", R"({ x y = "z" })"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::clients::toml_value(Json::parse(c.json)), c.toml) << c.json;
}

TEST(TomlEntry, KeepsOnlyTheKnownKeysOfTheRightKind) {
    auto doc = app::clients::toml::parse("[s]\nurl = 5\nargs = [\"a\", 1, \"b\"]\ncommand = \"c\"\n"
                                         "http_headers = { X = 1 }\nother = \"o\"\n");
    ASSERT_TRUE(doc);
    auto entry = app::clients::toml_entry(*doc->root.find("s"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->dump(), R"({"command":"c","http_headers":{},"args":["a","b"]})");
    EXPECT_FALSE(app::clients::toml_entry(*doc->root.find("s")->find("command")));
}

using TomlEdit = ClientEnv;

TEST_F(TomlEdit, EntriesThatAreNotTomlAreRefused) {
    fs::path file = home / "config.toml";
    put(file, "a = 1\n");
    for (const char* entry :
         {R"({"url": null})", R"({"h": {"x y": "1"}})", R"({"n": 18446744073709551615})"}) {
        SCOPED_TRACE(entry);
        auto result = app::clients::edit_toml(file, "mcp_servers", URL, Json::parse(entry));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Invalid Pavonix entry");
        EXPECT_EQ(slurp(file), "a = 1\n");
    }

    // A key that needs quotes is quoted at the top and read back as a dotted path inside.
    ASSERT_TRUE(app::clients::edit_toml(file, "mcp_servers", URL,
                                        Json::parse(R"({"a b": 1, "h": {"x.y": "1"}})")));
    EXPECT_EQ(slurp(file), "a = 1\n\n[mcp_servers]\n\n[mcp_servers.pavonix]\n\"a b\" = 1\n"
                           "h = { x.y = \"1\" }\n");
    auto doc = app::clients::toml_doc(file);
    ASSERT_TRUE(doc);
    const auto* h = doc->find({"mcp_servers", "pavonix", "h"});
    ASSERT_TRUE(h && h->find("x") && h->find("x")->find("y"));
}

TEST_F(TomlEdit, SymbolicLinkKeepsBeingALink) {
    fs::path real = home / "real.toml";
    fs::path file = home / ".codex/config.toml";
    put(real, "model = 1\n");
    fs::create_directories(file.parent_path());
    fs::create_symlink(real, file);
    ASSERT_TRUE(app::clients::install(codex(), URL));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(slurp(real), "model = 1\n\n[mcp_servers]\n\n" + own());
}

} // namespace
