// Format dispatch over real descriptors: files, pipes and a non-blocking
// pipe that fails after its data. Reads are observed through the file
// offset, so the block sizes are those the reader really asked for.
#include "HTFormat.h"
#include "HTSocket.h"

#include "HTCharset.h"
#include "HTSettings.h"
#include "HTStyle.h"
#include "HText.h"
#include "MarkupTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using markup_test::freshAnchor;
using markup_test::linesOf;
using Lines = std::vector<std::string>;

// A temporary file holding the bytes, opened for reading; removed at once.
int fileWith(const std::string& bytes) {
    char name[] = "/tmp/qav-format-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    unlink(name);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

struct Parsed {
    HText* text = nullptr;
    Lines lines;
    std::string err;
};

Parsed dispatch(int format, int fd) {
    HTParentAnchor* anchor = freshAnchor();
    Parsed p;
    p.err = qav_test::captured([&] { HTFormat_parse(format, anchor, fd); }).err;
    p.text = HTAnchor_text(anchor);
    p.lines = linesOf(p.text);
    return p;
}

class HTFormatTest : public markup_test::MarkupTest {};

TEST_F(HTFormatTest, ReadsInBlocksOf4096) {
    std::string bytes;
    for (int i = 0; i < 10000; ++i)
        bytes += static_cast<char>(i * 7);
    int fd = fileWith(bytes);
    HTFormat_setInput(fd);
    // The file offset after each character tells how much has been read.
    std::vector<long> offsets;
    for (int i = 0; i < 10000; ++i) {
        int c = HTFormat_getCharacter();
        ASSERT_EQ(c, static_cast<unsigned char>(bytes[i])) << "at " << i;
        if (i == 0 || i == 4095 || i == 4096 || i == 8191 || i == 8192 || i == 9999)
            offsets.push_back(lseek(fd, 0, SEEK_CUR));
    }
    EXPECT_EQ(offsets, (std::vector<long>{4096, 4096, 8192, 8192, 10000, 10000}));
    EXPECT_EQ(HTFormat_getCharacter(), EOF);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10000);
    close(fd);
}

TEST_F(HTFormatTest, EveryByteIsACharacter) {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    int fd = fileWith(bytes);
    HTFormat_setInput(fd);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(HTFormat_getCharacter(), i);
    EXPECT_EQ(HTFormat_getCharacter(), EOF);
    close(fd);
}

TEST_F(HTFormatTest, EveryFormatButHtmlIsPlainText) {
    const std::string input = "x <b> &amp;\n\xFFy";
    const Lines plain = {"0:", "0:x <b> &amp;", "0:\xFFy"};
    for (int format : {FORMAT_PLAINTEXT, FORMAT_RTF, -1, 7}) {
        SCOPED_TRACE(format);
        int fd = fileWith(input);
        Parsed p = dispatch(format, fd);
        EXPECT_EQ(p.lines, plain);
        ASSERT_TRUE(p.text);
        EXPECT_EQ(p.text->style->name, "Example");
        EXPECT_EQ(p.err, "");
        // The descriptor is left open for the caller.
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
        close(fd);
    }
    int fd = fileWith(input);
    EXPECT_EQ(dispatch(FORMAT_HTML, fd).lines, Lines{"0:x  & \xFFy"});
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

// Carriage returns: in HTML content a line end (CR LF one line feed, a lone
// CR a line feed, so a space); in literal text and plain text a CR before a
// line feed is dropped and any other is a control, shown as "?". A NUL is a
// control like the others and the line keeps its characters. A CR LF split
// between two blocks of input is still one line end.
TEST_F(HTFormatTest, CarriageReturnsAndNulsAreLineEndsOrMarks) {
    using namespace std::string_literals;
    const std::string split = std::string(4095, 'x');
    struct Case {
        const char* name;
        int format;
        std::string input;
        Lines lines;
        const char* title;
    };
    const Case cases[] = {
        {"HTML CR LF", FORMAT_HTML, "aaa bbb\r\nccc ddd", {"0:aaa bbb ccc ddd"}, nullptr},
        {"HTML lone CR and CR CR LF", FORMAT_HTML, "a\rb\r\r\nc", {"0:a b  c"}, nullptr},
        {"HTML NUL and ESC", FORMAT_HTML, "a\0b c\x1b[2J"s, {"0:a?b c?[2J"}, nullptr},
        {"HTML CR LF between blocks",
         FORMAT_HTML,
         split + "\r\ny",
         {"0:" + std::string(79, 'x')},
         nullptr},
        {"HTML literal", FORMAT_HTML, "<XMP>a\r\nb\rc\r</XMP>", {"0:", "0:a", "0:b?c?"}, nullptr},
        {"HTML title", FORMAT_HTML, "<TITLE>A\r\nB\rC\0D\x07</TITLE>t"s, {"0:t"}, "A\nB\nC?D\x07"},
        {"plain text",
         FORMAT_PLAINTEXT,
         "a\r\nb\rc\r\n\0d e\r"s,
         {"0:", "0:a", "0:b?c", "0:?d e?"},
         nullptr},
        {"plain CR LF between blocks",
         FORMAT_PLAINTEXT,
         split + "\r\ny",
         {"0:", "0:" + split.substr(0, 79)},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = fileWith(c.input);
        page_width = c.input.size() > 4000 ? 4200 : 79;
        Parsed p = dispatch(c.format, fd);
        close(fd);
        if (c.input.size() > 4000) {
            // One line of the x's, then "y" (HTML: after a space), nothing else.
            ASSERT_FALSE(p.lines.empty());
            const std::string& last = p.lines.back();
            EXPECT_EQ(last, c.format == FORMAT_HTML ? "0:" + split + " y" : "0:y");
            EXPECT_EQ(p.lines.size(), c.format == FORMAT_HTML ? 1u : 3u);
        } else {
            EXPECT_EQ(p.lines, c.lines);
        }
        const char* title = p.text ? HTAnchor_title(p.text->anchor) : nullptr;
        EXPECT_EQ(title ? std::string(title) : "-", c.title ? c.title : "-");
        HText_freeAll();
    }
}

// The user's interrupt stops the reading of any stream, a file as well as a
// socket: the document ends there and is closed.
TEST_F(HTFormatTest, InterruptStopsTheReading) {
    for (int format : {FORMAT_HTML, FORMAT_PLAINTEXT}) {
        SCOPED_TRACE(format);
        int fd = fileWith("<TITLE>T</TITLE>never read\n");
        HTSocket_requestInterrupt();
        Parsed p = dispatch(format, fd);
        HTSocket_clearInterrupt();
        close(fd);
        ASSERT_TRUE(p.text);
        EXPECT_EQ(p.text->lineCount, format == FORMAT_HTML ? 1 : 2); // finished, empty
        EXPECT_EQ(HTAnchor_title(p.text->anchor), nullptr);
        HText_freeAll();
    }
}

TEST_F(HTFormatTest, EmptyStreamsGiveClosedEmptyDocuments) {
    int fd = fileWith("");
    Parsed html = dispatch(FORMAT_HTML, fd);
    ASSERT_TRUE(html.text);
    EXPECT_EQ(html.lines, Lines{"0:"});
    close(fd);
    fd = fileWith("");
    Parsed plain = dispatch(FORMAT_PLAINTEXT, fd);
    ASSERT_TRUE(plain.text);
    EXPECT_EQ(plain.lines, (Lines{"0:", "0:"}));
    close(fd);
}

TEST_F(HTFormatTest, UnterminatedListStillClosesTheText) {
    int fd = fileWith("<UL><LI>one<LI>two");
    Parsed p = dispatch(FORMAT_HTML, fd);
    // The last line is there only because the text object was finished.
    EXPECT_EQ(p.lines, (Lines{"0:", "7:one", "10:", "7:two"}));
    close(fd);
}

// A pipe that holds the bytes and, with no writer gone and non-blocking,
// fails the read that comes after them (EAGAIN).
int pipeFailingAfter(const std::string& bytes, int* writeEnd) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    *writeEnd = fds[1];
    return fds[0];
}

TEST_F(HTFormatTest, ReadErrorKeepsWhatCameBefore) {
    for (int trace : {FALSE, TRUE}) {
        SCOPED_TRACE(trace);
        int writeEnd;
        int fd = pipeFailingAfter("kept <B>text</B>", &writeEnd);
        trace_on = trace;
        Parsed p = dispatch(FORMAT_PLAINTEXT, fd);
        trace_on = FALSE;
        EXPECT_EQ(p.lines, (Lines{"0:", "0:kept <B>text</B>"}));
        const std::string line = "HTFormat: File read error -1\n";
        if (trace) {
            ASSERT_GE(p.err.size(), line.size());
            EXPECT_EQ(p.err.substr(p.err.size() - line.size()), line);
        } else {
            EXPECT_EQ(p.err, "");
        }
        close(fd);
        close(writeEnd);
    }
    int writeEnd;
    int fd = pipeFailingAfter("<H2>head</H2>rest", &writeEnd);
    EXPECT_EQ(dispatch(FORMAT_HTML, fd).lines, (Lines{"0:", "0:head", "0:", "3:rest"}));
    close(fd);
    close(writeEnd);
}

std::atomic<int> interruptions{0};

void onInterrupt(int) {
    interruptions.fetch_add(1);
}

// True when the thread is blocked in a read of the descriptor: the kernel's
// record of the system call it waits in names read and, first, that
// descriptor.
bool blockedInRead(pid_t thread, int fd) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    std::string firstArgument;
    in >> number >> firstArgument;
    char expected[32];
    std::snprintf(expected, sizeof expected, "0x%x", fd);
    return number == SYS_read && firstArgument == expected;
}

// Waits (a safety bound of ten seconds) until the condition holds.
template <typename Condition> bool eventually(Condition condition) {
    for (int i = 0; i < 10000; ++i) {
        if (condition()) return true;
        usleep(1000);
    }
    return false;
}

TEST_F(HTFormatTest, InterruptedReadIsRetried) {
    // A signal without SA_RESTART is sent while the reader is blocked in
    // its read of an empty pipe, so that read fails with EINTR; the reader
    // must read again, and only then does the data arrive.
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    interruptions = 0;

    const pid_t reader = gettid();
    const pthread_t readerThread = pthread_self();
    bool blockedBefore = false, interrupted = false, readAgain = false;
    std::thread writer([&] {
        blockedBefore = eventually([&] { return blockedInRead(reader, fds[0]); });
        if (blockedBefore) {
            pthread_kill(readerThread, SIGUSR1);
            interrupted = eventually([] { return interruptions.load() == 1; });
            readAgain = interrupted && eventually([&] { return blockedInRead(reader, fds[0]); });
        }
        EXPECT_EQ(write(fds[1], "late", 4), 4);
        close(fds[1]);
    });

    Parsed p = dispatch(FORMAT_PLAINTEXT, fds[0]);
    writer.join();
    sigaction(SIGUSR1, &previous, nullptr);
    close(fds[0]);
    EXPECT_TRUE(blockedBefore) << "the reader never blocked in read";
    EXPECT_TRUE(interrupted) << "the signal was not handled";
    EXPECT_TRUE(readAgain) << "the interrupted read was not retried";
    EXPECT_EQ(p.lines, (Lines{"0:", "0:late"}));
}

TEST_F(HTFormatTest, ParseFromACallersSource) {
    HTParentAnchor* anchor = freshAnchor();
    const char* input = "<TITLE>T</TITLE><H2>x</H2>";
    const char* at = input;
    int result = FALSE;
    qav_test::capturedStdout([&] {
        result =
            HTML_parseFrom(anchor, [&] { return *at ? static_cast<unsigned char>(*at++) : EOF; });
    });
    EXPECT_EQ(result, TRUE);
    EXPECT_STREQ(HTAnchor_title(anchor), "T");
    EXPECT_EQ(linesOf(HTAnchor_text(anchor)), (Lines{"0:", "0:x"}));

    // No source at all is an empty document, not an exception.
    HTParentAnchor* empty = freshAnchor();
    qav_test::capturedStdout(
        [&] { EXPECT_EQ(HTML_parseFrom(empty, std::function<int()>()), TRUE); });
    EXPECT_EQ(linesOf(HTAnchor_text(empty)), Lines{"0:"});
}

// A descriptor is parsed block by block, with runs of text handed on
// whole; that must give what the same characters give one at a time: the
// lines, the first page written meanwhile, and the title.
TEST_F(HTFormatTest, BlocksLayOutAsSingleCharacters) {
    std::string body;
    for (int i = 0; i < 60; ++i) {
        body += "<H2>Part " + std::to_string(i) + "</H2>\n  <P>  some text\nacross lines &amp; ";
        body += "an <A HREF=\"r" + std::to_string(i) + ".html\">anchor\ntext</A>, " +
                std::string(static_cast<std::size_t>(i % 13), ' ') + "more words here.\n";
        body += "<UL><LI> item\n<LI>two</UL><DL><DT>term<DD> definition\n</DL>";
        body += "<XMP>\n  lit & <b>  kept\t tab\n</XMP>\n";
    }
    const std::string documents[] = {
        "<TITLE>Blocks</TITLE>\n" + body,
        body + "<ADDRESS>at the end</ADDRESS>   \n\n",
        "\n\n   <H1>" + std::string(9000, 'w') + "</H1>",
    };
    for (const std::string& document : documents) {
        ASSERT_GT(document.size(), 4096u); // several blocks
        HTParentAnchor* single = freshAnchor();
        const char* at = document.c_str();
        std::string singleOut = qav_test::capturedStdout([&] {
            HTML_parseFrom(single, [&] { return *at ? static_cast<unsigned char>(*at++) : EOF; });
        });
        Lines singleLines = linesOf(HTAnchor_text(single));

        int fd = fileWith(document);
        HTParentAnchor* blocks = freshAnchor();
        std::string blocksOut =
            qav_test::capturedStdout([&] { HTFormat_parse(FORMAT_HTML, blocks, fd); });
        close(fd);
        EXPECT_EQ(linesOf(HTAnchor_text(blocks)), singleLines);
        EXPECT_EQ(blocksOut, singleOut);
        EXPECT_EQ(HTAnchor_title(blocks) ? std::string(HTAnchor_title(blocks)) : "-",
                  HTAnchor_title(single) ? std::string(HTAnchor_title(single)) : "-");
    }
}

// Random mixtures of markup, entities, blanks, tabs and long words: block by
// block they must lay out as character by character.
TEST_F(HTFormatTest, RandomDocumentsLayOutAsSingleCharacters) {
    const char* const pieces[] = {
        "<A HREF=x.html>",
        "<A NAME=n HREF=\"y.html#p\">",
        "</A>",
        "<P>",
        "<XMP>",
        "</XMP>",
        "<LISTING>",
        "</LISTING>",
        "&amp;",
        "&lt",
        "&",
        "<",
        ">",
        " ",
        "  ",
        "\n",
        "\t",
        "\x01",
        "word",
        "words and more ",
        "<H1>",
        "</H1>",
        "<H3>",
        "</H3>",
        "<UL>",
        "<LI>",
        "</UL>",
        "<DL COMPACT>",
        "<DT>",
        "<DD>",
        "</DL>",
        "<TITLE>",
        "</TITLE>",
        "\"",
        "=",
        "<ADDRESS>",
        "</ADDRESS>",
        "<!-- c -->",
        "<!-- a > b -->",
        "</BOGUS>",
        "</A >",
        "</H1\n>",
        "<IMG ALT=\"a &amp;  b\">",
        "<PRE>",
        "</PRE>",
        "<B>",
        "\r",
        "\r\n",
        "\x1b[2J",
        "\xB7",
        "averyveryverylongwordthatwillnotfitonanylineofthescreenatallreallynotatall",
    };
    unsigned seed = 77;
    for (int document = 0; document < 60; ++document) {
        // Every other one is later HTML, whose blanks are one.
        std::string input = document % 2 ? "<!DOCTYPE html>" : "";
        while (input.size() < 9000) {
            seed = seed * 1103515245u + 12345u;
            input += pieces[(seed >> 16) % (sizeof pieces / sizeof *pieces)];
        }
        SCOPED_TRACE(document);
        HTParentAnchor* single = freshAnchor();
        const char* at = input.c_str();
        std::string singleOut = qav_test::capturedStdout([&] {
            HTML_parseFrom(single, [&] { return *at ? static_cast<unsigned char>(*at++) : EOF; });
        });
        Lines singleLines = linesOf(HTAnchor_text(single));

        int fd = fileWith(input);
        HTParentAnchor* blocks = freshAnchor();
        std::string blocksOut =
            qav_test::capturedStdout([&] { HTFormat_parse(FORMAT_HTML, blocks, fd); });
        close(fd);
        ASSERT_EQ(linesOf(HTAnchor_text(blocks)), singleLines);
        ASSERT_EQ(blocksOut, singleOut);
        HText_freeAll();
    }
}

// In a UTF-8 locale the charset the transport names decides how the bytes
// read, HTML and plain text alike; a name qav does not know is no name.
TEST_F(HTFormatTest, TheNamedCharsetReadsTheDocument) {
    ASSERT_TRUE(HTCharset_useLocale("C.UTF-8"));
    utf8_layout = 1;
    struct Case {
        int format;
        const char* charset;
        std::string bytes;
        std::string line; // the first line laid out
    };
    const Case cases[] = {
        {FORMAT_HTML, nullptr, "<TITLE>t</TITLE>caf\xC3\xA9 caf\xE9", "0:caf\xC3\xA9 caf\xC3\xA9"},
        {FORMAT_HTML, "ISO-8859-1", "caf\xC3\xA9", "0:caf\xC3\x83\xC2\xA9"},
        {FORMAT_HTML, "utf-8", "caf\xE9", "0:caf\xEF\xBF\xBD"},
        {FORMAT_HTML, "windows-1252", "caf\xE9", "0:caf\xC3\xA9"},
        {FORMAT_PLAINTEXT, "iso-8859-1", "caf\xC3\xA9\n", "0:caf\xC3\x83\xC2\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        HTParentAnchor* anchor = freshAnchor();
        int fd = fileWith(c.bytes);
        qav_test::captured([&] { HTFormat_parse(c.format, anchor, fd, c.charset); });
        close(fd);
        // The first line that holds text (HTML may begin with an empty one).
        Lines lines = linesOf(HTAnchor_text(anchor));
        auto first = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line != "0:"; });
        ASSERT_NE(first, lines.end());
        EXPECT_EQ(*first, c.line);
    }
    // The next document without a name is read as unnamed again.
    HTParentAnchor* anchor = freshAnchor();
    int fd = fileWith("caf\xE9");
    qav_test::captured([&] { HTFormat_parse(FORMAT_HTML, anchor, fd); });
    close(fd);
    EXPECT_EQ(HText_charset(HTAnchor_text(anchor)), CHARSET_UNNAMED);
    utf8_layout = 0;
    HTCharset_useLocale("C");
}

// The search of a document's beginning for a META that names its charset,
// as browsers search it: the charset attribute, or the charset in the content
// of a META whose http-equiv is Content-Type; comments and the attributes of
// other tags are passed over; markup the bytes end inside names nothing.
TEST(HTFormatPrescan, AMetaNamesTheCharsetAsBrowsersFindIt) {
    struct Case {
        std::string bytes;
        const char* encoding; // null: none
    };
    const Case cases[] = {
        {"<html><head><meta charset=\"koi8-r\">", "KOI8-R"},
        {"<META CHARSET=EUC-KR>", "EUC-KR"},
        {"<meta/charset=big5>", "Big5"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">",
         "windows-1252"},
        {"<meta content=\"text/html;charset='shift_jis'\" http-equiv=content-type>", "Shift_JIS"},
        {"<meta http-equiv=Content-Type content=\"text/html; charset = euc-jp ; x\">", "EUC-JP"},
        // A content without the http-equiv that makes it a Content-Type.
        {"<meta name=description content=\"charset=koi8-r\">", nullptr},
        {"<meta http-equiv=refresh content=\"text/html; charset=koi8-r\">", nullptr},
        // Only the first of each attribute counts; a charset attribute beats
        // the content's.
        {"<meta charset=koi8-r charset=big5>", "KOI8-R"},
        {"<meta http-equiv=content-type content=\"charset=big5\" charset=koi8-r>", "KOI8-R"},
        // A META naming no known encoding is passed over for the next.
        {"<meta charset=x-unknown><meta charset=gbk>", "GBK"},
        {"<meta charset=utf-16le>", "UTF-8"}, // read as ASCII, so no UTF-16
        {"<!-- <meta charset=koi8-r> --><meta charset=big5>", "Big5"},
        {"<!--> <meta charset=koi8-r>", "KOI8-R"},
        {"<div title=\"<meta charset=koi8-r>\"><meta charset=big5>", "Big5"},
        {"<!DOCTYPE html><?xml version=\"1.0\" encoding=\"koi8-r\"?></p><meta charset=gb2312>",
         "GBK"},
        {"<metacharset=koi8-r>", nullptr},
        {"<p>charset=koi8-r", nullptr},
        // Cut short: what follows might still change what they name.
        {"<meta charset=koi8-r", nullptr},
        {"<meta charset=\"koi8-r", nullptr},
        {"<meta charset=\"iso-8859-15\" name=x", nullptr},
        {"<!-- <meta charset=koi8-r>", nullptr},
        {"<div title=\"x", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const HTEncoding* encoding =
            HTFormat_prescanCharset(c.bytes.data(), static_cast<long>(c.bytes.size()));
        if (!c.encoding) {
            EXPECT_EQ(encoding, nullptr) << c.bytes;
        } else {
            ASSERT_NE(encoding, nullptr) << c.bytes;
            EXPECT_STREQ(encoding->name, c.encoding) << c.bytes;
        }
    }
}

// The lines that hold text of a document read from a file in one locale,
// with the charset label the transport gave (or null); or, `fromSource`,
// of HTML read by HTML_parseFrom.
Lines textLines(int format, const std::string& bytes, const char* charset, bool utf8,
                bool fromSource = false) {
    HTCharset_useLocale(utf8 ? "C.UTF-8" : "C");
    utf8_layout = utf8 ? 1 : 0;
    HTParentAnchor* anchor = freshAnchor();
    if (fromSource) {
        std::size_t at = 0;
        qav_test::captured([&] {
            HTML_parseFrom(anchor, [&] {
                return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : EOF;
            });
        });
    } else {
        int fd = fileWith(bytes);
        qav_test::captured([&] { HTFormat_parse(format, anchor, fd, charset); });
        close(fd);
    }
    Lines lines;
    for (const std::string& line : linesOf(HTAnchor_text(anchor)))
        if (line.find(':') + 1 < line.size()) lines.push_back(line);
    utf8_layout = 0;
    HTCharset_useLocale("C");
    return lines;
}

// In a later document the blank after a character is kept, whichever way
// the bytes come (a block at a time or one by one) and in both layouts: after
// a byte the UTF-8 layout still holds to see what character it begins, and
// after code 1, the text's non-breaking space, which is no blank to collapse.
TEST_F(HTFormatTest, BlanksOfLaterDocumentsFollowEveryCharacter) {
    struct Case {
        std::string bytes;
        Lines inUtf8; // empty: only the two ways must agree
        Lines inC;
    };
    const Case cases[] = {
        {"<!DOCTYPE html><p>\xE0 <b>la</b> maison", {"0:\xC3\xA0 la maison"}, {"0:\xE0 la maison"}},
        {"<!DOCTYPE html><p>\xE0\n<i>la</i>", {"0:\xC3\xA0 la"}, {"0:\xE0 la"}},
        {"<html>a\x01 b", {"0:a  b"}, {"0:a  b"}},
        {"<html>a\x01<b> b</b>", {"0:a  b"}, {"0:a  b"}},
        {"<html>\x01 b", {}, {}},
        {"<!DOCTYPE>\x01 b", {}, {}},
        {"<html>\xED \x82", {}, {}},
        {"<html>a\xC3 \xA9 <b>b</b>", {}, {}},
        // A blank the early dialect put before the document turned later.
        {"x <!DOCTYPE html>\n y <html> z", {"0:x y z"}, {"0:x y z"}},
        // A superscript after a blank gets no mark, whatever put the blank.
        {"1 <sup>24</sup> kg", {"0:1 24 kg"}, {"0:1 24 kg"}},
        {"<html><pre>1 </pre><sup>2</sup> \t<pre>3\t</pre><sup>4</sup>", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        for (bool utf8 : {false, true}) {
            const Lines lines = textLines(FORMAT_HTML, c.bytes, nullptr, utf8);
            EXPECT_EQ(textLines(FORMAT_HTML, c.bytes, nullptr, utf8, true), lines) << utf8;
            const Lines& expected = utf8 ? c.inUtf8 : c.inC;
            if (!expected.empty()) {
                EXPECT_EQ(lines, expected) << utf8;
            }
        }
    }
}

// Runs of blanks collapse to one wherever they fall in the block the words
// are looked at in (sixteen bytes at a time), and single spaces stay.
TEST_F(HTFormatTest, BlanksCollapseAtEveryPlaceInARun) {
    for (std::size_t k = 1; k < 40; ++k) {
        SCOPED_TRACE(k);
        const std::string word(k, 'x');
        const std::string bytes =
            "<html>" + word + "  y z\t" + word + " \x01\x01 w\n\n" + word + " \r\n v " + word;
        const std::string shown = word + " y z " + word + "    w " + word + " v " + word;
        for (bool utf8 : {false, true}) {
            page_width = 300;
            const Lines lines = textLines(FORMAT_HTML, bytes, nullptr, utf8);
            EXPECT_EQ(lines, Lines{"0:" + shown}) << utf8;
            EXPECT_EQ(textLines(FORMAT_HTML, bytes, nullptr, utf8, true), lines) << utf8;
        }
    }
}

// A target after the last blank of a table's cell is placed at the end of
// the cell, in both layouts (the UTF-8 one converts cells mark by mark).
TEST_F(HTFormatTest, TargetsAfterACellsLastBlankStayInTheCell) {
    const std::string bytes = "<!DOCTYPE html><table><tr><td>a <a name=x></a><td>b <b id=y> </b>"
                              "</table>";
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8);
        const Lines lines = textLines(FORMAT_HTML, bytes, nullptr, utf8);
        EXPECT_EQ(lines, Lines{"3:a  b"});
        EXPECT_EQ(textLines(FORMAT_HTML, bytes, nullptr, utf8, true), lines);
    }
}

const std::string META_1252 =
    "<meta http-equiv=Content-Type content='text/html; charset=iso-8859-1'>";

// The charset comes from the transport, else from a META within the first
// HTFORMAT_PRESCAN_BYTES; the bytes are converted to UTF-8, which both
// locales lay out (the C locale byte by byte), references included. Short
// lines are therefore the same bytes in both.
TEST_F(HTFormatTest, TheDocumentIsReadInTheCharsetItNames) {
    struct Case {
        const char* what;
        int format;
        const char* transport;
        std::string bytes;
        std::string line;
    };
    const Case cases[] = {
        {"EUC-KR by http-equiv", FORMAT_HTML, nullptr,
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=EUC-KR\">"
         "<p>\xC7\xD1\xB1\xB9\xBE\xEE",
         "0:한국어"},
        {"KOI8-R by charset", FORMAT_HTML, nullptr,
         "<meta charset=koi8-r><p>\xF0\xD2\xC9\xD7\xC5\xD4", "0:Привет"},
        {"Shift_JIS", FORMAT_HTML, nullptr,
         "<head><meta charset=\"Shift_JIS\"><title>t</title></head><p>\x93\xFA\x96\x7B\x8C\xEA",
         "0:日本語"},
        {"windows-1252 curly quotes", FORMAT_HTML, "windows-1252", "<p>\x93quoted\x94 \x85",
         "0:“quoted” …"},
        {"an ISO-8859-1 label is windows-1252", FORMAT_HTML, nullptr,
         META_1252 + "<p>\x93quoted\x94 caf\xE9", "0:“quoted” café"},
        {"the transport beats the META", FORMAT_HTML, "KOI8-R",
         META_1252 + "<p>\xF0\xD2\xC9\xD7\xC5\xD4", "0:Привет"},
        {"a label no browser knows is no name", FORMAT_HTML, "x-unknown",
         "<meta charset=koi8-r><p>\xF0\xD2\xC9\xD7\xC5\xD4", "0:Привет"},
        {"references in UTF-8 too", FORMAT_HTML, nullptr,
         "<meta charset=koi8-r><p>\xF0 &eacute; &#x4E2D; &lt; &bullet;", "0:П é 中 < ·"},
        {"plain text from the transport", FORMAT_PLAINTEXT, "koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4\n",
         "0:Привет"},
        {"plain text reads no META", FORMAT_PLAINTEXT, "gbk", "<meta charset=koi8-r>\xD6\xD0\n",
         "0:<meta charset=koi8-r>中"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool utf8 : {false, true}) {
            const Lines lines = textLines(c.format, c.bytes, c.transport, utf8);
            ASSERT_FALSE(lines.empty()) << utf8;
            EXPECT_EQ(lines.front(), c.line) << (utf8 ? "UTF-8" : "C");
            // HTML from a caller's source reads a META as the dispatch does.
            if (c.format == FORMAT_HTML && !c.transport) {
                EXPECT_EQ(textLines(c.format, c.bytes, nullptr, utf8, true), lines);
            }
        }
    }
    // The title is converted with the rest.
    HTParentAnchor* anchor = freshAnchor();
    int fd = fileWith("<title>\xF0\xD2\xC9</title>");
    qav_test::captured([&] { HTFormat_parse(FORMAT_HTML, anchor, fd, "koi8-r"); });
    close(fd);
    EXPECT_STREQ(HTAnchor_title(anchor), "При");
}

// A page named UTF-8 is not converted: its references are written as they
// always were, in the C locale as ISO-8859-1 bytes, in a UTF-8 one in UTF-8.
TEST_F(HTFormatTest, AUtf8PageKeepsItsReferencesAsBefore) {
    const std::string page = "<meta charset=utf-8><p>caf\xC3\xA9 &copy; &bullet;";
    EXPECT_EQ(textLines(FORMAT_HTML, page, nullptr, false), Lines{"0:caf\xC3\xA9 \xA9 \xB7"});
    EXPECT_EQ(textLines(FORMAT_HTML, page, nullptr, true), Lines{"0:café © ·"});
    EXPECT_EQ(textLines(FORMAT_HTML, "<p>&copy;", "utf-8", false), Lines{"0:\xA9"});
}

// A document whose META comes after the first HTFORMAT_PRESCAN_BYTES, or
// that names none, reads as it always did: in the C locale its bytes as
// they are and references in ISO-8859-1, in a UTF-8 locale UTF-8 where the
// bytes are valid and ISO-8859-1 where not.
TEST_F(HTFormatTest, ADocumentNamingNoCharsetReadsAsBefore) {
    const std::string text = "<p>caf\xE9 \xD0\x9F &eacute;";
    const std::string late =
        "<!--" + std::string(HTFORMAT_PRESCAN_BYTES, '-') + "-->" + "<meta charset=koi8-r>" + text;
    const std::string cut = std::string(HTFORMAT_PRESCAN_BYTES - 10, ' ') +
                            "<meta charset=koi8-r>" +
                            text; // the META begins inside the bytes searched but ends after
    for (const std::string& bytes : {late, cut}) {
        EXPECT_EQ(textLines(FORMAT_HTML, bytes, nullptr, false), Lines{"0:caf\xE9 \xD0\x9F \xE9"});
        EXPECT_EQ(textLines(FORMAT_HTML, bytes, nullptr, true), Lines{"0:café П é"});
    }
}

// A character whose bytes the first search of the beginning or a block of
// the reader (or of HTML_parseFrom) cut in two is read whole: the document
// lays out as the same text written in UTF-8 does, in both locales (the C
// locale's byte layout may cut a character at the margin, as it always has).
TEST_F(HTFormatTest, ACharacterCutAtABlockEdgeIsReadWhole) {
    // Each character of EUC-KR and its blank take three bytes after a prefix
    // of a multiple of three, so that characters begin at byte 1023 and at
    // byte 4095, the last of the search and of the first block.
    std::string bytes = "<meta charset=euc-kr><p>", utf8 = "<p>";
    ASSERT_EQ(bytes.size() % 3, 0u);
    const long characters = 3000;
    const std::string ga = "가";
    for (long i = 0; i < characters; ++i) {
        bytes += "\xB0\xA1 ";
        utf8 += ga + " ";
    }
    for (bool inUtf8 : {false, true}) {
        const Lines asUtf8 = textLines(FORMAT_HTML, utf8, nullptr, inUtf8);
        EXPECT_EQ(textLines(FORMAT_HTML, bytes, nullptr, inUtf8), asUtf8)
            << (inUtf8 ? "UTF-8" : "C");
        EXPECT_EQ(textLines(FORMAT_HTML, bytes, nullptr, inUtf8, true), asUtf8)
            << (inUtf8 ? "UTF-8" : "C") << " from a source";
    }
    long found = 0, other = 0;
    for (const std::string& line : textLines(FORMAT_HTML, bytes, nullptr, true)) {
        for (std::size_t at = line.find(':') + 1; at < line.size();) {
            if (line.compare(at, ga.size(), ga) == 0) {
                ++found;
                at += ga.size();
            } else {
                other += line[at++] != ' ';
            }
        }
    }
    EXPECT_EQ(found, characters);
    EXPECT_EQ(other, 0);
}

// A document that is not text: its bytes, whole, to the handler, which may
// make a document of them; without a handler, one line and a refusal.
struct Handed {
    std::string type;
    std::string bytes;
    long long size = 0;
    bool whole = false;
};
Handed handed;

HTLoadResult keepHanded(const HTForeignDocument& document) {
    handed.type = document.mediaType;
    handed.size = document.size;
    handed.whole = document.whole;
    handed.bytes.clear();
    char buffer[1024];
    for (ssize_t n; (n = read(document.descriptor, buffer, sizeof buffer)) > 0;)
        handed.bytes.append(buffer, static_cast<std::size_t>(n));
    return HTLoadResult::noData();
}

TEST_F(HTFormatTest, DocumentsThatAreNotTextGoWholeToTheHandler) {
    std::string bytes = "\x89PNG\r\n";
    for (int i = 0; i < 3000; ++i)
        bytes += std::string(1, static_cast<char>(i % 256));
    HTParentAnchor* anchor = freshAnchor();
    HTFormat_setForeignHandler(keepHanded);
    int fd = fileWith(bytes);
    HTFormat_setInput(fd);
    EXPECT_TRUE(HTFormat_inputHoldsNul()); // the first block was read, and is kept
    EXPECT_EQ(HTFormat_takeForeign("image/png", anchor), HTLoadResult::noData());
    close(fd);
    EXPECT_EQ(handed.type, "image/png");
    EXPECT_EQ(handed.size, static_cast<long long>(bytes.size()));
    EXPECT_EQ(handed.bytes, bytes);
    EXPECT_TRUE(handed.whole);
    EXPECT_EQ(HTAnchor_text(anchor), nullptr);

    // Past the document limit: no more is read, and it is not the whole.
    max_document = 100;
    fd = fileWith(bytes);
    HTFormat_setInput(fd);
    HTFormat_takeForeign("image/png", anchor);
    close(fd);
    EXPECT_EQ(handed.bytes, bytes.substr(0, 100));
    EXPECT_FALSE(handed.whole);

    HTFormat_setForeignHandler(nullptr);
    fd = fileWith(bytes);
    HTFormat_setInput(fd);
    HTLoadResult refused;
    EXPECT_EQ(qav_test::captured([&] { refused = HTFormat_takeForeign("image/png", anchor); }).err,
              "Not shown: the document is of type image/png, not text.\n");
    close(fd);
    EXPECT_EQ(refused, HTLoadResult::failed(HTLoadFailure::Refused, HTFORMAT_REFUSED_TYPE));
}

TEST_F(HTFormatTest, TextWithoutNulIsParsedAfterTheLook) {
    const int fd = fileWith("plain\ntext\n");
    HTParentAnchor* anchor = freshAnchor();
    HTFormat_setInput(fd);
    EXPECT_FALSE(HTFormat_inputHoldsNul());
    HTFormat_parseInput(FORMAT_PLAINTEXT, anchor);
    close(fd);
    EXPECT_EQ(linesOf(HTAnchor_text(anchor)), (Lines{"0:", "0:plain", "0:text", "0:"}));
}

} // namespace
