// Table layout for a character screen: the cells of a table (their text,
// spans and alignment) in, the lines of the table out. Laid out in two
// passes, measure then place: every cell's narrowest width (its longest
// word) and widest (its longest line), then the columns' widths shared out
// within the page, then each cell's text wrapped inside its column. A table
// that is only page layout (one column, or cells holding whole blocks) is
// told to be read as blocks, and one too wide even at its narrowest to be
// shown a row at a time; the caller lays those out as text. Knows nothing
// of HTML: the element handler collects the cells.
#pragma once

#include <string>
#include <vector>

// Columns a grid may have; a table with more is shown a row at a time
// (none of them could have a column a word wide on any screen).
constexpr long HTTABLE_MAX_COLUMNS = 1000;
// The largest COLSPAN and ROWSPAN taken; larger ones are these.
constexpr long HTTABLE_MAX_COLSPAN = HTTABLE_MAX_COLUMNS;
constexpr long HTTABLE_MAX_ROWSPAN = 65534;

// A cell's alignment within its column.
enum class HTTableAlign { LEFT, CENTRE, RIGHT };

struct HTTableCell {
    // The cell's text: words with one blank between them, "\n" where a line
    // must end (a break, a block inside the cell), "\n\n" a blank line. In
    // UTF-8 (see HTTable_layOut) valid UTF-8 without controls; otherwise
    // bytes, each one column.
    std::string text;
    long colspan = 1;
    long rowspan = 1; // 0: to the last row
    HTTableAlign align = HTTableAlign::LEFT;
    bool blocks = false; // holds a whole block (a paragraph, a list, a table)
    // Places in text where something begins whose line the caller wants to
    // know (an anchor): offsets, in increasing order.
    std::vector<long> marks;
};

struct HTTable {
    std::vector<std::vector<HTTableCell>> rows;
    std::string caption; // as a cell's text; "" for none
    bool border = false; // drawn with lines between and around the cells
};

enum class HTTableShape {
    GRID,   // lines holds the table
    BLOCKS, // page layout: the caller shows the cells one after the other
    ROWS,   // too wide: the caller shows each row on a line of its own
};

struct HTTableLines {
    HTTableShape shape = HTTableShape::GRID;
    std::vector<std::string> lines; // of the grid, none longer than the width
    // For each mark of each cell, rows and cells in order, the line of lines
    // that holds the word at or after it (the caption's lines come first).
    std::vector<long> markLines;
};

// Whether the cells of one row, each at its narrowest, with the gaps
// between them (and the border), pass the width: then the whole table is
// too wide, and is shown a row at a time, whatever its other rows hold. A
// row of one cell is never too wide here (a table of one column is blocks).
bool HTTable_rowTooWide(const std::vector<HTTableCell>& row, long width, bool border, bool utf8);

// Lays the table out in `width` columns. With utf8, texts are UTF-8 counted
// in columns and borders are drawn with box-drawing characters; otherwise
// bytes, and borders of ASCII.
HTTableLines HTTable_layOut(const HTTable& table, long width, bool utf8);
