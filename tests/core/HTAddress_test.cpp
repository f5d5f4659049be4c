/*
 * Checks the functions that take addresses apart, compose them against a related address, simplify
 * their paths, add search words, express one address relative to another and escape names. Most
 * tests run a table of inputs with their expected results and name the failing input in the
 * message. Several functions work on a writable buffer, so a table's constant text is copied into
 * a string before such a call. Beyond the tables, one test generates addresses and compares the
 * composing, splitting and scanning functions with one another, so that they cannot drift apart.
 */
#include "HTAddress.h"
#include "HTSettings.h"

#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The usual base for relative names, with a directory to inherit and a last name to replace.
constexpr const char* kRelated = "http://hostA/docs/intro.html";
// Has a scheme, a host with port, a path and an anchor, so one address can show what each wanted
// part selects.
constexpr const char* kFull = "http://hostA:70/a/b#part";

TEST(HTAddressTest, ParseComposesAgainstTheRelatedAddress) {
    struct Case {
        const char* name;
        const char* related;
        // A sum of bits: 16 takes the scheme, 8 the host, 4 the path, 2 the anchor, and 1 adds the
        // punctuation between them. So 29 is 16+8+4+1, an address without its anchor, 31 is
        // everything, and 5 is the path with its leading slash.
        int wanted;
        const char* result;
    };
    // Parts that the name lacks come from the related address until the name supplies its own.
    // "foo.html" replaces only what follows the last slash of /docs/intro.html, while "//hostB"
    // supplies a host and still inherits scheme and path. "news:alt.test" has a different scheme,
    // so it takes nothing from the related address.
    const Case cases[] = {
        {"foo.html", kRelated, 29, "http://hostA/docs/foo.html"},
        {"/pub/index", kRelated, 29, "http://hostA/pub/index"},
        {"http:more.html", kRelated, 29, "http://hostA/docs/more.html"},
        {"news:alt.test", kRelated, 29, "news:alt.test"},
        {"//hostB", kRelated, 29, "http://hostB/docs/intro.html"},
        {"other.html", "http://hostA/docs/intro.html#top", 31, "http://hostA/docs/other.html#top"},
        {"x.html", "file:notes.txt", 29, "file:x.html"},
        {kFull, "", 16, "http"},
        {kFull, "", 8, "hostA:70"},
        {kFull, "", 5, "/a/b"},
        {kFull, "", 2, "part"},
        {kFull, "", 31, "http://hostA:70/a/b#part"},
        // Schemes compare case-sensitively, so nothing is inherited here.
        {"HTTP:x.html", kRelated, 29, "HTTP:x.html"},
        // The document address drops the anchor; a given anchor wins over
        // the related one.
        {kFull, "", 29, "http://hostA:70/a/b"},
        {"x.html#b", "http://hostA/d/y.html#a", 31, "http://hostA/d/x.html#b"},
        // Without punctuation a related absolute path still gets its slash.
        {"foo.html", kRelated, 4, "/docs/foo.html"},
        {"/abs", kRelated, 4, "abs"},
        {"", kRelated, 31, "http://hostA/docs/intro.html"},
        {"", "", 31, ""},
        {"#frag", kRelated, 31, "http://hostA/docs/intro.html#frag"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(HTAddress_parse(k.name, k.related, k.wanted), k.result)
            << k.name << " against " << k.related << " wanted " << k.wanted;
}

TEST(HTAddressTest, ParseLeavesItsArgumentsAlone) {
    // These are writable arrays rather than literals, so a function that changed its arguments
    // would show up in the comparisons below.
    char name[] = "http://hostB/x/y.html#z";
    char related[] = "http://hostA/docs/intro.html#top";
    const std::string name_before = name;
    const std::string related_before = related;
    EXPECT_EQ(HTAddress_parse(name, related, 31), "http://hostB/x/y.html#z");
    EXPECT_EQ(name, name_before);
    EXPECT_EQ(related, related_before);
}

struct Parts {
    std::optional<std::string> scheme, host, absolute, relative, anchor;
    bool operator==(const Parts&) const = default;
};

std::optional<std::string> str(const char* p) {
    return p ? std::optional<std::string>(p) : std::nullopt;
}

// Used by GoogleTest to print both sides when a comparison fails; an absent part shows as null and
// an empty one as a pair of quotes.
std::ostream& operator<<(std::ostream& os, const Parts& p) {
    auto show = [&](const char* label, const std::optional<std::string>& v) {
        os << label << "=" << (v ? "`" + *v + "'" : std::string("null")) << " ";
    };
    show("scheme", p.scheme);
    show("host", p.host);
    show("absolute", p.absolute);
    show("relative", p.relative);
    show("anchor", p.anchor);
    return os;
}

TEST(HTAddressTest, ScanCutsTheAddressIntoParts) {
    using S = std::optional<std::string>;
    const S none;
    struct Case {
        const char* address;
        Parts parts;
    };
    // The absolute path is given without its leading slash, and at most one of absolute and
    // relative is set. A colon starts no scheme once a slash or "#" has come before it, as "a/b:c"
    // and "a#b:c" show.
    const Case cases[] = {
        {"a:b:c", {"a", none, none, "c", none}},
        {"a#b#c", {none, none, none, "a", "b"}},
        {"a#b:c", {none, none, none, "a", "b:c"}},
        {"http://hostA:70/a/b#part", {"http", "hostA:70", "a/b", none, "part"}},
        {"http://hostA", {"http", "hostA", none, none, none}},
        {"http://hostA/", {"http", "hostA", "", none, none}},
        {"//hostB", {none, "hostB", none, none, none}},
        {"/pub/index", {none, none, "pub/index", none, none}},
        {"docs/intro.html", {none, none, none, "docs/intro.html", none}},
        {"news:alt.test", {"news", none, none, "alt.test", none}},
        {"http:", {"http", none, none, none, none}},
        {"x#", {none, none, none, "x", ""}},
        {"", {none, none, none, none, none}},
        {"http://h#a/b", {"http", "h", none, none, "a/b"}},
        {"a/b:c", {none, none, none, "a/b:c", none}},
    };
    for (const Case& k : cases) {
        // The parts are cut out of this buffer, so each case scans its own copy and the parts are
        // turned into strings while the buffer still exists.
        std::string buffer = k.address;
        HTAddressParts p;
        p.scheme = p.relative = buffer.data(); // the scan must reset every part
        HTAddress_scan(buffer.data(), &p);
        Parts got{str(p.scheme), str(p.host), str(p.absolute), str(p.relative), str(p.anchor)};
        EXPECT_EQ(got, k.parts) << k.address;
    }
}

TEST(HTAddressTest, Simplify) {
    struct Case {
        const char* before;
        const char* after;
    };
    // Removing one "name/../" can bring the next pair together: in "/a/b/../../c" first "b/../"
    // goes, then "a/../", which leaves "/c". A final ".." without a slash after it stays as it is.
    const Case cases[] = {
        {"http://hostA/a/b/../c", "http://hostA/a/c"},
        {"http://hostA/a/b/../../c", "http://hostA/c"},
        {"http://hostA/a/./b", "http://hostA/a/b"},
        {"x/a/././b", "x/a/./b"},
        {"ab/../c", "c"},
        {"a/../b", "a/../b"},
        // A "../" at the top of the path goes alone: the host stays.
        {"http://hostA/../c", "http://hostA/c"},
        {"http://a/docs/../../b:2525/x.html", "http://a/b:2525/x.html"},
        {"http://a/../../../x", "http://a/x"},
        {"file:/a/../../b", "file:/b"},
        {"file:/../b", "file:/b"},
        {"/a/../../b", "/b"},
        {"http://a/..", "http://a/.."},
        {"http://../x", "http://../x"}, // a host of two dots is no path
        {"http://a", "http://a"},
        // A relative path after a scheme keeps the scheme.
        {"http:xy/../z", "http:z"},
        {"news:ab/cd/../../e", "news:e"},
        // The search and anchor parts are not part of the path.
        {"http://a/d/idx?../../etc", "http://a/d/idx?../../etc"},
        {"http://a/d/../x?q/../r#s/../t", "http://a/x?q/../r#s/../t"},
        {"http://a/d/e/..#/../x", "http://a/d/e/..#/../x"},
        // Strings too short to hold a match, and nothing to do.
        {"", ""},
        {"/.", "/."},
        {"http://hostA/a/b.html", "http://hostA/a/b.html"},
        // A "../" that empties the string, and one at the very end.
        {"ab/../", ""},
        {"/a/../b", "/b"},
        {"x/a/..", "x/a/.."},
    };
    for (const Case& k : cases) {
        std::string s = k.before;
        HTAddress_simplify(s);
        EXPECT_EQ(s, k.after) << k.before;
        // The string form must shorten the string itself. If it only wrote a terminator, the size
        // would still count the old tail.
        EXPECT_EQ(s.size(), std::char_traits<char>::length(s.c_str()));

        std::string buffer = k.before;
        HTAddress_simplify(buffer.data());
        // The form for a plain buffer can only move the terminator. The string object keeps its
        // old size, so the comparison goes through c_str and stops at the terminator.
        EXPECT_STREQ(buffer.c_str(), k.after) << k.before << " (in place)";
    }
}

TEST(HTAddressTest, StripCutsBlanksAtBothEnds) {
    struct Case {
        const char* before;
        const char* after;
    };
    // Only space, tab and newline count as blanks, and only at the ends; a string of nothing but
    // blanks becomes empty.
    const Case cases[] = {
        {"  http://hostA/ \t\n", "http://hostA/"},
        {"\t\nx", "x"},
        {"x  ", "x"},
        {"   ", ""},
        {"", ""},
        {"a b", "a b"},
        {"x\r", "x\r"}, // a carriage return is not a blank
        {"\rx", "\rx"},
    };
    for (const Case& k : cases) {
        std::string buffer = k.before;
        // The result is read through the returned pointer, since the start of the buffer may still
        // hold the leading blanks.
        EXPECT_STREQ(HTAddress_strip(buffer.data()), k.after) << '"' << k.before << '"';
    }
}

TEST(HTAddressTest, KeywordsBecomeTheSearchPart) {
    struct Case {
        const char* address;
        const char* keywords;
        // True starts a new search: the address is cut at its first "?" or "#" before the words
        // are added. False keeps the address and joins the words with "+", so "i?two" and "more"
        // give "i?two+more".
        bool first;
        const char* result;
    };
    // Since "+" stands for a blank, a "+" typed by the user has to become %2B, and "%" becomes %25
    // so that "%2B" in the keywords is not taken for an escape. Bytes above ASCII are escaped one
    // at a time, so the two bytes of an accented letter give two escapes.
    const Case cases[] = {
        {"http://hostA/index?old", " two  words \n", true, "http://hostA/index?two++words"},
        {"http://hostA/index", "a\tb\rc", true, "http://hostA/index?a+b%0Dc"},
        {"http://hostA/i?x?y", "k", true, "http://hostA/i?k"},              // cut at the first "?"
        {"http://hostA/i?two", " more ", false, "http://hostA/i?two+more"}, // later words join
        {"http://hostA/idx", "c# tutorial", true, "http://hostA/idx?c%23+tutorial"},
        {"http://hostA/i", "%2B&=\x7f?+", true, "http://hostA/i?%252B%26=%7F%3F%2B"},
        {"http://hostA/i", "caf\xc3\xa9 \x01/~", true, "http://hostA/i?caf%C3%A9+%01/~"},
        {"http://hostA/i#part", "k", true, "http://hostA/i?k"}, // an anchor part goes too
        {"http://hostA/i?a#b", "x#", false, "http://hostA/i?a#b+x%23"},
        {"http://hostA/i", "   ", true, "http://hostA/i?"},
    };
    for (const Case& k : cases) {
        std::string address = k.address;
        std::string keywords = k.keywords;
        HTAddress_addKeywords(address, keywords.data(), k.first);
        EXPECT_EQ(address, k.result) << k.address << " + `" << k.keywords << "'";
    }
}

TEST(HTAddressTest, RelativeExpressesNameFromBase) {
    struct Case {
        const char* name;
        const char* base;
        const char* result;
    };
    // What both addresses share up to a slash is dropped, and each slash left in the base's path
    // costs one "../". For a/b/c.html from a/d/e.html, "d/e.html" is left of the base, which gives
    // "../b/c.html". If only the host is shared the result is an absolute path, and with another
    // scheme the name is returned whole.
    const Case cases[] = {
        {"http://hostA/a/b/c.html", "http://hostA/a/d/e.html", "../b/c.html"},
        {"http://hostA/a/b.html", "http://hostA/a/c.html", "b.html"},
        {"http://hostA/a/b.html", "http://hostA/a/b.html", "b.html"},
        {"http://hostA/x/y.html", "http://hostA/a/b.html", "/x/y.html"},
        {"http://hostB/x", "http://hostA/x", "//hostB/x"},
        {"news:alt.test", "http://hostA/", "news:alt.test"},
        // Slashes after a "#" in the base are not directories.
        {"http://hostA/a/x.html", "http://hostA/a/b/c.html#s/t", "../x.html"},
        {"http://hostA/a/b/c/d.html", "http://hostA/a/x/y/z.html", "../../b/c/d.html"},
    };
    for (const Case& k : cases) {
        const std::string name = k.name;
        const std::string base = k.base;
        EXPECT_EQ(HTAddress_relative(name.c_str(), base.c_str()), k.result)
            << k.name << " from " << k.base;
        EXPECT_EQ(name, k.name);
        EXPECT_EQ(base, k.base);
    }
}

TEST(HTAddressTest, RelativeTracesToStdoutWithoutNewline) {
    trace_on = TRUE;
    std::string result{};
    std::string out = qav_test::capturedStdout(
        [&] { result = HTAddress_relative("http://hostA/a/b.html", "http://hostA/a/c.html"); });
    // Switches the trace off again, both for the silent call at the end and for later tests, as
    // there is no fixture here to do it.
    HTSettings_reset();
    EXPECT_EQ(result, "b.html");
    EXPECT_EQ(out, "HT: `http://hostA/a/b.html' expressed relative to\n"
                   "    `http://hostA/a/c.html' is\n"
                   "   `b.html'.");

    EXPECT_EQ(qav_test::capturedStdout([&] { HTAddress_relative("a", "b"); }), "");
}

// What HTAddress_parse gives for one part of an address alone, against an
// empty related address: the part that HTAddress_scan cuts out, with the
// punctuation that is asked for.
void expectPartsAgreeWithParse(const std::string& address) {
    std::string buffer = address;
    HTAddressParts p;
    HTAddress_scan(buffer.data(), &p);
    // Parse returns an empty string for a part that is absent, where the scan gives null, so null
    // is mapped to empty before comparing.
    auto text = [](const char* part) { return std::string(part ? part : ""); };
    const char* name = address.c_str();
    EXPECT_EQ(HTAddress_parse(name, "", ADDR_SCHEME), text(p.scheme)) << address;
    EXPECT_EQ(HTAddress_parse(name, "", ADDR_HOST), text(p.host)) << address;
    EXPECT_EQ(HTAddress_parse(name, "", ADDR_ANCHOR), text(p.anchor)) << address;
    EXPECT_EQ(HTAddress_parse(name, "", ADDR_PATH), p.absolute ? p.absolute : text(p.relative))
        << address;
    // With punctuation an absolute path gets back the slash that the scan removed, while a
    // relative one is left alone. Without punctuation both come out as the scan gives them.
    EXPECT_EQ(HTAddress_parse(name, "", ADDR_PATH | ADDR_PUNCTUATION),
              p.absolute ? std::string("/").append(text(p.absolute)) : text(p.relative))
        << address;
}

// Addresses made of the characters that matter to the parts, in every
// arrangement a small generator reaches, composed with every wanted set:
// both forms of the composition agree, splitting agrees with composing, and
// each part the scan cuts out is the part the composition takes.
TEST(HTAddressTest, ParseAgreesWithTheScannedParts) {
    const char alphabet[] = {'a', 'b', ':', '/', '#', '.'};
    // A fixed seed gives the same addresses on every run, so a failure can be repeated. The
    // arithmetic is unsigned, where overflow simply wraps around.
    unsigned seed = 2024;
    auto randomAddress = [&] {
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after a short
        // period. Lengths run from 0 to 11.
        std::size_t length = (seed >> 16) % 12;
        std::string s;
        for (std::size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The alphabet is an array of single characters without a terminator, so its size is
            // exactly the number of choices, six.
            s += alphabet[(seed >> 16) % sizeof alphabet];
        }
        return s;
    };
    std::vector<std::string> addresses = {
        "",     "http://h/a/b#c", "file:/x/y", "news:g.h", "a:b:c", "//h",
        "#x#y", "http:",          "h:/a",      "x//y",     "/",     "//"};
    for (int i = 0; i < 3000; ++i)
        addresses.push_back(randomAddress());
    for (std::size_t i = 0; i + 1 < addresses.size(); ++i) {
        const std::string& name = addresses[i];
        // Spreads the partners over the list: name 0 meets entry 1 and name 1 meets entry 8. With
        // the 3012 entries here, no entry is paired with itself.
        const std::string& related = addresses[(i * 7 + 1) % addresses.size()];
        // Five bits make 32 sets, from nothing wanted to everything.
        for (int wanted = 0; wanted < 32; ++wanted) {
            std::string result;
            HTAddress_parse(name.c_str(), related.c_str(), wanted, result);
            // An ASSERT rather than an EXPECT, so that a fault in composing stops at the first
            // mismatch instead of reporting thousands.
            ASSERT_EQ(HTAddress_parse(name.c_str(), related.c_str(), wanted), result)
                << "`" << name << "' against `" << related << "' wanted " << wanted;
        }
        std::string document, anchor;
        // Splitting as it composes is splitting what it composes.
        HTAddress_parseAndSplit(name.c_str(), related.c_str(), document, anchor);
        std::string whole =
            HTAddress_parse(name.c_str(), related.c_str(),
                            ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_ANCHOR | ADDR_PUNCTUATION);
        std::string wholeDocument, wholeAnchor;
        HTAddress_splitAnchor(whole.c_str(), wholeDocument, wholeAnchor);
        EXPECT_EQ(document, wholeDocument) << name << " against " << related;
        EXPECT_EQ(anchor, wholeAnchor) << name << " against " << related;

        // The two strings still hold the previous result, so this also shows that splitting
        // replaces their content instead of adding to it.
        HTAddress_splitAnchor(name.c_str(), document, anchor);
        EXPECT_EQ(anchor, HTAddress_parse(name.c_str(), "", ADDR_ANCHOR)) << name;
        EXPECT_EQ(document, HTAddress_parse(name.c_str(), "",
                                            ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_PUNCTUATION))
            << name;
        expectPartsAgreeWithParse(name);
    }
    // The result buffer may be one of the arguments.
    std::string same = "b/c";
    // The name pointer refers to the very string that receives the result, so the function must
    // not clear or overwrite the result before it has finished reading the name.
    HTAddress_parse(same.c_str(), "http://h/a/x",
                    ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_PUNCTUATION, same);
    EXPECT_EQ(same, "http://h/a/b/c");
}

TEST(HTAddressTest, EscapedNamesComeBackWhole) {
    // The name with a zero byte is built with an explicit length of 5; from the literal alone the
    // string would end after "nul". In contrast to keywords, a blank becomes %20 here and bytes
    // above ASCII stay as they are.
    const struct {
        std::string name, escaped;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"hash#1", "hash%231"},
        {"what?x=1", "what%3Fx=1"},
        {"100%", "100%25"},
        {"%41", "%2541"},
        {"a b\tc", "a%20b%09c"},
        {std::string("nul\0\x7f", 5), "nul%00%7F"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        // Starts with text already in place, so the test also shows that escaping appends and
        // leaves the existing slashes alone.
        std::string address = "/pub/";
        HTAddress_appendEscaped(address, c.name);
        EXPECT_EQ(address, "/pub/" + c.escaped);
        // An escaped "#" must not start an anchor, or the name "hash#1" would be cut to "hash"
        // when its address is parsed.
        EXPECT_EQ(HTAddress_parse(address.c_str(), "", ADDR_ANCHOR), "") << address;
        // Unescaping goes over the text once: "%2541" gives "%41", and the result is not decoded
        // again to "A".
        EXPECT_EQ(HTAddress_unescape(address), "/pub/" + c.name);
    }
    // Escapes in either case are undone; a "%" without two hexadecimal
    // digits after it stays.
    for (const auto& [text, plain] : {std::pair{"%2f%2F", "//"}, std::pair{"%", "%"},
                                      std::pair{"a%4", "a%4"}, std::pair{"%g1%1g", "%g1%1g"}})
        EXPECT_EQ(HTAddress_unescape(text), plain) << text;
}

} // namespace
