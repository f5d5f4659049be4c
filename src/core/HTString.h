// String helpers: case-insensitive comparison of ASCII letters, and string
// variables that own their value. A variable is null (no string) or holds a
// string, possibly empty; the two are different states.
#pragma once

#include <optional>
#include <string>

using HTStringVar = std::optional<std::string>;

// 0 when equal ignoring the case of A-Z; otherwise the sign tells the order.
int HTString_caseCompare(const char* a, const char* b);
// The same over at most the first n characters.
int HTString_caseCompareN(const char* a, const char* b, long n);

// Replaces the variable's value by a copy of source (null makes it null).
// Returns the new value, null when there is none.
const char* HTString_copyAlloc(HTStringVar* variable, const char* source);
// Appends source to the variable; a null or empty source changes nothing.
const char* HTString_catAlloc(HTStringVar* variable, const char* source);
