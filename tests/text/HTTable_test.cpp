// Table layout: cells in, lines out. Grids whose columns take what their
// cells need or share out the width, spans across columns and rows, the
// caption, borders in ASCII and box-drawing characters, and the shapes that
// the caller lays out itself (page layout, too wide).
#include "HTTable.h"

#include "HTCharset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Marks, and the flag for a cell that holds blocks, keep their defaults; a test that needs them
// sets them on the returned cell before putting it in a table.
HTTableCell cell(std::string text, long colspan = 1, long rowspan = 1,
                 HTTableAlign align = HTTableAlign::LEFT) {
    HTTableCell c;
    c.text = std::move(text);
    c.colspan = colspan;
    c.rowspan = rowspan;
    c.align = align;
    return c;
}

// The caption isn't a parameter, so tests that want one set it on the result afterwards.
HTTable table(std::vector<std::vector<HTTableCell>> rows, bool border = false) {
    HTTable t;
    t.rows = std::move(rows);
    t.border = border;
    return t;
}

// The lines without the blanks that end them (the text object drops them).
Lines trimmed(const HTTableLines& laid) {
    // Each line is copied, so the layout passed in keeps its trailing blanks and its full width
    // can still be measured. Blanks at the start stay, since they show alignment and columns.
    Lines out;
    for (std::string line : laid.lines) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

TEST(HTTableTest, GridsInTheWidthTheyHave) {
    // Without borders, two blanks part the columns. At width 24 the wrapped case has 22 left for
    // text, 11 for each column, so the second starts at offset 13. The 21 characters of "spanning
    // both columns" cover that gap too: the remaining 19 are split 10 and 9, which puts "b" at
    // offset 12.
    const struct {
        const char* name;
        HTTable table;
        long width;
        Lines lines;
    } cases[] = {
        {"columns as wide as their widest cell",
         table({{cell("Name"), cell("Size")}, {cell("a.txt"), cell("12")}}),
         40,
         {"Name   Size", "a.txt  12"}},
        {"alignment within the column",
         table({{cell("x", 1, 1, HTTableAlign::RIGHT), cell("wide heading")},
                {cell("long one"), cell("c", 1, 1, HTTableAlign::CENTRE)}}),
         40,
         {"       x  wide heading", "long one       c"}},
        {"shared out and wrapped when wider than the page",
         table({{cell("one two three four"), cell("alpha beta gamma delta")}}),
         24,
         {"one two      alpha beta", "three four   gamma delta"}},
        {"a line break in a cell", table({{cell("a\nb c"), cell("d")}}), 40, {"a    d", "b c"}},
        {"a cell across two columns",
         table({{cell("spanning both columns", 2)}, {cell("a"), cell("b")}}),
         40,
         {"spanning both columns", "a           b"}},
        // The lines a cell across rows needs more than its rows have go to
        // its last row.
        {"a cell across two rows",
         table({{cell("tall\ncell\nhere", 1, 2), cell("r1")}, {cell("r2")}}),
         40,
         {"tall  r1", "cell  r2", "here"}},
        {"a short row leaves its columns empty",
         table({{cell("a"), cell("b"), cell("c")}, {cell("d")}}),
         40,
         {"a  b  c", "d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HTTableLines laid = HTTable_layOut(c.table, c.width, false);
        EXPECT_EQ(laid.shape, HTTableShape::GRID);
        EXPECT_EQ(trimmed(laid), c.lines);
        // The untrimmed lines are measured, because padding that runs past the width would not
        // show in the trimmed ones. Bytes equal screen columns here, as the cells are all ASCII.
        for (const std::string& line : laid.lines)
            EXPECT_LE(static_cast<long>(line.size()), c.width) << line;
    }
}

TEST(HTTableTest, CaptionAboveAndBordersInASCII) {
    // Each column is 2 wide with a blank on either side, so with three bars the grid is 11 wide
    // and "Cap" is indented by (11 - 3) / 2 = 4. The rule below the first row leaves out the part
    // that would cut through "ab", and the bottom rule has no joint under "wide".
    HTTable t = table({{cell("ab", 1, 2), cell("c")}, {cell("de")}, {cell("wide", 2)}}, true);
    t.caption = "Cap";
    EXPECT_EQ(trimmed(HTTable_layOut(t, 40, false)), (Lines{
                                                         "    Cap",
                                                         "+----+----+",
                                                         "| ab | c  |",
                                                         "|    +----+",
                                                         "|    | de |",
                                                         "+----+----+",
                                                         "| wide    |",
                                                         "+---------+",
                                                     }));
}

TEST(HTTableTest, ATableWithoutCellsIsItsCaption) {
    HTTable t = table({}, true);
    // Even with borders asked for, no cells means no frame. The caption then has no grid to be
    // centred over and starts at the left edge.
    EXPECT_TRUE(HTTable_layOut(t, 40, false).lines.empty());
    t.caption = "only";
    EXPECT_EQ(trimmed(HTTable_layOut(t, 40, false)), Lines{"only"});
}

TEST(HTTableTest, BordersInBoxDrawingCharacters) {
    // The accented word is 5 bytes but 3 columns wide, and its border must be 3 + 2 = 5 characters
    // long. This holds only if the character set is UTF-8, so the test stops when the locale can't
    // be set.
    ASSERT_TRUE(HTCharset_useLocale("C.UTF-8"));
    const HTTable t = table({{cell("\xC3\xA9t\xC3\xA9"), cell("b")}, {cell("c", 2)}}, true);
    const HTTableLines laid = HTTable_layOut(t, 40, true);
    EXPECT_EQ(trimmed(laid), (Lines{
                                 "┌─────┬───┐",
                                 "│ été │ b │",
                                 "├─────┴───┤",
                                 "│ c       │",
                                 "└─────────┘",
                             }));
    // Sets the plain locale for the tests that run after this one; the check above is an EXPECT,
    // so a mismatch still gets here.
    HTCharset_useLocale("C");
}

TEST(HTTableTest, MarksTellTheLinesOfWhatTheyMark) {
    HTTableCell first = cell("one two three four");
    // Marks are offsets into the cell's text: "three" begins at 8, after "one two ".
    first.marks = {0, 8}; // "one", "three"
    HTTableCell second = cell("x y");
    second.marks = {2, 3}; // "y", and the end of the text
    HTTable t = table({{first}, {cell("z"), second}});
    t.caption = "c";
    const HTTableLines laid = HTTable_layOut(t, 10, false);
    ASSERT_EQ(laid.shape, HTTableShape::GRID);
    EXPECT_EQ(trimmed(laid),
              (Lines{"    c", "one two", "three", "four", "z        x", "         y"}));
    EXPECT_EQ(laid.markLines, (std::vector<long>{1, 2, 5, 5}));
}

TEST(HTTableTest, ShapesTheCallerLaysOut) {
    // The flag alone decides: as plain text this cell would fit beside "a" in 1 + 2 + 11 = 14 of
    // the 20 columns.
    HTTableCell block = cell("a paragraph");
    block.blocks = true;
    const struct {
        const char* name;
        HTTable table;
        HTTableShape shape;
    } cases[] = {
        {"one column", table({{cell("a")}, {cell("b")}}), HTTableShape::BLOCKS},
        {"a cell holding a block", table({{cell("a"), block}}), HTTableShape::BLOCKS},
        {"too wide at its narrowest",
         table({{cell("aaaaaaaaaa"), cell("bbbbbbbbbb"), cell("cccccccccc")}}), HTTableShape::ROWS},
        {"more columns than a grid takes", table({{cell("a", HTTABLE_MAX_COLUMNS), cell("b")}}),
         HTTableShape::ROWS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HTTableLines laid = HTTable_layOut(c.table, 20, false);
        EXPECT_EQ(laid.shape, c.shape);
        // For shapes other than GRID the result carries no lines, so a caller has to look at the
        // shape first.
        EXPECT_TRUE(laid.lines.empty());
    }
}

TEST(HTTableTest, SpansAreBounded) {
    // Spans far beyond the limits, and a row span of 0 (to the last row),
    // take no more than the table has.
    HTTable t = table({{cell("a", 1, 0), cell("b", 1, 1000000000)}, {cell("c")}, {cell("d")}});
    const HTTableLines laid = HTTable_layOut(t, 40, false);
    // "b" is cut to the three rows there are, so "c" and "d" find both first columns taken and go
    // into a third, at offset 1 + 2 + 1 + 2 = 6.
    EXPECT_EQ(trimmed(laid), (Lines{"a  b", "      c", "      d"}));
    HTTable wide = table({{cell("x", 1000000000)}, {cell("y"), cell("z")}});
    // A huge column span isn't cut to the two columns of the row below; the table is handed back
    // as ROWS instead.
    EXPECT_EQ(HTTable_layOut(wide, 40, false).shape, HTTableShape::ROWS);
}

} // namespace
