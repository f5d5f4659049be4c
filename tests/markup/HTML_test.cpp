// HTML documents through the parser into a real text object: the exact
// lines laid out (offset and text), the anchor graph and the messages.
#include "HTML.h"

#include "HTAtom.h"
#include "HTEntity.h"
#include "HTFormat.h"
#include "HTStyle.h"
#include "MarkupTestSupport.h"

#include <algorithm>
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
        // ampersand vanishing with its blank, lT no entity, the bullet.
        {"a &lt;B&gt; c", {"0:a <B> c"}},
        {"x &lt y", {"0:x <y"}},
        {"a & b", {"0:a b"}},
        {"a&lT;b&LT;c", {"0:abc"}},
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

// References in attribute values are read before the values are used: in
// an address, as the bytes the server is to get.
TEST_F(HTMLTest, ReferencesInAttributeValues) {
    HTParentAnchor* doc = freshAnchor("d/doc.html");
    std::string base = HTAnchor_address(doc)->substr(0, HTAnchor_address(doc)->size() - 8);
    const struct {
        const char* href;
        std::string destination;
    } cases[] = {
        {"/p?a=1&amp;b=2", "/p?a=1&b=2"},
        {"/p?a=1&#38;b=2&#x26;c=3", "/p?a=1&b=2&c=3"},
        {"q?x=y&amp", "q?x=y&"},
        // An "&" that begins no reference stays; a name without ";" is read
        // only when the standard reads it so, and never before "=".
        {"q?a=1&b=2&lang=en&copy=3&lang", "q?a=1&b=2&lang=en&copy=3&lang"},
        {"q?a&copy b", "q?a%C2%A9 b"},
        // Beyond ASCII, and what is no character, as UTF-8 in "%" escapes.
        {"caf&eacute;/&#8364;&#0;&#x110000;", "caf%C3%A9/%E2%82%AC%EF%BF%BD%EF%BF%BD"},
        // A control (C0, DEL, C1) is its bytes, for the address to be
        // refused where used.
        {"a&#10;b&#x1;c", "a\nb\x01"
                          "c"},
        {"d&#127;&#128;&#x9b;e", "d\x7F\xC2\x80\xC2\x9B"
                                 "e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        Parsed p = parse(std::string("<A HREF=\"") + c.href + "\">t</A>", doc);
        ASSERT_TRUE(p.text->firstRun);
        HTAnchor* dest = HTAnchor_mainDestination(p.text->firstRun->anchor);
        ASSERT_TRUE(dest);
        if (c.destination[0] == '/')
            EXPECT_TRUE(addressOf(dest).ends_with(c.destination)) << addressOf(dest);
        else
            EXPECT_EQ(addressOf(dest), base + c.destination);
    }
    // Other values take the characters the content shows.
    HTML_useUtf8(0);
    Parsed p = parse("<A NAME=\"x&amp;y&#233;&#1;&#;&#xq&copy\">t</A>", doc);
    HTML_useUtf8(-1);
    ASSERT_TRUE(p.text->firstRun);
    EXPECT_STREQ(p.text->firstRun->anchor->tag, "x&y\xE9?&#;&#xq\xA9");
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
    p = parse("<A HREF=x.html>t</A x>u");
    EXPECT_EQ(p.lines, Lines{"0:tu[1]"});
}

// Blanks, line ends included, may stand before the ">" of an end tag; any
// other character after the name leaves the element open.
TEST_F(HTMLTest, EndTagsWithBlanksBeforeTheirClose) {
    const struct {
        const char* input;
        Lines lines;
        const char* title;
    } cases[] = {
        {"<TITLE>Users</TITLE >body", {"0:body"}, "Users"},
        {"<TITLE>Users</TITLE\r\n>body", {"0:body"}, "Users"},
        {"<TITLE\n>Users</TITLE\n>body", {"0:body"}, "Users"},
        {"<H1>intro</H1\n>next", {"0:", "37:INTRO", "39:", "3:next"}, nullptr},
        {"<A HREF=x.html>t</A >u", {"0:t[1]u"}, nullptr},
        {"<A HREF=x.html>t</A\t\n >u", {"0:t[1]u"}, nullptr},
        // Malformed: the title and the heading go on to the document's end.
        {"<TITLE>Users</TITLE x>body", {"0:"}, "Usersbody"},
        {"<H1>intro</ H1>next", {"0:", "35:INTRONEXT"}, nullptr},
        {"<A HREF=x.html>t</A/ >u", {"0:tu[1]"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        HTParentAnchor* anchor = freshAnchor();
        EXPECT_EQ(parse(c.input, anchor).lines, c.lines);
        const char* title = HTAnchor_title(anchor);
        EXPECT_STREQ(title, c.title);
    }
}

TEST_F(HTMLTest, IllegalEndTagIsAlwaysReported) {
    // </P> is no fault of later HTML (see EndTagsLaterHTMLAllowsAreTakenSilently).
    Parsed p = parse("a</NEXTID>b");
    EXPECT_EQ(p.err, "SGML: Illegal end tag </NEXTID> found.\n");
    EXPECT_EQ(p.lines, Lines{"0:ab"});
}

} // namespace

// ---- Later HTML -------------------------------------------------------

// The tests of later HTML choose the character set references are written
// in, whatever the locale the tests run in.
class LaterHTMLTest : public HTMLTest {
  protected:
    void SetUp() override {
        HTMLTest::SetUp();
        HTML_useUtf8(0);
    }
    void TearDown() override {
        HTML_useUtf8(-1);
        HTMLTest::TearDown();
    }
};

const std::string heading2 = "<H2>h</H2>"; // leaves the text in Normal
const std::string doctype = "<!DOCTYPE html>";

// Each case's input lays out as its lines, with no message.
template <typename Cases> void expectLinesWithoutMessages(const Cases& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Parsed p = parse(c.input);
        EXPECT_EQ(p.lines, c.lines);
        EXPECT_EQ(p.err, "");
    }
}

TEST_F(LaterHTMLTest, ElementsLayOutAsTheseLines) {
    const struct {
        std::string input;
        Lines lines;
    } cases[] = {
        // BR ends the line, in any of its spellings; the blanks after it go.
        {"one<BR>two<br/>\n  three</br>four", {"0:one", "0:two", "0:three", "0:four"}},
        {"a<BR><BR>b", {"0:a", "0:", "0:b"}},
        // BR inside a centred heading in capitals: two centred lines.
        {"<H1>Line one<BR>Line two</H1>", {"0:", "35:LINE ONE", "35:LINE TWO"}},
        // HR is a paragraph break in the style there is.
        {heading2 + "a<HR>b<hr/>c", {"0:", "0:h", "0:", "3:a", "3:", "3:b", "3:", "3:c"}},
        // Block elements end the line without a blank line; the first
        // request of a page is Normal.
        {"<DIV>a<DIV>b</DIV>c</DIV>d", {"0:", "3:a", "3:b", "3:c", "3:d"}},
        {"<SECTION><HEADER>a</HEADER><NAV>b</NAV><MAIN><ARTICLE>c</ARTICLE>"
         "<ASIDE>d</ASIDE></MAIN><FOOTER>e</FOOTER></SECTION>",
         {"0:", "3:a", "3:b", "3:c", "3:d", "3:e"}},
        {"<CENTER>a</CENTER><FORM>b</FORM><FIGURE>c</FIGURE>", {"0:", "3:a", "3:b", "3:", "3:c"}},
        {"<DETAILS><SUMMARY>s</SUMMARY>d</DETAILS>", {"0:", "3:s", "3:d"}},
        // BLOCKQUOTE is a paragraph of its own.
        {heading2 + "a<BLOCKQUOTE>q</BLOCKQUOTE>b",
         {"0:", "0:h", "0:", "3:a", "3:", "3:q", "3:", "3:b"}},
        // A heading ending inside a block goes back to the block's style.
        {"<DIV><H3>t</H3>text</DIV>", {"0:", "2:T", "2:", "3:text"}},
        // A list ending inside a block too: not left in List.
        {"<DIV><UL><LI>i</UL>after</DIV>", {"0:", "7:i", "10:", "3:after"}},
        // IMG: its ALT in brackets, nothing without one or with an empty one.
        {"a<IMG SRC=x.png ALT=logo>b<IMG SRC=y>c<IMG ALT=\"\">d", {"0:a[logo]bcd"}},
        {"<A HREF=x><IMG ALT=\"Home page\"></A>", {"0:[Home page][1]"}},
        // References in ALT are read; only a ";" goes with one, and an "&"
        // that begins none stays.
        {"<IMG ALT=\"AT&amp;T &eacute;t&eacute Q&A &foo; &#65;&#x42&#;\">",
         {"0:[AT&T \xE9t\xE9 Q&A &foo; AB&#;]"}},
        {"<IMG ALT=\"&nbsp;\">", {"0:[\xA0]"}},
        // Content never shown, and elements that show nothing.
        {"a<SCRIPT>var x = 1;</SCRIPT>b<STYLE>p { color: red }</STYLE>c"
         "<TEMPLATE><P>t</TEMPLATE>d<META NAME=x><LINK REL=y><BASE HREF=z>e",
         {"0:abcde"}},
        // NOSCRIPT is shown: a browser that runs no scripts is its reader.
        {"a<NOSCRIPT>Scripts are off</NOSCRIPT>b", {"0:a", "0:", "3:Scripts are off", "3:b"}},
        // Unknown elements of later HTML are ignored; their text stays.
        {"<SPAN CLASS=x>a</SPAN> <CODE>b</CODE> <EM>c</EM>", {"0:a b c"}},
    };
    expectLinesWithoutMessages(cases);
}

// A DOCTYPE or an HTML element makes a document later HTML: its runs of
// blanks and line ends outside PRE are one blank, none at a line's start.
// The early dialect keeps them.
TEST_F(LaterHTMLTest, BlanksOfLaterDocumentsAreOneBlank) {
    const struct {
        std::string input;
        Lines lines;
    } cases[] = {
        {"a   b\nc", {"0:a   b c"}},
        {"<HTML>\n  a  \n\t b", {"0:a b"}},
        {doctype + "\n  a  \n\t b\r\n\fc", {"0:a b c"}},
        {"<!doctype html>a <B> </B>  b", {"0:a b"}},
        {"a  b<html>c  d", {"0:a  bc d"}},
        // Byte 1, which the text object takes for a non-breaking space, is
        // no blank: a blank after it stays, whether the text comes a
        // character at a time or whole.
        {doctype + "\x01 a\x01 b", {"0:  a  b"}},
        // Comments and runs split anywhere between them.
        {doctype + "a <!-- x --> b", {"0:a b"}},
        {doctype + "<P>  x  </P>  <P>  y", {"0:x", "0:y"}},
        {doctype + "x <A HREF=y> link </A>  next", {"0:x link [1] next"}},
        {doctype + "<IMG ALT=\"a  b\">  c", {"0:[a b] c"}},
        // PRE keeps its blanks; DD still goes to the definition's column.
        {doctype + "<PRE>a   b\n  c</PRE>  d", {"0:", "0:a   b", "0:  c", "0:", "3:d"}},
        {doctype + "<DL COMPACT><DT>term <DD> def</DL>", {"0:term" + std::string(20, ' ') + "def"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse(c.input).lines, c.lines);
    }
}

TEST_F(LaterHTMLTest, SuperscriptsSubscriptsAndQuotations) {
    const struct {
        const char* input;
        Lines lines;
    } cases[] = {
        {"10<sup>24</sup> kg, H<SUB>2</SUB>O", {"0:10^24 kg, H_2O"}},
        // Apart already, or no letter or digit first: no mark.
        {"x <sup>2</sup> y<sup> 3</sup> word<sup>[1]</sup> <sup>a</sup>", {"0:x 2 y 3 word[1] a"}},
        {"<sup>1</sup>st", {"0:1st"}},
        {"10<sup><A HREF=n>24</A></sup>", {"0:10^24[1]"}},
        {"He said <q>hi <Q>you</Q></q>.", {"0:He said \"hi \"you\"\"."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse(c.input).lines, c.lines);
    }
}

// FRAME, IFRAME and a refresh are lines of their own with a reference to
// their address.
TEST_F(LaterHTMLTest, FramesAndRefreshesAreReferences) {
    const struct {
        const char* input;
        Lines lines;
        const char* destination; // of the first reference, after the document's folder
    } cases[] = {
        {"a<FRAMESET><FRAME SRC=menu.html NAME=menu><FRAME SRC=\"main.html\"></FRAMESET>b",
         {"0:a", "0:Frame: menu[1]", "0:Frame: main.html[2]", "0:b"},
         "menu.html"},
        {"<IFRAME SRC=\"map.html?x=1&amp;y=2\" TITLE=\"The map\"></IFRAME>",
         {"0:Frame: The map[1]"},
         "map.html?x=1&y=2"},
        {"<META HTTP-EQUIV=Refresh CONTENT=\"5; url=next.html\">text",
         {"0:Refresh: next.html[1]", "0:text"},
         "next.html"},
        {"<meta http-equiv=\"refresh\" content=\"0;URL='a.html'\">",
         {"0:Refresh: a.html[1]"},
         "a.html"},
        {"<meta http-equiv=refresh content=\"0 , url = b.html \">",
         {"0:Refresh: b.html[1]"},
         "b.html"},
        // Nothing to follow: a refresh of the page itself, a frame without
        // SRC or with a script for one.
        {"x<IFRAME SRC=\"JavaScript:false\"></IFRAME>y", {"0:xy"}, nullptr},
        // A script however it is written: blanks and controls before it,
        // tabs and line ends inside it, as browsers read the scheme.
        {"x<FRAME SRC=\" javascript:x\"><IFRAME SRC=\"java&#9;script:z\"></IFRAME>"
         "<IFRAME SRC=\"\x01\x1f java\nSCRIPT\r:z\">y<META HTTP-EQUIV=refresh "
         "CONTENT=\"0;url='javascript:x'\">z",
         {"0:xyz"},
         nullptr},
        {"<META HTTP-EQUIV=refresh CONTENT=5>x<FRAME NAME=n>y<META CONTENT=\"0;url=c\">z",
         {"0:xyz"},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        HTParentAnchor* doc = freshAnchor("d/doc.html");
        const std::string folder = doc->address.substr(0, doc->address.size() - 8);
        Parsed p = parse(c.input, doc);
        EXPECT_EQ(p.lines, c.lines);
        if (!c.destination) continue;
        ASSERT_TRUE(p.text->firstRun);
        HTAnchor* dest = HTAnchor_mainDestination(p.text->firstRun->anchor);
        ASSERT_TRUE(dest);
        EXPECT_EQ(addressOf(dest), folder + c.destination);
    }
}

// An image that is all a link holds shows its ALT, else its TITLE, else its
// file name; elsewhere an image without ALT shows nothing.
TEST_F(LaterHTMLTest, ImageThatIsALinksOnlyContent) {
    const struct {
        const char* input;
        Lines lines;
    } cases[] = {
        {"<A HREF=x><IMG SRC=\"/i/logo.png?v=2\" ALT=\"Home\"></A>", {"0:[Home][1]"}},
        {"<!DOCTYPE html><A HREF=x> <IMG SRC=\"/i/logo.png?v=2\" TITLE=\"Go home\"> </A>",
         {"0:[Go home][1]"}},
        {"<A HREF=x><IMG SRC=\"/i/logo.png?v=2#a\" ALT=\"\"></A>", {"0:[logo.png][1]"}},
        {"<A HREF=x><IMG SRC=\"/i/\"></A>", {"0:[i][1]"}},
        {"<A HREF=x><IMG SRC=\"http://h.test/d/e.gif?x=/y\"></A>", {"0:[e.gif][1]"}},
        // An address that names no file gives no name: as with no SRC.
        {"<A HREF=x><IMG SRC=\"data:image/gif;base64,R0lGODlhAQABAIAAAP/yH5BAEAAAAALAAAAAAB\"></A>",
         {"0:[1]"}},
        {"<A HREF=x><IMG SRC=\"http://h.test/\"></A><A HREF=y><IMG SRC=//h.test></A>",
         {"0:[1][2]"}},
        {"<A HREF=x><IMG SRC=\"a%20b%2C.png\"></A>", {"0:[a b,.png][1]"}},
        {"<A HREF=x><IMG SRC=a.png><IMG SRC=b.png></A>", {"0:[a.png][1]"}},
        // Not all it holds: the text is the link.
        {"<A HREF=x><IMG SRC=a.png>text</A>", {"0:text[1]"}},
        {"<A HREF=x>text<IMG SRC=a.png></A>", {"0:text[1]"}},
        {"<A HREF=x><IMG></A>", {"0:[1]"}},
        {"a<IMG SRC=a.png TITLE=t>b", {"0:ab"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse(c.input).lines, c.lines);
    }
}

// <BASE HREF>: the address references are composed against; the first one
// counts.
TEST_F(LaterHTMLTest, BaseIsWhatReferencesAreComposedAgainst) {
    HTParentAnchor* doc = freshAnchor("d/doc.html");
    const std::string folder = doc->address.substr(0, doc->address.size() - 8);
    Parsed p = parse("<HEAD><BASE HREF=\"sub/\"><BASE HREF=\"http://x.test/\"></HEAD>"
                     "<A HREF=a.html>a</A><A HREF=\"../b.html#p\">b</A><A HREF=\"#q\">c</A>",
                     doc);
    std::vector<std::string> destinations;
    for (HTextRun* run = p.text->firstRun; run; run = run->next)
        destinations.push_back(addressOf(HTAnchor_mainDestination(run->anchor)));
    EXPECT_EQ(destinations,
              (std::vector<std::string>{folder + "sub/a.html", folder + "sub/../b.html#p",
                                        folder + "sub/#q"}));
    HTParentAnchor* other = freshAnchor("e/doc.html");
    p = parse("<base href=\"http://x.test/dir/\"><a href=a.html>a</a>", other);
    ASSERT_TRUE(p.text->firstRun);
    EXPECT_EQ(addressOf(HTAnchor_mainDestination(p.text->firstRun->anchor)),
              "http://x.test/dir/a.html");
    // A script or data as the base sets none, and a later BASE none either.
    for (const char* base : {"javascript:alert(1)//", " JAVA&#10;script:x/", "data:text/html,x/"}) {
        SCOPED_TRACE(base);
        HTParentAnchor* scripted = freshAnchor("f/doc.html");
        p = parse(std::string("<base href=\"") + base +
                      "\"><base href=\"http://x.test/\"><a href=a.html>a</a>",
                  scripted);
        ASSERT_TRUE(p.text->firstRun);
        const std::string address = addressOf(HTAnchor_mainDestination(p.text->firstRun->anchor));
        EXPECT_EQ(address, scripted->address.substr(0, scripted->address.size() - 8) + "a.html");
    }
}

// Any element's ID is a target, placed where A's NAME in its place would be.
TEST_F(LaterHTMLTest, IdsAreTargetsPlacedAsNamesAre) {
    const struct {
        const char* withIds;
        const char* withNames;
    } cases[] = {
        {"text<H2 ID=intro>Intro</H2>more", "text<H2><A NAME=intro>Intro</A></H2>more"},
        {"a <SPAN id=\"s\" class=x>b</SPAN>", "a <A NAME=s></A>b"},
        {"<P id=p1>one<P ID=p2>", "<P><A NAME=p1></A>one<P><A NAME=p2></A>"},
        {"x <A HREF=y ID=z>link</A> w", "x <A NAME=z HREF=y>link</A> w"},
        // Inside a link's run, a target waits for its end.
        {"<A HREF=y>in <B id=b>bold</B></A> w", "<A HREF=y>in bold</A><A NAME=b></A> w"},
        {"<UL id=u><LI>item</UL><DIV ID=d>x</DIV>",
         "<UL><LI><A NAME=u></A>item</UL><DIV><A NAME=d></A>x</DIV>"},
        {"<TABLE><TR><TD ID=c>cell<TD><I id=i>it</I></TABLE>",
         "<TABLE><TR><TD><A NAME=c></A>cell<TD><A NAME=i></A>it</TABLE>"},
    };
    // Each run as its anchor's tag and where it begins.
    auto places = [](const Parsed& p) {
        std::vector<std::string> runs;
        for (HTextRun* run = p.text->firstRun; run; run = run->next)
            runs.push_back(std::string(run->anchor->tag ? run->anchor->tag : "-") + "@" +
                           std::to_string(run->firstChar));
        return runs;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withIds);
        Parsed ids = parse(c.withIds);
        Parsed names = parse(c.withNames);
        EXPECT_EQ(ids.lines, names.lines);
        EXPECT_EQ(places(ids), places(names));
    }
}

// Ids in markup without content between are all targets, however many,
// though only a bounded number wait to be placed; inside a link, where none
// can be placed, the ones past that bound are dropped.
TEST_F(LaterHTMLTest, ManyIdsWithoutContentAreAllTargets) {
    auto targets = [](const Parsed& p) {
        long count = 0;
        for (HTextRun* run = p.text->firstRun; run; run = run->next)
            if (run->anchor->tag && run->anchor->tag[0] == 't') ++count;
        return count;
    };
    std::string ids;
    for (int i = 0; i < 1000; ++i)
        ids += "<B id=t" + std::to_string(i) + "></B>";
    EXPECT_EQ(targets(parse("<P>start" + ids + " end")), 1000);
    const long inLink = targets(parse("<P>start<A HREF=y>" + ids + "</A> end"));
    EXPECT_GT(inLink, 0);
    EXPECT_LT(inLink, 1000);
}

TEST_F(LaterHTMLTest, TablesAreGridsOfTheirCells) {
    const struct {
        std::string input;
        Lines lines;
    } cases[] = {
        // Columns as wide as their cells; heading cells centred; the blanks
        // between rows and cells, and a cell's own, one blank at most.
        {heading2 +
             "<TABLE>\n<TR><TH>Name</TH><TH>Size</TH><TH>Kind</TH></TR>\n"
             "<TR><TD>a.txt<TD>12<TD>text\n<TR>\n <TD> b.png  file</TD> <TD>3400</TD><TD>image"
             "</TABLE>after",
         {"0:", "0:h", "0:", "3:   Name     Size  Kind", "3:a.txt       12    text",
          "3:b.png file  3400  image", "3:", "3:after"}},
        // ALIGN, COLSPAN, ROWSPAN and a caption above.
        {heading2 + "<TABLE><CAPTION>Cap</CAPTION><TR><TD ALIGN=right>1<TD>wide cell"
                    "<TR><TD COLSPAN=2>both<TR><TD ROWSPAN=2>tall<TD>x<TR><TD>y</TABLE>",
         {"0:", "0:h", "0:", "3:      Cap", "3:   1  wide cell", "3:both", "3:tall  x", "3:      y",
          "3:"}},
        // A border, in ASCII outside UTF-8; BORDER=0 draws none.
        {heading2 + "<TABLE BORDER><TR><TD>a<TD>b</TABLE><TABLE BORDER=0><TR><TD>c<TD>d</TABLE>",
         {"0:", "0:h", "0:", "3:+---+---+", "3:| a | b |", "3:+---+---+", "3:", "3:c  d", "3:"}},
        // Breaks inside a cell are lines of it.
        {heading2 + "<TABLE><TR><TD>a<BR>b<TD>c</TABLE>",
         {"0:", "0:h", "0:", "3:a  c", "3:b", "3:"}},
        // Cells wrap within their share of the page.
        {heading2 + "<TABLE><TR><TD>" + std::string(50, 'a') + "<TD>" + "bb bb bb bb bb bb bb bb" +
             " bb bb bb bb bb</TABLE>",
         {"0:", "0:h", "0:", "3:" + std::string(50, 'a') + "  bb bb bb bb bb bb bb bb",
          "3:" + std::string(52, ' ') + "bb bb bb bb bb", "3:"}},
        // A table inside a cell: its cells are lines of that cell, which
        // holds a block (so the outer table is read as blocks).
        {heading2 + "<TABLE><TR><TD>out<TD><TABLE><TR><TD>i1<TD>i2</TABLE>after</TABLE>",
         {"0:", "0:h", "0:", "3:out", "3:", "3:i1", "3:i2", "3:after", "3:", "3:"}},
        // A list, or one paragraph, in a cell is its content: the items and
        // the paragraph are lines of the cell.
        {doctype + heading2 + "<TABLE><TR><TD><P>a</P><TD><UL><LI>x<LI>y</UL></TABLE>",
         {"0:", "0:h", "0:", "3:a  * x", "3:   * y", "3:"}},
        // One column, or a cell that holds a block: page layout, read as
        // paragraphs in the style around the table.
        {heading2 + "<TABLE><TR><TD>first block<TR><TD>second</TABLE>",
         {"0:", "0:h", "0:", "3:first block", "3:", "3:second", "3:", "3:"}},
        {heading2 + "<TABLE><TR><TD><H3>menu</H3><TD><P>Body text.<P>More.</TABLE>",
         {"0:", "0:h", "0:", "3:menu", "3:", "3:Body text.", "3:", "3:More.", "3:", "3:"}},
        // Too wide even at its narrowest: a row a line, cells after tabs.
        {heading2 + "<TABLE><TR><TD>" + std::string(40, 'a') + "<TD>" + std::string(40, 'b') +
             "</TABLE>",
         {"0:", "0:h", "0:", "3:" + std::string(40, 'a'), "3:" + std::string(40, 'b'), "3:"}},
        // Text outside any cell, and an unended table.
        {heading2 + "<TABLE>loose<TR><TD>a<TD>b",
         {"0:", "0:h", "0:", "3:loose", "3:a      b", "3:"}},
    };
    expectLinesWithoutMessages(cases);
}

// What later HTML writes around its text is written in a cell as in the
// text: blanks one, SUP's mark, an image that is a link's only content,
// a frame's reference; a link's image with text after it is no label.
TEST_F(LaterHTMLTest, CellsReadTheirContentAsTheTextDoes) {
    const struct {
        std::string input;
        Lines lines;
    } cases[] = {
        {doctype + heading2 +
             "<TABLE><TR><TD>10<SUP>24</SUP>   kg<TD><A HREF=x><IMG SRC=\"/i/logo.png\"></A>"
             "<TR><TD>a  \n b<TD><IFRAME SRC=f.html TITLE=Map></IFRAME></TABLE>",
         {"0:", "0:h", "0:", "3:10^24 kg  [logo.png][1]", "3:a b       Frame: Map[2]", "3:"}},
        {doctype + heading2 + "<TABLE><TR><TD><A HREF=x><IMG SRC=a.png>text</A><TD>y</TABLE>",
         {"0:", "0:h", "0:", "3:text[1]  y", "3:"}},
    };
    expectLinesWithoutMessages(cases);
}

TEST_F(LaterHTMLTest, LinksInCellsKeepTheirNumbersAndLines) {
    HTParentAnchor* anchor = freshAnchor();
    Parsed p =
        parse(heading2 +
                  "<A HREF=before>b</A><TABLE><TR><TD><A HREF=one>one</A><TD>x"
                  "<TR><TD>y<TD>long text <A NAME=here HREF=two>two</A></TABLE><A HREF=after>a</A>",
              anchor);
    EXPECT_EQ(p.lines, (Lines{"0:", "0:h", "0:", "3:b[1]", "3:", "3:one[2]  x",
                              "3:y       long text two[3]", "3:", "3:a[4]"}));
    const char* destinations[] = {"before", "one", "two", "after"};
    for (long n = 1; n <= 4; ++n) {
        HTChildAnchor* child = HText_childAtNumber(p.text, n);
        ASSERT_TRUE(child);
        EXPECT_NE(addressOf(HTAnchor_mainDestination(child)).find(destinations[n - 1]),
                  std::string::npos);
    }
    // Each run is placed on the line that shows its anchor.
    EXPECT_EQ(HText_lineOfCharacter(p.text, HText_numberedRun(p.text, 2)->firstChar), 5);
    EXPECT_EQ(HText_lineOfCharacter(p.text, HText_numberedRun(p.text, 3)->firstChar), 6);
    EXPECT_EQ(HText_lineOfCharacter(p.text, HText_numberedRun(p.text, 4)->firstChar), 8);
}

TEST_F(LaterHTMLTest, LongTablesAreLaidOutInParts) {
    // Rows beyond the part's bound make a grid of their own; every row shows.
    std::string input = "<TABLE>";
    for (int i = 0; i < 2500; ++i)
        input += "<TR><TD>" + std::to_string(i) + "<TD>" + (i < 1000 ? "x" : "longer text");
    Parsed p = parse(input + "</TABLE>");
    EXPECT_EQ(p.lines[1], "3:0    x");
    EXPECT_EQ(p.lines[1000], "3:999  x");
    EXPECT_EQ(p.lines[1001], "3:1000  longer text");
    EXPECT_EQ(p.lines[2500], "3:2499  longer text");
}

TEST_F(LaterHTMLTest, ATableTooWideIsWrittenRowByRow) {
    // Once a row is too wide for any grid, what follows is written row by
    // row as it is read, a block in a later cell notwithstanding.
    const std::string wide = "<TD>" + std::string(40, 'a') + "<TD>" + std::string(40, 'b');
    Parsed p = parse("<TABLE><TR>" + wide + "<TR><TD>x<TD><P>y</TABLE>");
    EXPECT_EQ(p.lines, (Lines{"0:", "3:" + std::string(40, 'a'), "3:" + std::string(40, 'b'),
                              "3:x       y", "3:"}));
}

TEST_F(LaterHTMLTest, ACellOfMegabytesIsLaidOutInParts) {
    // Past the bound of text held, what is read is written and the cell goes
    // on; nothing is lost.
    std::string words;
    for (int i = 0; words.size() < 3 * 1024 * 1024; ++i)
        words += "word" + std::to_string(i) + " ";
    Parsed p = parse("<TABLE><TR><TD>" + words + "end</TABLE>");
    std::string text;
    for (const std::string& line : p.lines)
        text += line.substr(line.find(':') + 1) + " ";
    EXPECT_NE(text.find("word0 word1"), std::string::npos);
    EXPECT_NE(text.find("word99999 word100000"), std::string::npos);
    EXPECT_NE(text.find(" end "), std::string::npos);
}

TEST_F(LaterHTMLTest, PreformattedTextKeepsItsLinesAndReadsItsMarkup) {
    const struct {
        std::string input;
        Lines lines;
    } cases[] = {
        // The line feed after <PRE> goes; blanks and line ends stay; tags
        // and references are read; tabs go to every eighth column.
        {"<PRE>\nint  x;\n<A HREF=y>link</A> &amp;&lt;b&gt;\n\tend\n</PRE>after",
         {"0:", "0:int  x;", "0:link[1] &<b>", "8:end", "0:", "3:after"}},
        {"<PRE>ab\tc\tdefghijk\tl</PRE>", {"0:", "0:ab      c       defghijk        l"}},
        // A CR LF is one line end, a lone CR another.
        {"<PRE>a\r\nb\rc</PRE>", {"0:", "0:a", "0:b", "0:c"}},
        // Inside a list, PRE goes back to the list's style when it ends.
        {"<UL><LI>i<PRE>code</PRE>more</UL>", {"0:", "7:i", "10:", "0:code", "0:", "7:more"}},
        // BR in PRE is a line end too.
        {"<PRE>a<BR>b</PRE>", {"0:", "0:a", "0:b"}},
        // Unlike XMP, the end tag of PRE is not needed for markup to be read.
        {"<PRE><B>x</B></PRE>", {"0:", "0:x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Parsed p = parse(c.input);
        EXPECT_EQ(p.lines, c.lines);
        ASSERT_TRUE(p.text);
    }
}

TEST_F(LaterHTMLTest, PreformattedTabsGoToEveryEighthColumn) {
    // On every line of PRE, the first too, a tab goes on to the next
    // multiple of eight (the text object's rule; it counts the columns).
    EXPECT_EQ(parse("<PRE>\tx\n1234567\ty\n12345678\tz\ta</PRE>").lines,
              (Lines{"0:", "8:x", "0:1234567 y", "0:12345678        z       a"}));
    // A line cut at the margin goes on in columns of its own.
    page_width = 20;
    EXPECT_EQ(parse("<PRE>123456789012345678901234\tb</PRE>").lines,
              (Lines{"0:", "0:12345678901234567890", "0:1234    b"}));
}

TEST_F(LaterHTMLTest, ScriptsAreHiddenToTheirOwnEndTag) {
    const struct {
        std::string input;
        Lines lines;
    } cases[] = {
        {"a<script>if (a</b) document.write(\"</p><p>x\");</script>b", {"0:ab"}},
        {"a<SCRIPT><!-- document.write(\"<b>x</b>\"); // --></SCRIPT>b", {"0:ab"}},
        {"a<style>/* </sty */ p > a { x: \"&amp;\" }</STYLEX>b</style>c", {"0:ac"}},
        // An end tag whose name a blank or "/" ends runs to its ">", as
        // browsers read it; a longer name is no end tag.
        {"a<style>p { }</STYLE >b</style>c", {"0:abc"}},
        {"a<script>x</script\n  foo=bar>b", {"0:ab"}},
        {"a<script>x</script/>b<script>y</scripts>z</script\t>c", {"0:abc"}},
        {"a<script>x</script", {"0:a"}},
        // Never ended: the rest of the document is hidden, as browsers do.
        {"shown<SCRIPT>var hidden = \"<p>more</p>\";\n<P>text\n<H1>head</H1>", {"0:shown"}},
    };
    expectLinesWithoutMessages(cases);
}

TEST_F(LaterHTMLTest, UnterminatedScriptOfManyMegabytesEnds) {
    // Hidden content is taken as it comes: nothing of it is kept, and the
    // parse ends with the input.
    std::string input = "start<SCRIPT>";
    for (int i = 0; input.size() < 8 * 1024 * 1024; ++i)
        input += "x = a</b; <!-- y < z </scrip> \n";
    Parsed p = parse(input);
    EXPECT_EQ(p.lines, Lines{"0:start"});
    EXPECT_EQ(p.err, "");
}

TEST_F(LaterHTMLTest, EndTagsLaterHTMLAllowsAreTakenSilently) {
    const struct {
        const char* input;
        Lines lines;
        const char* err;
    } cases[] = {
        {"<P>a</P><UL><LI>b</LI></UL><DL><DT>c</DT><DD>d</DD></DL>",
         {"0:a", "0:", "7:b", "10:", "2:c" + pad22 + "d"},
         ""},
        {"a</TD></TR></TH></IMG></META></LINK></BASE>b", {"0:ab"}, ""},
        // What follows </P> begins a line; blanks after it go.
        {"<P>a</P> b <P>c</P>\n<P>d", {"0:a", "0:b", "0:c", "0:d"}, ""},
        {"a</DIV></SECTION></PRE></TABLE>b", {"0:ab"}, ""},
        // The early dialect's own messages stay where later HTML has no
        // such end tag either.
        {"a</ISINDEX>b", {"0:ab"}, "SGML: Illegal end tag </ISINDEX> found.\n"},
        {"a</NEXTID>b", {"0:ab"}, "SGML: Illegal end tag </NEXTID> found.\n"},
        {"<A HREF=>x</A>", {"0:x"}, "SGML: found = but no value\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Parsed p = parse(c.input);
        EXPECT_EQ(p.lines, c.lines);
        EXPECT_EQ(p.err, c.err);
    }
}

TEST_F(LaterHTMLTest, BlanksAfterEndTagsKeepWordsApart) {
    // The blanks after </LI>, </DT>, </DD> and </TD> are one blank before
    // a word on the same line; none where a line or a tab column begins.
    const struct {
        const char* input;
        Lines lines;
    } cases[] = {
        {"a</LI> b", {"0:a b"}},
        {"a</TD>  \n b</TH>c", {"0:a bc"}},
        {"<UL><LI>one</LI> two</UL>", {"0:", "7:one two"}},
        {"word</DD> <A HREF=x>link</A>", {"0:word link[1]"}},
        {"<DL><DT>term</DT> and<DD>def</DD>\n more</DL>",
         {"0:", "2:term and" + std::string(15, ' ') + "def more"}},
        // A tab column: the blank would move it.
        {"<DL><DT>a234567890123456789012</DT> <DD>d</DL>", {"0:", "2:a234567890123456789012 d"}},
        {"<UL><LI>a</LI>\n<LI>b</LI>\n</UL>", {"0:", "7:a", "10:", "7:b"}},
        {"<UL>\n<LI>a</LI> <LI> b</LI> </UL> after", {"0:", "7:a", "10:", "7:b", "10:", "3:after"}},
        {"x</LI></DD> y", {"0:x y"}},
        // Words already apart keep the blanks they had, and get no other.
        {"x \n</DT>\ny", {"0:x  y"}},
    };
    expectLinesWithoutMessages(cases);
}

// ---- Lists of later documents ----------------------------------------

// A DOCTYPE declaration or an HTML start tag, wherever it stands, makes the
// document later HTML from there on: the list after it is one of later HTML.
TEST_F(LaterHTMLTest, ADoctypeOrAnHtmlTagMakesALaterDocument) {
    const struct {
        std::string input;
        bool later;
    } cases[] = {
        {"<!DOCTYPE html><p>x", true},
        {"\n  <!doctype HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">x", true},
        {"<!-- c --><!DocType html>x", true},
        {"x<!DOCTYPE html>", true},
        {"<H1>t</H1><!DOCTYPE html>", true},
        {"<HTML LANG=en>", true},
        {"text<html>", true},
        {"<!DOCTYPEX html>x", false},
        {"<!ELEMENT x>y", false},
        {"<!-- <!DOCTYPE html> <html> -->x", false},
        {"x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Lines lines = parse(c.input + "<UL><LI>item</UL>").lines;
        const bool bulleted = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("* item") != std::string::npos;
        });
        EXPECT_EQ(bulleted, c.later);
    }
}

TEST_F(LaterHTMLTest, ListsOfLaterDocumentsAreNumberedAndNested) {
    const struct {
        std::string input;
        Lines lines;
    } cases[] = {
        // Items on lines of their own, markers hanging before the text, a
        // blank line only around the outermost list (the last line of each
        // case is the one the end of the document finishes).
        {doctype + "a<UL><LI>one<LI>two</UL>b", {"0:a", "0:", "5:* one", "5:* two", "7:", "3:b"}},
        // The bullet changes with the depth; each depth one step further in.
        {doctype + "<UL><LI>1<UL><LI>2<UL><LI>3<UL><LI>4<UL><LI>5</UL></UL></UL></UL></UL>",
         {"0:", "5:* 1", "9:+ 2", "13:o 3", "17:- 4", "21:* 5", "7:", "7:"}},
        // Numbers: from START, in each TYPE, VALUE setting the count; a
        // number wider than its step pushes the text along.
        {doctype + "<OL><LI>a<LI>b</OL>", {"0:", "4:1. a", "4:2. b", "7:", "7:"}},
        {doctype + "<OL START=9><LI>a<LI>b<LI VALUE=-2>c<LI>d</OL>",
         {"0:", "4:9. a", "3:10. b", "3:-2. c", "3:-1. d", "7:", "7:"}},
        {doctype + "<OL TYPE=a START=26><LI>z<LI>aa</OL><OL TYPE=A START=703><LI>x</OL>",
         {"0:", "4:z. z", "3:aa. aa", "7:", "2:AAA. x", "7:", "7:"}},
        {doctype + "<OL TYPE=i START=3><LI>x<LI>y</OL><OL TYPE=I START=3999><LI>a<LI>b</OL>",
         {"0:", "2:iii. x", "3:iv. y", "7:", "0:MMMCMXCIX. a", "1:4000. b", "7:", "7:"}},
        {doctype + "<OL TYPE=i START=0><LI>z</OL><OL TYPE=x><LI>w</OL>",
         {"0:", "4:0. z", "7:", "4:1. w", "7:", "7:"}},
        // Reversed counts down from START; without it, it counts up.
        {doctype + "<OL REVERSED START=2><LI>a<LI>b<LI>c</OL><OL REVERSED><LI>x<LI>y</OL>",
         {"0:", "4:2. a", "4:1. b", "4:0. c", "7:", "4:1. x", "4:2. y", "7:", "7:"}},
        // A paragraph right after the marker stays on its line; a later one,
        // and the text after a nested list, go on under the item's text.
        {doctype + "<OL><LI><P>first</P><P>more</P><OL><LI>in</OL>after</OL>",
         {"0:", "4:1. first", "7:more", "8:1. in", "7:after", "7:", "7:"}},
        // A long item wraps under its own text.
        {doctype + "<UL><LI>" + std::string(40, 'x') + " " + std::string(40, 'y') + "</UL>",
         {"0:", "5:* " + std::string(40, 'x'), "7:" + std::string(40, 'y'), "7:", "7:"}},
        // Links in items keep their numbers; what follows an item's end
        // begins a line under the items' text.
        {doctype + "<UL><LI><A HREF=x>l</A></LI> tail <LI>n</LI></UL>",
         {"0:", "5:* l[1]", "7:tail", "5:* n", "7:", "7:"}},
        // An early document's list keeps the List style; a DOCTYPE after
        // text makes the lists after it later ones all the same.
        {"<UL><LI>one<LI>two</UL>", {"0:", "7:one", "10:", "7:two"}},
        {"x<!DOCTYPE html><UL><LI>one<LI>two</UL>",
         {"0:x", "0:", "5:* one", "5:* two", "7:", "7:"}},
    };
    expectLinesWithoutMessages(cases);
}

TEST_F(LaterHTMLTest, DeepListsKeepRoomOnNarrowPages) {
    // Deeper than the steps go, and on a page narrower than the steps, the
    // text keeps half the page at least.
    std::string input = doctype;
    for (int i = 0; i < 12; ++i)
        input += "<UL><LI>d";
    page_width = 16;
    Parsed p = parse(input);
    ASSERT_GE(p.lines.size(), 13u);
    EXPECT_EQ(p.lines[1], "5:* d");
    EXPECT_EQ(p.lines[2], "6:+ d"); // 8 columns of text at most: half of 16
    EXPECT_EQ(p.lines[12], "6:- d");
}

TEST_F(LaterHTMLTest, NamedCharactersOfEachGroup) {
    const struct {
        const char* input;
        const char* latin1; // as written outside UTF-8
        const char* utf8;
    } cases[] = {
        // Latin-1 letters and signs; names keep their case.
        {"caf&eacute; &Eacute;T&Eacute;", "caf\xE9 \xC9T\xC9", "caf\xC3\xA9 \xC3\x89T\xC3\x89"},
        {"&copy;&reg;&deg;&plusmn;&frac12;&yuml;", "\xA9\xAE\xB0\xB1\xBD\xFF",
         "\xC2\xA9\xC2\xAE\xC2\xB0\xC2\xB1\xC2\xBD\xC3\xBF"},
        {"a&nbsp;b &quot;q&quot;",
         "a\xA0"
         "b \"q\"",
         "a\xC2\xA0"
         "b \"q\""},
        // Symbols and Greek: beyond ISO-8859-1, so "?" outside UTF-8.
        {"&alpha;&Omega;&rArr;&rarr;&infin;", "?????",
         "\xCE\xB1\xCE\xA9\xE2\x87\x92\xE2\x86\x92\xE2\x88\x9E"},
        // The special group: typography and marks.
        {"&mdash;&hellip;&euro;&OElig;&lrm;", "?????",
         "\xE2\x80\x94\xE2\x80\xA6\xE2\x82\xAC\xC5\x92\xE2\x80\x8E"},
        // The early entities, whatever the character set; bullet stays the
        // byte it always was, beside HTML 4.01's bull.
        {"&lt;&gt;&amp;&bullet;&bull;", "<>&\xB7?", "<>&\xB7\xE2\x80\xA2"},
        // Not names: the case differs, or no such entity; they vanish with
        // the character after them, as an unknown name always did.
        {"a&EACUTE;b&Copy;c&foo;d", "abcd", "abcd"},
        // Like the early ones, without a ";" before a byte that is not a
        // letter or digit, which they swallow.
        {"&eacute &eacute<", "\xE9\xE9", "\xC3\xA9\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        for (int utf8 : {0, 1}) {
            HTML_useUtf8(utf8);
            EXPECT_EQ(parse(c.input).lines, Lines{std::string("0:") + (utf8 ? c.utf8 : c.latin1)});
        }
    }
}

TEST_F(LaterHTMLTest, EveryNamedCharacterOfTheStandardIsKnown) {
    // Each name of the list gives its characters in UTF-8, none the mark,
    // and the names are in the order lookups rely on.
    HTML_useUtf8(1);
    // A later document sets the character set its references are written
    // in, and reads them all.
    parse("<!DOCTYPE html>");
    ASSERT_EQ(HTEntity_count(), 2125u);
    for (std::size_t i = 0; i < HTEntity_count(); ++i) {
        const std::string name(HTEntity_name(i));
        SCOPED_TRACE(name);
        if (i > 0) {
            EXPECT_LT(HTEntity_name(i - 1), HTEntity_name(i));
        }
        const char* text = SGML_entityText(HTML_docType, name.data(), name.size());
        ASSERT_NE(text, nullptr);
        if (name != "quest") {
            EXPECT_NE(std::string(text), "?"); // the mark
        }
        EXPECT_NE(std::string(text), "");
    }
    EXPECT_EQ(HTEntity_name(HTEntity_count()), "");
    // Names of HTML5, a character or two; case matters; a name of the list
    // cut short or made longer is none.
    const struct {
        const char* input;
        const char* latin1;
        const char* utf8;
    } cases[] = {
        {"it&apos;s", "it's", "it's"},
        {"&NotEqualTilde;", "?", "\xE2\x89\x82\xCC\xB8"},
        {"&fjlig;&nbsp;", "fj\xA0", "fj\xC2\xA0"},
        {"&Lang;&lang;&rang;", "???", "\xE2\x9F\xAA\xE2\x9F\xA8\xE2\x9F\xA9"},
        {"&Afr;&zwnj;", "??", "\xF0\x9D\x94\x84\xE2\x80\x8C"},
        {"a&APOS;b&apo;c&aposs;d", "abcd", "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        for (int utf8 : {0, 1}) {
            HTML_useUtf8(utf8);
            EXPECT_EQ(parse(std::string("<!DOCTYPE html>") + c.input).lines,
                      Lines{std::string("0:") + (utf8 ? c.utf8 : c.latin1)});
        }
    }
    // The early dialect reads the names of HTML 4.01 only, as ever.
    HTML_useUtf8(0);
    EXPECT_EQ(parse("it&apos;s &eacute;&LT;&AMP;&lang;").lines, Lines{"0:its \xE9?"});
}

TEST_F(LaterHTMLTest, NumericReferencesAtEveryBoundary) {
    const struct {
        const char* input;
        const char* latin1;
        const char* utf8;
    } cases[] = {
        {"&#0;", "?", "?"},
        {"&#65;&#x42;&#X43;&#x00044;", "ABCD", "ABCD"},
        {"&#127;", "?", "?"}, // DEL
        {"&#128;", "?", "?"}, // C1 controls, U+0080 to U+009F
        {"&#159;", "?", "?"},
        {"&#160;", "\xA0", "\xC2\xA0"}, // the first character after them
        {"&#233;", "\xE9", "\xC3\xA9"},
        {"&#255;", "\xFF", "\xC3\xBF"},
        {"&#256;", "?", "\xC4\x80"}, // beyond ISO-8859-1
        {"&#x7FF;&#x800;", "??", "\xDF\xBF\xE0\xA0\x80"},
        {"&#xD7FF;", "?", "\xED\x9F\xBF"},
        {"&#xD800;&#xDFFF;", "??", "??"}, // surrogates
        {"&#xFFFD;&#xFFFE;&#xFDD0;", "???", "\xEF\xBF\xBD??"},
        {"&#x10000;", "?", "\xF0\x90\x80\x80"},
        {"&#x10FFFD;&#x10FFFF;", "??", "\xF4\x8F\xBF\xBD?"},
        {"&#x110000;&#1114112;", "??", "??"},
        {"&#99999999999999999999999999999999999999;", "?", "?"},
        {"&#x0000000000000000000000000000000000041;", "A", "A"},
        // Tab and line feed are no controls of the terminal; a CR is.
        {"<PRE>a&#9;b</PRE>", "a       b", "a       b"},
        {"a&#10;b&#13;c", "a b?c", "a b?c"},
        // The ";" may be left out before a byte that is no letter or digit,
        // which goes with it, as after a named entity.
        {"&#233 x&#233<", "\xE9x\xE9", "\xC3\xA9x\xC3\xA9"},
        // Not a number: the reference vanishes, as an unknown name does.
        {"a&#;b&#x;c&#12z;d&#xG1;e&# f", "abcdef", "abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        for (int utf8 : {0, 1}) {
            HTML_useUtf8(utf8);
            Parsed p = parse(c.input);
            ASSERT_FALSE(p.lines.empty());
            EXPECT_EQ(p.lines.back(), std::string("0:") + (utf8 ? c.utf8 : c.latin1));
        }
    }
    // A string of digits far longer than a name is kept: still one "?".
    for (const std::string& digits : {std::string(100000, '9'), "x" + std::string(100000, 'F')}) {
        EXPECT_EQ(parse("a&#" + digits + ";b").lines, Lines{"0:a?b"});
    }
}

TEST(HTMLReferenceTest, ReferencedCodes) {
    const struct {
        std::string digits;
        long code;
    } cases[] = {
        {"0", 0},
        {"127", 127},
        {"x7f", 127},
        {"X7F", 127},
        {"1114111", 0x10FFFF},
        {"x10FFFF", 0x10FFFF},
        {"1114112", HTML_LAST_CODE_POINT + 1},
        {"x110000", HTML_LAST_CODE_POINT + 1},
        {std::string(300, '9'), HTML_LAST_CODE_POINT + 1},
        {"x" + std::string(300, 'f'), HTML_LAST_CODE_POINT + 1},
        {std::string(300, '0') + "65", 65},
        {"", -1},
        {"x", -1},
        {"12a", -1},
        {"xg", -1},
        {"-1", -1},
        {"a1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        EXPECT_EQ(HTML_referencedCode(c.digits), c.code);
    }
}

TEST(HTMLReferenceTest, EncodedCharacters) {
    const struct {
        long code;
        const char* latin1;
        const char* utf8;
    } cases[] = {
        {0, "?", "?"},
        {9, "\t", "\t"},
        {10, "\n", "\n"},
        {13, "?", "?"},
        {31, "?", "?"},
        {32, " ", " "},
        {126, "~", "~"},
        {127, "?", "?"},
        {128, "?", "?"},
        {159, "?", "?"},
        {160, "\xA0", "\xC2\xA0"},
        {255, "\xFF", "\xC3\xBF"},
        {256, "?", "\xC4\x80"},
        {0x7FF, "?", "\xDF\xBF"},
        {0x800, "?", "\xE0\xA0\x80"},
        {0xD7FF, "?", "\xED\x9F\xBF"},
        {0xD800, "?", "?"},
        {0xDFFF, "?", "?"},
        {0xE000, "?", "\xEE\x80\x80"},
        {0xFDCF, "?", "\xEF\xB7\x8F"},
        {0xFDD0, "?", "?"},
        {0xFDEF, "?", "?"},
        {0xFFFD, "?", "\xEF\xBF\xBD"},
        {0xFFFE, "?", "?"},
        {0xFFFF, "?", "?"},
        {0x10000, "?", "\xF0\x90\x80\x80"},
        {0x1FFFE, "?", "?"},
        {0x10FFFD, "?", "\xF4\x8F\xBF\xBD"},
        {0x10FFFF, "?", "?"},
        {0x110000, "?", "?"},
        {-1, "?", "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        for (bool utf8 : {false, true}) {
            char out[HTML_MAX_CHARACTER_BYTES];
            std::size_t n = HTML_encodeCharacter(c.code, utf8, out);
            EXPECT_EQ(std::string(out, n), utf8 ? c.utf8 : c.latin1);
        }
    }
}
