// HTML documents through the parser into a real text object: the exact
// lines laid out (offset and text), the anchor graph and the messages.
#include "HTML.h"

#include "HTAtom.h"
#include "HTFormat.h"
#include "HTStyle.h"
#include "MarkupTestSupport.h"

#include <string>
#include <vector>

namespace {

using markup_test::freshAnchor;
using markup_test::linesOf;
using Lines = std::vector<std::string>;

struct Parsed {
    HText* text = nullptr;
    Lines lines;
    std::string err;
};

Parsed parse(const std::string& input, HTParentAnchor* anchor = nullptr) {
    if (!anchor) anchor = freshAnchor();
    std::size_t at = 0;
    int result = FALSE;
    Parsed p;
    p.err = qav_test::captured([&] {
                result = HTML_parseFrom(anchor, [&] {
                    return at < input.size() ? static_cast<unsigned char>(input[at++]) : EOF;
                });
            }).err;
    EXPECT_EQ(result, TRUE);
    p.text = HTAnchor_text(anchor);
    EXPECT_EQ(p.text, HText_current);
    p.lines = linesOf(p.text);
    return p;
}

const std::string pad19(19, ' ');
const std::string pad20(20, ' ');
const std::string pad22(22, ' ');

class HTMLTest : public markup_test::MarkupTest {};

TEST_F(HTMLTest, DocumentsLayOutAsTheseLines) {
    const struct {
        const char* input;
        Lines lines;
    } cases[] = {
        // Text before any styled element is in the initial, unstyled style;
        // a line feed in content is a space.
        {"Text before\nthe end", {"0:Text before the end"}},
        // A heading, then blanks and line ends that vanish while Normal waits.
        {"<h1>intro</h1>  \n next", {"0:", "37:INTRO", "39:", "3:next"}},
        // Entities: lt/gt around B, the blank after lt swallowed, a lone
        // ampersand vanishing with its blank, LT not an entity, the bullet.
        {"a &lt;B&gt; c", {"0:a <B> c"}},
        {"x &lt y", {"0:x <y"}},
        {"a & b", {"0:a b"}},
        {"a&LT;b", {"0:ab"}},
        {"&bullet; item", {"0:\xB7 item"}},
        // Comments and unknown tags are skipped, their text after `>` stays.
        {"a<!-- note -->b<FOO x=1>c</FOO>d", {"0:abcd"}},
        // UL COMPACT then a UL without it.
        {"<UL COMPACT><LI>a</UL><UL><LI>b</UL>", {"1:a", "1:", "7:b"}},
        // DL: the term reaches the definition's column through DD's tab.
        {"<DL COMPACT><DT>term<DD>def</DL>", {"0:term" + pad20 + "def"}},
        // The first DT comes while Glossary is pending: no paragraph break;
        // the second one ends the paragraph.
        {"<DL><DT>a<DD>b<DT>c<DD>d</DL>", {"0:", "2:a" + pad22 + "b", "25:", "2:c" + pad22 + "d"}},
        // LI after UL: the break first, then List with the item's first character.
        {"x<UL><LI>a<LI>b</UL>", {"0:x", "0:", "7:a", "10:", "7:b"}},
        // P ends the paragraph in the style there is; it requests none.
        {"a<P>b", {"0:a", "0:b"}},
        {"<H1>t</H1>a<P>b", {"0:", "39:T", "39:", "3:a", "3:", "3:b"}},
        // UL LI text </OL>: UL is closed, the text after it is the root's.
        {"<UL><LI>t</OL>u", {"0:", "7:t", "10:", "3:u"}},
        // Literal content keeps blanks, line ends, tags and `&`; the end tag in
        // lower case ends it; a partial end tag is text.
        {"<XMP>a  <B>&amp;\n  b</xmp>c", {"0:", "0:a  <B>&amp;", "0:  b", "0:", "3:c"}},
        {"<XMP></XM></XMP>", {"0:", "0:</XM>"}},
        {"<LISTING>a\n\nb</LISTING>", {"0:", "0:a", "0:", "0:b"}},
        {"<PLAINTEXT>x &amp; <y>", {"0:", "0:x &amp; <y>"}},
        {"<ADDRESS>abc</ADDRESS>", {"0:", "76:abc"}},
        // A document ending inside an unterminated list and a half tag.
        {"<UL><LI>a<A HREF=\"b", {"0:", "7:a"}},
        // Empty elements and unknown attributes leave only the text.
        {"<NEXTID N=z>a<ISINDEX>b", {"0:ab"}},
        {"", {"0:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse(c.input).lines, c.lines);
    }
}

TEST_F(HTMLTest, HeadingInsideAListKeepsItsStyleAndItsBlanks) {
    // UL, OL, A and TITLE store no style, so the end of an element inside
    // them requests none: the text after it goes on in the style there is,
    // and since that request changes nothing, the blank after it is kept.
    const struct {
        const char* input;
        Lines lines;
    } cases[] = {
        {"<UL><LI><H2>text</H2> more text", {"0:", "0:text more text"}},
        {"<OL><LI><H2>text</H2>\nmore", {"0:", "0:text more"}},
        {"<A HREF=\"x\"><H2>text</H2> more</A>", {"0:", "0:text more[1]"}},
        // A pending request for a style still drops the blanks before it.
        {"<UL><LI>a</UL>  \n b", {"0:", "7:a", "10:", "3:b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Parsed p = parse(c.input);
        EXPECT_EQ(p.lines, c.lines);
        ASSERT_TRUE(p.text);
        if (c.lines.back() != "3:b") {
            EXPECT_EQ(p.text->style->name, "Heading2");
        }
    }
}

TEST_F(HTMLTest, StylesOfListsAndGlossaries) {
    const struct {
        const char* input;
        const char* style;
    } cases[] = {
        {"<UL>x", "List"},
        {"<UL COMPACT>x", "ListCompact"},
        {"<OL compact>x", "ListCompact"},
        {"<DL>x", "Glossary"},
        {"<DL COMPACT>x", "GlossaryCompact"},
        {"<H3>x", "Heading3"},
        {"<XMP>", "Example"},
        {"<LISTING>", "Listing"},
        {"<H1>x</H1>y", "Normal"},
        {"x", "(Unstyled)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Parsed p = parse(c.input);
        ASSERT_TRUE(p.text);
        EXPECT_EQ(p.text->style->name, c.style);
    }
}

TEST_F(HTMLTest, Titles) {
    HTParentAnchor* none = freshAnchor();
    parse("<P>no title", none);
    EXPECT_EQ(HTAnchor_title(none), nullptr);

    HTParentAnchor* two = freshAnchor();
    Parsed p = parse("<TITLE>One</TITLE><TITLE>Two\nlines &amp; more</TITLE>x", two);
    ASSERT_NE(HTAnchor_title(two), nullptr);
    EXPECT_STREQ(HTAnchor_title(two), "Two\nlines & more");
    // The title never reaches the text.
    EXPECT_EQ(p.lines, Lines{"0:x"});
}

TEST_F(HTMLTest, IsindexMakesTheDocumentSearchable) {
    HTParentAnchor* plain = freshAnchor();
    parse("text", plain);
    EXPECT_FALSE(HTAnchor_isSearchable(plain));
    HTParentAnchor* index = freshAnchor();
    parse("text<ISINDEX>more", index);
    EXPECT_TRUE(HTAnchor_isSearchable(index));
}

std::string addressOf(HTAnchor* anchor) {
    auto a = HTAnchor_address(anchor);
    return a ? *a : "(none)";
}

TEST_F(HTMLTest, AnchorsBuildTheGraph) {
    HTParentAnchor* doc = freshAnchor("d/doc.html");
    std::string base = HTAnchor_address(doc)->substr(0, HTAnchor_address(doc)->size() - 8);
    Parsed p = parse("<A NAME=n1 HREF=x.html TYPE=Up>a</A> <a href=\"y.html\" type=Up>b</a> "
                     "<A NAME=target>c</A> <A HREF=../z.html#p>d</A>",
                     doc);
    EXPECT_EQ(p.lines, Lines{"0:a[1] b[2] c d[3]"});

    struct Expect {
        const char* tag; // null: anonymous
        std::string destination;
        const char* type;
        long refNumber;
        long firstChar;
        long runLength;
    } expected[] = {
        {"n1", base + "x.html", "Up", 1, 0, 4},
        {nullptr, base + "y.html", "Up", 2, 5, 4},
        {"target", "(none)", nullptr, 0, 10, 1},
        {nullptr, base + "../z.html#p", nullptr, 3, 12, 4},
    };
    HTextRun* run = p.text->firstRun;
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.destination);
        ASSERT_TRUE(run);
        HTChildAnchor* child = run->anchor;
        ASSERT_TRUE(child);
        EXPECT_EQ(child->parent, doc);
        if (e.tag) {
            ASSERT_TRUE(child->tag);
            EXPECT_STREQ(child->tag, e.tag);
        } else {
            EXPECT_FALSE(child->tag && *child->tag);
        }
        HTAnchor* dest = HTAnchor_mainDestination(child);
        EXPECT_EQ(dest ? addressOf(dest) : "(none)", e.destination);
        EXPECT_EQ(child->firstLink.type, e.type ? HTAtom_lookup(e.type) : nullptr);
        EXPECT_EQ(run->refNumber, e.refNumber);
        EXPECT_EQ(run->firstChar, e.firstChar);
        EXPECT_EQ(run->runLength, e.runLength);
        run = run->next;
    }
    EXPECT_FALSE(run);
    EXPECT_EQ(HTList_size(doc->children.get()), 4);
}

TEST_F(HTMLTest, AttributesAreReadOnlyWhenNamedOnThisTag) {
    // The second A names no HREF: the value left from the first is not used.
    HTParentAnchor* doc = freshAnchor();
    Parsed p = parse("<A HREF=x.html>a</A><A NAME=n>b</A>", doc);
    EXPECT_EQ(p.lines, Lines{"0:a[1]b"});
    ASSERT_TRUE(p.text->firstRun && p.text->firstRun->next);
    EXPECT_EQ(HTAnchor_mainDestination(p.text->firstRun->next->anchor), nullptr);
}

TEST_F(HTMLTest, HrefWithoutValue) {
    HTParentAnchor* doc = freshAnchor();
    Parsed p = parse("<A HREF=>x</A>", doc);
    EXPECT_EQ(p.err, "SGML: found = but no value\n");
    EXPECT_EQ(p.lines, Lines{"0:x"});
    ASSERT_TRUE(p.text->firstRun);
    EXPECT_EQ(HTAnchor_mainDestination(p.text->firstRun->anchor), nullptr);
    EXPECT_EQ(p.text->anchorCount, 0);
}

TEST_F(HTMLTest, TypeWithoutValueGivesAnUntypedLink) {
    Parsed p = parse("<A HREF=x.html TYPE>t</A>");
    EXPECT_EQ(p.lines, Lines{"0:t[1]"});
    ASSERT_TRUE(p.text->firstRun);
    HTChildAnchor* child = p.text->firstRun->anchor;
    EXPECT_NE(HTAnchor_mainDestination(child), nullptr);
    EXPECT_EQ(child->firstLink.type, nullptr);
}

TEST_F(HTMLTest, HugeTitleKeepsItsFirstCharacters) {
    HTParentAnchor* doc = freshAnchor();
    parse("<TITLE>" + std::string(100000, 't') + "</TITLE>x", doc);
    ASSERT_NE(HTAnchor_title(doc), nullptr);
    EXPECT_EQ(std::string(HTAnchor_title(doc)), std::string(SGML_MAX_STRING, 't'));
}

TEST_F(HTMLTest, UnclosedAnchorIsClosedAtTheEnd) {
    Parsed p = parse("see <A HREF=x.html>link");
    EXPECT_EQ(p.lines, Lines{"0:see link[1]"});
    ASSERT_TRUE(p.text->firstRun);
    EXPECT_EQ(p.text->firstRun->runLength, 7);
    // A malformed end tag leaves it open, so it is closed at the end too.
    p = parse("<A HREF=x.html>t</A >u");
    EXPECT_EQ(p.lines, Lines{"0:tu[1]"});
}

TEST_F(HTMLTest, IllegalEndTagIsAlwaysReported) {
    Parsed p = parse("a</P>b");
    EXPECT_EQ(p.err, "SGML: Illegal end tag </P> found.\n");
    EXPECT_EQ(p.lines, Lines{"0:ab"});
}

} // namespace
