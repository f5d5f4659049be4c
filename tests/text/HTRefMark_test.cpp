// The reference mark: which formats are accepted, the mark each writes, and
// the bound on its length.
#include "HTRefMark.h"

#include "HTSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HTRefMarkTest, FormatsAreCheckedSplitAndWrittenBounded) {
    const std::string longText = "%d" + std::string(150, 'y');
    const std::string longPrefix = std::string(120, 'p') + "%d";
    const struct {
        std::string format;
        long number;
        int accepted;
        std::string mark;
    } cases[] = {
        {"[%d]", 12, TRUE, "[12]"},
        {"[%i]", 3, TRUE, "[3]"},
        {"%5.3d", 1, TRUE, "  001"},
        {"<%-+4d>", 1, TRUE, "<+1  >"},
        {"% 05d", 1, TRUE, " 0001"},
        {"ref%%", 7, TRUE, "ref%"},
        {"%%d%d", 1, TRUE, "%d1"},
        {"plain", 9, TRUE, "plain"},
        {"", 9, TRUE, ""},
        {"[%d]", -42, TRUE, "[-42]"},
        {"%.d|", 0, TRUE, "|"},
        {"%.300d", 5, TRUE, std::string(100, '0')}, // lowered to 128 digits, then cut
        {longText, 1, TRUE, "1" + std::string(99, 'y')},
        {longPrefix, 1, TRUE, std::string(100, 'p')},
        {std::string(99, 'p') + "%d]", 12, TRUE, std::string(99, 'p') + "1"},
        {"%s", 4, FALSE, "[4]"},
        {"%n", 4, FALSE, "[4]"},
        {"%d%d", 4, FALSE, "[4]"},
        {"%*d", 4, FALSE, "[4]"},
        {"%ld", 4, FALSE, "[4]"},
        {"%x", 4, FALSE, "[4]"},
        {"100%", 4, FALSE, "[4]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        HTRefMark_reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(HTRefMark_check(c.format.c_str()), c.accepted);
        char mark[HTREFMARK_LIMIT + 1];
        EXPECT_EQ(HTRefMark_write(c.format.c_str(), c.number, mark), c.mark.size());
        EXPECT_EQ(std::string(mark), c.mark);
        HTRefMark_write(c.format.c_str(), c.number, mark); // reported once only
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.accepted ? ""
                                  : std::string("QAV: Reference format `")
                                        .append(c.format)
                                        .append("' refused, using `[%d]'.\n"));
    }
    HTRefMark_reset();
}

} // namespace
