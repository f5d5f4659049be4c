// Shared by the text object tests: settings for a 79 x 24 screen, fresh
// documents and linked references, capture of both output streams, and a
// rendering of a text's finished lines as they would be printed.
#pragma once

#include "HTAnchor.h"
#include "HTSettings.h"
#include "HTStyle.h"
#include "HText.h"
#include "HTextDisplay.h"

#include <gtest/gtest.h>

#include <string>

class TextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HText_freeAll();
        HTSettings_reset();
        page_width = 79;
        page_height = 24;
    }
    void TearDown() override {
        HText_freeAll();
        HTSettings_reset();
    }
};

struct Output {
    std::string out;
    std::string err;
};

template <typename F> Output captured(F&& action) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    Output output;
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
}

// A parent anchor no other test uses (anchors live for the whole run).
inline HTParentAnchor* freshDocument(const char* title = nullptr) {
    static long counter = 0;
    std::string address = "http://hostA/doc" + std::to_string(++counter);
    HTParentAnchor* parent = HTAnchor_parentOf(HTAnchor_forAddress(address.c_str()));
    if (title) HTAnchor_setTitle(parent, title);
    return parent;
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

// Every finished line as HText_printLine writes it.
inline std::string rendered(const HText* text) {
    std::string all;
    for (const HTextLine* line = text->openLine->next; line != text->openLine; line = line->next) {
        all.append(static_cast<std::size_t>(line->offset > 0 ? line->offset : 0), ' ');
        all += line->text;
        all += '\n';
    }
    return all;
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
