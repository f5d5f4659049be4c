#include "HTTPS.h"

#include "HTFormat.h"
#include "HTLoad.h"
#include "HTSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The lines of a reply's bytes as a reader gives them: without their line
// ends (LF or CR LF), TooLong past the bound, End when the bytes run out.
HTTPSLineSource linesOf(const std::string& bytes) {
    // The position sits behind a shared_ptr because the lambda is not mutable and could not
    // advance a plain captured counter; copies of the lambda also go on from the same place.
    auto position = std::make_shared<std::size_t>(0);
    return [bytes, position](std::string& line) {
        // Bytes that end in a line feed give End right after their last line, not an extra empty
        // line: after "a\n" the position is 2, which is the size.
        if (*position >= bytes.size()) return HTTPSLine::End;
        const std::size_t feed = bytes.find('\n', *position);
        // A last piece without a line feed still counts as a line. The position then becomes size
        // + 1, which the >= test above also takes as the end.
        const std::size_t end = feed == std::string::npos ? bytes.size() : feed;
        line = bytes.substr(*position, end - *position);
        *position = end + 1;
        // The CR goes before the length is measured, so the bound applies to the text of the line
        // without its line end.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line.size() > HTTPS_HEADER_LINE_MAX ? HTTPSLine::TooLong : HTTPSLine::Line;
    };
}

// What one reading of a head leaves behind; why stays empty when the head is complete, as the
// bounds test expects.
struct Head {
    HTTPSHead result;
    HTTPSReply reply;
    std::string why;
};

Head readHead(const std::string& bytes) {
    Head head;
    head.result = HTTPS_readHead(linesOf(bytes), head.reply, &head.why);
    return head;
}

// An accepted line has the upper-case name, a version with both numbers and a status of exactly
// three digits. The reason may be missing, but "200OK" is refused because no blank parts the
// status from what follows.
TEST(HTTPSHeadTest, StatusLines) {
    struct Case {
        const char* line;
        int status; // 0: refused
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK", 200},
        {"HTTP/1.0 404 Not Found", 404},
        {"HTTP/1.1 204", 204},
        {"HTTP/2.0 301 Moved Permanently", 301},
        {"HTTP/1.1 200OK", 0},
        {"HTTP/1.1 20 OK", 0},
        {"HTTP/1.1 2000 OK", 0},
        {"HTTP/1 200 OK", 0},
        {"http/1.1 200 OK", 0},
        {"<html><body>", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        HTTPSReply reply;
        std::string why;
        EXPECT_EQ(HTTPS_takeStatusLine(c.line, reply, &why), c.status != 0);
        if (c.status)
            EXPECT_EQ(reply.status, c.status);
        else
            EXPECT_EQ(why, "the reply does not begin with an HTTP status line");
    }
}

TEST(HTTPSHeadTest, HeaderFieldsTheClientUses) {
    // One head gathers several oddities: a field name in mixed case, a quoted charset, the same
    // length given twice, a folded line and a line without a colon. None of them may spoil the
    // reply, and the folded line must not lengthen Location.
    const Head head = readHead("HTTP/1.1 200 OK\r\n"
                               "Server: test\r\n"
                               "content-TYPE:  Text/HTML ; Charset=\"ISO-8859-1\"\r\n"
                               "Content-Length: 1234\r\n"
                               "Content-Length: 1234\r\n"
                               "Location: /elsewhere\r\n"
                               " folded continuation\r\n"
                               "no colon here\r\n"
                               "\r\n"
                               "<body>");
    ASSERT_EQ(head.result, HTTPSHead::Complete) << head.why;
    EXPECT_EQ(head.reply.status, 200);
    // The media type is put in lower case and loses the blank before the semicolon, while the
    // charset keeps its case and loses just its quotes.
    EXPECT_EQ(head.reply.mediaType, "text/html");
    EXPECT_EQ(head.reply.charset, "ISO-8859-1");
    EXPECT_EQ(head.reply.contentLength, 1234);
    EXPECT_EQ(head.reply.location.value_or("none"), "/elsewhere");
}

// Parameters other than charset are skipped, and a charset without "=" counts as none. An empty
// value is accepted and leaves both strings empty.
TEST(HTTPSHeadTest, ContentTypeParameters) {
    struct Case {
        const char* value;
        const char* mediaType;
        const char* charset;
    };
    const Case cases[] = {
        {"text/plain", "text/plain", ""},
        {"text/plain;charset=utf-8", "text/plain", "utf-8"},
        {"text/html; format=flowed; charset=UTF-8", "text/html", "UTF-8"},
        {"text/html; charset", "text/html", ""},
        {"IMAGE/PNG", "image/png", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        HTTPSReply reply;
        ASSERT_TRUE(HTTPS_takeHeaderLine(std::string("Content-Type: ") + c.value, reply, nullptr));
        EXPECT_EQ(reply.mediaType, c.mediaType);
        EXPECT_EQ(reply.charset, c.charset);
    }
}

// Digits alone are accepted, so signs, a hex prefix, trailing letters and a second number all
// fail. The long row of nines is made of digits but exceeds what 64 bits can hold.
TEST(HTTPSHeadTest, ContentLengthMustBeOneNumber) {
    for (const char* value : {"", "-1", "12x", "0x10", "+5", "99999999999999999999999", "1 2"}) {
        SCOPED_TRACE(value);
        HTTPSReply reply;
        std::string why;
        EXPECT_FALSE(HTTPS_takeHeaderLine(std::string("Content-Length: ") + value, reply, &why));
        EXPECT_EQ(why, "the reply's Content-Length is not a length");
    }
    // Each length is valid by itself; the reply is bad because the second contradicts the first.
    // The same length twice passes in HeaderFieldsTheClientUses.
    const Head twoLengths =
        readHead("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n");
    EXPECT_EQ(twoLengths.result, HTTPSHead::Bad);
}

// The bounds: a line of exactly HTTPS_HEADER_LINE_MAX bytes and exactly
// HTTPS_HEADER_LINES_MAX lines pass; one byte or one line more fails.
TEST(HTTPSHeadTest, TransferEncodingChunkedOrIdentityAndNothingElse) {
    const Head chunked = readHead("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n");
    EXPECT_EQ(chunked.result, HTTPSHead::Complete);
    EXPECT_TRUE(chunked.reply.chunked);
    EXPECT_EQ(readHead("HTTP/1.1 200 OK\r\nTransfer-Encoding: Identity\r\n\r\n").result,
              HTTPSHead::Complete);
    for (const char* other : {"gzip", "gzip, chunked", "compress"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(
            readHead(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: ") + other + "\r\n\r\n")
                .why,
            "the reply's Transfer-Encoding is not one qav reads");
    }
}

TEST(HTTPSHeadTest, EncodingChallengeAndCookiesAreKept) {
    const Head head = readHead("HTTP/1.1 401 No\r\nContent-Encoding: GZip\r\n"
                               "WWW-Authenticate: Digest realm=x, Basic realm=\"y\"\r\n"
                               "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n\r\n");
    EXPECT_EQ(head.reply.contentEncoding, "gzip");
    EXPECT_TRUE(head.reply.basicChallenge);
    EXPECT_EQ(head.reply.setCookies, (std::vector<std::string>{"a=1; Path=/", "b=2"}));
    for (const char* challenge : {"Digest realm=basic", "Basical", "Bearer"}) {
        SCOPED_TRACE(challenge);
        EXPECT_FALSE(
            readHead(std::string("HTTP/1.1 401 No\r\nWWW-Authenticate: ") + challenge + "\r\n\r\n")
                .reply.basicChallenge);
    }
}

TEST(HTTPSHeadTest, HeadIsBoundedInLineLengthAndLineCount) {
    // Makes each header line exactly lineLength bytes, not counting CR LF: for 20, the 10 bytes of
    // the field name and blank are followed by 10 of filler. lineLength must be at least 10, or
    // the unsigned subtraction wraps around.
    auto headWith = [](std::size_t lineLength, int lines) {
        std::string bytes = "HTTP/1.1 200 OK\r\n";
        const std::string field = "X-Filler: ";
        for (int i = 0; i < lines; ++i)
            bytes += field + std::string(lineLength - field.size(), 'x') + "\r\n";
        return bytes + "\r\n";
    };
    struct Case {
        std::size_t length;
        int lines;
        HTTPSHead result;
        const char* why;
    };
    // In the rows about the count, neither the status line nor the closing blank line uses up the
    // allowance, since the maximum number of fields still gives Complete.
    const Case cases[] = {
        {HTTPS_HEADER_LINE_MAX, 1, HTTPSHead::Complete, ""},
        {HTTPS_HEADER_LINE_MAX + 1, 1, HTTPSHead::Bad, "a line of the reply's head is too long"},
        {20, HTTPS_HEADER_LINES_MAX, HTTPSHead::Complete, ""},
        {20, HTTPS_HEADER_LINES_MAX + 1, HTTPSHead::Bad, "the reply has too many header lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " x " << c.lines);
        const Head head = readHead(headWith(c.length, c.lines));
        EXPECT_EQ(head.result, c.result);
        EXPECT_EQ(head.why, c.why);
    }
}

TEST(HTTPSHeadTest, HeadCutShortIsABadReply) {
    EXPECT_EQ(readHead("").why, "the server closed the connection without a reply");
    EXPECT_EQ(readHead("HTTP/1.1 200 OK\r\nServer: x\r\n").why,
              "the reply ends before its header lines do");
    // The cut falls inside a field; linesOf hands over "Server: x" as a line, and the End that
    // follows makes the head bad.
    EXPECT_EQ(readHead("HTTP/1.1 200 OK\r\nServer: x").result, HTTPSHead::Bad);
    // A line end of LF alone is taken as CR LF is.
    EXPECT_EQ(readHead("HTTP/1.0 200 OK\nContent-Type: text/plain\n\n").reply.mediaType,
              "text/plain");
}

// A source that reports Failed must come back as Failed, not Bad, so that a caller can tell a
// broken connection from a malformed reply.
TEST(HTTPSHeadTest, FailedReadIsNotABadReply) {
    HTTPSReply reply;
    std::string why;
    EXPECT_EQ(HTTPS_readHead([](std::string&) { return HTTPSLine::Failed; }, reply, &why),
              HTTPSHead::Failed);
}

TEST(HTTPSFormatTest, TextIsShownAndEverythingElseRefused) {
    struct Case {
        const char* mediaType;
        int format;
    };
    const Case cases[] = {
        {"text/html", FORMAT_HTML},
        {"", FORMAT_HTML},
        {"text/plain", FORMAT_PLAINTEXT},
        {"text/css", FORMAT_PLAINTEXT},
        {"image/png", -1},
        {"application/octet-stream", -1},
        {"application/xhtml+xml", FORMAT_HTML},
        {"textual/html", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mediaType);
        HTTPSReply reply;
        reply.mediaType = c.mediaType;
        EXPECT_EQ(HTTPS_formatOf(reply), c.format);
    }
}

TEST(HTTPSRedirectTest, NextStepOfEachReply) {
    struct Case {
        int status;
        const char* location; // null: none
        HTTPSNext next;
        const char* target;
    };
    const char* from = "https://a.test/dir/page.html";
    const Case cases[] = {
        {200, nullptr, HTTPSNext::Show, ""},
        {200, "/other", HTTPSNext::Show, ""},
        {301, "new.html", HTTPSNext::Follow, "https://a.test/dir/new.html"},
        {302, "/top/../x.html", HTTPSNext::Follow, "https://a.test/x.html"},
        {303, "https://b.test:8443/y", HTTPSNext::Follow, "https://b.test:8443/y"},
        {307, "//c.test/z#part", HTTPSNext::Follow, "https://c.test/z#part"},
        {308, "http://a.test/dir/page.html", HTTPSNext::Moved, "http://a.test/dir/page.html"},
        {301, "gopher://g.test/1", HTTPSNext::Moved, "gopher://g.test/1"},
        {302, "/x\r\nSet-Cookie: y", HTTPSNext::BadLocation, ""},
        {302, "/tab\there", HTTPSNext::BadLocation, ""},
        {301, nullptr, HTTPSNext::Show, ""},
        {300, "/choices", HTTPSNext::Show, ""},
        {304, "/same", HTTPSNext::Show, ""},
        {404, "/gone", HTTPSNext::Show, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << (c.location ? c.location : "-"));
        HTTPSReply reply;
        reply.status = c.status;
        if (c.location) reply.location = c.location;
        std::string target;
        EXPECT_EQ(HTTPS_nextStep(reply, from, &target), c.next);
        EXPECT_EQ(target, c.target);
    }
    // With today's HTTP chosen, http: is this conversation's too.
    HTTPSReply reply;
    reply.status = 301;
    reply.location = "http://a.test/plain";
    today_http = 1;
    EXPECT_EQ(HTTPS_nextStep(reply, from, nullptr), HTTPSNext::Follow);
    today_http = 0;
}

TEST(HTTPSRequestTest, RequestBytesExactly) {
    struct Case {
        const char* address;
        int defaultPort;
        const char* target;
        const char* host;
    };
    const Case cases[] = {
        {"https://a.test/docs/intro.html#part", 443, "/docs/intro.html", "a.test"},
        {"https://a.test", 443, "/", "a.test"},
        {"https://a.test:443/x", 443, "/x", "a.test"},
        {"https://a.test:8443/find?word", 443, "/find?word", "a.test:8443"},
        {"http://a.test:80/x", 80, "/x", "a.test"},
        {"http://a.test:443/x", 80, "/x", "a.test:443"},
        // Host names the server alone, in ASCII form.
        {"https://user:word@a.test/x", 443, "/x", "a.test"},
        {"https://B\xc3\xbc"
         "cher.test:8443/",
         443, "/", "xn--bcher-kva.test:8443"},
        {"https://b%C3%BCcher.test/", 443, "/", "xn--bcher-kva.test"},
        {"https://[::1]:443/x", 443, "/x", "[::1]"},
        {"https://[2001:db8::1]:8443/x", 443, "/x", "[2001:db8::1]:8443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(HTTPS_request(c.address, "9.8", c.defaultPort).value_or("refused"),
                  std::string("GET ") + c.target + " HTTP/1.1\r\nHost: " + c.host +
                      "\r\nUser-Agent: qav/9.8\r\n"
                      "Accept: text/html, application/xhtml+xml, text/plain, */*;q=0.1\r\n"
                      "Accept-Encoding: gzip, deflate\r\nConnection: close\r\n\r\n");
    }
    EXPECT_EQ(
        HTTPS_request("https://a.test/", "1", 443, "Cookie: a=1\r\n")
            .value_or("")
            .substr(
                std::string_view("GET / HTTP/1.1\r\nHost: a.test\r\nUser-Agent: qav/1\r\n").size()),
        "Accept: text/html, application/xhtml+xml, text/plain, */*;q=0.1\r\n"
        "Accept-Encoding: gzip, deflate\r\nConnection: close\r\nCookie: a=1\r\n\r\n");
}

// Through a proxy the request line names the whole address (without its
// anchor), as Host names the host.
TEST(HTTPSRequestTest, ARequestToAProxyNamesTheWholeAddress) {
    const std::string request = HTTPS_request("http://who@B\xc3\xbc"
                                              "cher.test:8080/p?q#x",
                                              "1", 80, {}, true)
                                    .value_or("");
    EXPECT_EQ(request.substr(0, request.find("\r\nUser-Agent")),
              "GET http://xn--bcher-kva.test:8080/p?q HTTP/1.1\r\nHost: xn--bcher-kva.test:8080");
    EXPECT_EQ(HTTPS_request("http://a.test/", "1", 80, {}, true).value_or("").substr(0, 36),
              "GET http://a.test/ HTTP/1.1\r\nHost: a");
}

TEST(HTTPSRequestTest, BlankOrControlInHostOrPathIsRefused) {
    for (const char* address :
         {"https://a.test/x y", "https://a.test/x\r\nEvil: 1", "https://a.test/x\x7f",
          "https://a\x01.test/", "https://a.test/\t", "https:///nohost"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(HTTPS_request(address, "1"));
    }
    // A form's content type cannot add header lines either.
    EXPECT_FALSE(
        HTTPS_request("https://a.test/", "1", 443, {}, false, "text/plain\r\nEvil: 1", "b"));
    EXPECT_TRUE(HTTPS_request("https://a.test/", "1", 443, {}, false, "text/plain", "b"));
}

TEST(HTTPSOpenTest, MissingOrEmptyAddressFailsAtOnce) {
    EXPECT_EQ(HTTPS_open(nullptr, nullptr, 443), HTLoadResult::failed(HTLoadFailure::NoAddress));
    EXPECT_EQ(HTTPS_open("", nullptr, 443), HTLoadResult::failed(HTLoadFailure::EmptyAddress));
    // The blank that makes HTTPS_request refuse an address surfaces here as RefusedAddress with
    // EINVAL.
    EXPECT_EQ(HTTPS_open("https://a.test/x y", nullptr, 443),
              HTLoadResult::failed(HTLoadFailure::RefusedAddress, EINVAL));
}

} // namespace
