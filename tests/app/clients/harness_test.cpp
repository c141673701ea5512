/*
 * Checks how the deepseek client is connected: a bundle folder is written once, and each profile
 * gets a package.json edit and a symlink to it. Tests lay out profiles under the fixture's home,
 * call install or uninstall, then read the files back and compare them byte for byte. Status is
 * worked out from the same files, so a test changes one of them and asks again. Install writes the
 * bundle first and then goes through the profiles in sorted order; a failure leaves the earlier
 * steps done.
 */
#include "app/clients/harness.h"
#include "app/clients/harness_bundle.h"
#include "app/clients/setup.h"
#include "client_env.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace clients_test;
using app::clients::Json;

const fs::path GOLDEN = fs::path(PAVONIX_TESTS_DIR) / "app" / "clients" / "golden" / "dsh-bundle";
const char* const PACKAGE = "@local/pavonix-mcp";
const char* const OTHER_URL = "http://127.0.0.1:9000/mcp";

app::clients::Client harness() {
    for (auto& r : app::clients::clients())
        if (r.key == "deepseek") return r;
    throw std::runtime_error("no harness row");
}

struct Harness : ClientEnv {
    fs::path bundle;
    void SetUp() override {
        ClientEnv::SetUp();
        bundle = home / "Library/Application Support/pavonix/dsh-bundle";
    }
    fs::path profile(const std::string& name, const std::string& package_json = "{}") {
        fs::path file = home / ".dsh/profiles" / name / "package.json";
        put(file, package_json);
        return file;
    }
    // The package name has a scope, so the link's parent is node_modules/@local, which must exist
    // before a test can make the link by hand.
    fs::path link(const std::string& name) {
        return home / ".dsh/profiles" / name / "node_modules/@local/pavonix-mcp";
    }
    std::string status(const char* url = URL) {
        return std::string(app::clients::status(harness(), url));
    }
};

// Gives the permission bits in octal: st_mode 0100600 yields 600 once the mask has dropped the
// file type. A path that cannot be examined yields none.
std::string mode_of(const fs::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return "none";
    return fmt::format("{:o}", info.st_mode & 0777);
}

// Install fails without a profile, so one is made first. The extra notes.txt shows that install
// writes into an existing folder without clearing it.
TEST_F(Harness, BundleFilesAreExact) {
    profile("work");
    put(bundle / "notes.txt", "the user's");
    ASSERT_TRUE(app::clients::install(harness(), URL));
    for (const char* name : {"package.json", "cordis.patch.yml", "icon.svg", "docs/DETAIL.md",
                             "locale/ru.json", "locale/en.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(slurp(bundle / name), slurp(GOLDEN / name));
    }
    EXPECT_EQ(fs::file_size(bundle / "icon.svg"), 276u);
    EXPECT_EQ(mode_of(bundle / "cordis.patch.yml"), "600"); // it holds the access key
    EXPECT_EQ(slurp(bundle / "notes.txt"), "the user's");
    EXPECT_EQ(app::clients::dsh_bundle_dir(), bundle);

    // Installing again gives the same bytes.
    ASSERT_TRUE(app::clients::install(harness(), URL));
    // Walks the reference tree instead of the list above, so a reference file left out of that
    // list is checked too.
    for (const auto& entry : fs::recursive_directory_iterator(GOLDEN)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(slurp(bundle / fs::relative(entry.path(), GOLDEN)), slurp(entry.path()))
            << entry.path();
    }
}

// The path starts from the folder that holds the link, not from the profile: .dsh, profiles, work,
// node_modules and @local are five levels, hence five steps up to the home. Neither end has to
// exist.
TEST_F(Harness, RelativeBundlePath) {
    EXPECT_EQ(app::clients::dsh_relative_bundle_path(home / ".dsh/profiles/work/package.json"),
              "../../../../../Library/Application Support/pavonix/dsh-bundle");
}

// A profile counts when its package.json resolves to a regular file. A link to a real file is kept
// and reported by the link's own path. The profiles are created out of order to show that the
// result is sorted; the dot puts .hidden ahead of a.
TEST_F(Harness, Profiles) {
    fs::path b = profile("b");
    fs::path hidden = profile(".hidden");
    fs::path a = profile("a");
    fs::create_directories(home / ".dsh/profiles/no-package");
    fs::create_directories(home / ".dsh/profiles/folder/package.json");
    put(home / "elsewhere.json", "{}");
    fs::create_directories(home / ".dsh/profiles/linked");
    fs::create_symlink(home / "elsewhere.json", home / ".dsh/profiles/linked/package.json");
    fs::create_directories(home / ".dsh/profiles/dangling");
    fs::create_symlink(home / "gone.json", home / ".dsh/profiles/dangling/package.json");
    EXPECT_EQ(app::clients::dsh_profiles(),
              (std::vector<fs::path>{hidden, a, b, home / ".dsh/profiles/linked/package.json"}));
    EXPECT_EQ(app::clients::dsh_link_of(a), link("a"));
}

// Install has to fail before it writes anything. Status still tells a home without the harness,
// missing, from one that has it but is not connected, off.
TEST_F(Harness, WithoutProfilesNothingIsInstalled) {
    EXPECT_EQ(status(), "missing");
    auto result = app::clients::install(harness(), URL);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No DeepSeek Harness profile found: nothing was installed");
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_FALSE(fs::exists(root / ".connected.json"));

    fs::create_directories(home / "Applications/DeepSeek Harness.app");
    EXPECT_EQ(status(), "off");
    // The app goes again, so that the empty profiles folder alone accounts for the next off.
    fs::remove_all(home / "Applications");
    fs::create_directories(home / ".dsh/profiles");
    EXPECT_EQ(status(), "off");
}

// Follows one installation through the ways it can go stale. A single profile without its link, or
// a patch written for another url or key, gives outdated, and another install repairs it.
TEST_F(Harness, StatusFollowsTheProfilesLinksAndPatch) {
    fs::path a = profile("a");
    profile("b");
    EXPECT_EQ(status(), "off");
    ASSERT_TRUE(app::clients::install(harness(), URL));
    EXPECT_EQ(status(), "on");
    EXPECT_EQ(slurp(root / ".connected.json"), R"(["deepseek"])");
    EXPECT_EQ(fs::read_symlink(link("a")), bundle);

    fs::remove(link("b"));
    EXPECT_EQ(status(), "outdated");
    ASSERT_TRUE(app::clients::install(harness(), URL));
    EXPECT_EQ(status(), "on");

    // Another port or key: outdated until the next install rewrites the patch.
    EXPECT_EQ(status(OTHER_URL), "outdated");
    ASSERT_TRUE(app::clients::install(harness(), OTHER_URL));
    EXPECT_EQ(status(OTHER_URL), "on");
    // All profiles share one patch, so writing it for the other port makes the first url the
    // outdated one.
    EXPECT_EQ(status(), "outdated");
    put(root / ".mcp_key", "another-key-0123456789abcdefghijklmnopq");
    ASSERT_TRUE(app::access::init_macos());
    EXPECT_EQ(status(OTHER_URL), "outdated");
    ASSERT_TRUE(app::clients::install(harness(), OTHER_URL));
    EXPECT_EQ(status(OTHER_URL), "on");

    profile("c");
    EXPECT_EQ(status(OTHER_URL), "outdated");
    ASSERT_TRUE(app::clients::install(harness(), OTHER_URL));
    EXPECT_EQ(status(OTHER_URL), "on");

    // A bundle folder without its patch reads as error, while a bundle that is gone altogether is
    // only outdated, as a new install can write it again.
    fs::remove(bundle / "cordis.patch.yml");
    EXPECT_EQ(status(OTHER_URL), "error");
    fs::remove_all(bundle);
    EXPECT_EQ(status(OTHER_URL), "outdated");
    EXPECT_TRUE(fs::exists(a));
}

// Comments and trailing commas are accepted on reading, but the file is written back as plain
// JSON. A missing member is appended, an existing one keeps its place, and a package already in
// bundles is not added twice. A value of the wrong kind stays and does not stop the other edit:
// with bundles an object, dependencies is still added.
TEST_F(Harness, ProfileEdits) {
    struct Case {
        const char* what;
        const char* before;
        std::string after;
    } cases[] = {
        {"tolerant read, plain write",
         "{\n  \"name\": \"work\", // mine\n  \"dependencies\": "
         "{\"left-pad\": \"1.0.0\",},\n}",
         "{\n  \"name\": \"work\",\n  \"dependencies\": {\n    \"left-pad\": \"1.0.0\",\n    "
         "\"@local/pavonix-mcp\": \"link:" +
             bundle.string() +
             "\"\n  },\n  \"dsh\": {\n    \"profile\": {\n      \"bundles\": [\n        "
             "\"@local/pavonix-mcp\"\n      ]\n    }\n  }\n}\n"},
        {"replaced in place, listed once",
         R"({"dependencies": {"@local/pavonix-mcp": "link:/old", "x": "1"}, "dsh": {"profile": {"bundles": ["@local/pavonix-mcp", "y"]}}})",
         "{\n  \"dependencies\": {\n    \"@local/pavonix-mcp\": \"link:" + bundle.string() +
             "\",\n    \"x\": \"1\"\n  },\n  \"dsh\": {\n    \"profile\": {\n      \"bundles\": "
             "[\n        \"@local/pavonix-mcp\",\n        \"y\"\n      ]\n    }\n  }\n}\n"},
        {"wrong kinds stay", R"({"dependencies": [], "dsh": "x"})",
         "{\n  \"dependencies\": [],\n  \"dsh\": \"x\"\n}\n"},
        {"wrong kind further down", R"({"dsh": {"profile": {"bundles": {}}}})",
         "{\n  \"dsh\": {\n    \"profile\": {\n      \"bundles\": {}\n    }\n  },\n  "
         "\"dependencies\": {\n    \"@local/pavonix-mcp\": \"link:" +
             bundle.string() + "\"\n  }\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Also drops the previous case's backup, which install would keep and which would hold the
        // wrong text.
        fs::remove_all(home / ".dsh");
        fs::path file = profile("p", c.before);
        ASSERT_TRUE(app::clients::install(harness(), URL));
        EXPECT_EQ(slurp(file), c.after);
        EXPECT_EQ(slurp(file.string() + ".before-pavonix"), c.before);

        // The time is moved an hour back because a rewrite within the clock's resolution could
        // pass unnoticed. The second install must leave it alone.
        auto old_time = fs::last_write_time(file) - std::chrono::hours(1);
        fs::last_write_time(file, old_time);
        ASSERT_TRUE(app::clients::install(harness(), URL));
        EXPECT_EQ(fs::last_write_time(file), old_time);
    }
    // A profile that never lists the bundle keeps the status off.
    EXPECT_EQ(status(), "off");
}

// Nothing is rolled back: a is already edited when b proves unreadable, and c is not reached. Such
// a partial install is not recorded as connected.
TEST_F(Harness, BrokenProfileStopsTheInstall) {
    fs::path a = profile("a");
    fs::path b = profile("b", "{\"x\": }");
    fs::path c = profile("c");
    auto result = app::clients::install(harness(), URL);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not read " + b.string() +
                                  " (line 1): the file was left untouched, fix it by hand");
    EXPECT_NE(slurp(a), "{}");
    EXPECT_EQ(slurp(b), "{\"x\": }");
    EXPECT_EQ(slurp(c), "{}");
    EXPECT_FALSE(fs::exists(root / ".connected.json"));
}

// The bundle is written before the profiles are touched, so failing there leaves package.json as
// it was and makes no folder for the link.
TEST_F(Harness, BundleFolderThatIsAFile) {
    fs::path a = profile("a");
    put(bundle, "not a folder");
    auto result = app::clients::install(harness(), URL);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Not a directory (os error 20)");
    EXPECT_EQ(slurp(a), "{}");
    EXPECT_FALSE(fs::exists(link("a").parent_path()));
}

// Only the two values under the package's own entry change: specifier takes the absolute bundle
// path, version the path relative to the link's folder. A file without the entry, or with CRLF
// line ends, stays as it is and gets no backup.
TEST_F(Harness, LockFile) {
    const std::string entry = "lockfileVersion: '9.0'\n\nimporters:\n\n  .:\n    dependencies:\n"
                              "      '@local/pavonix-mcp':\n        specifier: link:/old\n"
                              "        version: link:../../old\n      left-pad:\n"
                              "        specifier: 1.0.0\n        version: 1.0.0\n";
    const std::string relinked =
        "lockfileVersion: '9.0'\n\nimporters:\n\n  .:\n    dependencies:\n"
        "      '@local/pavonix-mcp':\n        specifier: link:" +
        bundle.string() +
        "\n        version: link:../../../../../Library/Application Support/pavonix/dsh-bundle\n"
        "      left-pad:\n        specifier: 1.0.0\n        version: 1.0.0\n";
    std::string crlf = entry;
    // Steps over both bytes of the pair just written; a step of one would find the same newline
    // again and never end.
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2)
        crlf.replace(at, 1, "\r\n");
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"the package's entry", entry, relinked},
        {"no entry", "lockfileVersion: '9.0'\n", "lockfileVersion: '9.0'\n"},
        {"CRLF lines", crlf, crlf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home / ".dsh");
        fs::path lock = profile("p").parent_path() / "pnpm-lock.yaml";
        fs::path backup = lock.string() + ".before-pavonix";
        put(lock, c.before);
        ASSERT_TRUE(app::clients::install(harness(), URL));
        EXPECT_EQ(slurp(lock), c.after);
        EXPECT_EQ(fs::exists(backup), c.before != c.after);

        auto old_time = fs::last_write_time(lock) - std::chrono::hours(1);
        fs::last_write_time(lock, old_time);
        ASSERT_TRUE(app::clients::install(harness(), URL));
        EXPECT_EQ(fs::last_write_time(lock), old_time);
    }

    // The backup is made once: a later change keeps the first one.
    fs::path lock = home / ".dsh/profiles/p/pnpm-lock.yaml";
    // The loop's last case left no backup, so the first one for this file is made from this text.
    put(lock, entry);
    ASSERT_TRUE(app::clients::install(harness(), URL));
    put(lock, "# changed\n" + entry);
    ASSERT_TRUE(app::clients::install(harness(), URL));
    EXPECT_EQ(slurp(lock), "# changed\n" + relinked);
    EXPECT_EQ(slurp(lock.string() + ".before-pavonix"), entry);
}

TEST_F(Harness, FailedLockWriteIsAnErrorAndKeepsTheFile) {
    fs::path lock = profile("p").parent_path() / "pnpm-lock.yaml";
    // The entry makes a rewrite necessary, and the filler takes the file well past the 8192 bytes
    // allowed below.
    std::string text = "      '@local/pavonix-mcp':\n        specifier: x\n        version: y\n" +
                       std::string(16384, '#') + "\n";
    put(lock, text);
    put(lock.string() + ".before-pavonix", "earlier"); // so the rewrite itself is what fails
    // Writes past 8 KiB fail (EFBIG) for root too: the lock file is the only file that large.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write over the limit returns an error instead of ending the process.
    rlimit old_limit;
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limit = old_limit;
    // Only the soft limit goes down; a lowered hard limit could not be raised again without
    // privileges.
    limit.rlim_cur = 8192;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The limit covers this call alone and is lifted before the first assertion, which may leave
    // the test early.
    auto result = app::clients::install(harness(), URL);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "File too large (os error 27)");
    EXPECT_EQ(slurp(lock), text);
    EXPECT_EQ(slurp(lock.string() + ".before-pavonix"), "earlier");
    // A failed rewrite must not leave its partly written file beside the lock file.
    for (const auto& entry : fs::directory_iterator(lock.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".pavonix-")) << entry.path();
}

// Install leaves a real folder in the link's place alone but re-points a symlink that led
// elsewhere. The folder keeps its profile unlinked, so the status is outdated although install
// succeeds. Uninstall removes a link only if it leads to the bundle.
TEST_F(Harness, LinksThatAreNotOurs) {
    profile("folder");
    fs::create_directories(link("folder"));
    put(link("folder") / "index.js", "mine");
    profile("elsewhere");
    fs::create_directories(link("elsewhere").parent_path());
    fs::create_directories(home / "other");
    fs::create_symlink(home / "other", link("elsewhere"));

    ASSERT_TRUE(app::clients::install(harness(), URL));
    EXPECT_EQ(slurp(link("folder") / "index.js"), "mine");
    EXPECT_EQ(fs::read_symlink(link("elsewhere")), bundle); // re-pointed
    EXPECT_EQ(status(), "outdated");

    fs::remove(link("elsewhere"));
    fs::create_symlink(home / "other", link("elsewhere"));
    ASSERT_TRUE(app::clients::uninstall(harness()));
    EXPECT_EQ(slurp(link("folder") / "index.js"), "mine");
    EXPECT_EQ(fs::read_symlink(link("elsewhere")), home / "other"); // kept
}

// Both listings of the package leave bundles, whose order is kept. In dependencies the last member
// moves into the gap: a, package, b, c becomes a, c, b. Unlike install, uninstall goes on past the
// unreadable q, and it removes r's link although r does not list the package.
TEST_F(Harness, Removal) {
    fs::path file = profile(
        "p",
        R"({"dependencies": {"a": "1", "@local/pavonix-mcp": "link:/x", "b": "2", "c": "3"}, "dsh": {"profile": {"bundles": ["x", "@local/pavonix-mcp", "y", "@local/pavonix-mcp"]}}})");
    fs::path broken = profile("q", "{,");
    fs::path plain = profile("r", R"({"dsh": "s"})");
    ASSERT_FALSE(app::clients::install(harness(), URL)); // p is linked, then q cannot be read
    ASSERT_TRUE(fs::is_symlink(link("p")));
    // Install stopped at q and did not reach r, so this link is made by hand.
    fs::create_directories(link("r").parent_path());
    fs::create_symlink(bundle, link("r"));

    ASSERT_TRUE(app::clients::uninstall(harness()));
    EXPECT_EQ(slurp(file), "{\n  \"dependencies\": {\n    \"a\": \"1\",\n    \"c\": \"3\",\n    "
                           "\"b\": \"2\"\n  },\n  \"dsh\": {\n    \"profile\": {\n      "
                           "\"bundles\": [\n        \"x\",\n        \"y\"\n      ]\n    }\n  "
                           "}\n}\n");
    EXPECT_FALSE(fs::is_symlink(link("p")));
    EXPECT_EQ(slurp(broken), "{,");
    EXPECT_EQ(slurp(plain), R"({"dsh": "s"})"); // nothing to remove, nothing written
    EXPECT_FALSE(fs::is_symlink(link("r")));
    EXPECT_TRUE(fs::exists(bundle / "cordis.patch.yml"));
    EXPECT_EQ(status(), "off");
    EXPECT_TRUE(app::clients::uninstall(harness())); // nothing left to do, still fine
}

} // namespace
