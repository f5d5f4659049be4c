// The laid-out lines of a text object as a whole: finding the next line
// that holds a text, and writing every line to a file as it is shown
// (without title lines or page breaks).
#pragma once

#include <cstdio>
#include <string_view>

struct HText;

// What a search for a text found.
struct HTextFound {
    long line = -1;       // the line holding it, -1 when no line does
    bool wrapped = false; // found only after going round from the end to the top
};

// The first line from line `from` on whose characters hold `what`, ASCII
// letters matched without regard to case; when none does up to the last
// line, the search goes round once from the first line up to `from`. An
// empty `what` is found nowhere.
HTextFound HTextLines_find(HText* text, std::string_view what, long from);

// Writes every finished line to `out` as the display writes it: its blank
// columns, its characters and a newline. False when the text keeps no
// lines in memory or a write failed (errno says why).
bool HTextLines_write(HText* text, std::FILE* out);
