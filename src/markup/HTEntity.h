// The named character references of HTML: every name of the list the HTML
// standard publishes, each standing for one character or two (a letter and
// a combining mark, say). A name is matched exactly, case and all; the
// ";" that ends a reference is not part of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

struct HTEntity {
    char32_t first = 0;
    char32_t second = 0; // 0 when the name stands for one character
    // The standard also reads it without the ";" (the names of older HTML,
    // "amp", "copy", "eacute"); the others only with it.
    bool withoutSemicolon = false;
    bool inHtml4 = false; // one of the 252 names HTML 4.01 had
};

// The entity of this name, or none.
std::optional<HTEntity> HTEntity_find(std::string_view name);
// The names, in the order of their bytes, for those who list them.
std::size_t HTEntity_count();
std::string_view HTEntity_name(std::size_t index);
