/*
 * Checks how files are published and how the access key is loaded, created or taken over from
 * former installations. Publishing writes a temporary file beside the destination, flushes it,
 * then renames or links it into place, and the tests look at the folder after success, failure, a
 * crash and the end of the process. The syscall spy records calls, holds an fsync or ends the
 * process at a chosen point; scenarios that would disturb the test process run in forked children.
 * The key tests build a home folder, run init_macos and compare key() with the stored file.
 */
#include "app/access.h"
#include "syscall_spy.h"
#include "temp_home.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace access = app::access;
using testing_support::mode_of;
using testing_support::names_in;
using testing_support::read_file;
using testing_support::TempHome;
using testing_support::write_file;

// regex_match covers the whole name, so exactly sixteen lower-case hex digits are required:
// uppercase digits or a longer ending fail.
bool is_temp_name(const std::string& name) {
    return std::regex_match(name, std::regex(R"(\.pavonix-[0-9a-f]{16}\.tmp)"));
}

// 31 is 1f in hex, padded with fourteen zeros. The length is fixed at 9 for the prefix, 16 for the
// digits and 4 for the ending, which makes 29.
TEST(Publish, TempNameIsFixedWidthLowerHex) {
    EXPECT_EQ(access::temp_name(31), ".pavonix-000000000000001f.tmp");
    EXPECT_EQ(access::temp_name(0xABCDEF0123456789), ".pavonix-abcdef0123456789.tmp");
    EXPECT_EQ(access::temp_name(31).size(), 29u);
}

TEST(Publish, CreatesMissingFoldersAndWritesPrivately) {
    TempHome t;
    auto dest = t.dir() / "a" / "b" / "c" / "file.json";
    ASSERT_TRUE(access::publish_macos(dest, "hello", true));
    EXPECT_EQ(read_file(dest), "hello");
    EXPECT_EQ(mode_of(dest), 0600u);
    // The destination being alone in its folder shows that the temporary file is gone as well.
    EXPECT_EQ(names_in(dest.parent_path()), std::vector<std::string>{"file.json"});

    auto empty = t.dir() / "empty";
    ASSERT_TRUE(access::publish_macos(empty, "", false));
    EXPECT_EQ(read_file(empty), "");
}

// The old file's 0644 is not carried over: without a Keep argument the new file has mode 0600.
TEST(Publish, ReplaceSwapsInTheWholeNewFile) {
    TempHome t;
    auto dest = t.dir() / "settings.json";
    write_file(dest, "old contents");
    ::chmod(dest.c_str(), 0644);
    ASSERT_TRUE(access::publish_macos(dest, "new", true));
    EXPECT_EQ(read_file(dest), "new");
    EXPECT_EQ(mode_of(dest), 0600u);
    EXPECT_EQ(names_in(t.dir()), (std::vector<std::string>{"home", "settings.json"}));
}

// The rename acts on the directory entry, so the link is replaced by a regular file and its target
// keeps its contents.
TEST(Publish, ReplaceOverASymlinkReplacesTheLinkOnly) {
    TempHome t;
    auto target = t.dir() / "real";
    auto dest = t.dir() / "link";
    write_file(target, "kept");
    std::filesystem::create_symlink(target, dest);
    ASSERT_TRUE(access::publish_macos(dest, "new", true));
    EXPECT_FALSE(std::filesystem::is_symlink(dest));
    EXPECT_EQ(read_file(dest), "new");
    EXPECT_EQ(read_file(target), "kept");
}

TEST(Publish, WithoutReplaceNeverTouchesWhatIsThere) {
    TempHome t;
    auto dest = t.dir() / ".mcp_key";
    write_file(dest, "first writer");
    // With replace false an existing destination is an error the caller can recognise through
    // already_exists(), here errno 17.
    auto r = access::publish_macos(dest, "second", false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().already_exists());
    EXPECT_EQ(r.error().text(), "File exists (os error 17)");
    EXPECT_EQ(read_file(dest), "first writer");

    // Even a dangling link counts as something there.
    auto dangling = t.dir() / "dangling";
    std::filesystem::create_symlink(t.dir() / "nowhere", dangling);
    auto d = access::publish_macos(dangling, "x", false);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().already_exists());
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    // Had the link been followed, the write would have created its target.
    EXPECT_FALSE(std::filesystem::exists(t.dir() / "nowhere"));

    auto fresh = t.dir() / "fresh";
    ASSERT_TRUE(access::publish_macos(fresh, "whole contents", false));
    EXPECT_EQ(read_file(fresh), "whole contents");
    EXPECT_EQ(names_in(t.dir()),
              (std::vector<std::string>{".mcp_key", "dangling", "fresh", "home"}));
}

// Eight threads race for one name, each with its own letter repeated 1000 times. One must win, and
// the other seven must be told that the file exists.
TEST(Publish, ConcurrentWritersWithoutReplaceLeaveExactlyOneFile) {
    TempHome t;
    auto dest = t.dir() / "once";
    constexpr int writers = 8;
    // Each thread writes its own element, so no lock is needed. Elements of a std::vector<bool>
    // may share a byte and could not be written this way.
    std::vector<int> outcome(writers);
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] {
            auto r = access::publish_macos(dest, std::string(1000, char('a' + i)), false);
            // 1 is a win, 0 the expected refusal and -1 some other error, which the counts below
            // rule out.
            outcome[i] = r ? 1 : (r.error().already_exists() ? 0 : -1);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(std::count(outcome.begin(), outcome.end(), 1), 1);
    EXPECT_EQ(std::count(outcome.begin(), outcome.end(), -1), 0);
    // The winner's index gives its letter: index 2 means the file must hold 1000 times 'c', with
    // no other writer's bytes mixed in.
    int winner = int(std::find(outcome.begin(), outcome.end(), 1) - outcome.begin());
    EXPECT_EQ(read_file(dest), std::string(1000, char('a' + winner)));
    EXPECT_EQ(names_in(t.dir()), (std::vector<std::string>{"home", "once"}));
}

TEST(Publish, FailuresLeaveTheDestinationAndNoTemporaryFile) {
    TempHome t;
    auto dest = t.dir() / "settings.json";
    write_file(dest, "old");

    // A write that runs out of room, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit small = before;
    // Ten bytes are allowed and a hundred are written. With SIGXFSZ ignored the write fails with
    // EFBIG instead of ending the process. The hard limit stays as it was, so the soft one can be
    // raised again.
    small.rlim_cur = 10;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto r = access::publish_macos(dest, std::string(100, 'x'), true);
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Checked once the limit is back, because a failed ASSERT returns from the test and would
    // leave the ten-byte limit in force for later ones.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "File too large (os error 27)");
    EXPECT_EQ(read_file(dest), "old");

    // A folder that cannot be made because a file stands in the way.
    auto blocked = access::publish_macos(dest / "inner" / "file", "x", true);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(read_file(dest), "old");
    EXPECT_EQ(names_in(t.dir()), (std::vector<std::string>{"home", "settings.json"}));
}

// The order matters for durability: flushing the contents first keeps the new name from pointing
// at data not yet on disk, and flushing the folder afterwards makes the new name itself last.
TEST(Publish, FlushesTheFileBeforeNamingItAndTheFolderAfter) {
    TempHome t;
    auto folder = t.dir() / "data";
    std::filesystem::create_directories(folder);
    spy::record();
    ASSERT_TRUE(access::publish_macos(folder / "a.json", "{}", true));
    ASSERT_TRUE(access::publish_macos(folder / "b.json", "{}", false));
    auto calls = spy::calls();
    // Three calls for each publish: the temporary file's fsync, the rename or link, and the
    // folder's fsync. Entries 0 to 2 belong to a.json, 3 to 5 to b.json.
    ASSERT_EQ(calls.size(), 6u);
    for (int i = 0; i < 2; ++i) {
        std::string file = i == 0 ? "a.json" : "b.json";
        std::string verb = i == 0 ? "rename " : "link ";
        const std::string& sync = calls[3 * i];
        ASSERT_TRUE(sync.starts_with("fsync " + folder.string() + "/")) << sync;
        // Skips the six characters of "fsync " to get the temporary path, which the rename or link
        // must then use as its source.
        std::string temp = sync.substr(6);
        EXPECT_TRUE(is_temp_name(std::filesystem::path(temp).filename())) << temp;
        EXPECT_EQ(calls[3 * i + 1], verb + temp + " " + (folder / file).string());
        EXPECT_EQ(calls[3 * i + 2], "fsync " + folder.string());
    }
}

// The write runs in a forked child, so the spy's crash setting and the exit stay out of the test
// process. Status 77 tells the spy's crash from a publish that ran through and reached _exit(0).
TEST(Publish, CrashAfterTheTemporaryFileIsWrittenLeavesTheTargetAsItWas) {
    TempHome t;
    auto dest = t.dir() / "settings.json";
    write_file(dest, "{\"port\": 9000}");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        spy::crash_before_rename_or_link();
        access::publish_macos(dest, "{\"port\": 9100}", true);
        ::_exit(0); // not reached: the crash comes first
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 77);

    EXPECT_EQ(read_file(dest), "{\"port\": 9000}");
    // The fully written temporary file is what the crash left behind.
    auto names = names_in(t.dir());
    ASSERT_EQ(names.size(), 3u);
    // The temporary name starts with a dot and so sorts before "home" and "settings.json"; the
    // other branch takes the last name in case it does not come first.
    std::string temp = names[0] == "home" || names[0] == "settings.json" ? names[2] : names[0];
    ASSERT_TRUE(is_temp_name(temp)) << temp;
    EXPECT_EQ(read_file(t.dir() / temp), "{\"port\": 9100}");
}

// A user other than the one the tests run as, to whom the superuser gives files.
constexpr uid_t another_user = 4321;

// Runs publish_macos in a child that dies just before the rename or link, as a killed writer
// would, and gives the name of the temporary file it left.
std::string killed_writer(const std::filesystem::path& dest, std::string_view bytes, bool replace,
                          access::Keep keep = access::Keep::nothing) {
    // The names are taken before the fork so that the child's new file can be told from leftovers
    // already there.
    auto folder = dest.parent_path();
    auto before = names_in(folder);
    pid_t child = ::fork();
    if (child == 0) {
        spy::crash_before_rename_or_link();
        access::publish_macos(dest, bytes, replace, keep);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77);
    // The binary search relies on names_in giving sorted names.
    for (const auto& name : names_in(folder))
        if (!std::ranges::binary_search(before, name)) return name;
    // An ASSERT cannot be used in a function that returns a value. The empty name returned instead
    // fails the callers' is_temp_name check.
    ADD_FAILURE() << "no temporary file left";
    return {};
}

// Names short enough to sit inside a string object and names longer than that (recipes, icon
// labels, notes and client configs have such names).
class LeftoverTarget : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Publish, LeftoverTarget,
                         testing::Values(".mcp_key", "Visual Studio Code.recipes.json",
                                         "com.example.pavonix.agent.plist"));

// Leftovers of one target are removed by the next writer of that same target, while those of other
// targets wait for a sweep of the whole folder. Files and folders that merely resemble leftovers
// must survive both.
TEST_P(LeftoverTarget, AWriterRemovesWhatKilledWritersOfItsOwnTargetLeft) {
    TempHome t;
    auto key = t.dir() / GetParam();
    std::string secret(43, 'k');
    std::string first = killed_writer(key, secret, false);
    ASSERT_TRUE(is_temp_name(first));
    // A leftover may hold the key: it is the writer's private file.
    EXPECT_EQ(mode_of(t.dir() / first), 0600u);
    // However young: its writer is dead.
    std::string second = killed_writer(key, secret, false);
    EXPECT_FALSE(std::filesystem::exists(t.dir() / first));
    // Made for a different target in the same folder, so the next publish of the key must leave it
    // there.
    std::string other = killed_writer(t.dir() / "settings.json", "{}", true);
    ASSERT_TRUE(is_temp_name(second) && is_temp_name(other));
    // Not of the writer's own making.
    std::string foreign = ".pavonix-zzzzzzzzzzzzzzzz.tmp";
    write_file(t.dir() / foreign, "");
    // The first 17 characters are the prefix and eight digits of a real leftover; eight more
    // digits complete a well-formed name. It belongs to a directory, though, and must stay.
    std::string folder = first.substr(0, 17) + "0000000a.tmp";
    std::filesystem::create_directory(t.dir() / folder);

    // Succeeds without replace because both earlier writers died before linking, so the key file
    // does not exist yet.
    ASSERT_TRUE(access::publish_macos(key, secret, false));
    // Neither first nor second is listed: the second writer removed the one and this publish the
    // other.
    std::vector<std::string> expected = {GetParam(), other, foreign, folder, "home"};
    std::ranges::sort(expected);
    EXPECT_EQ(names_in(t.dir()), expected);

    // A folder of the data folder's own loses every leftover of ours.
    access::remove_leftovers(t.dir());
    std::erase(expected, other);
    EXPECT_EQ(names_in(t.dir()), expected);
}

// A pipe between a test and a child process it forked: one side waits for the other's word.
struct Word {
    int fds[2];
    // EXPECT rather than ASSERT, which cannot return from a constructor.
    Word() { EXPECT_EQ(::pipe(fds), 0); }
    ~Word() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void say() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
    // Blocks until a byte arrives, so a word said earlier is not lost: it waits in the pipe.
    void hear() {
        char c;
        EXPECT_EQ(::read(fds[0], &c, 1), 1);
    }
};

TEST(Publish, ALiveWritersTemporaryFileIsNeverTakenForALeftover) {
    TempHome t;
    auto dest = t.dir() / "notes.md";
    write_file(dest, "old");
    Word held, go;
    // Another process's write, held in its flush as on a slow disk.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set before the writer starts, or its fsync could pass before the hold is in place.
        spy::hold_next_fsync();
        bool written = false;
        std::thread writer(
            [&] { written = access::publish_macos(dest, "theirs", true).has_value(); });
        spy::wait_for_held_fsync();
        // Said only when the writer is inside its fsync, so the parent finds the temporary file
        // already there.
        held.say();
        go.hear();
        spy::release_fsync();
        writer.join();
        ::_exit(written ? 0 : 1);
    }
    held.hear();
    auto temps = [&] {
        auto names = names_in(t.dir());
        std::erase_if(names, [](const std::string& name) { return !is_temp_name(name); });
        return names;
    };
    // The child's file is the one temporary file at this point; the same list is expected again
    // after the parent's work.
    const auto theirs = temps();
    ASSERT_EQ(theirs.size(), 1u);
    // The parent's write to the same target and both sweeps come across the held file. Each must
    // leave it, because its writer is still running.
    EXPECT_TRUE(access::publish_macos(dest, "mine", true));
    access::remove_leftovers_of(dest);
    access::remove_leftovers(t.dir());
    EXPECT_EQ(temps(), theirs);
    EXPECT_EQ(read_file(dest), "mine");

    // Once released, the child renames its file over the parent's, so the last rename decides the
    // contents.
    go.say();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(dest), "theirs");
    EXPECT_EQ(temps(), std::vector<std::string>{});
}

TEST(Publish, APersonsFileKeepsItsModeAndOwner) {
    TempHome t;
    auto dest = t.dir() / "notes.md";
    // A read-only file such as the 0444 one can still be replaced, since a rename needs write
    // permission on the folder, not on the file.
    for (unsigned mode : {0644u, 0640u, 0444u}) {
        write_file(dest, "old");
        ::chmod(dest.c_str(), mode);
        ASSERT_TRUE(access::publish_macos(dest, "new", true, access::Keep::mode_and_owner));
        EXPECT_EQ(read_file(dest), "new");
        EXPECT_EQ(mode_of(dest), mode);
    }
    // A new file is the writer's private one, as every other published file is.
    std::filesystem::remove(dest);
    ASSERT_TRUE(access::publish_macos(dest, "new", true, access::Keep::mode_and_owner));
    EXPECT_EQ(mode_of(dest), 0600u);
    ::chmod(dest.c_str(), 0644);
    // Without Keep the existing 0644 is dropped in favour of 0600, which shows that the argument
    // is what preserved the modes above.
    ASSERT_TRUE(access::publish_macos(dest, "new", true));
    EXPECT_EQ(mode_of(dest), 0600u);

    // Another user's file, where this process may give a file away.
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser may give a file to another user";
    // The same number serves as user and group, so both halves of the ownership are checked below.
    ASSERT_EQ(::chown(dest.c_str(), another_user, another_user), 0);
    ASSERT_TRUE(access::publish_macos(dest, "given", true, access::Keep::mode_and_owner));
    struct stat st;
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, another_user);
    EXPECT_EQ(st.st_gid, another_user);
    EXPECT_EQ(read_file(dest), "given");
}

// The owner and mode are already on the temporary file when its writer dies, so a leftover may
// belong to another user. Both ways of sweeping must still recognise and remove it.
TEST(Publish, AKilledWritersLeftoverGoesWhoeverItWasGivenTo) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser may give a file to another user";
    TempHome t;
    auto dest = t.dir() / "notes.md";
    write_file(dest, "old");
    ASSERT_EQ(::chmod(dest.c_str(), 0640), 0);
    ASSERT_EQ(::chown(dest.c_str(), another_user, another_user), 0);
    // The next save of the file, and the sweep of a folder of the data folder's own.
    for (auto sweep : {std::function([&] { access::remove_leftovers_of(dest); }),
                       std::function([&] { access::remove_leftovers(t.dir()); })}) {
        // Each pass makes its own leftover, so that the second sweep has something to remove. The
        // writer dies before the rename, and dest keeps its old contents for the next pass.
        std::string left = killed_writer(dest, "new", true, access::Keep::mode_and_owner);
        ASSERT_TRUE(is_temp_name(left));
        struct stat st;
        ASSERT_EQ(::stat((t.dir() / left).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, another_user);
        EXPECT_EQ(mode_of(t.dir() / left), 0640u);
        sweep();
        EXPECT_FALSE(std::filesystem::exists(t.dir() / left));
    }
    EXPECT_EQ(read_file(dest), "old");
}

// Runs `scenario` in a child process, so that the end of the writes it may bring about stays
// the child's; gives its exit status.
int in_child(const std::function<int()>& scenario) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(scenario());
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal gives 128 plus its number, such as 134 for SIGABRT, which cannot be
    // mistaken for the scenarios' own codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Publish, TheEndOfTheProcessLeavesNoTemporaryFile) {
    TempHome t;
    auto dest = t.dir() / "notes.md";
    write_file(dest, "old");
    const std::vector<std::string> untouched = {"home", "notes.md"};
    // Held in its fsync, as on a slow disk, the write is still running when the process ends.
    auto held_writer = [&](bool& written) {
        spy::hold_next_fsync();
        std::thread writer([&] { written = access::publish_macos(dest, "new", true).has_value(); });
        spy::wait_for_held_fsync();
        return writer;
    };

    // A write that ends within the grace is waited for.
    EXPECT_EQ(in_child([&] {
                  // Starts as the opposite of the expected outcome, as it does in the second
                  // scenario, so a writer that failed to set it would be noticed.
                  bool written = false;
                  std::thread writer = held_writer(written);
                  // Runs on its own thread because it waits for a write that this thread has yet
                  // to release. The minute is far more than the write needs.
                  std::thread ending([] { access::finish_writes(std::chrono::minutes(1)); });
                  spy::release_fsync();
                  writer.join();
                  ending.join();
                  if (!written || read_file(dest) != "new") return 1;
                  // The scenario's codes tell the failures apart: 1 for the write itself, 2 for a
                  // file left over.
                  return names_in(t.dir()) == untouched ? 0 : 2;
              }),
              0);

    // One still running after it loses its temporary file and fails; the destination keeps
    // what it held, and later writes fail at once.
    write_file(dest, "old");
    EXPECT_EQ(in_child([&] {
                  bool written = true;
                  std::thread writer = held_writer(written);
                  // The fsync is still held when the millisecond runs out, so this returns with
                  // the write unfinished.
                  access::finish_writes(std::chrono::milliseconds(1));
                  // Looked at before the release: the temporary file must go when the grace ends,
                  // not when the writer wakes.
                  if (names_in(t.dir()) != untouched) return 1;
                  spy::release_fsync();
                  writer.join();
                  if (written || read_file(dest) != "old") return 2;
                  // After finish_writes this process accepts no more writes, which is why the
                  // scenario needs a child of its own. The listing below also shows that later.md
                  // was not created.
                  if (access::publish_macos(t.dir() / "later.md", "x", true)) return 3;
                  return names_in(t.dir()) == untouched ? 0 : 4;
              }),
              0);
}

// Marks are skipped even when repeated, and then white space is trimmed at both ends. Bytes that
// are not UTF-8, a missing file and a folder all read as empty text, so a caller cannot tell these
// apart by the result.
TEST(KeyFile, ReadSkipsByteOrderMarksAndTrims) {
    TempHome t;
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"abc", "abc"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF key \n", "key"},
        {"\t\r\nkey\r\n", "key"},
        {"\xFF\xFEkey", ""}, // not UTF-8
    };
    auto path = t.dir() / "key";
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        EXPECT_EQ(access::read(path), c.text) << c.bytes;
    }
    EXPECT_EQ(access::read(t.dir() / "missing"), "");
    EXPECT_EQ(access::read(t.dir()), ""); // a folder
}

TEST(KeyFile, ValidityRule) {
    std::string k32(32, 'a');
    EXPECT_TRUE(access::is_valid_key(k32));
    // The eight characters repeated four times make exactly 32, the shortest length accepted, and
    // cover both ends of each permitted range.
    EXPECT_TRUE(access::is_valid_key("AZaz09-_AZaz09-_AZaz09-_AZaz09-_"));
    EXPECT_FALSE(access::is_valid_key(std::string(31, 'a')));
    EXPECT_FALSE(access::is_valid_key(""));
    // These are 33 characters long, so the last character alone makes them invalid.
    EXPECT_FALSE(access::is_valid_key(k32 + "+"));
    EXPECT_FALSE(access::is_valid_key(k32 + "/"));
    EXPECT_FALSE(access::is_valid_key(k32 + "="));
    EXPECT_FALSE(access::is_valid_key(k32 + " "));
    EXPECT_FALSE(access::is_valid_key(std::string(30, 'a') + "é")); // 32 bytes, not ASCII
}

// The second expectation shows that the variable is looked up at each call and not remembered from
// the first.
TEST(KeyFile, PathFollowsTheDataFolder) {
    TempHome t;
    EXPECT_EQ(access::key_file(), t.data() / ".mcp_key");
    ::setenv("PAVONIX_ROOT", "/srv/pavonix", 1);
    EXPECT_EQ(access::key_file(), std::filesystem::path("/srv/pavonix/.mcp_key"));
}

// init_macos is run twice on one data folder: the first run stores a new key and the second must
// find that key instead of drawing another.
TEST(AccessKey, FirstStartCreatesARandomKeyOnce) {
    TempHome t;
    ASSERT_TRUE(access::init_macos());
    auto stored = read_file(t.data() / ".mcp_key");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(std::regex_match(*stored, std::regex("[A-Za-z0-9_-]{43}"))) << *stored;
    EXPECT_EQ(access::key(), *stored);
    EXPECT_EQ(mode_of(t.data() / ".mcp_key"), 0600u);

    // A later start loads the same key and rewrites nothing.
    ASSERT_TRUE(access::init_macos());
    EXPECT_EQ(access::key(), *stored);
    EXPECT_EQ(read_file(t.data() / ".mcp_key"), stored);
}

TEST(AccessKey, TwoStartsDrawDifferentKeys) {
    TempHome t;
    ::setenv("PAVONIX_ROOT", (t.dir() / "one").c_str(), 1);
    ASSERT_TRUE(access::init_macos());
    // Copied here, as the second init_macos replaces the key that access::key() gives.
    std::string first = access::key();
    ::setenv("PAVONIX_ROOT", (t.dir() / "two").c_str(), 1);
    ASSERT_TRUE(access::init_macos());
    EXPECT_NE(access::key(), first);
}

TEST(AccessKey, ExistingFileIsLoadedWithoutMarkAndLineBreak) {
    TempHome t;
    std::string key = "Abcdefghijklmnopqrstuvwxyz012345-_";
    // The key itself is 34 characters, long enough to be valid once the mark and the line break
    // are taken off. The file must keep them both: loading does not rewrite it.
    std::string bytes = "\xEF\xBB\xBF" + key + "\n";
    write_file(t.data() / ".mcp_key", bytes);
    // Former keys do not matter once the key file exists.
    write_file(t.data() / "mcp_key.txt", std::string(40, 'b'));
    write_file(t.home() / "morvale" / ".mcp_key", std::string(40, 'c'));
    ASSERT_TRUE(access::init_macos());
    EXPECT_EQ(access::key(), key);
    EXPECT_EQ(read_file(t.data() / ".mcp_key"), bytes);
}

TEST(AccessKey, InvalidKeyFileStopsStartUpAndIsLeftAlone) {
    TempHome t;
    // One character too short, empty, and long enough but of characters not permitted. Even the
    // empty file counts as existing, so it is reported and not filled with a new key.
    for (std::string bytes : {std::string(31, 'a'), std::string(), std::string(40, '+')}) {
        write_file(t.data() / ".mcp_key", bytes);
        auto r = access::init_macos();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Existing .mcp_key is missing a valid bearer key");
        EXPECT_EQ(read_file(t.data() / ".mcp_key"), bytes);
    }
}

// The call runs in a child process and the message is matched against its stderr. GoogleTest runs
// suites whose names end in DeathTest first, so no other test in this process has loaded a key by
// then.
TEST(AccessKeyDeathTest, KeyBeforeInitStopsTheProcess) {
    EXPECT_DEATH(access::key(), "MCP access key initialized before serving");
}

// Former installations' key files, relative to HOME.
struct LegacyCase {
    const char* name;
    // Pairs of a path below HOME and the bytes to put there.
    std::vector<std::pair<std::string, std::string>> files;
    // Empty: a new random key; "error": the multiple-keys error.
    std::string outcome;
};

TEST(AccessKey, LegacyKeys) {
    // Two different keys, both above the minimum of 32, so length does not make either of them
    // invalid.
    const std::string a(40, 'a'), b = std::string(35, 'b');
    const std::string data = "Library/Application Support/Pavonix/";
    // Keys are compared after marks and white space are removed, so two files with different bytes
    // can hold the same key and raise no conflict. Invalid files do not count toward a conflict
    // either: beside one valid key they are passed over, and alone they lead to a new random key.
    const LegacyCase cases[] = {
        {"none", {}, ""},
        {"one in the data folder, trimmed", {{data + "mcp_key.txt", "  " + a + "\n"}}, a},
        {"one in ~/Pavonix", {{"Pavonix/.mcp_key", b}}, b},
        {"one in ~/morvale", {{"morvale/.mcp_key", b}}, b},
        {"one in the former data folder",
         {{"Library/Application Support/morvale/mcp_key.txt", b}},
         b},
        {"the same key twice",
         {{data + "mcp_key.txt", a}, {"morvale/.mcp_key", "\xEF\xBB\xBF" + a + "\n"}},
         a},
        {"two different", {{data + "mcp_key.txt", a}, {"Pavonix/.mcp_key", b}}, "error"},
        {"an invalid one is ignored", {{data + "mcp_key.txt", "short"}}, ""},
        {"an invalid one beside a valid one",
         {{"Pavonix/.mcp_key", "a+b/" + a}, {"morvale/.mcp_key", b}},
         b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each case, so one case's files and stored key do not reach the next.
        TempHome t;
        for (const auto& [path, bytes] : c.files)
            write_file(t.home() / path, bytes);
        auto r = access::init_macos();
        auto stored = read_file(t.data() / ".mcp_key");
        if (c.outcome == "error") {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), "Multiple legacy access keys found; select an "
                                        "installation with pavonix migrate <folder>");
            // A refused start writes no key file; one written here would settle the choice at the
            // next start, because an existing file takes precedence.
            EXPECT_FALSE(stored);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_TRUE(stored);
        if (c.outcome.empty()) {
            // A random key cannot be compared with a fixed text, so its length is checked, and
            // that it is not the contents of a former file.
            EXPECT_EQ(stored->size(), 43u);
            for (const auto& [path, bytes] : c.files)
                EXPECT_NE(*stored, bytes);
        } else {
            EXPECT_EQ(*stored, c.outcome);
        }
        EXPECT_EQ(access::key(), *stored);
    }
}

// Three different valid keys are laid out. If those in the home folder were considered as well,
// init_macos would fail with the multiple-keys error instead of taking the root's own.
TEST(AccessKey, WithARootOnlyItsOwnFormerFileCounts) {
    TempHome t;
    auto root = t.dir() / "root";
    ::setenv("PAVONIX_ROOT", root.c_str(), 1);
    std::string a(40, 'a');
    write_file(t.home() / "Pavonix" / ".mcp_key", std::string(40, 'b'));
    write_file(t.home() / "morvale" / ".mcp_key", std::string(40, 'c'));
    write_file(root / "mcp_key.txt", a);
    ASSERT_TRUE(access::init_macos());
    EXPECT_EQ(read_file(root / ".mcp_key"), a);

    // Without one there, the home folder's former keys are still not looked at.
    auto other = t.dir() / "other";
    ::setenv("PAVONIX_ROOT", other.c_str(), 1);
    ASSERT_TRUE(access::init_macos());
    EXPECT_NE(access::key(), std::string(40, 'b'));
    // The former keys are 40 characters long, so a length of 43 rules them both out and points to
    // a newly drawn key.
    EXPECT_EQ(access::key().size(), 43u);
}

} // namespace
