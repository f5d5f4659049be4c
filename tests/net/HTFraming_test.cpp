#include "HTFraming.h"

#include "ByteSource.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// The body of `framed` under the framing, the source giving `step` bytes a
// read.
Read framedBody(const std::string& framed, HTFramingKind kind, long long length = -1,
                std::size_t step = 3, int error = 0) {
    Bytes source(framed, step, error);
    HTReader reader;
    reader.attach(&source);
    std::string fault;
    auto body = HTFraming_open(reader, kind, length, fault);
    return readAll(*body, fault);
}

} // namespace

TEST(HTFramingTest, ChunkedBodies) {
    struct Case {
        const char* name;
        std::string framed;
        std::string data;
        long end;
        std::string fault;
    };
    const std::string longLine(HTFRAMING_LINE_MAX, 'x');
    std::string manyTrailers = "0\r\n";
    for (int i = 0; i <= HTFRAMING_TRAILERS_MAX; ++i)
        manyTrailers += "X-T: 1\r\n";
    std::string enoughTrailers = "0\r\n";
    for (int i = 0; i < HTFRAMING_TRAILERS_MAX; ++i)
        enoughTrailers += "X-T: 1\r\n";
    const Case cases[] = {
        {"two chunks", "5\r\nHello\r\n7\r\n, world\r\n0\r\n\r\n", "Hello, world", 0, ""},
        {"bare line feeds, upper case", "A\n0123456789\n0\n\n", "0123456789", 0, ""},
        {"extension and blanks", "3 ;name=\"v\"\r\nabc\r\n0;last\r\n\r\n", "abc", 0, ""},
        {"trailers passed over", "2\r\nok\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\nJUNK", "ok", 0, ""},
        {"leading zeros", "0000000000000000000003\r\nabc\r\n0\r\n\r\n", "abc", 0, ""},
        {"bytes after the end unread", "1\r\na\r\n0\r\n\r\n5\r\nnever\r\n", "a", 0, ""},
        {"junk size", "zz\r\nabc\r\n0\r\n\r\n", "", -1,
         "the chunked framing is broken: a chunk size is not a number"},
        {"negative size", "-5\r\nabc\r\n", "", -1,
         "the chunked framing is broken: a chunk size is not a number"},
        {"empty size", "\r\nabc\r\n", "", -1,
         "the chunked framing is broken: a chunk size is not a number"},
        {"huge size", "1000000000000000\r\nabc", "", -1,
         "the chunked framing is broken: a chunk size is too large"},
        {"size past 64 bits", "ffffffffffffffffffff\r\n", "", -1,
         "the chunked framing is broken: a chunk size is too large"},
        {"largest size, then a close", "fffffffffffffff\r\nabc", "abc", -1,
         "the connection closed inside a chunk"},
        {"junk after size", "3x\r\nabc\r\n", "", -1,
         "the chunked framing is broken: a chunk size is not a number"},
        {"chunk longer than its size", "3\r\nabcd\r\n0\r\n\r\n", "abc", -1,
         "the chunked framing is broken: a chunk is longer than its size"},
        {"size line too long", "3;" + longLine + "\r\nabc\r\n0\r\n\r\n", "", -1,
         "the chunked framing is broken: a chunk size line is too long"},
        {"trailer too long", "0\r\nX: " + longLine + "\r\n\r\n", "", -1,
         "the chunked framing is broken: a trailer line is too long"},
        {"trailer flood", manyTrailers + "\r\n", "", -1,
         "the chunked framing is broken: the reply has too many trailer lines"},
        {"trailers to the bound", enoughTrailers + "\r\n", "", 0, ""},
        {"close before the last chunk", "3\r\nabc\r\n", "abc", -1,
         "the connection closed before the last chunk"},
        {"close in the trailers", "3\r\nabc\r\n0\r\nX: 1\r\n", "abc", -1,
         "the connection closed before the last chunk"},
    };
    for (const Case& c : cases) {
        for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << step << " bytes a read");
            const Read r = framedBody(c.framed, HTFramingKind::Chunked, -1, step);
            EXPECT_EQ(r.data, c.data);
            EXPECT_EQ(r.end, c.end);
            EXPECT_EQ(r.fault, c.fault);
            if (c.end < 0) {
                EXPECT_EQ(r.error, EPROTO);
            }
        }
    }
}

TEST(HTFramingTest, LengthAndClose) {
    Read r = framedBody("0123456789", HTFramingKind::Length, 4);
    EXPECT_EQ((std::pair{r.data, r.end}), (std::pair{std::string("0123"), 0L}));
    r = framedBody("0123", HTFramingKind::Length, 10);
    EXPECT_EQ((std::pair{r.data, r.end}), (std::pair{std::string("0123"), -1L}));
    EXPECT_EQ(r.fault, "the connection closed 6 bytes before the end the server announced "
                       "(Content-Length 10)");
    r = framedBody("", HTFramingKind::Length, 0);
    EXPECT_EQ((std::pair{r.data, r.end}), (std::pair{std::string(), 0L}));
    r = framedBody("all of it", HTFramingKind::Close);
    EXPECT_EQ((std::pair{r.data, r.end}), (std::pair{std::string("all of it"), 0L}));
    // A failed read of the connection passes its own errno up, with no
    // fault of the framing's: the user is told of the reset itself.
    for (HTFramingKind kind :
         {HTFramingKind::Close, HTFramingKind::Length, HTFramingKind::Chunked}) {
        SCOPED_TRACE(static_cast<int>(kind));
        r = framedBody(kind == HTFramingKind::Chunked ? "9\r\nabc" : "abc", kind, 9, 3, ECONNRESET);
        EXPECT_EQ((std::tuple{r.data, r.end, r.error, r.fault}),
                  (std::tuple{std::string("abc"), -1L, ECONNRESET, std::string()}));
    }
}
