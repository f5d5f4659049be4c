#include "HTAtom.h"
#include "HTSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

class HTAtomTest : public ::testing::Test {
  protected:
    void TearDown() override { HTSettings_reset(); }
};

TEST_F(HTAtomTest, EqualStringsGiveTheSameAtom) {
    std::string a1 = "text/html";
    std::string a2 = "text/html"; // a different buffer with the same text
    HTAtom* first = HTAtom_lookup(a1.c_str());
    EXPECT_EQ(HTAtom_lookup(a2.c_str()), first);
    EXPECT_EQ(first->name, "text/html");
    a1[0] = 'X'; // the atom keeps its own copy
    EXPECT_EQ(first->name, "text/html");
    EXPECT_EQ(HTAtom_lookup("text/html"), first);
}

TEST_F(HTAtomTest, DifferentStringsGiveDifferentAtoms) {
    // Case matters; the empty string is an atom; "ab" and "ba" differ though
    // their characters are the same.
    const char* names[] = {"a", "A", "", "ab", "ba", "a ", "Next", "next", "NEXT"};
    std::vector<HTAtom*> atoms;
    for (const char* n : names)
        atoms.push_back(HTAtom_lookup(n));
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        EXPECT_EQ(atoms[i]->name, names[i]);
        EXPECT_EQ(HTAtom_lookup(names[i]), atoms[i]) << names[i];
        for (std::size_t j = i + 1; j < atoms.size(); ++j)
            EXPECT_NE(atoms[i], atoms[j]) << names[i] << " vs " << names[j];
    }
}

TEST_F(HTAtomTest, StringsInTheSameBucketStayDistinct) {
    // h = (h * 3 + c) mod 101: "A" (65) and "\x01>" (1 * 3 + 62 = 65) share a
    // bucket, as do the single bytes 'B' (66) and 167 (66 mod 101 = 167 mod 101).
    const char* same_bucket[][2] = {{"A", "\x01>"}, {"B", "\xa7"}};
    for (auto& pair : same_bucket) {
        HTAtom* a = HTAtom_lookup(pair[0]);
        HTAtom* b = HTAtom_lookup(pair[1]);
        EXPECT_NE(a, b);
        EXPECT_EQ(HTAtom_lookup(pair[0]), a);
        EXPECT_EQ(HTAtom_lookup(pair[1]), b);
        EXPECT_EQ(b->name, pair[1]);
    }
}

TEST_F(HTAtomTest, TraceLinesTellNewFromOld) {
    trace_on = TRUE;
    testing::internal::CaptureStdout();
    HTAtom* atom = HTAtom_lookup("trace-me-once");
    HTAtom_lookup("trace-me-once");
    std::string out = testing::internal::GetCapturedStdout();
    const std::string number = std::to_string(static_cast<long>(reinterpret_cast<intptr_t>(atom)));
    EXPECT_EQ(out, "HTAtom: New atom " + number + " for `trace-me-once'\n" + "HTAtom: Old atom " +
                       number + " for `trace-me-once'\n");

    trace_on = FALSE;
    testing::internal::CaptureStdout();
    HTAtom_lookup("trace-me-once");
    HTAtom_lookup("quiet-new-atom");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
