#include "HTInflate.h"

#include "ByteSource.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <string>

namespace {

std::string compressed(const std::string& data, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Read inflated(const std::string& bytes, HTInflateFormat format, std::size_t step = 5,
              int error = 0) {
    Bytes source(bytes, step, error);
    std::string fault;
    auto decoder = HTInflate_open(source, format, fault);
    return readAll(*decoder, fault, 11);
}

} // namespace

TEST(HTInflateTest, EachFormatAndItsFaults) {
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "<P>Paragraph " + std::to_string(i) + ".\n";
    const std::string gzip = compressed(text, 16 + 15);
    struct Case {
        const char* name;
        std::string bytes;
        HTInflateFormat format;
        std::string data; // what comes out, up to the fault
        long end;
        std::string fault;
    };
    std::string corrupt = gzip;
    corrupt[gzip.size() / 2] ^= 0x55;
    const Case cases[] = {
        {"gzip", gzip, HTInflateFormat::Gzip, text, 0, ""},
        {"gzip, then junk", gzip + "junk", HTInflateFormat::Gzip, text, 0, ""},
        {"zlib deflate", compressed(text, 15), HTInflateFormat::Deflate, text, 0, ""},
        {"bare deflate", compressed(text, -15), HTInflateFormat::Deflate, text, 0, ""},
        {"gzip cut short", gzip.substr(0, gzip.size() - 9), HTInflateFormat::Gzip, "", -1,
         "the compressed data ends early"},
        {"not gzip", "plain text, not compressed", HTInflateFormat::Gzip, "", -1,
         "the compressed data is corrupt (incorrect header check)"},
        {"empty", "", HTInflateFormat::Deflate, "", -1, "the compressed data ends early"},
    };
    for (const Case& c : cases) {
        for (std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{100000}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << step << " bytes a read");
            const Read r = inflated(c.bytes, c.format, step);
            if (c.end == 0) {
                EXPECT_EQ(r.data, c.data);
            }
            EXPECT_EQ(r.end, c.end);
            EXPECT_EQ(r.fault, c.fault);
        }
    }
    // Corrupt data in the middle: the fault names zlib's reason.
    const Read r = inflated(corrupt, HTInflateFormat::Gzip);
    EXPECT_EQ(r.end, -1);
    EXPECT_EQ(r.fault.rfind("the compressed data is corrupt (", 0), 0u) << r.fault;
    // A reset under the decoder is the reset, not a fault of the data.
    const Read reset = inflated(gzip.substr(0, 40), HTInflateFormat::Gzip, 5, ECONNRESET);
    EXPECT_EQ((std::tuple{reset.end, reset.error, reset.fault}),
              (std::tuple{-1L, ECONNRESET, std::string()}));
}
