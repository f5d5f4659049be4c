// Shared by the markup tests: fresh document anchors, and the finished lines
// of a text object as "offset:text" so that a document's layout can be
// compared whole.
#pragma once

#include "HTAnchor.h"
#include "HTSettings.h"
#include "HText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace markup_test {

// A parent anchor that no earlier test has used.
inline HTParentAnchor* freshAnchor(const char* name = "doc.html") {
    static int serial = 0;
    std::string address = "http://test.host/t" + std::to_string(++serial) + "/" + name;
    return static_cast<HTParentAnchor*>(HTAnchor_forAddress(address.c_str()));
}

// The finished lines: every line of the chain but the one being built.
inline std::vector<std::string> linesOf(const HText* text) {
    std::vector<std::string> out;
    if (!text) return out;
    for (const HTextLine* l = text->openLine->next; l != text->openLine; l = l->next)
        out.push_back(std::to_string(l->offset) + ":" + l->text);
    return out;
}

// Non-interactive, default width; the first page the text object writes to
// stdout while it is built is captured by the tests that parse.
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
