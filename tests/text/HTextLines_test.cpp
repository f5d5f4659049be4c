#include "HTextLines.h"

#include "HTextFixture.h"

#include <cstdio>
#include <string>

namespace {

class HTextLinesTest : public TextTest {
  protected:
    // A text of the lines in Example, made without writing its first page.
    HText* textOf(const std::string& lines) {
        HText* text = HText_new(freshDocument());
        text->linesToShow = 0;
        HText_applyStyle(text, style("Example"));
        HText_startWriting(text);
        HText_putText(text, lines.c_str());
        HText_finishWriting(text);
        return text;
    }
};

TEST_F(HTextLinesTest, FindsFromALineOnAndGoesRoundOnce) {
    HText* text = textOf("alpha\nBeta gamma\ndelta\nbeta\nepsilon\n");
    struct Case {
        const char* what;
        long from;
        long line;
        bool wrapped;
    };
    const Case cases[] = {
        // Line 0 is the blank line before the Example style.
        {"beta", 0, 2, false},       {"BETA", 3, 4, false}, // case ignored
        {"beta", 5, 2, true},        {"beta", 2, 2, false}, // the line searched from holds it
        {"a g", 0, 2, false},        {"nothing", 0, -1, false},
        {"", 0, -1, false},          {"alpha", 99, 1, false}, // beyond the end: from the top
        {"epsilon\n", 0, -1, false},                          // no line holds its end
    };
    for (const Case& c : cases) {
        const HTextFound found = HTextLines_find(text, c.what, c.from);
        EXPECT_EQ(found.line, c.line) << c.what << " from " << c.from;
        EXPECT_EQ(found.wrapped, c.wrapped) << c.what << " from " << c.from;
    }
}

TEST_F(HTextLinesTest, WritesEveryLineAsShown) {
    HText* text = textOf("first\n\n  indented\nlast  \n");
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&bytes, &size);
    ASSERT_TRUE(HTextLines_write(text, out));
    std::fclose(out);
    // The Example style's blank line before, the blanks at the start of a
    // line kept, none at its end, and the empty line the end of the
    // writing leaves.
    EXPECT_EQ(std::string(bytes, size), "\nfirst\n\n  indented\nlast\n\n");
    std::free(bytes);
}

} // namespace
