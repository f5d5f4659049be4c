// Shared by the text object tests, on top of the tests' common support:
// settings for a 79 x 24 screen, fresh documents and linked references.
#pragma once

#include "HTAnchor.h"
#include "HTSettings.h"
#include "HTStyle.h"
#include "HText.h"
#include "HTextDisplay.h"
#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <string>

class TextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HText_freeAll();
        HTSettings_reset();
        // As start-up has it: the first page is written while it is built.
        HTextDisplay_showFirstPages();
        page_width = 79;
        page_height = 24;
    }
    void TearDown() override {
        HText_freeAll();
        HTSettings_reset();
    }
};

using qav_test::captured;
using qav_test::Output;
using qav_test::rendered;

// A parent anchor no other test uses (anchors live for the whole run).
inline HTParentAnchor* freshDocument(const char* title = nullptr) {
    return qav_test::freshAnchor("doc", title);
}

// A child of the parent that leads somewhere, so it gets a reference number.
inline HTChildAnchor* linkedChild(HTParentAnchor* parent) {
    HTChildAnchor* child = HTAnchor_findChild(parent, nullptr);
    HTAnchor_link(child, HTAnchor_forAddress("http://hostB/target"), nullptr);
    return child;
}

inline HTStyle* style(const char* name) {
    return HTStyleSheet_find(defaultStyleSheet, name);
}

inline std::string spaces(long n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

// Lines "line 0" ... of a document with one line per number, in Example.
inline std::string numberedLines(long from, long to) {
    std::string all;
    for (long i = from; i <= to; ++i)
        all += "line " + std::to_string(i) + "\n";
    return all;
}
