/*
 * Checks how a document's address becomes a local file name, how a typed file name is resolved,
 * and how a bookmark entry and the bookmark file's path are formed. The calls are compared with
 * literal results. The path tests set HOME themselves, so neither depends on the user's real one.
 */
#include "HTBookmarks.h"
#include "HTSave.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(HTSaveNameFromAddress, LastSegmentDecodedAndMadeAPlainName) {
    struct Case {
        const char* address;
        const char* name;
    };
    // The segment is cut before it is decoded, so "%2F" does not split it: "../../etc/passwd" has
    // its first dot and each slash replaced by "_".
    const Case cases[] = {
        {"https://hostA/dir/picture.png", "picture.png"},
        {"https://hostA/dir/picture.png?size=2#top", "picture.png"},
        {"https://hostA/", "index.html"},
        {"https://hostA", "index.html"},
        {"file://hostA/pub/", "index.html"},
        {"https://hostA/a%20b.txt", "a b.txt"},
        {"https://hostA/x/..%2F..%2Fetc%2Fpasswd", "_._.._etc_passwd"}, // no "/" in a name
        {"https://hostA/.profile", "_profile"},                         // nor a hidden one
        {"https://hostA/..", "_."},
        {"https://hostA/bell%07%0Aname", "bell__name"}, // no control character
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTSave_nameFromAddress(c.address), c.name) << c.address;
    // The last segment is 304 characters long; only the resulting length is checked, not which
    // characters remain.
    const std::string long_name = "https://hostA/" + std::string(300, 'n') + ".png";
    EXPECT_EQ(HTSave_nameFromAddress(long_name.c_str()).size(), HTSAVE_NAME_MAX);
}

TEST(HTSaveFileName, BlanksCutAndTheHomeDirectory) {
    ::setenv("HOME", "/home/reader", 1);
    EXPECT_EQ(HTSave_fileName("  page.txt \t"), "page.txt");
    EXPECT_EQ(HTSave_fileName("~/saved/page.txt"), "/home/reader/saved/page.txt");
    // A tilde stands for the home directory only at the start.
    EXPECT_EQ(HTSave_fileName("a~/b"), "a~/b");
    EXPECT_EQ(HTSave_fileName(""), "");
}

TEST(HTBookmarksEntry, TitleAndAddressEscaped) {
    // Quotes are escaped inside the HREF but left in the text, where a newline becomes a space.
    EXPECT_EQ(HTBookmarks_entry("Fish & <chips>\n\"now\"", "https://hostA/a?b=1&c=\"2\"<x>"),
              "<LI><A HREF=\"https://hostA/a?b=1&amp;c=&quot;2&quot;&lt;x&gt;\">Fish &amp; "
              "&lt;chips&gt; \"now\"</A>\n");
    // No title: the address is the reference's text.
    EXPECT_EQ(HTBookmarks_entry(nullptr, "https://hostA/a b\x01&copy;"),
              "<LI><A HREF=\"https://hostA/a b&#1;&amp;copy;\">https://hostA/a b &amp;copy;</A>\n");
    // An empty title counts as none.
    EXPECT_EQ(HTBookmarks_entry("", "file://hostA/x"),
              "<LI><A HREF=\"file://hostA/x\">file://hostA/x</A>\n");
}

TEST(HTBookmarksFileName, FromTheEnvironmentOrTheHomeDirectory) {
    ::setenv("HOME", "/home/reader", 1);
    ::unsetenv("QAV_BOOKMARKS");
    EXPECT_EQ(HTBookmarks_fileName(), "/home/reader/.qav/bookmarks.html");
    ::setenv("QAV_BOOKMARKS", "", 1);
    // An empty variable counts as unset.
    EXPECT_EQ(HTBookmarks_fileName(), "/home/reader/.qav/bookmarks.html");
    ::setenv("QAV_BOOKMARKS", "/tmp/marks.html", 1);
    EXPECT_EQ(HTBookmarks_fileName(), "/tmp/marks.html");
    ::unsetenv("QAV_BOOKMARKS");
}

} // namespace
