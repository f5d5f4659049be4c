// Table layout: the grid of slots the cells take, their measures, the
// columns' widths, each cell's lines and the table's lines with or without
// borders. State: none beyond one call. What holds: every slot of the grid
// names the cell that covers it or none; every column is at least as wide
// as the longest word of each cell that lies in it alone, and a cell that
// spans columns has room for its longest word across them; no line given
// back is wider than the width asked for.
#include "HTTable.h"

#include "HTCharset.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string_view>

namespace {

// Blanks between two columns without a border, and what a border takes:
// "| " before the first column, " | " between two, " |" after the last.
constexpr long GAP = 2;
constexpr long BORDER_EDGE = 2;
constexpr long BORDER_GAP = 3;

long columnsOf(std::string_view s, bool utf8) {
    return utf8 ? HTCharset_columns(s) : static_cast<long>(s.size());
}

// The first `columns` columns of s, cut between characters.
std::string_view cut(std::string_view s, long columns, bool utf8) {
    if (!utf8) return s.substr(0, static_cast<std::size_t>(std::max(columns, 0L)));
    long used = 0;
    return s.substr(0, HTCharset_fit(s, std::max(columns, 0L), &used));
}

// Calls word(text, first byte) for each word of a line of a cell's text.
template <typename Word> void forEachWord(std::string_view line, std::size_t from, Word&& word) {
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        word(line.substr(at, end - at), from + at);
        at = end;
    }
}

// Calls line(text, first byte) for each line of a cell's text.
template <typename Line> void forEachLine(std::string_view text, Line&& line) {
    std::size_t at = 0;
    for (;;) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            line(text.substr(at), at);
            return;
        }
        line(text.substr(at, end - at), at);
        at = end + 1;
    }
}

struct Measure {
    long narrowest = 0; // the longest word
    long widest = 0;    // the longest line
};

Measure measure(std::string_view text, bool utf8) {
    Measure m;
    forEachLine(text, [&](std::string_view line, std::size_t) {
        long length = 0;
        long words = 0;
        forEachWord(line, 0, [&](std::string_view word, std::size_t) {
            const long w = columnsOf(word, utf8);
            m.narrowest = std::max(m.narrowest, w);
            length += w;
            ++words;
        });
        m.widest = std::max(m.widest, length + std::max(words - 1, 0L));
    });
    return m;
}

// A cell's text wrapped in `width` columns: its lines (each a part of the
// text: its words and the blanks between them), and for each of its marks
// the line that holds the word at or after it.
struct Wrapped {
    std::vector<std::string_view> lines;
    std::vector<long> markLines;
};

Wrapped wrap(const HTTableCell& cell, long width, bool utf8) {
    Wrapped w;
    const char* const text = cell.text.data();
    constexpr std::size_t NONE = std::string_view::npos;
    std::size_t start = NONE; // of the line being filled, and its end
    std::size_t end = 0;
    long used = 0;
    const auto newLine = [&] {
        w.lines.emplace_back();
        start = NONE;
        used = 0;
    };
    std::size_t mark = 0;
    const auto markUpTo = [&](std::size_t byte) {
        for (; mark < cell.marks.size() && static_cast<std::size_t>(cell.marks[mark]) <= byte;
             ++mark)
            w.markLines.push_back(static_cast<long>(w.lines.size()) - 1);
    };
    forEachLine(cell.text, [&](std::string_view line, std::size_t from) {
        newLine();
        forEachWord(line, from, [&](std::string_view word, std::size_t at) {
            long columns = columnsOf(word, utf8);
            long gap = start == NONE ? 0 : static_cast<long>(at - end); // blanks, a column each
            if (start != NONE && used + gap + columns > width) {
                newLine();
                gap = 0;
            }
            markUpTo(at + word.size() - 1);
            // A word wider than the column (only where spans share widths
            // unevenly) is cut, the rest going on the next lines.
            while (columns > width && width > 0 && start == NONE) {
                const std::string_view part = cut(word, width, utf8);
                if (part.empty()) break;
                w.lines.back() = part;
                newLine();
                word.remove_prefix(part.size());
                at += part.size();
                columns = columnsOf(word, utf8);
            }
            if (word.empty()) return;
            if (start == NONE) start = at;
            used += gap + columns;
            end = at + word.size();
            w.lines.back() = std::string_view(text + start, end - start);
        });
    });
    markUpTo(cell.text.size());
    while (w.lines.size() > 1 && w.lines.back().empty())
        w.lines.pop_back();
    // Marks after the last word belong to the last line.
    for (long& line : w.markLines)
        line = std::clamp(line, 0L, static_cast<long>(w.lines.size()) - 1);
    return w;
}

// Where each cell lies: its first row and column and how far it reaches.
struct Placed {
    const HTTableCell* cell;
    long row, column, rows, columns;
    Measure measure;
    Wrapped wrapped;
};

constexpr std::int32_t NO_CELL = -1;

struct Grid {
    std::vector<Placed> cells;
    std::vector<std::vector<std::int32_t>> slots; // [row][column]: a cell or NO_CELL
    long columns = 0;
    bool tooManyColumns = false;

    std::int32_t at(long row, long column) const {
        const auto& r = slots[static_cast<std::size_t>(row)];
        return column < static_cast<long>(r.size()) ? r[static_cast<std::size_t>(column)] : NO_CELL;
    }
};

Grid place(const HTTable& table) {
    Grid g;
    const long rowCount = static_cast<long>(table.rows.size());
    g.slots.resize(table.rows.size());
    std::size_t count = 0, widest = 0;
    for (const auto& row : table.rows) {
        count += row.size();
        widest = std::max(widest, row.size());
    }
    g.cells.reserve(count);
    for (auto& slots : g.slots)
        slots.reserve(widest);
    for (long r = 0; r < rowCount; ++r) {
        long column = 0;
        for (const HTTableCell& cell : table.rows[static_cast<std::size_t>(r)]) {
            while (g.at(r, column) != NO_CELL)
                ++column;
            const long columns = std::clamp(cell.colspan, 1L, HTTABLE_MAX_COLSPAN);
            long rows =
                cell.rowspan <= 0 ? rowCount - r : std::min(cell.rowspan, HTTABLE_MAX_ROWSPAN);
            rows = std::min(rows, rowCount - r);
            if (column + columns > HTTABLE_MAX_COLUMNS) {
                g.tooManyColumns = true;
                return g;
            }
            const auto id = static_cast<std::int32_t>(g.cells.size());
            g.cells.push_back({&cell, r, column, rows, columns, {}, {}});
            for (long y = r; y < r + rows; ++y) {
                auto& slots = g.slots[static_cast<std::size_t>(y)];
                if (static_cast<long>(slots.size()) < column + columns)
                    slots.resize(static_cast<std::size_t>(column + columns), NO_CELL);
                for (long x = column; x < column + columns; ++x)
                    slots[static_cast<std::size_t>(x)] = id;
            }
            column += columns;
            g.columns = std::max(g.columns, column);
        }
    }
    return g;
}

// The widths of the columns in `room` columns (their gaps taken out): each
// as wide as its cells need when they all fit, else its narrowest and a
// share of what is left in proportion to what it would take more. Empty
// when even the narrowest do not fit.
std::vector<long> columnWidths(const Grid& g, long room, long gap) {
    const auto n = static_cast<std::size_t>(g.columns);
    std::vector<long> narrowest(n, 0), widest(n, 0);
    for (const Placed& p : g.cells) {
        if (p.columns != 1) continue;
        auto c = static_cast<std::size_t>(p.column);
        narrowest[c] = std::max(narrowest[c], p.measure.narrowest);
        widest[c] = std::max(widest[c], p.measure.widest);
    }
    // A cell across columns widens them evenly where they are too narrow.
    const auto spread = [&](std::vector<long>& widths, const Placed& p, long need) {
        const auto first = static_cast<std::size_t>(p.column);
        const auto count = static_cast<std::size_t>(p.columns);
        long have = gap * (p.columns - 1);
        for (std::size_t c = first; c < first + count; ++c)
            have += widths[c];
        if (need <= have) return;
        const long more = need - have;
        for (std::size_t k = 0; k < count; ++k)
            widths[first + k] += more / p.columns + (static_cast<long>(k) < more % p.columns);
    };
    for (const Placed& p : g.cells) {
        if (p.columns == 1) continue;
        spread(narrowest, p, p.measure.narrowest);
        spread(widest, p, p.measure.widest);
    }
    long least = 0, most = 0;
    for (std::size_t c = 0; c < n; ++c) {
        widest[c] = std::max(widest[c], narrowest[c]);
        least += narrowest[c];
        most += widest[c];
    }
    if (most <= room) return widest;
    if (least > room) return {};
    const long spare = room - least;
    const long wanted = most - least;
    std::vector<long> widths = narrowest;
    long given = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const long share = spare * (widest[c] - narrowest[c]) / wanted;
        widths[c] += share;
        given += share;
    }
    for (std::size_t c = 0; given < spare; c = (c + 1) % n) {
        if (widths[c] < widest[c]) {
            ++widths[c];
            ++given;
        }
    }
    return widths;
}

// ---- Borders -------------------------------------------------------------
// Where lines meet: which of the four ways a junction has a line, as ASCII
// or a box-drawing character.
enum Ways : unsigned { UP = 1, DOWN = 2, LEFT = 4, RIGHT = 8 };

void putJunction(std::string& out, unsigned ways, bool utf8) {
    if (!utf8) {
        const bool across = ways & (LEFT | RIGHT), upDown = ways & (UP | DOWN);
        out += across && upDown ? '+' : across ? '-' : upDown ? '|' : ' ';
        return;
    }
    static constexpr char32_t boxes[16] = {
        U' ',      U'\u2502', U'\u2502', U'\u2502', U'\u2500', U'\u2518', U'\u2510', U'\u2524',
        U'\u2500', U'\u2514', U'\u250C', U'\u251C', U'\u2500', U'\u2534', U'\u252C', U'\u253C'};
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(HTCharset_encode(boxes[ways & 15], bytes)));
}

void putRule(std::string& out, long columns, bool utf8) {
    for (long i = 0; i < columns; ++i)
        putJunction(out, LEFT | RIGHT, utf8);
}

void putAligned(std::string& out, std::string_view text, long width, HTTableAlign align,
                bool utf8) {
    const long spare = std::max(width - columnsOf(text, utf8), 0L);
    const long before = align == HTTableAlign::RIGHT    ? spare
                        : align == HTTableAlign::CENTRE ? spare / 2
                                                        : 0;
    out.append(static_cast<std::size_t>(before), ' ');
    out += text;
    out.append(static_cast<std::size_t>(spare - before), ' ');
}

struct Layout {
    const Grid& grid;
    const std::vector<long>& widths;
    const std::vector<long>& heights;    // of each row's text
    const std::vector<long>& firstLines; // of each row: its lines before it in the table
    bool border;
    bool utf8;

    long rows() const { return static_cast<long>(heights.size()); }

    // The width of a cell across its columns.
    long spanWidth(const Placed& p) const {
        long w = (border ? BORDER_GAP : GAP) * (p.columns - 1);
        for (long c = p.column; c < p.column + p.columns; ++c)
            w += widths[static_cast<std::size_t>(c)];
        return w;
    }

    // The text a cell shows on line `line` of the table (counted from the
    // table's first row).
    std::string_view cellLine(const Placed& p, long line) const {
        const long k = line - firstLines[static_cast<std::size_t>(p.row)];
        const auto& lines = p.wrapped.lines;
        return k >= 0 && k < static_cast<long>(lines.size()) ? lines[static_cast<std::size_t>(k)]
                                                             : std::string_view();
    }

    // Whether a line stands between columns c - 1 and c in a row.
    bool wall(long row, long c) const {
        if (c == 0 || c == grid.columns) return true;
        const std::int32_t id = grid.at(row, c);
        return id == NO_CELL || id != grid.at(row, c - 1);
    }

    // A line of text of the table: line `line` counted from the first row,
    // in row `row` (for a border line, the row above it).
    std::string textLine(long row, long line) const {
        std::string out;
        for (long c = 0; c < grid.columns;) {
            const std::int32_t id = grid.at(row, c);
            if (border) {
                if (c == 0) {
                    putJunction(out, UP | DOWN, utf8);
                    out += ' ';
                } else if (wall(row, c)) {
                    out += ' ';
                    putJunction(out, UP | DOWN, utf8);
                    out += ' ';
                }
            } else if (c > 0) {
                out.append(GAP, ' ');
            }
            if (id == NO_CELL) {
                out.append(static_cast<std::size_t>(widths[static_cast<std::size_t>(c)]), ' ');
                ++c;
                continue;
            }
            const Placed& p = grid.cells[static_cast<std::size_t>(id)];
            putAligned(out, cellLine(p, line), spanWidth(p), p.cell->align, utf8);
            c = p.column + p.columns;
        }
        if (border) {
            out += ' ';
            putJunction(out, UP | DOWN, utf8);
        }
        return out;
    }

    // The border line below row `above` (-1: the top) and above `above + 1`:
    // at each boundary of columns a junction, with one column of rule (or
    // blank) on either side, and between them the columns' rules, but where
    // a cell goes on below, whose text goes on across it.
    std::string ruleLine(long above) const {
        std::string out;
        const long below = above + 1;
        const auto goesOn = [&](long c) {
            if (above < 0 || below >= rows()) return false;
            const std::int32_t id = grid.at(above, c);
            return id != NO_CELL && id == grid.at(below, c);
        };
        const long line = above < 0 ? 0
                                    : firstLines[static_cast<std::size_t>(above)] +
                                          heights[static_cast<std::size_t>(above)];
        const auto fill = [&](bool rule) {
            if (rule)
                putJunction(out, LEFT | RIGHT, utf8);
            else
                out += ' ';
        };
        for (long c = 0;;) {
            unsigned ways = 0;
            if (above >= 0 && wall(above, c)) ways |= UP;
            if (below < rows() && wall(below, c)) ways |= DOWN;
            if (c > 0 && !goesOn(c - 1)) ways |= LEFT;
            if (c < grid.columns && !goesOn(c)) ways |= RIGHT;
            if (c > 0) fill(ways & LEFT);
            putJunction(out, ways, utf8);
            if (c == grid.columns) break;
            fill(ways & RIGHT);
            if (!goesOn(c)) {
                putRule(out, widths[static_cast<std::size_t>(c)], utf8);
                ++c;
                continue;
            }
            const Placed& p = grid.cells[static_cast<std::size_t>(grid.at(above, c))];
            putAligned(out, cellLine(p, line), spanWidth(p), p.cell->align, utf8);
            c = p.column + p.columns;
        }
        return out;
    }
};

} // namespace

bool HTTable_rowTooWide(const std::vector<HTTableCell>& row, long width, bool border, bool utf8) {
    if (row.size() < 2) return false;
    // Each cell is at least as narrow as the columns it spans, so the row's
    // narrowest is at most the table's.
    const long gap = border ? BORDER_GAP : GAP;
    long need = border ? 2 * BORDER_EDGE - gap : -gap;
    for (const HTTableCell& cell : row) {
        need += gap + measure(cell.text, utf8).narrowest;
        if (need > width) return true;
    }
    return false;
}

HTTableLines HTTable_layOut(const HTTable& table, long width, bool utf8) {
    HTTableLines out;
    bool anyBlocks = false;
    for (const auto& row : table.rows)
        for (const HTTableCell& cell : row)
            anyBlocks = anyBlocks || cell.blocks;
    if (anyBlocks) {
        out.shape = HTTableShape::BLOCKS;
        return out;
    }
    // Found before the grid is made, which a table far too wide (one of
    // hundreds of columns) never needs.
    for (const auto& row : table.rows) {
        if (HTTable_rowTooWide(row, width, table.border, utf8)) {
            out.shape = HTTableShape::ROWS;
            return out;
        }
    }
    Grid grid = place(table);
    if (grid.tooManyColumns) {
        out.shape = HTTableShape::ROWS;
        return out;
    }
    bool blocks = grid.columns == 1;
    for (Placed& p : grid.cells) {
        p.measure = measure(p.cell->text, utf8);
        blocks = blocks || p.cell->blocks;
    }
    if (blocks) {
        out.shape = HTTableShape::BLOCKS;
        return out;
    }
    const long n = grid.columns;
    const long gaps = n == 0         ? 0
                      : table.border ? 2 * BORDER_EDGE + BORDER_GAP * (n - 1)
                                     : GAP * (n - 1);
    std::vector<long> widths = columnWidths(grid, width - gaps, table.border ? BORDER_GAP : GAP);
    if (n > 0 && widths.empty()) {
        out.shape = HTTableShape::ROWS;
        return out;
    }
    long tableWidth = gaps;
    for (long w : widths)
        tableWidth += w;

    // Each cell's lines; the rows as high as the cells that end in them need.
    const long rowCount = static_cast<long>(table.rows.size());
    std::vector<long> heights(static_cast<std::size_t>(rowCount), 0);
    for (Placed& p : grid.cells) {
        long w = (table.border ? BORDER_GAP : GAP) * (p.columns - 1);
        for (long c = p.column; c < p.column + p.columns; ++c)
            w += widths[static_cast<std::size_t>(c)];
        p.wrapped = wrap(*p.cell, w, utf8);
    }
    for (int spanning = 0; spanning < 2; ++spanning) {
        for (const Placed& p : grid.cells) {
            if ((p.rows > 1) != (spanning == 1)) continue;
            const long need = static_cast<long>(p.wrapped.lines.size());
            long have = table.border ? p.rows - 1 : 0;
            for (long r = p.row; r < p.row + p.rows; ++r)
                have += heights[static_cast<std::size_t>(r)];
            if (need > have) heights[static_cast<std::size_t>(p.row + p.rows - 1)] += need - have;
        }
    }
    // A row with nothing in it still takes a line, so that it shows.
    for (long& h : heights)
        h = std::max(h, 1L);
    std::vector<long> firstLines(static_cast<std::size_t>(rowCount), 0);
    for (long r = 1; r < rowCount; ++r)
        firstLines[static_cast<std::size_t>(r)] = firstLines[static_cast<std::size_t>(r - 1)] +
                                                  heights[static_cast<std::size_t>(r - 1)] +
                                                  (table.border ? 1 : 0);

    // The caption above, centred over the table, wrapped as a cell is.
    if (!table.caption.empty()) {
        HTTableCell caption;
        caption.text = table.caption;
        const long captionWidth =
            std::max(tableWidth, std::min(width, measure(table.caption, utf8).widest));
        for (std::string_view line : wrap(caption, captionWidth, utf8).lines) {
            std::string centred;
            putAligned(centred, line, captionWidth, HTTableAlign::CENTRE, utf8);
            out.lines.push_back(std::move(centred));
        }
    }
    const long top = static_cast<long>(out.lines.size()) + (table.border ? 1 : 0);
    for (const Placed& p : grid.cells)
        for (long k : p.wrapped.markLines)
            out.markLines.push_back(top + firstLines[static_cast<std::size_t>(p.row)] + k);

    if (n == 0) return out; // no cells: the caption alone
    const Layout layout{grid, widths, heights, firstLines, table.border, utf8};
    if (table.border) out.lines.push_back(layout.ruleLine(-1));
    for (long r = 0; r < rowCount; ++r) {
        const long first = firstLines[static_cast<std::size_t>(r)];
        for (long k = 0; k < heights[static_cast<std::size_t>(r)]; ++k)
            out.lines.push_back(layout.textLine(r, first + k));
        if (table.border) out.lines.push_back(layout.ruleLine(r));
    }
    return out;
}
