#include "engine/macos/snapshot.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using engine::macos::snapshot::History;
using engine::macos::snapshot::Map;
using engine::macos::snapshot::Row;
using engine::macos::snapshot::View;

Map map_of(std::vector<Row> rows, std::uint64_t limit = 100) {
    Map m;
    m.view.limit = limit;
    m.rows = std::move(rows);
    return m;
}

// Two windows: an editor with two elements, a note and a recognised line; a mail window.
Map desk() {
    return map_of({
        Row::header(10, "w10 \"Draft\" Editor [0,0,400,300]"),
        Row::element(10, 1, "  10.1 AXButton \"Save\" [10,10,60,30]"),
        Row::element(10, 2, "  10.2 AXTextField \"\" = \"hello\" [10,40,200,60]"),
        Row::note(10, "  [Accessibility map truncated. Narrow by window, region or query.]"),
        Row::note(10, "  OCR \"Total 12\" [10,80,90,96]"),
        Row::header(11, "w11 \"Inbox\" Mail [400,0,800,600]"),
        Row::element(11, 3, "  11.3 AXButton \"Reply\" [410,10,460,30]"),
    });
}

TEST(ChangeList, ListsAddedChangedAndRemovedRows) {
    Map before = desk();
    Map after = desk();
    after.rows[0].text = "w10 \"Draft 2\" Editor [0,0,400,300]";                // header changed
    after.rows[2].text = "  10.2 AXTextField \"\" = \"hello!\" [10,40,200,60]"; // same number
    after.rows[4].text = "  OCR \"Total 13\" [10,80,90,96]"; // a text row's key changes
    after.rows.erase(after.rows.begin() + 1);                // element gone
    after.rows.insert(after.rows.begin() + 2, Row::element(10, 9, "  10.9 AXButton \"Send\" "));
    after.rows.resize(after.rows.size() - 2); // the mail window closed
    EXPECT_EQ(after.changes(before), (std::vector<std::string>{
                                         "~ w10 \"Draft 2\" Editor [0,0,400,300]",
                                         "~ 10.2 AXTextField \"\" = \"hello!\" [10,40,200,60]",
                                         "+ 10.9 AXButton \"Send\" ",
                                         "+ OCR \"Total 13\" [10,80,90,96]",
                                         "- 10.1 AXButton \"Save\" [10,10,60,30]",
                                         "- OCR \"Total 12\" [10,80,90,96]",
                                         "- w11 \"Inbox\" Mail [400,0,800,600]",
                                     }));
    EXPECT_TRUE(before.changes(desk()).empty());
}

TEST(ChangeList, IconRowsAreKeyedApartFromElementRows) {
    // Element 3 and icon 3 of window 10 share a number but not a key.
    Map before = map_of({
        Row::header(10, "w10 \"Draft\" Editor [0,0,400,300]"),
        Row::element(10, 3, "  10.3 AXButton \"Save\" [10,10,60,30]"),
        Row::icon(10, 3, "  10.v3 icon \"\" [100,10,120,30]"),
    });
    Map after = before;
    after.rows.pop_back();
    EXPECT_EQ(after.changes(before),
              (std::vector<std::string>{"- 10.v3 icon \"\" [100,10,120,30]"}));
    after.rows.push_back(Row::icon(11, 3, "  11.v3 icon \"\" [500,10,520,30]"));
    after.rows.insert(after.rows.begin() + 2,
                      Row::header(11, "w11 \"Inbox\" Mail [400,0,800,600]"));
    EXPECT_EQ(after.changes(before), (std::vector<std::string>{
                                         "+ w11 \"Inbox\" Mail [400,0,800,600]",
                                         "+ 11.v3 icon \"\" [500,10,520,30]",
                                         "- 10.v3 icon \"\" [100,10,120,30]",
                                     }));
}

TEST(History, RendersFullMapsChangesAndLabels) {
    History h;
    EXPECT_EQ(h.render(map_of({}), std::nullopt), "[seq 1 | full map]");

    std::string first = h.render(desk(), std::nullopt);
    EXPECT_EQ(first, "[seq 2 | full map]\n"
                     "w10 \"Draft\" Editor [0,0,400,300]\n"
                     "  10.1 AXButton \"Save\" [10,10,60,30]\n"
                     "  10.2 AXTextField \"\" = \"hello\" [10,40,200,60]\n"
                     "  [Accessibility map truncated. Narrow by window, region or query.]\n"
                     "  OCR \"Total 12\" [10,80,90,96]\n"
                     "w11 \"Inbox\" Mail [400,0,800,600]\n"
                     "  11.3 AXButton \"Reply\" [410,10,460,30]");
    // The same screen again keeps its revision; asking from it finds nothing new.
    EXPECT_EQ(h.render(desk(), std::nullopt), first);
    EXPECT_EQ(h.render(desk(), 2), "[seq 2 | no changes since seq 2]");

    Map changed = desk();
    changed.rows[1].text = "  10.1 AXButton \"Saved\" [10,10,60,30]";
    EXPECT_EQ(h.render(changed, 2),
              "[seq 3 | changes since seq 2]\n~ 10.1 AXButton \"Saved\" [10,10,60,30]");
    // Revision 2 was made for another view (its limit differs).
    EXPECT_EQ(h.render(map_of({Row::header(10, "w10")}, 5), 2),
              "[seq 4 | full map; seq 2 is unavailable for this view]\nw10");
    EXPECT_TRUE(h.render(changed, 99)
                    .starts_with("[seq 3 | full map; seq 99 is unavailable for this view]\n"));
}

TEST(History, ComparesOnlyTheNewestMapOfAView) {
    History h;
    Map a = map_of({Row::header(1, "a")});
    Map b = map_of({Row::header(1, "b")});
    std::uint64_t ra = h.remember(a);
    std::uint64_t rb = h.remember(b);
    // `a` again: the newest map of its view is `b`, so `a` gets a new revision.
    std::uint64_t ra2 = h.remember(a);
    EXPECT_NE(ra2, ra);
    EXPECT_GT(ra2, rb);
    // A map of another view does not stand between equal maps.
    Map other = map_of({Row::header(1, "a")}, 7);
    h.remember(other);
    EXPECT_EQ(h.remember(a), ra2);
    // Moved to the newest end: the entry order follows.
    EXPECT_EQ(h.entries.back().first, ra2);
    // The pending mark is not compared.
    Map marked = a;
    marked.chromium_ready_at = base::Instant{} + std::chrono::seconds(5);
    EXPECT_EQ(h.remember(marked), ra2);
}

TEST(History, KeepsTwelveMaps) {
    History h;
    std::uint64_t oldest = h.remember(map_of({Row::header(1, "0")}));
    for (int i = 1; i <= 11; ++i)
        h.remember(map_of({Row::header(1, std::to_string(i))}));
    EXPECT_EQ(h.entries.size(), 12u);
    EXPECT_EQ(h.render(map_of({Row::header(1, "11")}), oldest),
              fmt::format("[seq {} | changes since seq {}]\n~ 11", oldest + 11, oldest));
    // One more distinct map pushes the oldest out.
    h.remember(map_of({Row::header(1, "new")}));
    EXPECT_EQ(h.entries.size(), 12u);
    EXPECT_EQ(h.render(map_of({Row::header(1, "new")}), oldest),
              fmt::format("[seq {} | full map; seq {} is unavailable for this view]\nnew",
                          oldest + 12, oldest));
}

TEST(History, CapsChangeListsAtTwoHundredLines) {
    History h;
    std::vector<Row> rows = {Row::header(1, "w1")};
    std::uint64_t since = h.remember(map_of(rows));
    for (std::uint64_t n = 1; n <= 250; ++n)
        rows.push_back(Row::element(1, n, fmt::format("  1.{} AXButton \"b\" ", n)));
    std::string text = h.render(map_of(rows), since);
    EXPECT_TRUE(text.starts_with(
        fmt::format("[seq {} | changes since seq {}]\n+ 1.1 AXButton", since + 1, since)));
    EXPECT_TRUE(text.ends_with("\n+ 1.200 AXButton \"b\" \n\u2026 50 more changes; narrow the "
                               "next scan"));
}

TEST(History, RevisionsAreSharedByAllSessions) {
    History a, b;
    std::uint64_t first = a.remember(map_of({}));
    EXPECT_EQ(b.remember(map_of({})), first + 1);
    EXPECT_EQ(
        b.render(map_of({}), first),
        fmt::format("[seq {} | full map; seq {} is unavailable for this view]", first + 1, first));
}

TEST(History, ViewsCompareEveryField) {
    View base;
    std::vector<View> others(9, base);
    others[0].region = std::array<double, 4>{0, 0, 1, 1};
    others[1].query = "save";
    others[2].window = 3;
    others[3].limit = 1;
    others[4].interactive = true;
    others[5].all = true;
    others[6].pixels_only = true;
    others[7].ocr = false;
    others[8].icons = true;
    for (const View& v : others)
        EXPECT_NE(v, base);
    View region = others[0];
    region.region->at(3) = 1.0000001;
    EXPECT_NE(region, others[0]);
}

} // namespace
