// What the fuzz targets compare: the finished lines of an anchor's text
// object, each with its offset, as one string.
#pragma once

#include "HTAnchor.h"
#include "HText.h"

#include <cstddef>
#include <string>

// Every finished line with its offset, as the text object holds it.
inline std::string layoutOf(HTParentAnchor* anchor) {
    std::string all;
    const HText* text = HTAnchor_text(anchor);
    if (!text) return all;
    for (const HTextLine* line = text->openLine->next; line != text->openLine; line = line->next) {
        all += std::to_string(line->offset) + ":";
        all.append(line->text, static_cast<std::size_t>(line->size));
        all += '\n';
    }
    return all;
}
