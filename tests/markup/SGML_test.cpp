// The parser driven by a small recording document type shaped like HTML:
// every start, end and content character is written to a log, so each case
// shows exactly what the parser made of its input.
#include "SGML.h"

#include "HTSettings.h"

#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string events; // starts, ends and content
std::string order;  // element order with the enclosing element seen by each handler
std::string title;  // what TITLE's own character handler received

const char* nameOf(SGMLElement* e) {
    return e ? e->tag->name : "-";
}

void recordStart(SGMLTag* tag, SGMLElement* enclosing) {
    events += '<';
    events += tag->name;
    for (SGMLAttribute* a = tag->attributes; a->name; ++a) {
        if (!a->present) continue;
        events += ' ';
        events += a->name;
        if (a->value) events += "=" + *a->value;
    }
    events += '>';
    order += std::string("+") + tag->name + "/" + nameOf(enclosing) + " ";
}

void recordEnd(SGMLTag* tag, SGMLElement* enclosing) {
    events += std::string("</") + tag->name + ">";
    order += std::string("-") + tag->name + "/" + nameOf(enclosing) + " ";
}

void recordCharacter(char c) {
    events += c;
}

void recordTitle(char c) {
    title += c;
}

// Run handlers doing what the character handlers do, for SGML_feedBlock.
void recordRun(const char* s, long n) {
    events.append(s, static_cast<std::size_t>(n));
}

void recordTitleRun(const char* s, long n) {
    title.append(s, static_cast<std::size_t>(n));
}

SGMLAttribute noAttributes[] = {{}};
SGMLAttribute aAttributes[] = {{"NAME", false, {}}, {"TYPE", false, {}}, {"HREF", false, {}}, {}};
SGMLAttribute ulAttributes[] = {{"COMPACT", false, {}}, {}};
SGMLAttribute olAttributes[] = {{"COMPACT", false, {}}, {}};
SGMLAttribute quoteAttributes[] = {{"CITATION", false, {}}, {"CITATIONS", false, {}}, {}};

// SGML_feed uses only the character handlers; UL has no run handler, so
// that SGML_feedBlock meets elements both with and without one.
SGMLTag root = {"DOC",       noAttributes,    nullptr,   0,
                recordStart, recordCharacter, recordEnd, recordRun};

// LI's end tag is taken by a handler of its own (P's is still illegal).
void recordEndOfEmpty(SGMLTag* tag, SGMLElement*) {
    events += std::string("</") + tag->name + "?>";
}

SGMLTag tags[] = {
    {"TITLE", noAttributes, nullptr, 0, recordStart, recordTitle, recordEnd, recordTitleRun},
    {"A", aAttributes, nullptr, 0, recordStart, recordCharacter, recordEnd, recordRun},
    {"UL", ulAttributes, nullptr, 0, recordStart, recordCharacter, recordEnd},
    {"OL", olAttributes, nullptr, 0, recordStart, recordCharacter, recordEnd, recordRun},
    {"LI", noAttributes, nullptr, 0, recordStart, recordCharacter, nullptr, recordRun,
     recordEndOfEmpty},
    {"P", noAttributes, nullptr, 0, recordStart, recordCharacter, nullptr, recordRun},
    {"XMP", noAttributes, nullptr, 1, recordStart, recordCharacter, recordEnd, recordRun},
    {"BLOCKQUOTE", quoteAttributes, nullptr, 0, recordStart, recordCharacter, recordEnd, recordRun},
    // Never found: the first tag of a name, in table order, is the one.
    {"xmp", noAttributes, nullptr, 0, recordStart, recordCharacter, recordEnd, recordRun},
    {},
};

SGMLEntity entities[] = {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {}};

const SGMLDocType dtd = {tags, &root, entities};

// The same document type reading character references: a reference shows
// as the characters the parser passed for it, in braces; one whose name
// after "#" begins with q makes none.
const char* recordReference(const char* digits, std::size_t length) {
    static std::string text;
    if (length > 0 && digits[0] == 'q') return nullptr;
    text = "{" + std::string(digits, length) + "}";
    return text.c_str();
}

// Its values are rewritten as they are stored: each "&" becomes "+".
void rewriteValue(const SGMLAttribute&, std::string& value) {
    for (char& c : value)
        if (c == '&') c = '+';
}

// Its declarations show as "<!" and the name.
void recordDeclaration(const char* name, std::size_t length) {
    events += "<!" + std::string(name, length) + ">";
}

// Every element takes an ID; tags of other names are read for it; each
// start tag with an ID shows as "{", the tag's name ("?" for another
// name), "#" and the ID, after the element's start.
SGMLAttribute commonAttributes[] = {{"ID", false, {}}, {}};
SGMLTag otherTag = {"", noAttributes, nullptr, 0, nullptr, nullptr, nullptr};

void recordStarted(SGMLTag* tag, SGMLElement*) {
    const SGMLAttribute& id = commonAttributes[0];
    if (!id.present) return;
    events += std::string("{") + (tag == &otherTag ? "?" : tag->name) + "#" +
              (id.value ? *id.value : "") + "}";
}

const SGMLDocType referenceDtd = {tags,      &root,        entities,          recordReference,
                                  nullptr,   rewriteValue, recordDeclaration, commonAttributes,
                                  &otherTag, recordStarted};

SGMLAttribute& attribute(SGMLAttribute* list, const char* name) {
    for (; list->name; ++list)
        if (std::string(list->name) == name) return *list;
    throw std::logic_error("no such attribute");
}

struct Result {
    std::string events;
    std::string stderrText;
};

// Parses one whole document and returns the log and what went to stderr.
// With a split position, the document goes to SGML_feedBlock in two blocks
// cut there instead of character by character.
Result parse(const std::string& input, std::size_t split = std::string::npos,
             const SGMLDocType& type = dtd) {
    events.clear();
    order.clear();
    title.clear();
    testing::internal::CaptureStderr();
    SGML_open(type);
    if (split == std::string::npos) {
        for (char c : input)
            SGML_feed(type, c);
    } else {
        SGML_feedBlock(type, input.data(), static_cast<long>(split));
        SGML_feedBlock(type, input.data() + split, static_cast<long>(input.size() - split));
    }
    SGML_close(type);
    std::string err = testing::internal::GetCapturedStderr();
    return {events, err};
}

class SGMLTest : public testing::Test {
  protected:
    void SetUp() override { HTSettings_reset(); }
    void TearDown() override { HTSettings_reset(); }
};

struct Case {
    const char* input;
    const char* events;
};

const Case documentCases[] = {
    // Attributes: unquoted, quoted with a blank, absent; case of names.
    {"<A HREF=x.html NAME=\"n 1\">t</A>", "<DOC><A NAME=n 1 HREF=x.html>t</A></DOC>"},
    {"<a href=y type=Up>t</a>", "<DOC><A TYPE=Up HREF=y>t</A></DOC>"},
    {"<A HREF=\"a>b\nc d\">t</A>", "<DOC><A HREF=a>b\nc d>t</A></DOC>"},
    {"<A HREF = x NAME\t=\t\"q\" >t</A>", "<DOC><A NAME=q HREF=x>t</A></DOC>"},
    {"<A HREF=x=y>t</A>", "<DOC><A HREF=x=y>t</A></DOC>"},
    {"<A HREF='x y'>t</A>", "<DOC><A HREF='x>t</A></DOC>"},
    // A bare attribute is present without a value; presence is per start tag.
    {"<UL COMPACT><UL>x</UL></UL>", "<DOC><UL COMPACT><UL>x</UL></UL></DOC>"},
    {"<A NAME HREF=z>t</A>", "<DOC><A NAME HREF=z>t</A></DOC>"},
    // Entities: exact case, the character after the name is consumed.
    {"a&LT;b", "<DOC>ab</DOC>"},
    {"&lt;B&gt;", "<DOC><B></DOC>"},
    {"x &lt y", "<DOC>x <y</DOC>"},
    {"a & b", "<DOC>a b</DOC>"},
    {"&lt<A>t", "<DOC><A>t</DOC>"},
    {"&amp;&amp;", "<DOC>&&</DOC>"},
    {"&unknown;z", "<DOC>z</DOC>"},
    // Comments, declarations and unknown tags are skipped up to their `>`.
    {"a<!-- note -->b", "<DOC>ab</DOC>"},
    // A comment ends at "-->" only; conditional ones are comments too.
    {"a<!-- x > y -->b", "<DOC>ab</DOC>"},
    {"a<!--[if IE]><A>x</A><![endif]-->b", "<DOC>ab</DOC>"},
    {"a<![if !IE]>b<![endif]>c", "<DOC>abc</DOC>"},
    {"a<!-->b<!--->c<!---->d<!-- -- >e--->f", "<DOC>abcdf</DOC>"},
    // "--!>" ends one too, as browsers read it; "--!" before anything else
    // does not, nor "-!>" or "!>".
    {"a<!-- x -- y --!>z -->b", "<DOC>az -->b</DOC>"},
    {"a<!-- x --!->y --!x>z -!> !> ---!>b", "<DOC>ab</DOC>"},
    {"a<!----!>b<!-- --!-->c", "<DOC>abc</DOC>"},
    {"a<!--open <A>x", "<DOC>a</DOC>"},
    {"a<!-x>b<!>c<!DOCTYPE html>d", "<DOC>abcd</DOC>"},
    {"a<FOO bar=1>b<FOO>c", "<DOC>abc</DOC>"},
    {"a<>b", "<DOC>ab</DOC>"},
    // Blanks may follow an end tag's name, before its ">".
    {"<A>x</A >y", "<DOC><A>x</A>y</DOC>"},
    {"<OL>t</OL\n>y", "<DOC><OL>t</OL>y</DOC>"},
    {"<UL><A>x</a \t\r\n ></UL \n>y", "<DOC><UL><A>x</A></UL>y</DOC>"},
    {"<A>x</FOO >y", "<DOC><A>xy</A></DOC>"},
    // A malformed end tag has no effect; the element stays open.
    {"<A>x</ A>y", "<DOC><A>xy</A></DOC>"},
    {"<A>x</A x>y", "<DOC><A>xy</A></DOC>"},
    {"<A>x</A \f>y", "<DOC><A>xy</A></DOC>"},
    {"<A>x</A/>y", "<DOC><A>xy</A></DOC>"},
    {"<A>x</A >y</A", "<DOC><A>x</A>y</DOC>"},
    // Literal content: only the own end tag, in any case, ends it.
    {"<XMP><B>&amp; a  b\n</xmp>c", "<DOC><XMP><B>&amp; a  b\n</XMP>c</DOC>"},
    {"<XMP></XM>a</XMP>", "<DOC><XMP></XM>a</XMP></DOC>"},
    {"<XMP><</XMP>", "<DOC><XMP><</XMP></XMP></DOC>"},
    {"<XMP></XMPS></XMP>", "<DOC><XMP></XMPS></XMP></DOC>"},
    {"<XMP></XMP ></XMP>", "<DOC><XMP></XMP ></XMP></DOC>"}, // only an exact end tag ends it
    {"<XMP>open", "<DOC><XMP>open</XMP></DOC>"},
    // Recovery: unmatched end tags close inner elements, stop at the root.
    {"<UL><LI>t</OL>u", "<DOC><UL><LI>t</UL>u</DOC>"},
    {"<UL><A>t</UL>u", "<DOC><UL><A>t</A></UL>u</DOC>"},
    {"<UL><OL>t", "<DOC><UL><OL>t</OL></UL></DOC>"},
    // A document ending inside a tag drops it.
    {"x<A HREF=\"y", "<DOC>x</DOC>"},
    {"x<A HREF=y", "<DOC>x</DOC>"},
    {"x</A", "<DOC>x</DOC>"},
    {"x&amp", "<DOC>x</DOC>"},
    // Bytes above 127 end a tag name but belong to attribute names.
    {"<A\xE9>t</A>", "<DOC><A>t</A></DOC>"},
    {"\xB7<P>\xFF", "<DOC>\xB7<P>\xFF</DOC>"},
};

TEST_F(SGMLTest, DocumentsGiveTheseEvents) {
    for (const Case& c : documentCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse(c.input).events, c.events);
    }
}

// Blocks, cut anywhere, give what the same characters give one by one: the
// events, the element order, the title and the messages, also when tracing.
// Character references, for the document type that reads them.
const Case referenceCases[] = {
    {"a&#38;b", "<DOC>a{38}b</DOC>"},
    {"&#x41;&#X42 c", "<DOC>{x41}{X42}c</DOC>"},
    {"&#12ab;", "<DOC>{12ab}</DOC>"},
    // Ended by any byte that is no letter or digit, which goes with it.
    {"&#65<A>t", "<DOC>{65}A>t</DOC>"},
    {"&#;x&# y&##z", "<DOC>{}x{}y{}z</DOC>"},
    // None made: it vanishes as an unknown name does.
    {"a&#q1;b", "<DOC>ab</DOC>"},
    // Named entities as ever; "#" only begins a name.
    {"&lt;&l#t;&amp", "<DOC><t;</DOC>"},
    {"<XMP>&#38;</XMP>&#38", "<DOC><XMP>&#38;</XMP></DOC>"},
    {"<A HREF=\"&#38;\">t</A>", "<DOC><A HREF=+#38;>t</A></DOC>"},
    {"<A HREF=&amp; NAME=\"a&b\" TYPE>t</A>", "<DOC><A NAME=a+b TYPE HREF=+amp;>t</A></DOC>"},
    // The common ID, on tags of the table and others, whose attributes are
    // read (a quoted ">" stays in its value).
    {"<A ID=a HREF=x>t</A><FOO ID=\"b>c\" X=1>d<BAR id>e<UL COMPACT Id=u>f<P>",
     "<DOC><A HREF=x>{A#a}t</A>{?#b>c}d{?#}e<UL COMPACT>{UL#u}f<P></UL></DOC>"},
    {"<FOO X=\"1>\">a<BAR>b<A NAME=n>c</A>", "<DOC>ab<A NAME=n>c</A></DOC>"},
    // Declarations are told by name; comments are none.
    {"<!DOCTYPE html>a<!doctype x>b<!-- c -->d<![if x]>e<!-x>f<!>g",
     "<DOC><!DOCTYPE>a<!doctype>bd<!>ef<!>g</DOC>"},
};

TEST_F(SGMLTest, CharacterReferencesGoToTheDocumentType) {
    for (const Case& c : referenceCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse(c.input, std::string::npos, referenceDtd).events, c.events);
    }
    // A document type that reads none ends the name at "#", as ever.
    EXPECT_EQ(parse("a&#38;b").events, "<DOC>a38;b</DOC>");
    // The same lookup, for the document type's own use (attribute values).
    EXPECT_STREQ(SGML_entityText(referenceDtd, "#38", 3), "{38}");
    EXPECT_STREQ(SGML_entityText(referenceDtd, "lt;", 2), "<");
    EXPECT_EQ(SGML_entityText(referenceDtd, "LT", 2), nullptr);
    EXPECT_EQ(SGML_entityText(referenceDtd, "#q", 2), nullptr);
    EXPECT_EQ(SGML_entityText(dtd, "#38", 3), nullptr);
}

TEST_F(SGMLTest, EndTagOfAnEmptyElementTakenByItsHandler) {
    Result r = parse("<LI>a</LI>b</P>c");
    EXPECT_EQ(r.events, "<DOC><LI>a</LI?>bc</DOC>");
    EXPECT_EQ(r.stderrText, "SGML: Illegal end tag </P> found.\n");
}

TEST_F(SGMLTest, BlocksGiveWhatSingleCharactersGive) {
    std::vector<std::string> inputs = {
        "a<TITLE>t&amp;\nu<A>v</A>w</TITLE>b",
        "<UL>in list &lt;<LI>item<A HREF=x>ref</A> tail</UL>after",
        "<XMP>a&b <c</XMP>d&amp;e</XMP>",
        "<A>x</A >y<XMP></XM>z</XMP>",
        // Forms a whole tag in one block is taken at once or left alone.
        "<A HREF=\"x\"NAME=y>t</A><A HREF=x =y>u</A><A\tHREF\n=\n\"q\"\rNAME>v</a>",
        std::string("<A HREF=\"a\0b\" NAME=c>t</A><A/B>u</>v</A/>", 41),
        "<OL COMPACT=yes NAME=z B C D E F G H I J K L M N O P Q R S>t</OL><UL COMPACT>u",
        "<P><LI><unknown x=\"a>b\">c<TITLE>in &amp; title<A>a</A></TITLE>&;&lt&#38;",
        "<blockquote citations=x Citation=y citationz>q</BLOCKQUOTE><BLOCKQUOTA>r</blockquote>",
        // Attribute names told from their first eight bytes, or not.
        "<A hReF=1 HREFX=2 NAM=3 NAME>t</A><A HREF\xE9=x TYPE>u</A><A NAME=a\tHREF>v</A>",
    };
    for (const Case& c : documentCases)
        inputs.push_back(c.input);
    // Names and values past the kept length, cut in a few places only.
    const std::string big(SGML_MAX_STRING + 5, 'v');
    inputs.push_back("<A HREF=\"" + big + "\" NAME=" + big + ">t</A>&" + big + ";<" + big + ">");
    for (const Case& c : referenceCases)
        inputs.push_back(c.input);
    inputs.push_back("&#" + big + ";&#x" + big + "<LI>t</LI>");
    // Runs and references' texts, joined for one run handler call up to a
    // limit, with unknown ones between (their traces in place).
    std::string references;
    for (int i = 0; i < 500; ++i)
        references += "ab&lt;c&#38;d&q" + std::to_string(i) + ";&#q;" + std::string(i % 7, 'e');
    inputs.push_back(references + "<A>&gt;</A>&amp;");
    // A reference's text that would reach past the join limit (4096
    // characters) by a few.
    for (std::size_t length = 4085; length < 4100; ++length)
        inputs.push_back(std::string(length, 'x') + "&#38;y&lt;z");
    for (int trace : {FALSE, TRUE}) {
        trace_on = trace;
        for (const SGMLDocType* type : {&dtd, &referenceDtd}) {
            for (const std::string& input : inputs) {
                SCOPED_TRACE(input);
                Result expected = parse(input, std::string::npos, *type);
                std::string expectedOrder = order, expectedTitle = title;
                for (std::size_t split = 0; split <= input.size(); ++split) {
                    if (input.size() > 1000 && split % 4099 != 0 && split != SGML_MAX_STRING + 9)
                        continue;
                    SCOPED_TRACE(split);
                    Result got = parse(input, split, *type);
                    EXPECT_EQ(got.events, expected.events);
                    EXPECT_EQ(got.stderrText, expected.stderrText);
                    EXPECT_EQ(order, expectedOrder);
                    EXPECT_EQ(title, expectedTitle);
                }
            }
        }
    }
}

TEST_F(SGMLTest, AlwaysWrittenMessages) {
    const struct {
        const char* input;
        const char* events;
        const char* err;
    } cases[] = {
        {"a</P>b", "<DOC>ab</DOC>", "SGML: Illegal end tag </P> found.\n"},
        {"<A HREF=>x", "<DOC><A HREF>x</A></DOC>", "SGML: found = but no value\n"},
        {"<A HREF= \n>x", "<DOC><A HREF>x</A></DOC>", "SGML: found = but no value\n"},
        {"<UL></OL></UL>", "<DOC><UL></UL></DOC>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Result r = parse(c.input);
        EXPECT_EQ(r.events, c.events);
        EXPECT_EQ(r.stderrText, c.err);
    }
}

TEST_F(SGMLTest, EndTagAfterTheDocumentIsExtra) {
    parse("x");
    testing::internal::CaptureStderr();
    for (char c : std::string("</A>y"))
        SGML_feed(dtd, c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SGML: Extra end tag </A> found and ignored.\n");
    EXPECT_EQ(SGML_innermost(), nullptr);
    // The root's character handler stays installed after the document.
    EXPECT_EQ(events, "<DOC>x</DOC>y");
}

// What the characters alone write to stderr, without the open and close.
std::string feedCaptured(const std::string& input) {
    qav_test::capturedStderr([&] { SGML_open(dtd); });
    testing::internal::CaptureStderr();
    for (char c : input)
        SGML_feed(dtd, c);
    std::string err = testing::internal::GetCapturedStderr();
    qav_test::capturedStderr([&] { SGML_close(dtd); });
    return err;
}

TEST_F(SGMLTest, TraceMessages) {
    trace_on = TRUE;
    const struct {
        const char* input;
        const char* err;
    } cases[] = {
        {"<UL>t</OL>", "SGML: Start <UL>\n"
                       "SGML: End   </OL>\n"
                       "SGML: Found </OL> when expecting </UL>. </UL> assumed.\n"
                       "SGML: Found </OL> when expecting </DOC>. </OL> Ignored.\n"},
        {"<AB/C>", "SGML:  `<AB/' found!\nUnknown end tag </ABC>\n"},
        {"</A x>", "SGML:  `</A x' found!\n"},
        {"</A\tx>", "SGML:  `</A\tx' found!\n"},
        {"</A=>", "SGML:  `</A=' found!\n"},
        {"<FOO>", "Unknown tag FOO\n"},
        {"<!x>", "Unknown tag \n"},
        {"</FOO>", "Unknown end tag </FOO>\n"},
        {"<A FOO=1>", "SGML: Unknown attribute FOO for tag A\nSGML: Attribute value 1 ignored\n"
                      "SGML: Start <A>\n"},
        {"&foo;", "SGML: Unknown entity foo\n"},
        {"<P>", "SGML: Start <P>\n"},
        {"</P>", "SGML: End   </P>\nSGML: Illegal end tag </P> found.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(feedCaptured(c.input), c.err);
    }

    // Closing the document closes what is still open, root last.
    testing::internal::CaptureStderr();
    SGML_open(dtd);
    for (char c : std::string("<UL><A>"))
        SGML_feed(dtd, c);
    SGML_close(dtd);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SGML: Start <DOC>\nSGML: Start <UL>\nSGML: Start <A>\nSGML: End   </DOC>\n"
              "SGML: Found </DOC> when expecting </A>. </A> assumed.\n"
              "SGML: Found </DOC> when expecting </UL>. </UL> assumed.\n");
}

TEST_F(SGMLTest, HandlersSeeTheEnclosingElement) {
    parse("<UL><LI><A>t</UL>");
    EXPECT_EQ(order, "+DOC/- +UL/DOC +LI/UL +A/UL -A/UL -UL/DOC -DOC/- ");
}

TEST_F(SGMLTest, InnermostElementReceivesTheContent) {
    Result r = parse("a<TITLE>t&amp;\nu<A>v</A>w</TITLE>b");
    EXPECT_EQ(r.events, "<DOC>a<TITLE><A>v</A></TITLE>b</DOC>");
    EXPECT_EQ(title, "t&\nuw");
}

TEST_F(SGMLTest, AttributeValuesLastUntilNamedAgain) {
    parse("<A HREF=first NAME=n>t</A><A NAME=m>u</A>");
    EXPECT_FALSE(attribute(aAttributes, "HREF").present);
    ASSERT_TRUE(attribute(aAttributes, "HREF").value);
    EXPECT_EQ(*attribute(aAttributes, "HREF").value, "first");
    EXPECT_EQ(*attribute(aAttributes, "NAME").value, "m");

    // Naming it again frees the old value before any new one arrives.
    parse("<A HREF>t</A>");
    EXPECT_TRUE(attribute(aAttributes, "HREF").present);
    EXPECT_FALSE(attribute(aAttributes, "HREF").value);
}

TEST_F(SGMLTest, HugeNamesAndValuesKeepTheirFirstCharacters) {
    const std::string big(1000000, 'v');
    Result r = parse("<A HREF=\"" + big + "\">t</A>");
    ASSERT_TRUE(attribute(aAttributes, "HREF").value);
    EXPECT_EQ(*attribute(aAttributes, "HREF").value, std::string(SGML_MAX_STRING, 'v'));
    EXPECT_EQ(r.events, "<DOC><A HREF=" + std::string(SGML_MAX_STRING, 'v') + ">t</A></DOC>");

    // A tag name that long is cut too; its kept part is not a known name.
    r = parse("<" + std::string(SGML_MAX_STRING, 'A') + "A>x&" + big + ";y");
    EXPECT_EQ(r.events, "<DOC>xy</DOC>");
}

// Past the deepest nesting, the innermost element ends before the next
// starts in its place; every element starts and ends once.
TEST_F(SGMLTest, NestingPastTheDeepestReusesTheInnermostPlace) {
    const std::size_t opened = SGML_MAX_DEPTH + 1; // the document's element is one more
    std::string input;
    for (std::size_t i = 0; i < opened; ++i)
        input += "<UL>";
    std::string expected = "<DOC>";
    for (std::size_t i = 0; i + 1 < SGML_MAX_DEPTH; ++i)
        expected += "<UL>";
    expected += "</UL><UL></UL><UL>x";
    for (std::size_t i = 0; i + 1 < SGML_MAX_DEPTH; ++i)
        expected += "</UL>";
    expected += "</DOC>";
    EXPECT_EQ(parse(input + "x").events, expected);
    EXPECT_EQ(parse(input + "x", 7).events, expected);
}

TEST_F(SGMLTest, StateAfterCharacters) {
    const struct {
        const char* input;
        SGMLState state;
    } cases[] = {
        {"x", SGML_IN_TEXT},
        {"<XMP><", SGML_IN_LITERAL},
        {"<A", SGML_IN_TAG_NAME},
        {"<A ", SGML_AFTER_TAG_NAME},
        {"<A HR", SGML_IN_ATTR_NAME},
        {"<A HREF ", SGML_AFTER_ATTR_NAME},
        {"<A HREF=", SGML_AFTER_EQUALS},
        {"<A HREF=x", SGML_IN_VALUE},
        {"<A HREF=\"x", SGML_IN_QUOTED_VALUE},
        {"</A", SGML_IN_END_TAG},
        {"&a", SGML_IN_ENTITY},
        {"<FOO ", SGML_SKIPPING},
        {"</A \n", SGML_AFTER_END_TAG_NAME},
        {"<!DOC", SGML_IN_DECLARATION},
        {"<!-- a > b --", SGML_IN_COMMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        SGML_open(dtd);
        for (const char* p = c.input; *p; ++p)
            SGML_feed(dtd, *p);
        EXPECT_EQ(SGML_state(), c.state);
        SGML_close(dtd);
    }
}

} // namespace
