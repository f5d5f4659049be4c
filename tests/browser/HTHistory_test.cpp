/*
 * Checks the list of visited anchors that back, recall and the moves to a neighbouring link work
 * on. An entry is either a document or, once a reference has been followed from it, the link that
 * was left. The tests imitate a browsing session in a fixed order: add the document, call
 * leavingFrom with the link taken, then add the link's target. Moving by an offset depends on that
 * order, since it starts from the link stored just before the newest entry. The history is global,
 * so the fixture clears it before and after each test.
 */
#include "HTAnchor.h"
#include "HTHistory.h"
#include "HTSettings.h"

#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A document with links 1..n in document order; links listed in noDest have
// no destination. Anchors live for the run, so each test uses its own names.
struct Document {
    HTParentAnchor* parent = nullptr;
    std::vector<HTChildAnchor*> links; // links[k-1] is reference k
    // Runs parallel to links: targets[k-1] is the document that reference k leads to, or null if
    // it has no destination.
    std::vector<HTParentAnchor*> targets;
};

Document makeDocument(const std::string& name, int n, std::vector<int> noDest = {}) {
    Document doc;
    doc.parent = HTAnchor_parentOf(HTAnchor_forAddress(("file:/h/" + name).c_str()));
    for (int k = 1; k <= n; ++k) {
        bool dangling = std::find(noDest.begin(), noDest.end(), k) != noDest.end();
        std::string target = name + "-target" + std::to_string(k);
        HTChildAnchor* child = HTAnchor_findChildLinked(
            doc.parent, nullptr, dangling ? nullptr : target.c_str(), nullptr);
        doc.links.push_back(child);
        // The target is read back from the link itself, so the tests compare against the same
        // anchor object that the history should return.
        doc.targets.push_back(dangling ? nullptr
                                       : HTAnchor_parentOf(HTAnchor_mainDestination(child)));
    }
    return doc;
}

// Entries count from 1, and the null given past the newest one ends the loop. This works because
// adding null stores nothing, so no gap can end it early.
std::vector<HTAnchor*> entries() {
    std::vector<HTAnchor*> all;
    for (long k = 1; HTHistory_entry(k); ++k)
        all.push_back(HTHistory_entry(k));
    return all;
}

class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HTSettings_reset();
        HTHistory_clear();
    }
    void TearDown() override {
        HTSettings_reset();
        HTHistory_clear();
    }
};

TEST_F(HistoryTest, EmptyHistoryGivesNothingAndLeavingFromOnlyTraces) {
    Document a = makeDocument("empty", 1);
    EXPECT_FALSE(HTHistory_canGoBack());
    EXPECT_EQ(HTHistory_back(), nullptr);
    EXPECT_EQ(HTHistory_entry(1), nullptr);
    EXPECT_EQ(HTHistory_recall(1), nullptr);
    EXPECT_FALSE(HTHistory_canMoveBy(1));
    EXPECT_EQ(HTHistory_moveBy(1), nullptr);

    trace_on = TRUE;
    EXPECT_EQ(qav_test::capturedStdout([&] { HTHistory_leavingFrom(a.links[0]); }),
              "HTHistory_leavingFrom: empty history !");
    EXPECT_EQ(HTHistory_count(), 0);

    HTHistory_add(nullptr);
    EXPECT_EQ(HTHistory_count(), 0);
}

TEST_F(HistoryTest, SingleEntryIsReturnedByBackWithoutRemoval) {
    Document a = makeDocument("single", 0);
    HTHistory_add(a.parent);
    EXPECT_FALSE(HTHistory_canGoBack());
    // The only entry comes back although canGoBack is false, so a result that is not null does not
    // mean that anything was left behind.
    EXPECT_EQ(HTHistory_back(), a.parent);
    EXPECT_EQ(HTHistory_back(), a.parent);
    EXPECT_EQ(HTHistory_count(), 1);
}

TEST_F(HistoryTest, EntriesAreNumberedFromTheOldestAndRecallAddsOnlyOlderOnes) {
    Document a = makeDocument("numA", 0), b = makeDocument("numB", 0), c = makeDocument("numC", 0);
    HTHistory_add(a.parent);
    HTHistory_add(b.parent);
    HTHistory_add(c.parent);

    struct Case {
        long n;
        HTAnchor* expected;
    };
    for (Case k : {Case{0, nullptr}, Case{-1, nullptr}, Case{1, a.parent}, Case{2, b.parent},
                   Case{3, c.parent}, Case{4, nullptr}}) {
        EXPECT_EQ(HTHistory_entry(k.n), k.expected) << "entry " << k.n;
    }

    EXPECT_EQ(HTHistory_recall(3), c.parent); // the newest: nothing added
    EXPECT_EQ(HTHistory_count(), 3);
    EXPECT_EQ(HTHistory_recall(4), nullptr);
    EXPECT_EQ(HTHistory_count(), 3);
    EXPECT_EQ(HTHistory_recall(1), a.parent); // HOME: the oldest again, as newest
    EXPECT_EQ(entries(), (std::vector<HTAnchor*>{a.parent, b.parent, c.parent, a.parent}));

    // Drops the entry that recall added and returns the one before it, c, not the older a.
    EXPECT_EQ(HTHistory_back(), c.parent);
    EXPECT_EQ(entries(), (std::vector<HTAnchor*>{a.parent, b.parent, c.parent}));
}

// Document A is loaded; reference 3 (a3, leading to B) is followed; NEXT takes
// a4 (leading to C); BACK returns to a4 in A.
TEST_F(HistoryTest, NextAfterFollowingAReferenceTakesTheFollowingLinkThenBackReturnsToIt) {
    Document a = makeDocument("walk", 5);
    HTAnchor* b = a.targets[2];
    HTAnchor* c = a.targets[3];
    HTHistory_add(a.parent);
    // Replaces the newest entry, the document, with the link being left. After B is added the list
    // is therefore a3, B and no longer holds A's own anchor.
    HTHistory_leavingFrom(a.links[2]);
    HTHistory_add(b);
    EXPECT_EQ(entries(), (std::vector<HTAnchor*>{a.links[2], b}));

    // The offset counts from a3, the entry before the newest: +1 is a4, -1 is a2, and +3 would be
    // a6 in a document of five links.
    EXPECT_TRUE(HTHistory_canMoveBy(1));
    EXPECT_TRUE(HTHistory_canMoveBy(-1));
    EXPECT_FALSE(HTHistory_canMoveBy(3)); // a6 does not exist
    EXPECT_EQ(HTHistory_count(), 2);      // asking changes nothing

    // The move replaces both entries: a3 becomes a4 and B becomes C. The list stays at two
    // entries, so stepping through a list of references does not lengthen the history.
    EXPECT_EQ(HTHistory_moveBy(1), c);
    EXPECT_EQ(entries(), (std::vector<HTAnchor*>{a.links[3], c}));

    // Removes C and returns the link a4 rather than the document, so the place in A is known as
    // well.
    EXPECT_EQ(HTHistory_back(), a.links[3]);
    EXPECT_EQ(entries(), (std::vector<HTAnchor*>{a.links[3]}));
}

TEST_F(HistoryTest, PreviousTakesTheEarlierLink) {
    Document a = makeDocument("prev", 4);
    HTHistory_add(a.parent);
    HTHistory_leavingFrom(a.links[1]);
    HTHistory_add(a.targets[1]);
    EXPECT_EQ(HTHistory_moveBy(-1), a.targets[0]);
    EXPECT_EQ(entries(), (std::vector<HTAnchor*>{a.links[0], a.targets[0]}));
    EXPECT_FALSE(HTHistory_canMoveBy(-1)); // a1 is the first link
}

TEST_F(HistoryTest, AfterTheLastReferenceNextFindsNothingAndTraces) {
    Document a = makeDocument("last", 3);
    HTHistory_add(a.parent);
    HTHistory_leavingFrom(a.links[2]);
    HTHistory_add(a.targets[2]);

    EXPECT_FALSE(HTHistory_canMoveBy(1));
    trace_on = TRUE;
    std::string out = qav_test::capturedStdout([&] { EXPECT_EQ(HTHistory_moveBy(1), nullptr); });
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(out.rfind("HTHistory_moveBy: offset by +1 goes out of list ", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(entries(), (std::vector<HTAnchor*>{a.links[2], a.targets[2]}));

    // The failed move left a3 in place, so the opposite direction still works from there and gives
    // the target of a2.
    EXPECT_EQ(HTHistory_moveBy(-1), a.targets[1]);
}

TEST_F(HistoryTest, AfterGotoTheEntryBeforeIsADocumentSoNextAndPreviousFindNothing) {
    Document a = makeDocument("gotoA", 3), b = makeDocument("gotoB", 0);
    HTHistory_add(a.parent);
    HTHistory_add(b.parent);
    trace_on = TRUE;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(HTHistory_canMoveBy(1));
    EXPECT_FALSE(HTHistory_canMoveBy(-1));
    EXPECT_EQ(HTHistory_moveBy(1), nullptr);
    EXPECT_EQ(HTHistory_moveBy(-1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // not a link: no trace
    EXPECT_EQ(HTHistory_count(), 2);
}

TEST_F(HistoryTest, NeighbourWithoutDestinationCountsAsLinkButIsNotTaken) {
    Document a = makeDocument("dangling", 3, {3});
    HTHistory_add(a.parent);
    HTHistory_leavingFrom(a.links[1]);
    HTHistory_add(a.targets[1]);
    // canMoveBy asks only whether the neighbouring link exists, while moveBy also needs its
    // destination. A caller must therefore still expect null after a positive answer, and the
    // history is then unchanged.
    EXPECT_TRUE(HTHistory_canMoveBy(1));
    EXPECT_EQ(HTHistory_moveBy(1), nullptr);
    EXPECT_EQ(entries(), (std::vector<HTAnchor*>{a.links[1], a.targets[1]}));
}

} // namespace
