// The reference mark written after a numbered anchor: the user's format
// (reference_format, "-a") is checked once per distinct value, split into the
// literal text around its number, and a mark is written into a bounded buffer.
// A refused format is reported once on standard error and "[%d]" is used.
#pragma once

#include <cstddef>

// The mark is cut to this many characters, whatever the format makes: the
// format is user input and must not produce unbounded text.
constexpr std::size_t HTREFMARK_LIMIT = 100;

// TRUE when the format holds at most one conversion, a d or i with optional
// flags, width and precision, besides literal text and "%%". Reports a refused
// format once on standard error; marks then use "[%d]".
int HTRefMark_check(const char* format);

// Writes the mark of a reference number under the format into mark, NUL
// terminated, cut at HTREFMARK_LIMIT characters as snprintf would cut it.
// Returns the mark's length.
std::size_t HTRefMark_write(const char* format, long number, char (&mark)[HTREFMARK_LIMIT + 1]);

// Forgets the checked format and the formats already reported (for tests).
void HTRefMark_reset();
