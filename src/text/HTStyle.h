// Paragraph styles and style sheets. A style says how the text object lays
// out a paragraph: indentation, right margin, alignment, tab stops, where an
// overfull line breaks, blank lines around it, capitals. The built-in sheet
// "default.style" and the style "(Unstyled)" are static data, never freed.
#pragma once

#include <string>

constexpr int STYLE_CAPITALS = 1;
constexpr int STYLE_SPACED = 16;
constexpr int STYLE_ALIGN_LEFT = 1;
constexpr int STYLE_ALIGN_RIGHT = 2;
constexpr int STYLE_ALIGN_CENTRE = 3;

// Emphasis: how a terminal that can shows a stretch of text. Strong text is
// bold, emphasised text underlined (bold where the terminal cannot
// underline), a reference mark in reverse video (else bold). A style's
// emphasis covers all its text; the HTML handling adds the phrases'.
constexpr int STYLE_EMPHASIS_STRONG = 1;
constexpr int STYLE_EMPHASIS_EM = 2;
constexpr int STYLE_EMPHASIS_MARK = 4;

struct HTStyleTab {
    float position; // column of the stop; 0.0 ends the array
};

struct HTStyle {
    HTStyle* next = nullptr; // next style of the sheet
    std::string name;        // compared case-sensitively
    std::string tag;         // SGML element the style is meant for (informative)
    int flags = 0;           // STYLE_CAPITALS, STYLE_SPACED
    float firstIndent = 0;
    float restIndent = 0;
    float rightMargin = 0;
    int align = 0;
    const HTStyleTab* tabStops = nullptr; // ended by position 0.0; null when none
    int breakAtSpace = 0;
    float blankBefore = 0;
    float blankAfter = 0;
    int emphasis = 0; // STYLE_EMPHASIS_ bits for all the style's text
};

struct HTStyleSheet {
    std::string name;
    HTStyle* styles = nullptr; // chained through next
};

extern HTStyle HTStyle_unstyled;
extern HTStyleSheet* defaultStyleSheet;

HTStyle* HTStyle_new();
HTStyle* HTStyle_newNamed(const char* name);
HTStyle* HTStyle_free(HTStyle* style); // returns null
HTStyleSheet* HTStyleSheet_new();
HTStyle* HTStyleSheet_find(HTStyleSheet* sheet, const char* name);
HTStyleSheet* HTStyleSheet_add(HTStyleSheet* sheet, HTStyle* style);
HTStyleSheet* HTStyleSheet_remove(HTStyleSheet* sheet, HTStyle* style);
HTStyleSheet* HTStyleSheet_free(HTStyleSheet* sheet); // returns null
