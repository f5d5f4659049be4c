// Shared by the fuzz targets: the run set up once (non-interactive, the
// first page that a text object writes while it is built sent nowhere), and
// what they compare: the finished lines of an anchor's text object, each
// with its offset, as one string. No byte of a line may control the
// terminal: the layout aborts the run on one.
#pragma once

#include "HTAnchor.h"
#include "HTSettings.h"
#include "HText.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

// Called at the start of every input; does its work on the first.
inline void fuzzSetUpOnce() {
    static bool ready = [] {
        interactive = FALSE;
        // The first page is written to stdout while it is laid out.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)ready;
}

// Every finished line with its offset, as the text object holds it.
inline std::string layoutOf(HTParentAnchor* anchor) {
    std::string all;
    const HText* text = HTAnchor_text(anchor);
    if (!text) return all;
    for (const HTextLine* line = text->openLine->next; line != text->openLine; line = line->next) {
        all += std::to_string(line->offset) + ":";
        all.append(line->text, static_cast<std::size_t>(line->size));
        // Every byte below 32, and DEL, entered the line as a mark (tabs and
        // newlines lay out).
        for (long i = 0; i < line->size; ++i) {
            unsigned char c = static_cast<unsigned char>(line->text[i]);
            if (c < 32 || c == 127) std::abort();
        }
        all += '\n';
    }
    return all;
}
