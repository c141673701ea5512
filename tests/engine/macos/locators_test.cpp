/*
 * Checks how scanned elements get numbers that survive from one scan to the next, and how the
 * locators behind those numbers are stored, merged, aged out and matched to a live element.
 * Several tests build nodes by hand and pass them through rescan, which gives number_nodes the old
 * table and then replaces it, so a second call shows what was recognised. NEXT_ELEMENT is one
 * counter shared by these tests, so apart from the first, which sets it, they compare scanned
 * numbers with earlier ones instead of expecting fixed values. The last two tests install a manual
 * clock and a simulated Mac.
 */
#include "base/clock.h"
#include "engine/macos/locators.h"
#include "platform/backend.h"
#include "sim/mac.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using engine::macos::Identity;
using engine::macos::LocatorTable;
using engine::macos::Node;
using engine::macos::Path;

// The value is assigned even when the caller leaves it out, so a node built without one carries an
// empty string.
Node node(std::string role, std::string title, base::Rect bounds, Path path,
          std::string value = {}) {
    Node n;
    n.identity.role = std::move(role);
    n.identity.title = std::move(title);
    n.bounds = bounds;
    n.path = std::move(path);
    n.value = std::move(value);
    return n;
}

// Takes the node by value, so the caller's node keeps its lack of an identifier and can be used
// again afterwards.
Node with_identifier(Node n, std::string identifier) {
    n.identity.identifier = std::move(identifier);
    return n;
}

constexpr platform::Pid PID = 600;

// Bounds and value stay at their defaults; the tests that use this depend on path, identity and
// pid.
engine::macos::Locator button_locator(Path path, std::string title = {}) {
    engine::macos::Locator l;
    l.path = std::move(path);
    l.identity.role = "AXButton";
    l.identity.title = std::move(title);
    l.pid = PID;
    return l;
}

// Numbers `nodes` against `table` and makes the result the window's table, as a full scan does.
std::vector<std::uint64_t> rescan(LocatorTable& table, const std::vector<Node>& nodes,
                                  platform::Pid pid = PID) {
    // Numbering must come before the assignment, because it looks up the old locators that the
    // next line discards. The new table is built from this scan's nodes alone, so elements that
    // vanished drop out of it.
    auto numbers = engine::macos::number_nodes(&table, pid, nodes);
    table = engine::macos::locator_table(nodes, numbers, pid);
    return numbers;
}

TEST(Numbering, FirstScanNumbersInWalkOrderAndStoresLocators) {
    // Fixes the shared counter so that this test can expect exact numbers.
    engine::macos::NEXT_ELEMENT = 40;
    std::vector<Node> nodes = {
        node("AXButton", "Save", {10, 10, 50, 20}, {0}),
        node("AXStaticText", "", {10, 40, 50, 20}, {1}, "Total"),
        node("AXRow", "", {10, 70, 50, 20}, {2}, ""),
        node("AXTextField", "", {10, 90, 50, 20}, {3}, "typed"),
    };
    // A null table means there is nothing to recognise, so the four nodes take 40 to 43 and leave
    // the counter at 44.
    auto numbers = engine::macos::number_nodes(nullptr, PID, nodes);
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{40, 41, 42, 43}));
    EXPECT_EQ(engine::macos::NEXT_ELEMENT, 44u);
    LocatorTable table = engine::macos::locator_table(nodes, numbers, PID);
    ASSERT_EQ(table.size(), 4u);
    const engine::macos::Locator& save = table.at(40);
    EXPECT_EQ(save.path, Path{0});
    EXPECT_EQ(save.identity.title, "Save");
    EXPECT_EQ(save.bounds, (base::Rect{10, 10, 50, 20}));
    EXPECT_EQ(save.pid, PID);
    // The button was built with an empty value, yet its locator holds none; the typed text of the
    // field, number 43, is left out as well.
    EXPECT_EQ(save.value, std::nullopt);
    EXPECT_EQ(table.at(41).value, "Total");
    EXPECT_EQ(table.at(42).value, ""); // a row keeps even an empty value
    EXPECT_EQ(table.at(43).value, std::nullopt);
}

// Compares two scans pair by pair. The numbers of the first scan rise in walk order, so anything
// above first.back() must have been handed out by the second.
TEST(Numbering, ElementsKeepTheirNumbersWhileRecognisable) {
    LocatorTable table;
    std::vector<Node> before = {
        node("AXButton", "Half", {10, 10, 50, 20}, {0}),
        node("AXButton", "Far", {10, 40, 50, 20}, {1}),
        node("AXButton", "Jumper", {10, 70, 50, 20}, {2}),
        with_identifier(node("AXButton", "Ident", {10, 100, 50, 20}, {3}), "ident"),
        node("AXButton", "Renamed", {10, 130, 50, 20}, {4}),
        node("AXTextField", "", {10, 160, 50, 20}, {5}, "old text"),
        node("AXStaticText", "", {10, 190, 50, 20}, {6}, "old label"),
        node("AXButton", "Same", {10, 220, 50, 20}, {7}),
    };
    auto first = rescan(table, before);

    std::vector<Node> after = {
        node("AXButton", "Half", {10.4, 10.4, 50, 20}, {0}), // rounds alike
        node("AXButton", "Far", {30, 60, 50, 20}, {1}),      // moved, same path
        node("AXButton", "Jumper", {300, 70, 50, 20}, {9}),  // moved and new path
        with_identifier(node("AXButton", "Ident", {400, 400, 9, 9}, {8}), "ident"),
        node("AXButton", "Renamed!", {10, 130, 50, 20}, {4}),          // another title
        node("AXTextField", "", {10, 160, 50, 20}, {5}, "new text"),   // value is not identity
        node("AXStaticText", "", {10, 190, 50, 20}, {6}, "new label"), // a text is
        node("AXButton", "Same", {10, 220, 50, 20}, {7}),
    };
    auto second = rescan(table, after);
    // The edges 10.4, 10.4, 60.4 and 30.4 round to 10, 10, 60 and 30, the same as before.
    EXPECT_EQ(second[0], first[0]);
    // The bounds no longer agree, so the unchanged path, role and title carry the number over.
    EXPECT_EQ(second[1], first[1]);
    // With both the bounds and the path changed, and no identifier, nothing links this button to
    // its old number.
    EXPECT_GT(second[2], first.back());
    // An identifier outweighs place, size and path, all of which differ here.
    EXPECT_EQ(second[3], first[3]);
    // Sharing both place and path is not enough when the title differs.
    EXPECT_GT(second[4], first.back());
    EXPECT_EQ(second[5], first[5]);
    // A static text is known by its value, so a new label at the same place and path counts as a
    // new element.
    EXPECT_GT(second[6], first.back());
    EXPECT_EQ(second[7], first[7]);
    // Fresh numbers are handed out in walk order.
    EXPECT_LT(second[2], second[4]);
    EXPECT_LT(second[4], second[6]);
    // An unchanged rescan changes nothing.
    EXPECT_EQ(rescan(table, after), second);
}

TEST(Numbering, AddedAndRemovedElementsLeaveTheOthersAlone) {
    LocatorTable table;
    auto first = rescan(table, {
                                   node("AXButton", "A", {0, 0, 10, 10}, {0}),
                                   node("AXButton", "B", {0, 20, 10, 10}, {1}),
                                   node("AXButton", "C", {0, 40, 10, 10}, {2}),
                               });
    // A new first element shifts every path; B is gone.
    auto second = rescan(table, {
                                    node("AXButton", "New", {0, 0, 10, 10}, {0}),
                                    node("AXButton", "A", {0, 0, 10, 10}, {1}),
                                    node("AXButton", "C", {0, 40, 10, 10}, {2}),
                                });
    // The new button has the path and the bounds that A had, but another title, so it must not
    // inherit A's number.
    EXPECT_GT(second[0], first[2]);
    // A is now at path 1, where B was, and is recognised by its unchanged bounds.
    EXPECT_EQ(second[1], first[0]);
    EXPECT_EQ(second[2], first[2]);
    EXPECT_FALSE(table.contains(first[1]));
}

// With an identifier the fingerprint holds no bounds, so these two buttons have equal fingerprints
// and the path has to decide between them.
TEST(Numbering, TwinsAreToldApartOnlyByTheirPaths) {
    LocatorTable table;
    std::vector<Node> twins = {
        with_identifier(node("AXButton", "Go", {0, 0, 10, 10}, {0}), "go"),
        with_identifier(node("AXButton", "Go", {0, 50, 10, 10}, {1}), "go"),
    };
    auto first = rescan(table, twins);
    EXPECT_EQ(rescan(table, twins), first);
    // Swapped places: each path now holds the other twin's number.
    std::swap(twins[0].bounds, twins[1].bounds);
    // Had the bounds counted, the two numbers would have changed places.
    EXPECT_EQ(rescan(table, twins), first);
    // A twin at a new path cannot be told from the other one: it gets a fresh number.
    auto third =
        rescan(table, {with_identifier(node("AXButton", "Go", {0, 0, 10, 10}, {5}), "go")});
    EXPECT_GT(third[0], first[1]);
}

// The button that loses out comes first in walk order. Fingerprint matches must therefore be
// settled for the whole list before paths are tried, or path 0 would claim the number first.
TEST(Numbering, APathCandidateAlreadyTakenByFingerprintGetsAFreshNumber) {
    LocatorTable table;
    auto first = rescan(table, {node("AXButton", "X", {0, 0, 10, 10}, {0}),
                                node("AXButton", "X", {0, 50, 10, 10}, {1})});
    // The X at path 1 now sits where the first number's X was, so its fingerprint takes that
    // number; the X that moved away from path 0 could only have matched by that same number.
    auto second = rescan(table, {node("AXButton", "X", {0, 90, 10, 10}, {0}),
                                 node("AXButton", "X", {0, 0, 10, 10}, {1})});
    EXPECT_EQ(second[1], first[0]);
    EXPECT_GT(second[0], first[1]);
}

TEST(Numbering, AnotherProcessInTheSameWindowNumberGetsOnlyNewNumbers) {
    LocatorTable table;
    std::vector<Node> nodes = {node("AXButton", "A", {0, 0, 10, 10}, {0})};
    auto first = rescan(table, nodes);
    // The nodes are identical to those in the table; the different pid alone keeps the old number
    // from being reused.
    auto other = engine::macos::number_nodes(&table, PID + 1, nodes);
    EXPECT_GT(other[0], first[0]);
    engine::macos::LocatorTables tables{{7, table}};
    engine::macos::store_table(tables, 7, PID + 1,
                               engine::macos::locator_table(nodes, other, PID + 1),
                               /*replace=*/false);
    EXPECT_EQ(tables.at(7).size(), 1u); // the other process's locator is not merged
    EXPECT_TRUE(tables.at(7).contains(other[0]));
}

// Covers the merge after a partial listing: fresh locators stay, older ones with a path listed
// anew go, and the highest older numbers fill what is left of the 700 places.
TEST(Numbering, FilteredScansMergeOlderNumbersNewestFirstUpToSevenHundred) {
    engine::macos::LocatorTables tables;
    LocatorTable full;
    for (std::uint64_t n = 1; n <= 800; ++n)
        full[n] = button_locator(Path{n});
    full[801] = button_locator(Path{3}); // shares a path
    tables[7] = full;

    LocatorTable fresh;
    // Path 3 belongs to both 3 and 801, so this one locator displaces two older ones, although its
    // title differs from theirs.
    fresh[900] = button_locator(Path{3}, "Found");
    engine::macos::store_table(tables, 7, PID, fresh, /*replace=*/false);
    const LocatorTable& merged = tables.at(7);
    EXPECT_EQ(merged.size(), 700u);
    EXPECT_TRUE(merged.contains(900));
    EXPECT_FALSE(merged.contains(801)); // its path is listed anew
    EXPECT_FALSE(merged.contains(3));
    EXPECT_TRUE(merged.contains(800));
    EXPECT_TRUE(merged.contains(102)); // 800 down to 102 fill the 699 places left
    EXPECT_FALSE(merged.contains(101));

    // A complete listing replaces the table.
    engine::macos::store_table(tables, 7, PID, fresh, /*replace=*/true);
    // With replace set, none of the 699 older locators is carried over.
    EXPECT_EQ(tables.at(7).size(), 1u);
}

TEST(Numbering, FingerprintsAndTheirAbsence) {
    Node plain = node("AXButton", "A", {0.5, 1.5, 10, 10}, {0});
    auto f = engine::macos::Fingerprint::of(plain);
    ASSERT_TRUE(f);
    // The four values are the left, top, right and bottom edges, not a size. Here 0.5, 1.5, 10.5
    // and 11.5 become 1, 2, 11 and 12.
    EXPECT_EQ(f->bounds, (std::array<std::int64_t, 4>{1, 2, 11, 12})); // halves away from zero
    Node negative = node("AXButton", "A", {-0.5, -2.5, 1, 1}, {0});
    // The edges are -0.5, -2.5, 0.5 and -1.5. The far edges are added up before rounding, so
    // rounding the origin first would give other results.
    EXPECT_EQ(engine::macos::Fingerprint::of(negative)->bounds,
              (std::array<std::int64_t, 4>{-1, -3, 1, -2}));
    Node identified = with_identifier(plain, "a");
    // An identifier takes the place of the bounds, which lets an identified element move and still
    // be recognised.
    EXPECT_EQ(engine::macos::Fingerprint::of(identified)->bounds, std::nullopt);
    Node unplaced = plain;
    unplaced.bounds.reset();
    // With neither bounds nor an identifier there is nothing to tell the element by, so no
    // fingerprint is made.
    EXPECT_FALSE(engine::macos::Fingerprint::of(unplaced));
    EXPECT_TRUE(engine::macos::Fingerprint::of(with_identifier(unplaced, "a")));
    Node text = node("AXStaticText", "", {0, 0, 1, 1}, {0}, "x");
    EXPECT_EQ(engine::macos::Fingerprint::of(text)->value, "x");
    // The value of a button is left out, whereas that of the static text above is part of the
    // fingerprint.
    EXPECT_EQ(engine::macos::Fingerprint::of(plain)->value, std::nullopt);
}

// Entries are keyed by window and element number and stamped with the installed clock's time, so
// advancing the manual clock ages them without real waiting.
TEST(RecentLocators, DropsOldEntriesAndKeepsTheNewestFiftySixHundred) {
    base::ManualClock clock;
    base::Scoped<base::Clock> installed(clock);
    engine::macos::RecentLocators recent;
    // Builds a table of count locators numbered upwards from first.
    auto table = [](std::uint64_t first, std::size_t count) {
        LocatorTable t;
        for (std::uint64_t n = first; n < first + count; ++n)
            t[n] = button_locator(Path{n});
        return t;
    };
    recent.add(1, table(1, 10));
    clock.advance(121s);
    recent.add(2, table(100, 5)); // the first window's entries are now too old
    EXPECT_EQ(recent.entries.size(), 5u);
    EXPECT_FALSE(recent.entries.contains({1, 1}));

    clock.advance(1s);
    // Window 2's five entries are one second old and stay, so 5 + 5595 reaches the limit of 5600
    // without pushing anything out.
    recent.add(3, table(1000, 5595)); // exactly full
    EXPECT_EQ(recent.entries.size(), 5600u);
    clock.advance(1s);
    recent.add(4, table(9000, 1)); // the 5,601st entry pushes out the oldest
    EXPECT_EQ(recent.entries.size(), 5600u);
    // Window 2's entries share one instant, the oldest held; among them the lowest number, 100,
    // goes first.
    EXPECT_FALSE(recent.entries.contains({2, 100}));
    EXPECT_TRUE(recent.entries.contains({2, 101}));
    EXPECT_TRUE(recent.entries.contains({4, 9000}));
    // A window numbered again replaces its entries' instants.
    recent.add(2, table(101, 1));
    // The clock has moved two seconds since 101 was first added, so this equality holds only if
    // the instant was renewed.
    EXPECT_EQ(recent.entries.at({2, 101}).first, clock.now());
}

TEST(Locator, MatchesTheSameElementOnly) {
    sim::Scene s;
    auto& app = s.app("Tester");
    app.pid = PID;
    auto& w = app.window("Main", {0, 0, 400, 300});
    w.add(sim::button("Save", {0, 0, 50, 20}).named("save"));
    w.add(sim::static_text("Total", {0, 40, 50, 20}).named("total"));
    sim::Mac mac(s);
    base::Scoped<platform::Backend> installed(mac);
    engine::macos::ax::Element save(mac.element("save")), total(mac.element("total"));

    engine::macos::Locator l = button_locator(Path{0});
    // Replaces the helper's made-up identity with the one read from the live element.
    l.identity = Identity::read(save);
    EXPECT_TRUE(l.matches(save));
    EXPECT_FALSE(l.matches(total));
    // Nothing but the pid changes, which shows that an equal identity in another process is no
    // match.
    l.pid = PID + 1;
    EXPECT_FALSE(l.matches(save));
    engine::macos::Locator t = button_locator(Path{1});
    t.identity = Identity::read(total);
    t.value = "Total";
    EXPECT_TRUE(t.matches(total));
    // The identity still agrees, so it is the stored value that rules the text out.
    t.value = "Sum";
    EXPECT_FALSE(t.matches(total));
}

} // namespace
