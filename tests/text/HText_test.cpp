// The text object's construction: lines laid out under every style, breaks,
// tabs, blank lines, reference marks, the first page written while building,
// and characters given in pieces laid out as one by one.
#include "HTextFixture.h"

#include "HTCharset.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Built {
    HText* text = nullptr;
    Output output;
};

// Builds a document from one style (none: unstyled) and the given characters.
Built build(HTStyle* paragraphStyle, const std::string& input, const char* title = nullptr,
            bool finish = false) {
    Built built;
    int traced = trace_on; // the anchor module traces to stdout
    trace_on = 0;
    HTParentAnchor* parent = freshDocument(title);
    trace_on = traced;
    built.output = captured([&] {
        built.text = HText_new(parent);
        HText_startWriting(built.text);
        if (paragraphStyle) HText_applyStyle(built.text, paragraphStyle);
        for (char ch : input)
            HText_putCharacter(built.text, ch);
        if (finish) HText_finishWriting(built.text);
    });
    return built;
}

// The same, the characters given to HText_putCharacters in pieces of
// `piece` characters.
Built buildInPieces(HTStyle* paragraphStyle, const std::string& input, std::size_t piece) {
    Built built;
    HTParentAnchor* parent = freshDocument();
    built.output = captured([&] {
        built.text = HText_new(parent);
        HText_startWriting(built.text);
        if (paragraphStyle) HText_applyStyle(built.text, paragraphStyle);
        for (std::size_t at = 0; at < input.size(); at += piece) {
            std::size_t n = std::min(piece, input.size() - at);
            HText_putCharacters(built.text, input.data() + at, static_cast<long>(n));
        }
    });
    return built;
}

std::string repeat(const std::string& s, int n) {
    std::string all;
    for (int i = 0; i < n; ++i)
        all += s;
    return all;
}

using TextLayout = TextTest;

TEST_F(TextLayout, LinesFollowTheirStyle) {
    const std::string words = repeat("abcdefghi ", 7); // 70 columns, space last
    const std::string term30 = repeat("t", 30);
    std::string nonBreaking = repeat("abcdefghi\x01", 7) + "abcdefghij";
    std::string shownNonBreaking = repeat("abcdefghi ", 7) + "abcdefghij";
    struct Case {
        const char* name;
        const char* style;
        std::string input;
        std::string lines;
    };
    const Case cases[] = {
        {"76 columns fit a Normal line", "Normal", repeat("x", 76) + "\n",
         "\n   " + repeat("x", 76) + "\n"},
        {"the 77th character breaks at the last space", "Normal", words + "abcdefghij\n",
         "\n   " + words.substr(0, 69) + "\n   abcdefghij\n"},
        {"a space on a full line is dropped", "Normal", words + "abcdef next\n",
         "\n   " + words + "abcdef\n   next\n"},
        {"a 90-letter word is cut at the margin", "Normal", repeat("a", 90) + "\n",
         "\n   " + repeat("a", 76) + "\n   " + repeat("a", 14) + "\n"},
        {"character 1 is a space but no break", "Normal", nonBreaking + "\n",
         "\n   " + shownNonBreaking.substr(0, 76) + "\n   " + shownNonBreaking.substr(76) + "\n"},
        // The break position is kept from line to line: a line that fills up
        // without a space of its own is split where the earlier one was.
        {"a remembered break splits a later line", "Normal", "ab " + repeat("x", 100) + "\n",
         "\n   ab\n" + repeat("   xx\n", 12) + "   " + repeat("x", 76) + "\n"},
        {"a remembered break beyond the line moves nothing", "Glossary",
         repeat("a", 70) + " " + repeat("b", 100) + "\n",
         "\n  " + repeat("a", 70) + "\n" + spaces(25) + repeat("b", 54) + "\n" + spaces(25) +
             repeat("b", 46) + "\n"},
        {"Heading1 is centred in capitals", "Heading1", "intro\n", "\n" + spaces(37) + "INTRO\n"},
        {"Heading3 is in capitals", "Heading3", "intro Me\n", "\n  INTRO ME\n"},
        {"Address is right-aligned", "Address", "abc\n", "\n" + spaces(76) + "abc\n"},
        {"Address is cut at the margin, not at a space", "Address", repeat("abcdefgh ", 11) + "\n",
         "\n" + repeat("abcdefgh ", 8) + "abcdefg\n" + spaces(60) + "h abcdefgh abcdefgh\n"},
        // The second tab starts an empty later line at column 8; the line is
        // still aligned to end at the margin, not 8 columns beyond it.
        {"a right-aligned line after a leading tab ends at the margin", "Address",
         repeat("x", 79) + "\t\tabc\n", "\n" + repeat("x", 79) + "\n" + spaces(76) + "abc\n"},
        {"a glossary term tabs to column 25", "Glossary", "term\tdefinition\n",
         "\n  term" + spaces(19) + "definition\n"},
        {"a long glossary term puts the definition below", "Glossary", term30 + "\tdef\n",
         "\n  " + term30 + "\n" + spaces(25) + "def\n"},
        {"a tab on an empty later line adds to its offset", "Glossary", term30 + "\t\tdef\n",
         "\n  " + term30 + "\n" + spaces(33) + "def\n"},
        {"an Example tab ends a fresh line, then goes to a multiple of 8", "Example", "a\tb\tc\n",
         "\na\nb       c\n"},
        {"Columns16 tabs to its stops", "Columns16", "a\tb\tc\n",
         " a" + spaces(14) + "b" + spaces(15) + "c\n"},
        // Stops are compared with the characters of the line, the target with
        // the column: past the stop already, the second tab adds nothing.
        {"a tab beyond the margin ends the line", "Columns16", "a\tb\tc\td\te\tf\tg\th\n",
         " a" + spaces(14) + "b" + spaces(15) + "c" + spaces(15) + "d" + spaces(15) + "e\n" +
             spaces(4) + "f" + spaces(11) + "gh\n"},
        {"unstyled text is cut at the margin", nullptr, repeat("ab ", 30) + "\n",
         repeat("ab ", 26) + "a\nb " + repeat("ab ", 3).substr(0, 8) + "\n"},
        {"controls are shown as marks, high bytes as they come", nullptr,
         std::string("a\rb\x7f\x1b[2J\0c\xb7\xff\n", 13), "a?b??[2J?c\xb7\xff\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built built = build(c.style ? style(c.style) : nullptr, c.input);
        EXPECT_EQ(rendered(built.text), c.lines);
        // Short documents are written out line by line as they are built.
        EXPECT_EQ(built.output.out, c.lines);
        EXPECT_EQ(built.output.err, "");
        HText_freeAll();
    }
}

// Every byte below 32 but newline, tab and code 1, and DEL, enters a line as
// one "?" whichever way it comes in (one by one, or in runs whose words the
// fast path passes over whole), so a document lays out exactly as the same
// document with marks in their place would.
TEST_F(TextLayout, ControlBytesTakeTheirColumnAsMarks) {
    std::string controls, marks;
    for (int c = 0; c < 32; ++c) {
        if (c == '\n' || c == '\t' || c == 1) continue;
        controls += static_cast<char>(c);
        marks += '?';
    }
    controls += '\x7f';
    marks += '?';
    // Long words with the controls at every position of an 8- or 16-byte word, and
    // lines long enough to be broken.
    std::string input, expected;
    for (std::size_t k = 0; k < controls.size(); ++k) {
        std::string word = repeat("w", static_cast<int>(k % 19));
        input += word + controls[k] + "abcdefghijklmnop\xc3\xa9 ";
        expected += word + marks[k] + "abcdefghijklmnop\xc3\xa9 ";
    }
    input += "\n";
    expected += "\n";
    Built reference = build(style("Normal"), expected);
    const std::string lines = rendered(reference.text);
    HText_freeAll();
    ASSERT_EQ(lines.find_first_of(controls), std::string::npos);
    {
        Built built = build(style("Normal"), input);
        EXPECT_EQ(rendered(built.text), lines);
        EXPECT_EQ(built.output.out, lines);
        HText_freeAll();
    }
    for (std::size_t piece : {1, 5, 8, 15, 16, 64, 4096}) {
        SCOPED_TRACE(piece);
        Built built = buildInPieces(style("Normal"), input, piece);
        EXPECT_EQ(rendered(built.text), lines);
        EXPECT_EQ(built.output.out, lines);
        HText_freeAll();
    }
}

// A run put up to its first line end lays out as its characters one by one,
// and tells how far it went: the line end is left to the caller.
TEST_F(TextLayout, PutLineStopsBeforeALineEnd) {
    const std::string input =
        repeat("words and\tmore ", 9) + "\r\x1b\n" + repeat("x", 200) + "\n\nend\x7f\r";
    const std::string lines = rendered(build(style("Normal"), input).text);
    HText_freeAll();
    HTParentAnchor* parent = freshDocument();
    std::vector<long> taken;
    captured([&] {
        HText* text = HText_new(parent);
        HText_startWriting(text);
        HText_applyStyle(text, style("Normal"));
        for (std::size_t at = 0; at < input.size();) {
            const long n = static_cast<long>(input.size() - at);
            const long took = HText_putLine(text, input.data() + at, n);
            taken.push_back(took);
            at += static_cast<std::size_t>(took);
            if (at < input.size()) HText_putCharacter(text, input[at++]);
        }
        EXPECT_EQ(rendered(text), lines);
    });
    EXPECT_EQ(taken, (std::vector<long>{135, 1, 200, 0, 4}));
    EXPECT_EQ(HText_putLine(nullptr, "x", 1), 0);
    HText_freeAll();
}

TEST_F(TextLayout, ParagraphSpacingCountsBlankLinesAlreadyThere) {
    struct Step {
        enum Kind { Style, Text, End } kind;
        const char* value;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string lines;
    };
    // A blank line takes its paragraph's indentation like any other line.
    const Case cases[] = {
        {"two style changes leave one blank line",
         {{Step::Style, "Normal"},
          {Step::Text, "one"},
          {Step::Style, "Normal"},
          {Step::Style, "Normal"},
          {Step::Text, "two\n"}},
         "\n   one\n   \n   two\n"},
        {"a paragraph end then a style change adds nothing more",
         {{Step::Style, "Normal"},
          {Step::Text, "one"},
          {Step::End, nullptr},
          {Step::Style, "Normal"},
          {Step::Text, "two\n"}},
         "\n   one\n   \n   two\n"},
        {"no blank line between spacing 0 styles",
         {{Step::Style, "ListCompact"},
          {Step::Text, "one"},
          {Step::Style, "GlossaryCompact"},
          {Step::Text, "two\n"}},
         " one\ntwo\n"},
        {"blank lines typed in count too",
         {{Step::Style, "Example"},
          {Step::Text, "one\n\n\n"},
          {Step::Style, "Normal"},
          {Step::Text, "two\n"}},
         "\none\n\n\n   two\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HText* text = nullptr;
        captured([&] {
            text = HText_new(freshDocument());
            HText_startWriting(text);
            for (const Step& step : c.steps) {
                if (step.kind == Step::Style) HText_applyStyle(text, style(step.value));
                if (step.kind == Step::Text) HText_putText(text, step.value);
                if (step.kind == Step::End) HText_endParagraph(text);
            }
        });
        EXPECT_EQ(rendered(text), c.lines);
        HText_freeAll();
    }
}

TEST_F(TextLayout, StyleChangesAreTracedAndANullStyleIsIgnored) {
    trace_on = 1;
    HText* text = nullptr;
    Output output = captured([&] {
        text = HText_new(freshDocument());
        HText_applyStyle(text, style("Normal"));
        HText_putText(text, "one");
        HText_applyStyle(text, nullptr);
        HText_putText(text, " two\n");
    });
    EXPECT_EQ(output.err, "HTML: Change to style Normal\n");
    EXPECT_EQ(rendered(text), "\n   one two\n");
    EXPECT_EQ(text->style, style("Normal"));
}

TEST_F(TextLayout, PrintedIndentationIsNotLimitedByTheScreenWidth) {
    page_width = 5; // the prepared spaces are made from the width of the first text
    captured([] { HText_new(freshDocument()); });
    struct Case {
        long offset;
        std::string out;
    };
    // Indentation past any line buffer is written whole too.
    const Case cases[] = {{0, "z\n"},
                          {3, "   z\n"},
                          {12, spaces(12) + "z\n"},
                          {-4, "z\n"},
                          {510, spaces(510) + "z\n"},
                          {511, spaces(511) + "z\n"},
                          {5000, spaces(5000) + "z\n"}};
    for (const Case& c : cases) {
        HTextLine line;
        line.offset = c.offset;
        line.text = "z";
        line.size = 1;
        EXPECT_EQ(captured([&] { HText_printLine(&line); }).out, c.out) << c.offset;
    }
}

TEST_F(TextLayout, CountsFollowTheFinishedLines) {
    Built built = build(nullptr, "ab  \ncd");
    EXPECT_EQ(built.text->lineCount, 1);
    EXPECT_EQ(built.text->charCount, 3); // trailing spaces are not kept
    captured([&] { HText_putCharacter(built.text, '\n'); });
    EXPECT_EQ(built.text->lineCount, 2);
    EXPECT_EQ(built.text->charCount, 6);
    EXPECT_EQ(built.text->openLine->next->prev, built.text->openLine);
    EXPECT_EQ(built.text->openLine->prev->prev->prev, built.text->openLine);
}

struct AnchorPlan {
    bool linked;
    const char* words;
};

HText* buildAnchors(const std::vector<AnchorPlan>& plan, std::vector<HTChildAnchor*>* children) {
    HText* text = nullptr;
    captured([&] {
        HTParentAnchor* parent = freshDocument();
        text = HText_new(parent);
        HText_startWriting(text);
        for (const AnchorPlan& step : plan) {
            HTChildAnchor* child =
                step.linked ? linkedChild(parent) : HTAnchor_findChild(parent, nullptr);
            if (children) children->push_back(child);
            HText_openAnchor(text, child);
            HText_putText(text, step.words);
            HText_closeAnchor(text);
            HText_putCharacter(text, ' ');
        }
        HText_putCharacter(text, '\n');
    });
    return text;
}

TEST_F(TextLayout, NumberedAnchorsGetTheirMark) {
    const std::vector<AnchorPlan> plan = {
        {true, "one"}, {false, "none"}, {true, "two"}, {true, "Home"}};
    struct Case {
        int show;
        std::string line;
        long homeLength;
    };
    const Case cases[] = {{1, "one[1] none two[2] Home[3]\n", 7}, {0, "one none two Home\n", 4}};
    for (const Case& c : cases) {
        show_reference_numbers = c.show;
        std::vector<HTChildAnchor*> children;
        HText* text = buildAnchors(plan, &children);
        EXPECT_EQ(rendered(text), c.line);
        EXPECT_EQ(HText_anchorCount(text), 3);
        EXPECT_EQ(HText_childAtNumber(text, 1), children[0]);
        EXPECT_EQ(HText_childAtNumber(text, 2), children[2]);
        EXPECT_EQ(HText_childAtNumber(text, 3), children[3]);
        EXPECT_EQ(HText_childAtNumber(text, 4), nullptr);
        EXPECT_EQ(HText_childAtNumber(text, 0), nullptr);
        const HTextRun* none = text->firstRun->next;
        EXPECT_EQ(none->refNumber, 0);
        EXPECT_EQ(none->runLength, 4);
        const HTextRun* home = text->lastRun;
        EXPECT_EQ(home->refNumber, 3);
        EXPECT_EQ(home->firstChar, static_cast<long>(c.line.find("Home")));
        EXPECT_EQ(home->runLength, c.homeLength);
        HText_freeAll();
    }
}

TEST_F(TextLayout, ReferenceFormatsAreCheckedBeforeUse) {
    struct Case {
        const char* format;
        int accepted;
        const char* line; // "x" then the mark of reference 1
    };
    const Case cases[] = {
        {"[%d]", TRUE, "x[1]"},   {"%s", FALSE, "x[1]"},     {"%n", FALSE, "x[1]"},
        {"%d%d", FALSE, "x[1]"},  {"%5.3d", TRUE, "x  001"}, {"[%i]", TRUE, "x[1]"},
        {"ref%%", TRUE, "xref%"}, {"plain", TRUE, "xplain"}, {"%*d", FALSE, "x[1]"},
        {"%.*d", FALSE, "x[1]"},  {"%ld", FALSE, "x[1]"},    {"<%-+4d>", TRUE, "x<+1  >"},
        {"%x", FALSE, "x[1]"},    {"100%", FALSE, "x[1]"},   {"% 05d", TRUE, "x 0001"},
        {"%%d%d", TRUE, "x%d1"},  {"%.d|", TRUE, "x1|"},     {"", TRUE, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        reference_format = c.format;
        HText* text = nullptr;
        Output output = captured([&] {
            HTParentAnchor* parent = freshDocument();
            text = HText_new(parent);
            HText_putCharacter(text, 'x');
            for (int i = 0; i < 2; ++i) { // the second anchor must not report again
                HText_openAnchor(text, linkedChild(parent));
                HText_closeAnchor(text);
                if (i == 0) HText_putCharacter(text, '\n');
            }
            EXPECT_EQ(HText_checkReferenceFormat(c.format), c.accepted);
        });
        EXPECT_EQ(rendered(text), std::string(c.line) + "\n");
        std::string message;
        if (!c.accepted)
            message =
                "QAV: Reference format `" + std::string(c.format) + "' refused, using `[%d]'.\n";
        EXPECT_EQ(output.err, message);
        HText_freeAll();
    }
}

TEST_F(TextLayout, ReferenceMarksAreBoundedAtOneHundredCharacters) {
    page_width = 300;
    const std::string longText = "%d" + std::string(150, 'y');
    struct Case {
        std::string format;
        std::string line;
    };
    const Case cases[] = {
        {longText, "x1" + std::string(99, 'y')},
        {"%200d", "x"}, // a hundred blanks, dropped as trailing spaces
        {"%-99999999999999999999d", "x1"},
        {"%.300d", "x" + std::string(100, '0')},
        {std::string(99, 'p') + "%d]", "x" + std::string(99, 'p') + "1"}, // cut in the number
        {std::string(120, 'p') + "%d", "x" + std::string(100, 'p')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        reference_format = c.format.c_str();
        HText* text = nullptr;
        Output output = captured([&] {
            HTParentAnchor* parent = freshDocument();
            text = HText_new(parent);
            HText_putCharacter(text, 'x');
            HText_openAnchor(text, linkedChild(parent));
            HText_closeAnchor(text);
            EXPECT_EQ(text->lastRun->runLength, 100);
            HText_putCharacter(text, '\n');
        });
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(rendered(text), c.line + "\n");
        HText_freeAll();
    }
}

TEST_F(TextLayout, TitledShortDocumentFillsThePageLeavingThePromptLine) {
    std::string input = numberedLines(0, 9);
    input.pop_back(); // the tenth line is finished by finishWriting
    struct Case {
        int interactiveMode;
        std::string tail;
    };
    const Case cases[] = {{1, "     [End]\n" + std::string(11, '\n')}, {0, ""}};
    for (const Case& c : cases) {
        interactive = c.interactiveMode;
        trace_on = 1;
        Built built = build(nullptr, input, "A Title", true);
        std::string expected = spaces(72) + "A Title\n" + numberedLines(0, 9) + c.tail;
        EXPECT_EQ(built.output.out, expected);
        EXPECT_EQ(built.output.err, "FORMAT IS `%79.79s%s\n'\n");
        EXPECT_EQ(built.text->lineCount, 10);
        // Written whole, the text is not stale, and the first page is done:
        // nothing is drawn again and a line added later is not written.
        Output after = captured([&] {
            HText_refreshIfStale(built.text);
            HText_startWriting(built.text);
            HText_putText(built.text, "later\n");
        });
        EXPECT_EQ(after.out, "");
        HText_freeAll();
    }
}

TEST_F(TextLayout, TitleIsWrittenOnlyWhenKnownAtTheFirstLine) {
    Built built;
    built.output = captured([&] {
        HTParentAnchor* parent = freshDocument();
        built.text = HText_new(parent);
        HText_putText(built.text, "first\n");
        HTAnchor_setTitle(parent, "Late");
        HText_putText(built.text, "second\n");
    });
    EXPECT_EQ(built.output.out, "first\nsecond\n");
}

TEST_F(TextLayout, OnlyTheFirstPageIsWrittenWhileBuilding) {
    Built built = build(nullptr, numberedLines(0, 29), "Long");
    EXPECT_EQ(built.output.out, spaces(75) + "Long\n" + numberedLines(0, 21));
    // A longer document stays stale: its next display draws a whole page.
    Output refreshed = captured([&] { HText_refreshIfStale(built.text); });
    EXPECT_EQ(refreshed.out, spaces(67) + "Long (22/30)\n" + numberedLines(0, 21));
}

// The text object tells its listener of each finished line, with its place
// and characters, and of the end of the writing; without a listener it
// writes nothing itself.
TEST_F(TextLayout, FinishedLinesReachTheListener) {
    struct Recorder final : HTextListener {
        std::vector<std::string> lines;
        int finished = 0;
        void lineFinished(HText* text, const HTextLine& line) override {
            lines.push_back(std::to_string(text->lineCount) + ":" + std::to_string(line.offset) +
                            ":" + std::string(line.text, static_cast<std::size_t>(line.size)));
        }
        void writingFinished(HText*) override { ++finished; }
    } recorder;
    interactive = 0;
    HText_setListener(&recorder);
    Built built = build(style("Heading1"), "intro\nab  \n", "Title", true);
    HTextDisplay_showFirstPages();
    EXPECT_EQ(built.output.out, "");
    const std::vector<std::string> expected = {"1:0:", "2:37:INTRO", "3:38:AB", "4:39:"};
    EXPECT_EQ(recorder.lines, expected);
    EXPECT_EQ(recorder.finished, 1);
    // The display's own listener writes those lines as the first page.
    Built shown = build(style("Heading1"), "intro\nab  \n", nullptr, true);
    EXPECT_EQ(shown.output.out,
              "\n" + spaces(37) + "INTRO\n" + spaces(38) + "AB\n" + spaces(39) + "\n");
}

TEST_F(TextLayout, AThirdTextFreesTheOldest) {
    for (int traced : {0, 1}) {
        HTParentAnchor* first = freshDocument();
        HTParentAnchor* second = freshDocument();
        HTParentAnchor* third = freshDocument();
        trace_on = traced;
        HText* texts[3] = {};
        Output made = captured([&] {
            texts[0] = HText_new(first);
            HText_putText(texts[0], "first\n");
            texts[1] = HText_new(second);
        });
        EXPECT_EQ(made.err, "");
        // The first text, current no longer, is drawn whole when shown again;
        // the second, once shown, is not stale until the third is made.
        EXPECT_EQ(captured([&] { HText_refreshIfStale(texts[0]); }).out.substr(0, 6), "first\n");
        captured([&] { HText_showPage(texts[1], 0); });
        EXPECT_EQ(captured([&] { HText_refreshIfStale(texts[1]); }).out, "");
        Output freeing = captured([&] { texts[2] = HText_new(third); });
        EXPECT_EQ(freeing.err, traced ? "GridText: Freeing off cached doc.\n" : "");
        EXPECT_EQ(freeing.out, "");
        EXPECT_EQ(HTAnchor_text(first), nullptr);
        EXPECT_EQ(HTAnchor_text(second), texts[1]);
        EXPECT_EQ(HTAnchor_text(third), texts[2]);
        // The text current until now is stale.
        EXPECT_EQ(captured([&] { HText_refreshIfStale(texts[1]); }).out,
                  std::string(interactive ? "     [End]\n" + std::string(22, '\n') : ""));
        EXPECT_EQ(HTList_size(HText_loaded), 2);
        EXPECT_EQ(HText_current, texts[2]);
        EXPECT_EQ(HText_currentAnchor, third);
        HText_freeAll();
    }
}

TEST_F(TextLayout, ResumedWritingAppendsWithoutPrinting) {
    Built built = build(nullptr, "one", nullptr, true);
    Output more = captured([&] {
        HText_startWriting(built.text);
        HText_putText(built.text, "two\n");
        HText_finishWriting(built.text);
    });
    EXPECT_EQ(more.out, "");
    EXPECT_EQ(rendered(built.text), "one\ntwo\n\n");
}

HTStyle customStyle(int align, float firstIndent, float restIndent, float rightMargin) {
    HTStyle custom;
    custom.name = "Custom";
    custom.align = align;
    custom.firstIndent = firstIndent;
    custom.restIndent = restIndent;
    custom.rightMargin = rightMargin;
    custom.breakAtSpace = 1;
    return custom;
}

TEST_F(TextLayout, AlignedStylesWithIndentationStayInsideTheMargins) {
    struct Case {
        int align;
        std::string firstLine; // "word", a paragraph's first line
        std::string xLine;     // "x", a first line ended without a newline
        std::string lastLine;  // "abc", a later line
    };
    // Right: the line ends at column 79 - 5; centred: it stands in the middle
    // of the room between the indentation and the right margin.
    const Case cases[] = {
        {STYLE_ALIGN_RIGHT, spaces(74 - 4) + "word", spaces(73) + "x", spaces(71) + "abc"},
        {STYLE_ALIGN_CENTRE, spaces(4 + (74 - 4 - 4) / 2) + "word", spaces(4 + 69 / 2) + "x",
         spaces(10 + 61 / 2) + "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        HTStyle custom = customStyle(c.align, 4, 10, 5);
        HText* text = nullptr;
        captured([&] {
            text = HText_new(freshDocument());
            HText_applyStyle(text, &custom);
            HText_putText(text, "word\nabc");
            HText_putText(text, repeat(" lorem ipsum", 40).c_str());
            HText_putText(text, "\n");
        });
        const HTextLine* first = text->openLine->next;
        const HTextLine* second = first->next;
        EXPECT_EQ(spaces(first->offset) + first->text, c.firstLine);
        EXPECT_TRUE(std::string_view(second->text).starts_with("abc lorem"));
        long lines = 0;
        for (const HTextLine* line = first; line != text->openLine; line = line->next, ++lines) {
            long indent = lines < 2 ? 4 : 10; // a newline starts a paragraph
            EXPECT_GE(line->offset, indent) << line->text;
            EXPECT_LE(line->offset + line->size, 74) << line->text;
            if (c.align == STYLE_ALIGN_RIGHT) {
                EXPECT_EQ(line->offset + line->size, 74) << line->text;
            }
        }
        EXPECT_GT(lines, 5);
        HText_freeAll();
        captured([&] {
            text = HText_new(freshDocument());
            HText_applyStyle(text, &custom);
            HText_putText(text, "word\nx");
            HText_newLine(text, 0);
            HText_putText(text, "abc\n");
        });
        EXPECT_EQ(rendered(text), c.firstLine + "\n" + c.xLine + "\n" + c.lastLine + "\n");
        HText_freeAll();
    }
}

TEST_F(TextLayout, SpacedStyleFollowsEachCharacterWithOneBlank) {
    HTStyle spaced = customStyle(STYLE_ALIGN_LEFT, 0, 0, 0);
    spaced.flags = STYLE_SPACED | STYLE_CAPITALS;
    HText* text = nullptr;
    captured([&] {
        text = HText_new(freshDocument());
        HText_applyStyle(text, &spaced);
        HText_putText(text, "ab\n");
    });
    EXPECT_EQ(rendered(text), "A B\n");
}

// Screens too small for the layout, margins beyond the page and indentation
// beyond the width must give bounded output and a paging loop that ends.
TEST_F(TextLayout, TinyScreensAndWideMarginsStaySane) {
    struct Case {
        int width;
        int height;
        float rightMargin;
        float restIndent;
    };
    const Case cases[] = {
        {2, 24, 0, 3},    {0, 24, 0, 3},    {-5, 24, 0, 3},   {79, 2, 0, 3},
        {79, 1, 0, 3},    {79, 0, 0, 3},    {79, -3, 0, 3},   {5, 3, 200, 3},
        {79, 24, -50, 3}, {79, 24, 0, 500}, {79, 24, 0, -40}, {79, 24, 1e30f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " margin " << c.rightMargin
                                        << " indent " << c.restIndent);
        page_width = c.width;
        page_height = c.height;
        HTStyle custom = customStyle(STYLE_ALIGN_RIGHT, 2, c.restIndent, c.rightMargin);
        HText* text = nullptr;
        Output output = captured([&] {
            HTParentAnchor* parent = freshDocument("Tiny");
            text = HText_new(parent);
            HText_startWriting(text);
            for (const char* name : {"Normal", "Glossary", "Columns16", "Heading1", "Address"}) {
                HText_applyStyle(text, style(name));
                HText_putText(text, "a term\twith a definition\tand\ttabs, words and more\n");
                HText_openAnchor(text, linkedChild(parent));
                HText_putText(text, "link");
                HText_closeAnchor(text);
            }
            HText_applyStyle(text, &custom);
            HText_putText(text, repeat("\tcustom words ", 20).c_str());
            HText_finishWriting(text);
            int pages = 0;
            while (HText_hasPageBelow(text) && pages < 10000) {
                HText_pageDown(text);
                ++pages;
            }
            EXPECT_LT(pages, 10000);
            HText_pageUp(text);
            HText_showAnchor(text, HText_childAtNumber(text, 1));
        });
        for (const HTextLine* line = text->openLine->next; line != text->openLine;
             line = line->next) {
            EXPECT_LE(line->size, 1000);
            EXPECT_LE(line->offset, 2000000);
        }
        EXPECT_LT(output.out.size(), 5000000u);
        HText_freeAll();
    }
}

// Lays out each input in every style (unstyled, the sheet's, and Normal
// with spacing and capitals) one character at a time and in pieces of each
// size, and expects the same lines, counts and output. A tail put after
// them, long enough to split the line being built, shows that line and its
// break position; `check`, when given, looks at each text built in pieces.
void expectPiecesLaidOutAsSingles(const std::vector<std::string>& inputs,
                                  const std::vector<std::size_t>& pieces, const std::string& tail,
                                  const std::function<void(HText*)>& check = {}) {
    std::vector<HTStyle*> styles = {nullptr};
    for (HTStyle* s = defaultStyleSheet->styles; s; s = s->next)
        styles.push_back(s);
    HTStyle spaced = *style("Normal");
    spaced.flags = STYLE_SPACED | STYLE_CAPITALS;
    styles.push_back(&spaced);
    for (HTStyle* paragraphStyle : styles) {
        SCOPED_TRACE(paragraphStyle ? paragraphStyle->name : "unstyled");
        for (const std::string& input : inputs) {
            std::vector<std::size_t> sizes = pieces;
            sizes.push_back(input.size());
            for (std::size_t piece : sizes) {
                SCOPED_TRACE(piece);
                // Two texts at a time: a third would free the first.
                Built expected = build(paragraphStyle, input);
                Built got = buildInPieces(paragraphStyle, input, piece);
                EXPECT_EQ(rendered(got.text), rendered(expected.text));
                EXPECT_EQ(got.output.out, expected.output.out);
                EXPECT_EQ(got.text->lineCount, expected.text->lineCount);
                EXPECT_EQ(got.text->charCount, expected.text->charCount);
                for (Built* b : {&got, &expected}) {
                    b->output = captured([&] {
                        HText_putText(b->text, tail.c_str());
                        HText_finishWriting(b->text);
                    });
                }
                EXPECT_EQ(rendered(got.text), rendered(expected.text));
                EXPECT_EQ(got.output.out, expected.output.out);
                if (check) check(got.text);
                HText_freeAll();
            }
        }
    }
}

// Characters given in pieces are laid out exactly as one by one, in every
// style: breaks, dropped spaces, tabs, non-breaking spaces, capitals,
// spacing and NUL bytes alike.
TEST_F(TextLayout, PiecesOfCharactersAreLaidOutAsSingleCharacters) {
    expectPiecesLaidOutAsSingles(
        {
            repeat("word and more words ", 12) + "\n" + repeat("x", 200) + " tail \n",
            "a\tb\tc\n\tindented\tterm\x01with\x01ties " + repeat("abcdefghi\x01", 12) + "\n",
            repeat(" ", 100) + "lead\n\n\nafter" + std::string(1, '\0') + "nul " + repeat("q", 78) +
                "  r",
        },
        {1, 7, 64}, repeat("z", 90));
}

} // namespace

namespace {

// The UTF-8 layout: texts made in C.UTF-8 with utf8_layout set count columns.
class Utf8Layout : public TextTest {
  protected:
    void SetUp() override {
        TextTest::SetUp();
        ASSERT_TRUE(HTCharset_useLocale("C.UTF-8"));
        utf8_layout = 1;
    }
    void TearDown() override {
        TextTest::TearDown();
        HTCharset_useLocale("C");
    }
};

const std::string CAFE = "caf\xC3\xA9";   // café
const std::string HI = "\xE6\x97\xA5";    // 日, two columns
const std::string ACUTE = "\xCC\x81";     // U+0301, a combining mark
const std::string E_ACUTE = "e" + ACUTE;  // é, decomposed
const std::string CSI = "\xC2\x9B";       // U+009B, a C1 control
const std::string A_TILDE = "\xC3\x83";   // Ã
const std::string COPYRIGHT = "\xC2\xA9"; // ©

TEST_F(Utf8Layout, LinesCountColumnsNotBytes) {
    struct Case {
        const char* name;
        const char* style;
        int width;
        std::string input;
        std::string lines;
    };
    const Case cases[] = {
        {"Heading1 is centred by columns, in the locale's capitals", "Heading1", 79, CAFE + "\n",
         "\n" + spaces(37) + "CAF\xC3\x89\n"},
        {"Heading3 upper-cases accented letters", "Heading3", 79,
         "\xC3\xA9l\xC3\xA8ve \xC3\xBC"
         "ber\n",
         "\n  \xC3\x89L\xC3\x88VE \xC3\x9C"
         "BER\n"},
        {"Address ends at the margin by columns", "Address", 79, HI + HI + "\n",
         "\n" + spaces(75) + HI + HI + "\n"},
        {"38 wide characters fill a Normal line", "Normal", 79, repeat(HI, 38) + "\n",
         "\n   " + repeat(HI, 38) + "\n"},
        {"the 39th goes to the next line whole", "Normal", 79, repeat(HI, 39) + "\n",
         "\n   " + repeat(HI, 38) + "\n   " + HI + "\n"},
        {"a wide character that would pass the margin begins the next line", "Normal", 79,
         repeat(HI, 37) + "x" + HI + "\n", "\n   " + repeat(HI, 37) + "x\n   " + HI + "\n"},
        {"a combining mark takes no column and stays with its letter", "Normal", 79,
         repeat(E_ACUTE, 77) + "\n", "\n   " + repeat(E_ACUTE, 76) + "\n   " + E_ACUTE + "\n"},
        {"accented words break at the last space", "Normal", 79,
         repeat(CAFE + " ", 15) + "abcdef\n",
         "\n   " + repeat(CAFE + " ", 14) + CAFE + "\n   abcdef\n"},
        // Unlike the byte layout (see LinesFollowTheirStyle), a break
        // position belongs to its line: a word longer than a line is cut at
        // the margin.
        {"a break remembered from an earlier line is not used", "Normal", 79,
         "ab " + repeat("x", 100) + "\n",
         "\n   ab\n   " + repeat("x", 76) + "\n   " + repeat("x", 24) + "\n"},
        {"a glossary term tabs to column 25 by columns", "Glossary", 79, HI + HI + "\tdef\n",
         "\n  " + HI + HI + spaces(19) + "def\n"},
        {"tab stops compare columns", "Columns16", 79, HI + "\tb\n", " " + HI + spaces(13) + "b\n"},
        // What moves to a line of a deeper indentation and does not fit
        // there is cut at the margin: no line passes it.
        {"a moved word too long for the next line's indentation", "Glossary", 30,
         "ab\tabcdef ghi\n", "\n  ab\n" + spaces(25) + "abcde\n" + spaces(25) + "f ghi\n"},
        {"bytes that are not UTF-8 are ISO-8859-1", "Normal", 79,
         "caf\xE9 \xE6\x97"
         "A \xFF\n",
         "\n   " + CAFE + " \xC3\xA6?A \xC3\xBF\n"},
        {"controls and C1 controls are one-column marks", nullptr, 79,
         "a\x1b[2J" + CSI +
             "2J\x9b"
             "b\x85\n",
         "a?[2J?2J?b?\n"},
        // The locale gives them no column: each was kept as a mark of no
        // width, and the terminal obeyed it.
        {"bidirectional controls are one-column marks, one a character", nullptr, 79,
         "moc.\xE2\x80\xAE" + repeat("x", 10) + "\xE2\x81\xA6y\xE2\x81\xA9\n",
         "moc.?" + repeat("x", 10) + "?y?\n"},
        {"an unfinished character at a line end is read as its bytes", nullptr, 79,
         "x\xE6\x97\ny\n", "x\xC3\xA6?\ny\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page_width = c.width;
        Built built = build(c.style ? style(c.style) : nullptr, c.input);
        EXPECT_EQ(rendered(built.text), c.lines);
        EXPECT_EQ(built.output.out, c.lines);
        HText_freeAll();
    }
}

// The fast paths (ASCII runs, whole multibyte characters) and the reader
// that takes bytes one at a time lay out the same lines, wherever the
// pieces cut the characters.
TEST_F(Utf8Layout, PiecesCutAnywhereAreLaidOutAsSingleBytes) {
    expectPiecesLaidOutAsSingles(
        {
            repeat(CAFE + " " + HI + HI + " words ", 12) + "\n" + repeat(HI, 60) + " tail \n",
            repeat(E_ACUTE + "t" + E_ACUTE + " ", 20) + "\t" + HI + "\t" + CAFE + "\x01" + HI +
                "\n",
            repeat("caf\xE9 \xE6\x97 \xC0\xAF ", 10) + CSI + "\x9b\x1b" + repeat("q", 78) + HI,
            repeat("x", 77) + HI + HI + repeat(" " + HI, 40) + "\n" + repeat(ACUTE, 40) + "z\n",
        },
        {1, 2, 5, 64}, repeat(HI, 50), [](HText* text) {
            // Every line is valid UTF-8 without a control.
            for (const std::string& line : qav_test::linesOf(text)) {
                const std::string shown = line.substr(line.find(':') + 1);
                EXPECT_EQ(HTCharset_visible(shown.c_str(), CHARSET_UTF8), shown);
            }
        });
}

// Random documents of every kind of character, cut into pieces anywhere:
// laid out as one by one, in valid UTF-8, no line past the margin.
TEST_F(Utf8Layout, RandomDocumentsLayOutInValidLinesThatFit) {
    const std::string fragments[] = {"word",
                                     " ",
                                     "  ",
                                     "\n",
                                     "\t",
                                     "\x01",
                                     "x",
                                     CAFE,
                                     HI,
                                     HI + HI + HI,
                                     E_ACUTE,
                                     ACUTE,
                                     CSI,
                                     "\x9b",
                                     "\xE6\x97",
                                     "\xFF",
                                     "\xC0\xAF",
                                     "\x1b",
                                     "\xF0\x9F\x98\x80",
                                     "\xC3",
                                     repeat("long", 25),
                                     repeat(HI, 30)};
    std::vector<std::string> inputs;
    unsigned seed = 2468;
    for (int document = 0; document < 12; ++document) {
        std::string input;
        for (int k = 0; k < 300; ++k) {
            seed = seed * 1103515245u + 12345u;
            input += fragments[(seed >> 16) % std::size(fragments)];
        }
        inputs.push_back(input);
    }
    expectPiecesLaidOutAsSingles(inputs, {1, 3, 17}, repeat(HI, 50), [](HText* text) {
        for (const std::string& line : qav_test::linesOf(text)) {
            const std::size_t colon = line.find(':');
            const std::string shown = line.substr(colon + 1);
            EXPECT_EQ(HTCharset_visible(shown.c_str(), CHARSET_UTF8), shown);
            EXPECT_LE(std::stol(line.substr(0, colon)) + HTCharset_columns(shown), page_width)
                << line;
        }
    });
}

TEST_F(Utf8Layout, TheNamedCharsetReadsTheBytes) {
    struct Case {
        int charset;
        std::string input;
        std::string line;
    };
    const Case cases[] = {
        {CHARSET_UNNAMED, CAFE + " caf\xE9", CAFE + " " + CAFE},
        {CHARSET_ISO_8859_1, CAFE, "caf" + A_TILDE + COPYRIGHT},
        {CHARSET_ISO_8859_1,
         "\x9b"
         "2J",
         "?2J"},
        {CHARSET_UTF8, CAFE + " caf\xE9!", CAFE + " caf\xEF\xBF\xBD!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        HText* text = nullptr;
        captured([&] {
            text = HText_new(freshDocument());
            HText_setCharset(text, c.charset);
            HText_startWriting(text);
            HText_putCharacters(text, c.input.data(), static_cast<long>(c.input.size()));
            // A character given by number is that character, whatever the
            // charset the bytes are read in.
            HText_putCodePoint(text, 0xE9);
            HText_finishWriting(text);
        });
        EXPECT_EQ(HText_charset(text), c.charset);
        EXPECT_EQ(rendered(text), c.line + "\xC3\xA9\n");
        HText_freeAll();
    }
}

TEST_F(Utf8Layout, AnAnchorOrAStyleEndsAnUnfinishedCharacter) {
    HText* text = nullptr;
    captured([&] {
        text = HText_new(freshDocument());
        HText_startWriting(text);
        HText_putCharacters(text, "\xC3", 1);
        HTChildAnchor* child = linkedChild(HText_currentAnchor);
        HText_openAnchor(text, child); // the anchor begins after the byte read as itself
        HText_putCharacters(text, "\xA9 x", 3);
        HText_closeAnchor(text);
        HText_putCharacters(text, "\xE6\x97", 2);
        HText_applyStyle(text, style("Normal"));
        HText_putText(text, "y");
        HText_finishWriting(text);
    });
    EXPECT_EQ(rendered(text), A_TILDE + COPYRIGHT + " x[1]\xC3\xA6?\n\n   y\n");
    EXPECT_EQ(text->firstRun->firstChar, 2); // after the two bytes of Ã
}

TEST_F(Utf8Layout, MarksAfterOneCharacterAreBounded) {
    Built built = build(style("Normal"), "e" + repeat(ACUTE, 100) + "x\n");
    EXPECT_EQ(rendered(built.text), "\n   e" + repeat(ACUTE, 30) + "x\n");
}

// Where the indentation leaves no room (a narrow page, a deep style) every
// line still takes a character, so the layout ends: a line past the margin
// holds one character alone. In pieces and one by one alike.
TEST_F(Utf8Layout, NoRoomLeftStillGivesEveryLineACharacter) {
    const std::string input = "a term\twith a definition " + HI + HI + " " + E_ACUTE + CAFE +
                              "\nwords" + HI + " and\tmore " + repeat("long", 6) + "\n";
    for (int width : {1, 2, 3, 5, 8, 20}) {
        SCOPED_TRACE(width);
        page_width = width;
        std::vector<HTStyle*> styles;
        for (HTStyle* s = defaultStyleSheet->styles; s; s = s->next)
            styles.push_back(s);
        HTStyle deep = customStyle(STYLE_ALIGN_LEFT, 40, 60, 0);
        styles.push_back(&deep);
        for (HTStyle* paragraphStyle : styles) {
            SCOPED_TRACE(paragraphStyle->name);
            Built single = build(paragraphStyle, input, nullptr, true);
            Built pieces = buildInPieces(paragraphStyle, input, 7);
            captured([&] { HText_finishWriting(pieces.text); });
            EXPECT_EQ(rendered(pieces.text), rendered(single.text));
            for (const HTextLine* line = single.text->openLine->next; line != single.text->openLine;
                 line = line->next) {
                const std::string_view shown(line->text, static_cast<std::size_t>(line->size));
                if (!shown.empty() && line->offset + HTCharset_columns(shown) > width) {
                    EXPECT_EQ(HTCharset_firstCharacter(shown), shown.size())
                        << line->offset << ":" << shown;
                }
            }
            HText_freeAll();
        }
    }
}

// In the byte layout the same calls change nothing but what a character
// given by number is.
TEST_F(TextLayout, TheByteLayoutIgnoresTheCharset) {
    HText* text = nullptr;
    captured([&] {
        text = HText_new(freshDocument());
        HText_setCharset(text, CHARSET_ISO_8859_1);
        HText_startWriting(text);
        HText_putText(text, CAFE.c_str());
        HText_putCodePoint(text, 0xE9);
        HText_putCodePoint(text, 0x65E5);
        HText_finishWriting(text);
    });
    EXPECT_FALSE(HText_countsColumns(text));
    EXPECT_EQ(rendered(text), CAFE + "\xE9?\n");
}

// Emphasis is kept per line at byte offsets of its text: a stretch split
// by the line's end goes on at the start of the next line, a change at a
// line's very end is of no line, and a text made while recording is off
// keeps none.
TEST_F(TextLayout, EmphasisFollowsTheLinesItFallsOn) {
    using Changes = std::vector<std::pair<long, int>>;
    auto changesOf = [](HText* text, long k) {
        Changes found;
        for (const HTextEmphasis& change : HText_emphasisOf(text, k))
            found.emplace_back(change.at, change.emphasis);
        return found;
    };
    page_width = 20;
    HText_recordEmphasis(TRUE);
    HText* text = HText_new(freshDocument());
    text->linesToShow = 0;
    HText_startWriting(text);
    HText_putText(text, "plain ");
    HText_setEmphasis(text, STYLE_EMPHASIS_STRONG);
    HText_putText(text, "bold words that");
    HText_setEmphasis(text, 0);
    HText_putText(text, " end, then ");
    HText_openAnchor(text, linkedChild(text->anchor));
    HText_putText(text, "ref");
    HText_closeAnchor(text);
    HText_finishWriting(text);
    // Without a style, a full line breaks at the margin, inside a word.
    EXPECT_EQ(rendered(text), "plain bold words tha\nt end, then ref[1]\n");
    EXPECT_EQ(changesOf(text, 0), (Changes{{6, STYLE_EMPHASIS_STRONG}}));
    EXPECT_EQ(changesOf(text, 1),
              (Changes{{0, STYLE_EMPHASIS_STRONG}, {1, 0}, {15, STYLE_EMPHASIS_MARK}}));
    EXPECT_TRUE(changesOf(text, 2).empty());

    HText_recordEmphasis(FALSE);
    HText* plain = HText_new(freshDocument());
    plain->linesToShow = 0;
    HText_startWriting(plain);
    HText_setEmphasis(plain, STYLE_EMPHASIS_EM);
    HText_putText(plain, "words\n");
    HText_finishWriting(plain);
    EXPECT_TRUE(changesOf(plain, 0).empty());
}

} // namespace
