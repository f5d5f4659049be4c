// The limit on a document's text. State: whether the text of the document
// being loaded has passed max_document. What holds: it is set only by a
// size reported past the limit, and cleared at the start of each load and
// of each text object.
#include "HTLoad.h"

#include "HTSettings.h"

namespace {

bool tooLarge = false;

} // namespace

void HTLoad_beginDocument() {
    tooLarge = false;
}

void HTLoad_noteTextSize(long long bytes) {
    if (bytes > max_document) tooLarge = true;
}

bool HTLoad_textTooLarge() {
    return tooLarge;
}
