// Shared by the markup tests: non-interactive settings at the default width,
// and no text object left over from one test to the next. The anchors, line
// renderings and output capture come from QavTestSupport.h.
#pragma once

#include "HTSettings.h"
#include "HText.h"
#include "QavTestSupport.h"

#include <gtest/gtest.h>

namespace markup_test {

using qav_test::freshAnchor;
using qav_test::linesOf;

// The first page the text object writes to stdout while it is built is
// captured by the tests that parse.
class MarkupTest : public testing::Test {
  protected:
    void SetUp() override {
        HTSettings_reset();
        interactive = FALSE;
    }
    void TearDown() override {
        HText_freeAll();
        HTSettings_reset();
    }
};

} // namespace markup_test
