// Paragraph styles and style sheets. State: the built-in sheet and its
// sixteen styles, and the style "(Unstyled)", all static data that lives for
// the run. Holds: the sheet's chain runs in the order of defaultRows and ends
// with a null next.
#include "HTStyle.h"

#include "HTTrace.h"

#include <cstdio>
#include <cstring>
#include <new>

// Filled by a lambda run once at start-up, so the members it doesn't name keep their defaults. The
// style is not linked into the built-in sheet's chain, so a search of that sheet doesn't reach it.
HTStyle HTStyle_unstyled = [] {
    HTStyle style;
    style.name = "(Unstyled)";
    style.tag = "";
    style.align = STYLE_ALIGN_LEFT;
    return style;
}();

namespace {

// Columns16 stops at every sixteenth column, ended by the 0.0 stop.
constexpr HTStyleTab columns16Tabs[] = {{16}, {32}, {48}, {64}, {80}, {96}, {112}, {0}};

// The members stand in the order the rows of defaultRows give their values, so a new one must go
// in at the same place in both.
struct StyleRow {
    const char* name;
    const char* tag;
    int flags;
    float firstIndent;
    float restIndent;
    float rightMargin;
    int align;
    const HTStyleTab* tabStops;
    int breakAtSpace;
    float blankBefore;
    float blankAfter;
    // Last and with a default, so that rows without emphasis can leave it out.
    int emphasis = 0;
};

// The built-in sheet "default.style", in the order of its chain. Headings
// are bold where the terminal can show it.
constexpr StyleRow defaultRows[] = {
    {"Heading7", "H7", 0, 10, 10, 0, STYLE_ALIGN_LEFT, nullptr, 1, 1, 0, STYLE_EMPHASIS_STRONG},
    {"Heading6", "H6", 0, 8, 8, 0, STYLE_ALIGN_LEFT, nullptr, 1, 1, 0, STYLE_EMPHASIS_STRONG},
    {"Heading5", "H5", 0, 6, 6, 0, STYLE_ALIGN_LEFT, nullptr, 1, 1, 0, STYLE_EMPHASIS_STRONG},
    {"Heading4", "H4", 0, 4, 4, 0, STYLE_ALIGN_LEFT, nullptr, 1, 1, 0, STYLE_EMPHASIS_STRONG},
    {"Heading3", "H3", STYLE_CAPITALS, 2, 2, 0, STYLE_ALIGN_LEFT, nullptr, 1, 1, 0,
     STYLE_EMPHASIS_STRONG},
    {"Heading2", "H2", 0, 0, 0, 0, STYLE_ALIGN_LEFT, nullptr, 1, 1, 1, STYLE_EMPHASIS_STRONG},
    {"Heading1", "H1", STYLE_CAPITALS, 0, 0, 0, STYLE_ALIGN_CENTRE, nullptr, 1, 1, 1,
     STYLE_EMPHASIS_STRONG},
    {"Address", "ADDRESS", 0, 0, 0, 0, STYLE_ALIGN_RIGHT, nullptr, 0, 1, 1},
    {"Listing", "LISTING", 0, 0, 0, 0, STYLE_ALIGN_LEFT, nullptr, 0, 1, 1},
    {"Example", "XMP", 0, 0, 0, 0, STYLE_ALIGN_LEFT, nullptr, 0, 1, 1},
    {"GlossaryCompact", "DLC", 0, 0, 24, 0, STYLE_ALIGN_LEFT, nullptr, 1, 0, 0},
    {"Glossary", "DL", 0, 2, 25, 0, STYLE_ALIGN_LEFT, nullptr, 1, 1, 1},
    {"Columns16", "ULC", 0, 1, 4, 0, STYLE_ALIGN_LEFT, columns16Tabs, 1, 0, 0},
    {"ListCompact", "ULC", 0, 1, 4, 0, STYLE_ALIGN_LEFT, nullptr, 1, 0, 0},
    {"List", "UL", 0, 7, 10, 0, STYLE_ALIGN_LEFT, nullptr, 1, 1, 1},
    {"Normal", "P", 0, 3, 3, 0, STYLE_ALIGN_LEFT, nullptr, 1, 1, 1},
};
constexpr std::size_t defaultCount = sizeof defaultRows / sizeof defaultRows[0];
static_assert(defaultCount == 16, "the built-in sheet holds sixteen styles");

// The chain and the sheet point into this object's own array, so a copy of it would still point at
// the styles of the original.
struct State {
    HTStyle styles[defaultCount];
    HTStyleSheet sheet;

    State() {
        for (std::size_t i = 0; i < defaultCount; ++i) {
            const StyleRow& row = defaultRows[i];
            HTStyle& style = styles[i];
            // Array order becomes chain order: styles[0], Heading7, points to styles[1], and
            // styles[15], Normal, ends the chain with null.
            style.next = i + 1 < defaultCount ? &styles[i + 1] : nullptr;
            style.name = row.name;
            style.tag = row.tag;
            style.flags = row.flags;
            style.firstIndent = row.firstIndent;
            style.restIndent = row.restIndent;
            style.rightMargin = row.rightMargin;
            style.align = row.align;
            style.tabStops = row.tabStops;
            style.breakAtSpace = row.breakAtSpace;
            style.blankBefore = row.blankBefore;
            style.blankAfter = row.blankAfter;
            style.emphasis = row.emphasis;
        }
        sheet.name = "default.style";
        sheet.styles = &styles[0];
    }

    // Decided by address, not by name: a style from HTStyle_newNamed("Normal") is not built in and
    // can be deleted.
    bool isBuiltIn(const HTStyle* style) const {
        return style == &HTStyle_unstyled || (style >= &styles[0] && style < &styles[defaultCount]);
    }
};

State state;

} // namespace

// The address is fixed before any constructor runs, but the sheet is empty until state is
// constructed; initialisers in other source files must not count on its styles.
HTStyleSheet* defaultStyleSheet = &state.sheet;

// Gives null when there is no memory for the object. The caller owns the style until it is added
// to a sheet that will be freed.
HTStyle* HTStyle_new() {
    return new (std::nothrow) HTStyle;
}

HTStyle* HTStyle_newNamed(const char* name) {
    HTStyle* style = HTStyle_new();
    if (style && name) style->name = name;
    return style;
}

// Does not unlink the style: one still in a sheet must first go through HTStyleSheet_remove, or
// the chain keeps a dangling pointer. Null is accepted.
HTStyle* HTStyle_free(HTStyle* style) {
    // The built-in styles are static data; freeing one would corrupt the heap.
    if (!state.isBuiltIn(style)) delete style;
    return nullptr;
}

HTStyleSheet* HTStyleSheet_new() {
    return new (std::nothrow) HTStyleSheet;
}

// With duplicate names the one earliest in the chain is found. A miss is traced and gives null,
// but a null argument gives null without a trace.
HTStyle* HTStyleSheet_find(HTStyleSheet* sheet, const char* name) {
    if (!sheet || !name) return nullptr;
    for (HTStyle* style = sheet->styles; style; style = style->next)
        if (style->name == name) return style;
    HTTrace_write(stdout, "StyleSheet: No style named `%s'\n", name);
    return nullptr;
}

HTStyleSheet* HTStyleSheet_add(HTStyleSheet* sheet, HTStyle* style) {
    if (!sheet || !style) return sheet;
    // The style must not be in a chain already. Adding B again to A, B, C would drop C here and
    // then link B to itself, so that walks never end.
    style->next = nullptr;
    // Walking the links rather than the styles lets an empty sheet take its first style with no
    // special case.
    HTStyle** link = &sheet->styles;
    while (*link)
        link = &(*link)->next;
    *link = style;
    return sheet;
}

// Null tells the caller that the style was not in the sheet. A removed style isn't freed and
// passes back to the caller, its next still pointing into the old chain.
HTStyleSheet* HTStyleSheet_remove(HTStyleSheet* sheet, HTStyle* style) {
    if (!sheet || !style) return nullptr;
    for (HTStyle** link = &sheet->styles; *link; link = &(*link)->next) {
        if (*link == style) {
            *link = style->next;
            return sheet;
        }
    }
    return nullptr;
}

HTStyleSheet* HTStyleSheet_free(HTStyleSheet* sheet) {
    // The built-in sheet and its styles live for the whole run.
    if (!sheet || sheet == &state.sheet) return nullptr;
    while (HTStyle* style = sheet->styles) {
        // The head moves on before the style is freed, since next can't be read afterwards.
        sheet->styles = style->next;
        HTStyle_free(style);
    }
    delete sheet;
    return nullptr;
}
