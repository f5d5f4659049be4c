// The paged display: pages, titles, scrolling, selection of anchors, very
// large documents, and non-interactive paging from a spool of lines.
#include "HTextFixture.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

struct Document {
    HText* text = nullptr;
    std::vector<std::string> lines;       // each line as shown
    std::vector<HTChildAnchor*> numbered; // numbered[k - 1] carries number k
    std::vector<long> anchorLine;         // the line of each numbered anchor
};

// A document of count lines "line i" without empty lines (but those listed),
// built unstyled, an anchor leading somewhere on each line anchored(i) picks.
Document document(long count, const char* title, const std::function<bool(long)>& anchored = {},
                  const std::set<long>& empty = {}) {
    Document doc;
    HTParentAnchor* parent = freshDocument(title);
    captured([&] {
        doc.text = HText_new(parent);
        HText_startWriting(doc.text);
        for (long i = 0; i < count; ++i) {
            std::string line;
            if (!empty.contains(i)) {
                line = "line " + std::to_string(i);
                if (anchored && anchored(i)) {
                    HTChildAnchor* child = linkedChild(parent);
                    HText_openAnchor(doc.text, child);
                    HText_putText(doc.text, line.c_str());
                    HText_closeAnchor(doc.text);
                    doc.numbered.push_back(child);
                    doc.anchorLine.push_back(i);
                    line += '[';
                    line += std::to_string(doc.numbered.size());
                    line += ']';
                } else {
                    HText_putText(doc.text, line.c_str());
                }
            }
            doc.lines.push_back(line);
            if (i + 1 < count) HText_putCharacter(doc.text, '\n');
        }
        HText_finishWriting(doc.text); // finishes the last line
    });
    return doc;
}

std::string linesOf(const Document& doc, long first, long last) {
    std::string all;
    for (long i = first; i <= last; ++i)
        all += doc.lines[static_cast<std::size_t>(i)] + "\n";
    return all;
}

std::string titleLine(const std::string& title, const std::string& info) {
    return spaces(79 - static_cast<long>(title.size() + info.size())) + title + info + "\n";
}

using TextDisplay = TextTest;

TEST_F(TextDisplay, TitledHundredLinesPageByFullPages) {
    Document doc = document(100, "Doc");
    ASSERT_EQ(doc.text->lineCount, 100);
    enum Move { Show, Down, Up, Top };
    struct Case {
        long from;
        Move move;
        long topLine;
    };
    const Case cases[] = {
        {0, Show, 0},   {0, Down, 22},   {22, Down, 44}, {66, Down, 78},
        {78, Down, 78}, {30, Up, 8},     {10, Up, 0},    {50, Top, 0},
        {-5, Show, 0},  {500, Show, 78}, {77, Show, 77}, {12, Show, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " move " << c.move);
        captured([&] { HText_showPage(doc.text, c.from); });
        HText_invalidate(doc.text); // as before every prompt
        Output output = captured([&] {
            if (c.move == Show) HText_showPage(doc.text, c.from);
            if (c.move == Down) HText_pageDown(doc.text);
            if (c.move == Up) HText_pageUp(doc.text);
            if (c.move == Top) HText_pageTop(doc.text);
        });
        EXPECT_EQ(doc.text->topLine, c.topLine);
        std::string info = " (" + std::to_string(c.topLine + 22) + "/100)";
        EXPECT_EQ(output.out, titleLine("Doc", info) + linesOf(doc, c.topLine, c.topLine + 21));
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(doc.text->redraw, 0);
        EXPECT_EQ(HText_hasPageAbove(doc.text), c.topLine > 0);
    }
}

TEST_F(TextDisplay, PageBelowMeansALineBelowThePage) {
    struct Case {
        const char* title;
        long topLine;
        int below;
    };
    const Case cases[] = {
        {"Doc", 0, TRUE},    {"Doc", 77, TRUE},    {"Doc", 78, FALSE},
        {nullptr, 76, TRUE}, {nullptr, 77, FALSE}, {nullptr, 0, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.title ? "titled" : "untitled") << " " << c.topLine);
        Document doc = document(100, c.title);
        captured([&] { HText_showPage(doc.text, c.topLine); });
        EXPECT_EQ(doc.text->topLine, c.topLine);
        EXPECT_EQ(HText_hasPageBelow(doc.text), c.below);
        HText_freeAll();
    }
}

TEST_F(TextDisplay, UntitledPagesHoldTwentyThreeLinesAndOverlapByOne) {
    Document doc = document(100, nullptr);
    Output first = captured([&] { HText_pageTop(doc.text); });
    EXPECT_EQ(first.out, linesOf(doc, 0, 22));
    HText_invalidate(doc.text);
    Output second = captured([&] { HText_pageDown(doc.text); });
    EXPECT_EQ(doc.text->topLine, 22);
    EXPECT_EQ(second.out, linesOf(doc, 22, 44));
}

TEST_F(TextDisplay, ShortDocumentShowsWholeWithEndMark) {
    for (int mode : {1, 0}) {
        interactive = mode;
        Document doc = document(15, nullptr);
        for (long n : {0L, 5L, -3L, 40L}) {
            HText_invalidate(doc.text);
            Output output = captured([&] { HText_showPage(doc.text, n); });
            std::string tail = mode ? "     [End]\n" + std::string(7, '\n') : "";
            EXPECT_EQ(output.out, linesOf(doc, 0, 14) + tail) << n;
            EXPECT_EQ(doc.text->topLine, 0);
            EXPECT_FALSE(HText_hasPageBelow(doc.text));
            EXPECT_FALSE(HText_hasPageAbove(doc.text));
        }
        HText_freeAll();
    }
}

TEST_F(TextDisplay, PageNeverBeginsWithBlankLines) {
    Document doc = document(100, nullptr, {}, {30, 31});
    Output output = captured([&] { HText_showPage(doc.text, 30); });
    EXPECT_EQ(doc.text->topLine, 32);
    EXPECT_EQ(output.out, linesOf(doc, 32, 54));
}

TEST_F(TextDisplay, SelectedAnchorStandsAThirdOfTheWayDown) {
    Document doc = document(100, nullptr, [](long i) { return i == 5 || i == 50; });
    trace_on = 1;
    Output output = captured([&] { EXPECT_TRUE(HText_showAnchor(doc.text, doc.numbered[1])); });
    EXPECT_EQ(doc.text->topLine, 43);
    EXPECT_EQ(output.out, linesOf(doc, 43, 65));
    long position = static_cast<long>(linesOf(doc, 0, 49).size());
    EXPECT_EQ(output.err, "HText: Selecting anchor [2] at character " + std::to_string(position) +
                              ", line 50\n");

    // An anchor on the page shown draws that page again.
    HText_invalidate(doc.text);
    Output again = captured([&] { EXPECT_TRUE(HText_showAnchor(doc.text, doc.numbered[1])); });
    EXPECT_EQ(doc.text->topLine, 43);
    EXPECT_EQ(again.out, output.out);

    // One above the page is brought to a third of the way down, clamped at 0.
    HText_invalidate(doc.text);
    Output above = captured([&] { HText_showAnchor(doc.text, doc.numbered[0]); });
    EXPECT_EQ(doc.text->topLine, 0);
    EXPECT_EQ(above.out, linesOf(doc, 0, 22));
}

TEST_F(TextDisplay, AnchorNotInTheTextIsRefusedQuietly) {
    Document doc = document(30, nullptr, [](long i) { return i == 3; });
    HTParentAnchor* elsewhere = freshDocument();
    HTChildAnchor* stranger = HTAnchor_findChild(elsewhere, nullptr);
    for (int traced : {0, 1}) {
        trace_on = traced;
        Output output = captured([&] {
            EXPECT_FALSE(HText_showAnchor(doc.text, stranger));
            EXPECT_FALSE(HText_showAnchor(doc.text, nullptr));
        });
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, traced ? "HText: No such anchor in this text!\n"
                                       "HText: No such anchor in this text!\n"
                                     : "");
    }
}

TEST_F(TextDisplay, MakeCurrentShowsTheOtherTextWhereItWasLeft) {
    Document older = document(100, nullptr);
    captured([&] { HText_showPage(older.text, 40); });
    Document newer = document(100, nullptr);
    ASSERT_EQ(HText_current, newer.text);

    Output same = captured([&] { EXPECT_EQ(HText_makeCurrent(newer.text), TRUE); });
    EXPECT_EQ(same.out, "");

    Output back = captured([&] { EXPECT_EQ(HText_makeCurrent(older.text), TRUE); });
    EXPECT_EQ(HText_current, older.text);
    EXPECT_EQ(HText_currentAnchor, older.text->anchor);
    EXPECT_EQ(older.text->topLine, 40);
    EXPECT_EQ(back.out, linesOf(older, 40, 62)); // stale since the newer one was made
}

TEST_F(TextDisplay, NonInteractivePagesContinueWithoutTitle) {
    interactive = 0;
    Document doc = document(100, "Doc");
    Output first = captured([&] { HText_showPage(doc.text, 0); });
    EXPECT_EQ(first.out, titleLine("Doc", " (22/100)") + linesOf(doc, 0, 21));
    struct Step {
        long topLine;
        long first;
        long last;
    };
    // Each step writes only what lies below the page written before.
    const Step steps[] = {{22, 22, 43}, {44, 44, 65}, {66, 66, 87}, {78, 88, 99}};
    for (const Step& step : steps) {
        Output next = captured([&] { HText_pageDown(doc.text); });
        EXPECT_EQ(doc.text->topLine, step.topLine);
        EXPECT_EQ(next.out, linesOf(doc, step.first, step.last)) << step.topLine;
    }
    EXPECT_FALSE(HText_hasPageBelow(doc.text));

    // A page that starts just below the screen's last text line no longer
    // overlaps it: it is drawn whole, with its title.
    captured([&] { HText_showPage(doc.text, 0); });
    Output apart = captured([&] { HText_showPage(doc.text, 23); });
    EXPECT_EQ(apart.out, titleLine("Doc", " (45/100)") + linesOf(doc, 23, 44));
}

TEST_F(TextDisplay, RefreshDrawsOnlyAStaleText) {
    Document doc = document(100, nullptr);
    captured([&] { HText_showPage(doc.text, 10); });
    Output fresh = captured([&] { HText_refreshIfStale(doc.text); });
    EXPECT_EQ(fresh.out, "");
    HText_invalidate(doc.text);
    Output stale = captured([&] { HText_refreshIfStale(doc.text); });
    EXPECT_EQ(stale.out, linesOf(doc, 10, 32));
    Output dump = captured([&] { HText_dump(doc.text); });
    EXPECT_EQ(dump.err, "HText: Dump called\n");
    EXPECT_EQ(dump.out, "");
}

TEST_F(TextDisplay, LineOfCharacterCountsLineEnds) {
    HText* text = nullptr;
    captured([&] {
        text = HText_new(freshDocument());
        HText_putText(text, "ab\n\ncde\nf");
    });
    struct Case {
        long position;
        long line;
    };
    // Lines "ab", "", "cde" end at 3, 4 and 8; "f" is still being built.
    const Case cases[] = {{-1, 0}, {0, 0}, {2, 0}, {3, 1}, {4, 2}, {7, 2}, {8, 0}, {100, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(HText_lineOfCharacter(text, c.position), c.line) << c.position;
}

// Counters are long: a very large document must number, select and page
// correctly to its very end.
TEST_F(TextDisplay, HundredThousandLinesAndFortyThousandReferences) {
    interactive = 0;
    const long count = 100000;
    Document doc = document(count, "Big", [](long i) { return i % 5 < 2; });
    HText* text = doc.text;
    ASSERT_EQ(text->lineCount, count);
    ASSERT_EQ(HText_anchorCount(text), 40000);
    for (long n = 1; n <= 40000; ++n) {
        ASSERT_EQ(HText_childAtNumber(text, n), doc.numbered[static_cast<std::size_t>(n - 1)]) << n;
    }
    EXPECT_EQ(HText_childAtNumber(text, 40001), nullptr);

    const HTextRun* last = text->lastRun;
    EXPECT_EQ(last->refNumber, 40000);
    EXPECT_EQ(HText_lineOfCharacter(text, last->firstChar), 99996);
    EXPECT_EQ(last->firstChar, static_cast<long>(linesOf(doc, 0, 99995).size()));

    Output selected = captured([&] { EXPECT_TRUE(HText_showAnchor(text, doc.numbered.back())); });
    EXPECT_EQ(text->topLine, count - 22); // 99996 - 7 is past the last full page
    EXPECT_EQ(selected.out, titleLine("Big", " (100000/100000)") + linesOf(doc, 99978, 99999));

    Output middle = captured([&] { HText_showAnchor(text, doc.numbered[20000]); });
    long line = doc.anchorLine[20000];
    EXPECT_EQ(line, 50000);
    EXPECT_EQ(text->topLine, line - 7);
    EXPECT_EQ(middle.out, titleLine("Big", " (50015/100000)") + linesOf(doc, line - 7, line + 14));

    // Paged from the top to the end, non-interactive pages add up to the
    // whole document under one title line.
    Output paged = captured([&] {
        HText_showPage(text, 0);
        long pages = 0;
        while (HText_hasPageBelow(text) && pages < count) {
            HText_pageDown(text);
            ++pages;
        }
    });
    EXPECT_EQ(text->topLine, count - 22);
    EXPECT_EQ(paged.out, titleLine("Big", " (22/100000)") + linesOf(doc, 0, count - 1));
}

} // namespace

namespace {

// Writes the pages after the first, each followed by a form feed, as
// start-up does in non-interactive mode.
void writeRemainingPages(HText* text) {
    std::putchar('\f');
    for (long pages = 0; HText_hasPageBelow(text) && pages <= text->lineCount; ++pages) {
        HText_pageDown(text);
        std::putchar('\f');
    }
    std::fflush(stdout);
}

// What a document, built by `build` into a new text object and then paged,
// writes with its finished lines spooled or kept in memory.
std::string writtenWith(bool spool, const char* title,
                        const std::function<void(HTParentAnchor*, HText*)>& build) {
    HText_spoolLines(spool);
    HTParentAnchor* parent = freshDocument(title);
    std::string out = captured([&] {
                          HText* text = HText_new(parent);
                          HText_startWriting(text);
                          build(parent, text);
                          HText_finishWriting(text);
                          // A spooled line keeps no characters in memory.
                          const HTextLine* first = text->openLine->next;
                          if (first != text->openLine && first->size > 0) {
                              EXPECT_EQ(*first->text == '\0', spool);
                          }
                          writeRemainingPages(text);
                      }).out;
    HText_spoolLines(FALSE);
    return out;
}

// The same document spooled and in memory: the output must be the same.
void expectSpoolingChangesNothing(const char* title,
                                  const std::function<void(HTParentAnchor*, HText*)>& build) {
    std::string inMemory = writtenWith(false, title, build);
    std::string spooled = writtenWith(true, title, build);
    EXPECT_EQ(spooled.size(), inMemory.size());
    EXPECT_TRUE(spooled == inMemory);
    HText_freeAll();
}

// Lines with blank runs of every length, long lines and, on request, a
// title that comes only after the first page.
TEST_F(TextDisplay, SpooledLinesArePagedAsLinesInMemory) {
    interactive = 0;
    const long nonInteractiveHeight = 16959;
    for (long height : {nonInteractiveHeight, 24L, 5L, 3L, 2L, 1L}) {
        page_height = static_cast<int>(height);
        // Short, overlapping a second page, a few pages, and (for the small
        // heights) very many pages.
        for (long count : {3L, height + height / 2, 2 * height + 5, height < 100 ? 40000L : 0L}) {
            for (int variant = 0; variant < 3; ++variant) {
                SCOPED_TRACE(testing::Message() << "height " << height << ", " << count
                                                << " lines, variant " << variant);
                const bool lateTitle = variant == 2;
                const char* title = variant ? "Title" : nullptr;
                expectSpoolingChangesNothing(
                    lateTitle ? nullptr : title, [&](HTParentAnchor* parent, HText* text) {
                        for (long i = 0; i < count; ++i) {
                            if (i % 97 < (i / 97) % 30) {
                                HText_putCharacter(text, '\n'); // runs of 0 to 29 blank lines
                                continue;
                            }
                            if (lateTitle && i == page_height + 3) HTAnchor_setTitle(parent, title);
                            std::string line =
                                "line " + std::to_string(i) + std::string(i % 7 * 20, 'w');
                            HText_putText(text, line.c_str());
                            HText_putCharacter(text, '\n');
                        }
                    });
            }
        }
    }
}

// A spooled text keeps no runs but the latest: its references are numbered
// and marked as in memory, nested anchors included, and none is selectable.
TEST_F(TextDisplay, SpooledTextNumbersAndMarksItsReferences) {
    interactive = 0;
    page_height = 4;
    auto build = [](HTParentAnchor* parent, HText* text) {
        for (int i = 0; i < 30; ++i) {
            // Every third anchor leads nowhere; every fifth holds another.
            HText_openAnchor(text,
                             i % 3 ? linkedChild(parent) : HTAnchor_findChild(parent, nullptr));
            HText_putText(text, "ref");
            if (i % 5 == 0) {
                HText_openAnchor(text, linkedChild(parent));
                HText_putText(text, " inner");
                HText_closeAnchor(text);
            }
            HText_closeAnchor(text);
            HText_putText(text, i % 4 ? " words\n" : " ");
        }
    };
    expectSpoolingChangesNothing("Marks", build);
    for (bool spool : {false, true}) {
        long count = 0;
        bool selectable = false;
        const std::string out =
            writtenWith(spool, "Marks", [&](HTParentAnchor* parent, HText* text) {
                build(parent, text);
                count = HText_anchorCount(text);
                selectable = HText_childAtNumber(text, 1) != nullptr;
            });
        EXPECT_NE(out.find("ref inner[1][1]"), std::string::npos) << out;
        EXPECT_EQ(count, 26);
        EXPECT_EQ(selectable, !spool);
    }
    HText_freeAll();
}

// Lines longer than the spool's buffers (64 KB) are kept and written whole,
// and pages that begin after them are found again.
TEST_F(TextDisplay, SpooledLinesLongerThanTheBuffersArePagedWhole) {
    interactive = 0;
    page_width = 300000;
    page_height = 3;
    expectSpoolingChangesNothing("Long lines", [](HTParentAnchor*, HText* text) {
        for (long length : {10L, 70000L, 0L, 140000L, 5L, 0L, 200000L, 7L}) {
            HText_putText(text, std::string(length, 'x').c_str());
            HText_putCharacter(text, '\n');
        }
    });
}

// A producer may open a finished text again (the news client's retry): lines
// appended after pages were written from the spool are paged like the rest.
TEST_F(TextDisplay, SpooledTextResumedAfterPagingPagesItsNewLines) {
    interactive = 0;
    page_height = 6;
    expectSpoolingChangesNothing("Resumed", [](HTParentAnchor*, HText* text) {
        HText_putText(text, numberedLines(0, 11).c_str());
        HText_finishWriting(text);
        HText_pageDown(text);
        HText_startWriting(text);
        HText_putText(text, numberedLines(12, 40).c_str());
    });
}

} // namespace
