// Styles and sheets: the built-in sheet's rows, lookups by name, and adding
// and removing styles of a sheet made at run time.
#include "HTStyle.h"

#include "HTSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One expected row of the sheet. The table below fills the members by position, so moving one here
// shifts values under other names without a compile error. The tabs member records only whether a
// style has tab stops; the stops themselves are compared in a test of their own.
struct StyleRow {
    const char* name;
    const char* tag;
    int flags;
    float firstIndent, restIndent, rightMargin;
    int align;
    bool tabs;
    int breakAtSpace;
    float blankBefore, blankAfter;
};

// The built-in sheet in the order of its chain.
const StyleRow expectedSheet[] = {
    {"Heading7", "H7", 0, 10, 10, 0, 1, false, 1, 1, 0},
    {"Heading6", "H6", 0, 8, 8, 0, 1, false, 1, 1, 0},
    {"Heading5", "H5", 0, 6, 6, 0, 1, false, 1, 1, 0},
    {"Heading4", "H4", 0, 4, 4, 0, 1, false, 1, 1, 0},
    {"Heading3", "H3", STYLE_CAPITALS, 2, 2, 0, 1, false, 1, 1, 0},
    {"Heading2", "H2", 0, 0, 0, 0, 1, false, 1, 1, 1},
    {"Heading1", "H1", STYLE_CAPITALS, 0, 0, 0, 3, false, 1, 1, 1},
    {"Address", "ADDRESS", 0, 0, 0, 0, 2, false, 0, 1, 1},
    {"Listing", "LISTING", 0, 0, 0, 0, 1, false, 0, 1, 1},
    {"Example", "XMP", 0, 0, 0, 0, 1, false, 0, 1, 1},
    {"GlossaryCompact", "DLC", 0, 0, 24, 0, 1, false, 1, 0, 0},
    {"Glossary", "DL", 0, 2, 25, 0, 1, false, 1, 1, 1},
    {"Columns16", "ULC", 0, 1, 4, 0, 1, true, 1, 0, 0},
    {"ListCompact", "ULC", 0, 1, 4, 0, 1, false, 1, 0, 0},
    {"List", "UL", 0, 7, 10, 0, 1, false, 1, 1, 1},
    {"Normal", "P", 0, 3, 3, 0, 1, false, 1, 1, 1},
};

// Settings are process-wide, so they are reset on both sides of each test. The lookup test ends
// with trace_on at 1 and leaves it to TearDown, which GoogleTest runs even after a failed ASSERT.
class StyleTest : public ::testing::Test {
  protected:
    void SetUp() override { HTSettings_reset(); }
    void TearDown() override { HTSettings_reset(); }
};

TEST_F(StyleTest, BuiltInSheetHoldsTheSixteenStylesInChainOrder) {
    ASSERT_NE(defaultStyleSheet, nullptr);
    EXPECT_EQ(defaultStyleSheet->name, "default.style");
    const HTStyle* style = defaultStyleSheet->styles;
    // The table and the chain advance in step, so a style out of order fails at its own row.
    for (const StyleRow& row : expectedSheet) {
        // Must be an ASSERT: with a chain that is too short, the lines below would dereference
        // null.
        ASSERT_NE(style, nullptr) << "chain ends before " << row.name;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(style->name, row.name);
        EXPECT_EQ(style->tag, row.tag);
        EXPECT_EQ(style->flags, row.flags);
        // Exact comparison of floats is fine here because small whole numbers have exact float
        // values.
        EXPECT_EQ(style->firstIndent, row.firstIndent);
        EXPECT_EQ(style->restIndent, row.restIndent);
        EXPECT_EQ(style->rightMargin, row.rightMargin);
        EXPECT_EQ(style->align, row.align);
        EXPECT_EQ(style->tabStops != nullptr, row.tabs);
        EXPECT_EQ(style->breakAtSpace, row.breakAtSpace);
        EXPECT_EQ(style->blankBefore, row.blankBefore);
        EXPECT_EQ(style->blankAfter, row.blankAfter);
        // Compares addresses, not contents. Columns16 and ListCompact share the tag ULC, so only a
        // lookup that goes by name finds the right record for both.
        EXPECT_EQ(HTStyleSheet_find(defaultStyleSheet, row.name), style);
        style = style->next;
    }
    EXPECT_EQ(style, nullptr) << "chain holds more than sixteen styles";
}

TEST_F(StyleTest, Columns16StopsEndWithTheZeroStop) {
    const HTStyle* style = HTStyleSheet_find(defaultStyleSheet, "Columns16");
    ASSERT_NE(style, nullptr);
    std::vector<float> stops;
    // The array carries no count: the stop at position 0 ends it and is not collected. Without
    // that stop the loop would run past the array.
    for (const HTStyleTab* tab = style->tabStops; tab->position != 0.0f; ++tab)
        stops.push_back(tab->position);
    EXPECT_EQ(stops, (std::vector<float>{16, 32, 48, 64, 80, 96, 112}));
}

TEST_F(StyleTest, UnstyledIsLeftAlignedWithNothingElse) {
    EXPECT_EQ(HTStyle_unstyled.name, "(Unstyled)");
    EXPECT_EQ(HTStyle_unstyled.tag, "");
    EXPECT_EQ(HTStyle_unstyled.align, STYLE_ALIGN_LEFT);
    EXPECT_EQ(HTStyle_unstyled.flags, 0);
    EXPECT_EQ(HTStyle_unstyled.firstIndent + HTStyle_unstyled.restIndent, 0);
    EXPECT_EQ(HTStyle_unstyled.rightMargin + HTStyle_unstyled.blankBefore, 0);
    EXPECT_EQ(HTStyle_unstyled.blankAfter, 0);
    EXPECT_EQ(HTStyle_unstyled.breakAtSpace, 0);
    EXPECT_EQ(HTStyle_unstyled.tabStops, nullptr);
    EXPECT_EQ(HTStyleSheet_find(defaultStyleSheet, "(Unstyled)"), nullptr);
}

TEST_F(StyleTest, FindIsCaseSensitiveAndTracesAMissToStdout) {
    struct Case {
        int trace;
        const char* name;
        bool found;
        const char* out;
    };
    // The same miss is tried with tracing off and on, and a hit with tracing on, so output is tied
    // to both conditions together.
    const Case cases[] = {
        {0, "Normal", true, ""},
        {0, "normal", false, ""},
        {1, "normal", false, "StyleSheet: No style named `normal'\n"},
        {1, "Heading1", true, ""},
    };
    for (const Case& c : cases) {
        trace_on = c.trace;
        // The capture spans the lookup alone. It is ended before the comparison is made, so that a
        // failure message still reaches the real standard output.
        testing::internal::CaptureStdout();
        HTStyle* style = HTStyleSheet_find(defaultStyleSheet, c.name);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.name;
        EXPECT_EQ(style != nullptr, c.found) << c.name;
    }
    EXPECT_EQ(HTStyleSheet_find(defaultStyleSheet, "Normal")->firstIndent, 3);
}

// The styles of a sheet in chain order, as pointers, so that two records of equal name stay
// distinguishable. A sheet without styles gives an empty vector.
std::vector<HTStyle*> chain(const HTStyleSheet* sheet) {
    std::vector<HTStyle*> styles;
    for (HTStyle* style = sheet->styles; style; style = style->next)
        styles.push_back(style);
    return styles;
}

TEST_F(StyleTest, AddAppendsAndFindGivesTheFirstOfEqualNames) {
    HTStyleSheet* sheet = HTStyleSheet_new();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->styles, nullptr);
    HTStyle* first = HTStyle_newNamed("Same");
    HTStyle* second = HTStyle_newNamed("Same");
    HTStyle* other = HTStyle_new();
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(other->name, "");
    EXPECT_EQ(other->firstIndent, 0);
    EXPECT_EQ(other->tabStops, nullptr);
    second->next = other; // add must not keep a stale link
    EXPECT_EQ(HTStyleSheet_add(sheet, first), sheet);
    EXPECT_EQ(HTStyleSheet_add(sheet, second), sheet);
    // Had add kept the link set above, the walk would go on from second and also list other, which
    // is not added yet.
    EXPECT_EQ(chain(sheet), (std::vector<HTStyle*>{first, second}));
    EXPECT_EQ(HTStyleSheet_find(sheet, "Same"), first);
    HTStyleSheet_add(sheet, other);
    EXPECT_EQ(chain(sheet), (std::vector<HTStyle*>{first, second, other}));
    EXPECT_EQ(HTStyleSheet_free(sheet), nullptr); // frees the three styles too
}

TEST_F(StyleTest, RemoveUnlinksThatRecordOnly) {
    HTStyleSheet* sheet = HTStyleSheet_new();
    HTStyle* a = HTStyle_newNamed("A");
    HTStyle* b = HTStyle_newNamed("B");
    HTStyle* c = HTStyle_newNamed("C");
    // Shares its name with b but is never added, so removal by name would wrongly take b out.
    HTStyle* stranger = HTStyle_newNamed("B");
    for (HTStyle* style : {a, b, c})
        HTStyleSheet_add(sheet, style);

    EXPECT_EQ(HTStyleSheet_remove(sheet, stranger), nullptr);
    EXPECT_EQ(chain(sheet), (std::vector<HTStyle*>{a, b, c}));
    // The head goes first and then the tail: the first case has to move the sheet's own pointer,
    // the second has to end the chain at b.
    EXPECT_EQ(HTStyleSheet_remove(sheet, a), sheet);
    EXPECT_EQ(chain(sheet), (std::vector<HTStyle*>{b, c}));
    EXPECT_EQ(HTStyleSheet_remove(sheet, c), sheet);
    EXPECT_EQ(chain(sheet), (std::vector<HTStyle*>{b}));
    // c is already unlinked, so a second removal reports null just as for a stranger.
    EXPECT_EQ(HTStyleSheet_remove(sheet, c), nullptr);

    // Removed styles no longer hang on the sheet and are freed one by one; b is still linked and
    // goes with the sheet.
    EXPECT_EQ(HTStyle_free(a), nullptr);
    HTStyle_free(c);
    HTStyle_free(stranger);
    HTStyleSheet_free(sheet);
}

TEST_F(StyleTest, BuiltInSheetSurvivesAnAttemptToFreeIt) {
    // A sheet made at run time also returns null here, so the result alone proves nothing; the
    // checks after both calls show that the records remain.
    EXPECT_EQ(HTStyleSheet_free(defaultStyleSheet), nullptr);
    EXPECT_EQ(HTStyle_free(HTStyleSheet_find(defaultStyleSheet, "Normal")), nullptr);
    EXPECT_EQ(chain(defaultStyleSheet).size(), 16u);
    EXPECT_EQ(HTStyleSheet_find(defaultStyleSheet, "Normal")->name, "Normal");
}

} // namespace
