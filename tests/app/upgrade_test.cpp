/*
 * Checks how saved settings are read, how single options are written back to the same file, and
 * how an earlier data folder is imported. Reading doesn't fail towards its caller: a bad file
 * gives the defaults and one line on stderr. Writing and importing return an error instead, and a
 * refused write leaves the file as it was. The reader is stricter than the writer, which keeps
 * unknown members, merges repeated keys and stores values without checking their type. The tests
 * work in a temporary home, and some set an environment variable that moves the data folder, which
 * decides where files go and whether an import takes place.
 */
#include "app/upgrade.h"
#include "temp_home.h"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/stat.h>

namespace {

namespace upgrade = app::upgrade;
using nlohmann::ordered_json;
using testing_support::mode_of;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::TempHome;
using testing_support::write_file;

// Holds the expected defaults in one place for a missing file, an empty object and rejected files.
// Checking field by field catches a reader that keeps some values from a file it went on to
// reject.
void expect_defaults(const upgrade::Settings& s) {
    EXPECT_EQ(s.source, "uia");
    EXPECT_TRUE(s.block.empty());
    EXPECT_EQ(s.language, "");
    EXPECT_FALSE(s.dictation.voice);
    EXPECT_EQ(s.dictation.voice_key, "ralt");
    EXPECT_EQ(s.dictation.voice_lang, "");
    EXPECT_EQ(s.dictation.voice_mic, "");
    EXPECT_EQ(s.dictation.voice_target, "");
    EXPECT_TRUE(s.dictation.voice_send);
    EXPECT_FALSE(s.dictation.voice_send_explicit);
    EXPECT_EQ(s.port, 8765);
    EXPECT_FALSE(s.start_hidden);
    EXPECT_FALSE(s.macos_permissions_setup_seen);
    EXPECT_FALSE(s.readonly);
    EXPECT_TRUE(s.indicator);
    EXPECT_TRUE(s.answer_panel);
    EXPECT_FALSE(s.share_overlays);
    EXPECT_TRUE(s.allow_takeover);
    EXPECT_TRUE(s.detector);
    EXPECT_TRUE(s.hotkey);
    EXPECT_EQ(s.ocr, upgrade::Ocr::Auto);
}

// Reads `bytes` as settings.json and returns the record with what was printed.
std::pair<upgrade::Settings, std::string> read_settings(const TempHome& t, std::string_view bytes) {
    write_file(t.data() / "settings.json", bytes);
    // Capture starts once the file is in place, so the text collected comes from the reader.
    // GoogleTest allows one stderr capture at a time, so each start must be paired with a fetch
    // before the next.
    testing::internal::CaptureStderr();
    auto s = upgrade::settings(t.data());
    return {s, testing::internal::GetCapturedStderr()};
}

TEST(Settings, MissingFileGivesDefaultsSilently) {
    TempHome t;
    testing::internal::CaptureStderr();
    auto s = upgrade::settings(t.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expect_defaults(s);
}

// Each value differs from its default, so a key that is skipped or stored in the wrong field shows
// up. Port 0 also covers the lowest accepted number.
TEST(Settings, EveryKeyIsRead) {
    TempHome t;
    auto [s, printed] = read_settings(t, R"({
  "source": "vision", "block": ["Safari", "com.example.game"], "language": "ru",
  "voice": true, "voice_key": "rcmd", "voice_lang": "en", "voice_mic": "USB Mic",
  "voice_target": "Claude", "voice_send": false, "voice_send_explicit": true,
  "port": 0, "start_hidden": true, "macos_permissions_setup_seen": true, "readonly": true,
  "indicator": false, "answer_panel": false, "share_overlays": true, "allow_takeover": false,
  "detector": false, "hotkey": false, "ocr": "off"
})");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(s.source, "vision");
    EXPECT_EQ(s.block, (std::vector<std::string>{"Safari", "com.example.game"}));
    EXPECT_EQ(s.language, "ru");
    EXPECT_TRUE(s.dictation.voice);
    EXPECT_EQ(s.dictation.voice_key, "rcmd");
    EXPECT_EQ(s.dictation.voice_lang, "en");
    EXPECT_EQ(s.dictation.voice_mic, "USB Mic");
    EXPECT_EQ(s.dictation.voice_target, "Claude");
    EXPECT_FALSE(s.dictation.voice_send);
    EXPECT_TRUE(s.dictation.voice_send_explicit);
    EXPECT_EQ(s.port, 0);
    EXPECT_TRUE(s.start_hidden);
    EXPECT_TRUE(s.macos_permissions_setup_seen);
    EXPECT_TRUE(s.readonly);
    EXPECT_FALSE(s.indicator);
    EXPECT_FALSE(s.answer_panel);
    EXPECT_TRUE(s.share_overlays);
    EXPECT_FALSE(s.allow_takeover);
    EXPECT_FALSE(s.detector);
    EXPECT_FALSE(s.hotkey);
    EXPECT_EQ(s.ocr, upgrade::Ocr::Off);
}

// Shows what the reader tolerates without a message: whitespace around the object, repeated byte
// order marks, unknown keys with whatever value, and missing keys, which keep their defaults. Port
// 65535 is the upper end of the range.
TEST(Settings, AcceptedFiles) {
    TempHome t;
    struct Case {
        std::string bytes;
        // A std::function lets the table hold both the shared default check and small lambdas for
        // single fields.
        std::function<void(const upgrade::Settings&)> check;
    } cases[] = {
        {"{}", expect_defaults},
        {" \n{}\n\t ", expect_defaults},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"port\": 9000}",
         [](const auto& s) { EXPECT_EQ(s.port, 9000); }},
        {R"({"port": 9000, "theme": {"nested": [1, null]}, "unknown": null})",
         [](const auto& s) {
             EXPECT_EQ(s.port, 9000);
             EXPECT_TRUE(s.hotkey);
         }},
        {R"({"voice_key": "rcmd"})",
         [](const auto& s) {
             EXPECT_EQ(s.dictation.voice_key, "rcmd");
             EXPECT_TRUE(s.dictation.voice_send);
             EXPECT_FALSE(s.dictation.voice);
         }},
        {R"({"ocr": "on", "port": 65535, "block": []})",
         [](const auto& s) {
             EXPECT_EQ(s.ocr, upgrade::Ocr::On);
             EXPECT_EQ(s.port, 65535);
         }},
        {R"({"Port": 1, "language": "Русский"})",
         [](const auto& s) {
             // "Port" counts as an unknown key, so it is ignored and the port stays at its default
             // rather than becoming 1.
             EXPECT_EQ(s.port, 8765); // keys are case-sensitive
             EXPECT_EQ(s.language, "Русский");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Each round overwrites the same settings.json, so no case sees the content of the one
        // before.
        auto [s, printed] = read_settings(t, c.bytes);
        EXPECT_EQ(printed, "");
        c.check(s);
    }
}

// Rejection is all or nothing: the first case holds a valid "hotkey": false, yet the hotkey must
// still come back as true. Columns count from 1. A bad number is reported one past its last digit,
// since only the next character ends it: 70000 fills columns 10 to 14 and the error says 15. A bad
// string is reported at its closing quote, and a repeated key at the closing quote of its second
// use.
TEST(Settings, RejectedFilesGiveDefaultsAndOneMessage) {
    TempHome t;
    std::string prefix = "Pavonix: could not read " + (t.data() / "settings.json").string() + ": ";
    // Some inputs need care in how they are built. The one with a NUL byte passes its length, 14 +
    // 1 + 11 = 26, because a plain C string would stop at the NUL. In the nested one, six
    // characters precede the brackets, so column 134 is the 128th opening bracket.
    struct Case {
        std::string bytes;
        // The error text; "" when only its shape (a position at the end) is checked.
        std::string error;
    } cases[] = {
        {R"({"port": 70000, "hotkey": false})",
         "invalid value: integer `70000`, expected u16 at line 1 column 15"},
        {"{\n  \"hotkey\": false,\n  \"hotkey\": true\n}",
         "duplicate field `hotkey` at line 3 column 10"},
        {R"({"extra": 1, "extra": 2})", "duplicate field `extra` at line 1 column 20"},
        {R"({"ocr": "ON"})", "unknown variant `ON`, expected one of `auto`, `on`, `off` at line 1 "
                             "column 12"},
        {R"({"hotkey": null})", "invalid type: null, expected a boolean at line 1 column 15"},
        {R"({"port": "8765"})", "invalid type: string \"8765\", expected u16 at line 1 column 15"},
        {R"({"port": 8765.0})", "invalid type: floating point `8765.0`, expected u16 at line 1 "
                                "column 16"},
        {R"({"port": -1})", "invalid type: integer `-1`, expected u16 at line 1 column 12"},
        {R"({"port": -0})", "invalid type: integer `-0`, expected u16 at line 1 column 12"},
        {R"({"port": 1e3})", ""},
        {R"({"block": "Safari"})", ""},
        {R"({"block": ["Safari", 1]})", ""},
        {R"({"language": ["ru"]})", ""},
        {"[]", "invalid type: sequence, expected struct Settings at line 1 column 2"},
        {"\"text\"", ""},
        {"", ""},
        {"\xEF\xBB\xBF", ""},
        {" \n ", ""},
        {"{} x", ""},
        // A NUL byte is stray text like any other, not the end of the file.
        {std::string("{\"port\": 9000}\0{\"port\": 1}", 26),
         "syntax error while parsing value - invalid literal; last read: '9000}<U+0000>'; "
         "expected end of input at line 1 column 15"},
        {"{}{}", ""},
        {R"({"port": 9000,})", ""},
        {"{\"x\": " + std::string(128, '[') + std::string(128, ']') + "}",
         "recursion limit exceeded at line 1 column 134"},
        {"{\"language\": \"\xff\"}", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto [s, printed] = read_settings(t, c.bytes);
        expect_defaults(s);
        // These two checks must stop the test on failure, because substr below throws when the
        // output is shorter than the prefix.
        ASSERT_TRUE(printed.starts_with(prefix)) << printed;
        ASSERT_TRUE(printed.ends_with("\n")) << printed;
        // Cuts off the prefix and the final newline, which is the extra 1. A second message would
        // stay in the remaining text and break the exact comparisons.
        std::string error = printed.substr(prefix.size(), printed.size() - prefix.size() - 1);
        if (!c.error.empty())
            EXPECT_EQ(error, c.error);
        else
            EXPECT_TRUE(std::regex_search(error, std::regex(" at line \\d+ column \\d+$")))
                << error;
    }
}

// These files fail before parsing starts, so the messages carry no line or column. The order of
// cases matters: the first creates the data folder, which mkfifo needs and doesn't create itself.
TEST(Settings, UnreadableFileIsReported) {
    TempHome t;
    auto path = t.data() / "settings.json";
    struct Case {
        std::function<void()> make;
        std::string error;
    } cases[] = {
        {[&] { std::filesystem::create_directories(path); }, "Is a directory (os error 21)"},
        // Opening a FIFO must not wait for a writer.
        {[&] { ::mkfifo(path.c_str(), 0600); }, "not a regular file"},
        {[&] {
             write_file(path, "{}");
             // Growing a valid "{}" to one byte over the limit tests the size check right at its
             // edge.
             std::filesystem::resize_file(path, base::MAX_FILE_BYTES + 1);
         },
         "the file is larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The previous case may have left a directory or a FIFO at this path, and the next one
        // could not be made over it. Only the entry itself goes; its parent folder stays.
        std::filesystem::remove_all(path);
        c.make();
        testing::internal::CaptureStderr();
        expect_defaults(upgrade::settings(t.data()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Pavonix: could not read " + path.string() + ": " + c.error + "\n");
    }
}

// Neither the folder nor the file needs to exist beforehand. The output is indented by two spaces,
// has no newline at the end and can be read and written by its owner only.
TEST(SetOption, CreatesTheFileWithOneMember) {
    TempHome t;
    ASSERT_TRUE(upgrade::set_option("language", "ru"));
    EXPECT_EQ(read_file(t.data() / "settings.json"), "{\n  \"language\": \"ru\"\n}");
    EXPECT_EQ(mode_of(t.data() / "settings.json"), 0600u);
    EXPECT_EQ(upgrade::settings(t.data()).language, "ru");
}

// The reader would reject this file for its repeated port, but the writer accepts it and merges
// the two. Port keeps the third place, where 9000 stood, and takes the later value 9001. The byte
// order mark is dropped, while unknown members and their order survive.
TEST(SetOption, KeepsEveryOtherMemberInPlace) {
    TempHome t;
    write_file(t.data() / "settings.json",
               "\xEF\xBB\xBF{\"hotkey\":true,\"theme\":{\"a\":[],\"b\":{}},\"port\":9000,"
               "\"note\":\"Привет\",\"port\":9001,\"list\":[1,2.5,null]}");
    // An existing key is replaced where it stands, whereas the new key in the next call goes to
    // the end.
    ASSERT_TRUE(upgrade::set_option("hotkey", false));
    ASSERT_TRUE(upgrade::set_option("ocr", "off"));
    // A key given twice collapses at its first place with its last value.
    EXPECT_EQ(read_file(t.data() / "settings.json"), R"({
  "hotkey": false,
  "theme": {
    "a": [],
    "b": {}
  },
  "port": 9001,
  "note": "Привет",
  "list": [
    1,
    2.5,
    null
  ],
  "ocr": "off"
})");
    // The reader accepts the file now because the rewrite has left a single port.
    auto s = upgrade::settings(t.data());
    EXPECT_FALSE(s.hotkey);
    EXPECT_EQ(s.port, 9001);
    EXPECT_EQ(s.ocr, upgrade::Ocr::Off);
}

TEST(SetOption, ServerSectionWritesPortAndBlockTogether) {
    TempHome t;
    ::setenv("PAVONIX_ROOT", (t.dir() / "root").c_str(), 1);
    write_file(t.dir() / "root" / "settings.json", R"({"block": ["Old"], "language": "en"})");
    // Both members are written by one call. The block list is replaced, not extended, so "Old"
    // disappears, and it keeps its first place, while the new port goes last although the call
    // names it first.
    ASSERT_TRUE(upgrade::set_options({{"port", 9100}, {"block", {"Safari", "Mail"}}}));
    EXPECT_EQ(read_file(t.dir() / "root" / "settings.json"), R"({
  "block": [
    "Safari",
    "Mail"
  ],
  "language": "en",
  "port": 9100
})");
    // With the variable set, the default folder must not even be created.
    EXPECT_FALSE(std::filesystem::exists(t.data()));
}

// A file that can't be parsed may still hold something the user wants, so the writer must refuse
// it rather than replace it. An existing empty file counts as broken too, unlike a missing one,
// which simply starts a new object.
TEST(SetOption, LeavesAnUnreadableFileAlone) {
    TempHome t;
    // Too deep a document would also exhaust the stack when written back.
    std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (std::string bytes : {std::string("[1, 2]"), std::string("{\"port\": "), std::string(),
                              std::string("{} {}"), std::string("{}\0{}", 5), deep}) {
        // The nested document is over 200,000 characters long, so only its first 40 go into the
        // failure message.
        SCOPED_TRACE(bytes.substr(0, 40));
        write_file(t.data() / "settings.json", bytes);
        auto r = upgrade::set_option("language", "en");
        ASSERT_FALSE(r);
        EXPECT_TRUE(std::regex_search(r.error(), std::regex(" at line \\d+ column \\d+$")))
            << r.error();
        // Comparing the bytes shows that nothing was truncated or reformatted before the error was
        // returned.
        EXPECT_EQ(read_file(t.data() / "settings.json"), bytes);
    }
    write_file(t.data() / "settings.json", "[1, 2]");
    // Column 6 is the closing bracket of "[1, 2]". This is valid JSON, so it is refused for its
    // shape and not for its syntax.
    EXPECT_EQ(upgrade::set_option("language", "en").error(),
              "invalid type: sequence, expected a map at line 1 column 6");

    write_file(t.data() / "settings.json", "{\"a\": \"\xff\"}");
    // This error has no position, so it can't share the pattern used in the loop above.
    EXPECT_EQ(upgrade::set_option("language", "en").error(), "stream did not contain valid UTF-8");

    std::filesystem::remove(t.data() / "settings.json");
    std::filesystem::create_directory(t.data() / "settings.json");
    EXPECT_EQ(upgrade::set_option("language", "en").error(), "Is a directory (os error 21)");
    // A failed write must not leave a helper file beside the target.
    EXPECT_EQ(names_in(t.data()), std::vector<std::string>{"settings.json"});
}

// The type check happens only on reading. The string "9000" is stored as given, and the next read
// then rejects the whole file, prints a message and falls back to port 8765.
TEST(SetOption, WritesOtherTypesUnchecked) {
    TempHome t;
    ASSERT_TRUE(upgrade::set_option("port", "9000"));
    EXPECT_EQ(read_file(t.data() / "settings.json"), "{\n  \"port\": \"9000\"\n}");
    testing::internal::CaptureStderr();
    EXPECT_EQ(upgrade::settings(t.data()).port, 8765);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

// The import fixture: an earlier data folder with every kind of entry in apps.
struct Former {
    // Both paths lie inside the temporary folder. The target is only named here, so a test can
    // check whether the import creates it.
    std::filesystem::path source, target;

    // Three entries in apps should be copied: a.md, b.recipes.json and c.icons.json. The others
    // differ from these in one respect each, such as the ending, being nested in a folder, or
    // being no regular file.
    explicit Former(const TempHome& t) : source(t.dir() / "morvale"), target(t.dir() / "new") {
        write_file(source / "settings.json", R"({"port": 9000})");
        write_file(source / ".connected.json", R"(["cursor"])");
        write_file(source / "ui-macos.json", "{}");
        write_file(source / "apps" / "a.md", "notes");
        write_file(source / "apps" / "b.recipes.json", "[]");
        write_file(source / "apps" / "c.icons.json", "{}");
        write_file(source / "apps" / "d.json", "{}");
        write_file(source / "apps" / "e.txt", "text");
        write_file(source / "apps" / "sub" / "g.md", "nested");
        // A folder with a matching name shows that the ending alone isn't enough to be copied.
        std::filesystem::create_directory(source / "apps" / "folder.md");
        write_file(t.dir() / "elsewhere.md", "outside");
        // The link leads to a real file, so an import that followed links would succeed and give
        // itself away by an extra f.md in the target.
        std::filesystem::create_symlink(t.dir() / "elsewhere.md", source / "apps" / "f.md");
    }
};

TEST(Import, CopiesOnlyTheKnownFiles) {
    TempHome t;
    Former f(t);
    ASSERT_TRUE(upgrade::migrate_data(f.source, f.target));
    EXPECT_EQ(names_in(f.target),
              (std::vector<std::string>{".connected.json", "apps", "settings.json"}));
    // The exact list also proves absence: d.json, e.txt, sub, folder.md and f.md must all be left
    // out.
    EXPECT_EQ(names_in(f.target / "apps"),
              (std::vector<std::string>{"a.md", "b.recipes.json", "c.icons.json"}));
    EXPECT_EQ(read_file(f.target / "settings.json"), R"({"port": 9000})");
    EXPECT_EQ(read_file(f.target / "apps" / "a.md"), "notes");
    EXPECT_EQ(mode_of(f.target / "apps" / "a.md"), 0600u);

    // A second run copies nothing: what is there stays, even when changed since.
    write_file(f.target / "apps" / "a.md", "edited");
    std::filesystem::remove(f.source / "apps" / "b.recipes.json");
    // The import fills gaps and doesn't mirror the source: an edited copy keeps its text, and a
    // copy whose source has been deleted remains.
    ASSERT_TRUE(upgrade::migrate_data(f.source, f.target));
    EXPECT_EQ(read_file(f.target / "apps" / "a.md"), "edited");
    EXPECT_EQ(read_file(f.target / "apps" / "b.recipes.json"), "[]");
    // The source is never changed.
    EXPECT_EQ(read_file(f.source / "apps" / "a.md"), "notes");
}

TEST(Import, ExistingTargetFilesWin) {
    TempHome t;
    Former f(t);
    write_file(f.target / "settings.json", ""); // even a broken one
    // Something at the target that is not a readable file still counts as present.
    std::filesystem::create_directories(f.target);
    // The link points to nothing, so a check that follows links would report the file as absent.
    // Presence has to be judged by the link itself.
    std::filesystem::create_symlink(t.dir() / "nowhere", f.target / ".connected.json");
    ASSERT_TRUE(upgrade::migrate_data(f.source, f.target));
    EXPECT_EQ(read_file(f.target / "settings.json"), "");
    EXPECT_TRUE(std::filesystem::is_symlink(f.target / ".connected.json"));
    // Writing through the link would have created this file outside the target folder.
    EXPECT_FALSE(std::filesystem::exists(t.dir() / "nowhere"));
}

TEST(Import, AbsentSourceOrApps) {
    TempHome t;
    auto target = t.dir() / "new";
    // Having nothing to import counts as success, and it must not leave an empty target folder
    // behind.
    ASSERT_TRUE(upgrade::migrate_data(t.dir() / "missing", target));
    EXPECT_FALSE(std::filesystem::exists(target));

    auto source = t.dir() / "old";
    write_file(source / "settings.json", "{}");
    ASSERT_TRUE(upgrade::migrate_data(source, target));
    EXPECT_EQ(names_in(target), std::vector<std::string>{"settings.json"});

    // apps as a link to a folder is not followed.
    write_file(t.dir() / "real-apps" / "a.md", "x");
    // The folder behind the link holds a.md, which would be copied if the link were followed. The
    // target must not get an apps folder at all.
    std::filesystem::create_symlink(t.dir() / "real-apps", source / "apps");
    ASSERT_TRUE(upgrade::migrate_data(source, target));
    EXPECT_EQ(names_in(target), std::vector<std::string>{"settings.json"});
}

TEST(Import, AnUnreadableSourceStopsItUntilFixed) {
    TempHome t;
    Former f(t);
    std::filesystem::remove(f.source / "settings.json");
    // A directory in place of settings.json makes the read fail, unlike a missing file, which is
    // skipped.
    std::filesystem::create_directory(f.source / "settings.json");
    auto r = upgrade::migrate_data(f.source, f.target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Is a directory (os error 21)");
    // The other files in the source are readable, yet none may arrive: the failure comes before
    // the target folder is made.
    EXPECT_FALSE(std::filesystem::exists(f.target));

    std::filesystem::remove(f.source / "settings.json");
    // The failed run leaves nothing that blocks a later one, so the same call now copies the rest.
    // With settings.json gone from the source, the target simply has none.
    ASSERT_TRUE(upgrade::migrate_data(f.source, f.target));
    EXPECT_EQ(names_in(f.target), (std::vector<std::string>{".connected.json", "apps"}));
    EXPECT_EQ(names_in(f.target / "apps").size(), 3u);
}

TEST(Import, StartUpLooksBesideTheDefaultFolderOnly) {
    TempHome t;
    // This is the place where the start-up import looks by itself, since it is given no paths.
    auto former = t.home() / "Library" / "Application Support" / "morvale";
    write_file(former / "settings.json", R"({"language": "ru"})");
    write_file(former / "apps" / "x.md", "notes");

    ::setenv("PAVONIX_ROOT", (t.dir() / "root").c_str(), 1);
    // With the variable set, the call succeeds without copying, neither to the chosen root nor to
    // the default folder. This half has to run first, because the import below creates the default
    // folder and the check for its absence would then fail.
    ASSERT_TRUE(upgrade::import_former_folder());
    EXPECT_FALSE(std::filesystem::exists(t.dir() / "root"));
    EXPECT_FALSE(std::filesystem::exists(t.data()));

    ::unsetenv("PAVONIX_ROOT");
    ASSERT_TRUE(upgrade::import_former_folder());
    // Reading the language back through the normal reader shows that the imported file landed
    // where the program looks for it.
    EXPECT_EQ(upgrade::settings(t.data()).language, "ru");
    EXPECT_EQ(read_file(t.data() / "apps" / "x.md"), "notes");
}

} // namespace
