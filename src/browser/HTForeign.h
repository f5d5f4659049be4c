// What the user does with a document that is not text: told its type and
// size, the user saves it to a file, hands it to the program the mailcap
// files name for its type, or leaves it. The handler the format dispatch
// calls for such a document in interactive mode (HTFormat_setForeignHandler).
#pragma once

#include "HTFormat.h"

// Makes the dialogue below the handler of documents that are not text.
void HTForeign_catchDocuments();
// The dialogue: Done when the program's output (an entry marked
// copiousoutput) became the anchor's document, a plain-text one; NoData
// otherwise.
HTLoadResult HTForeign_offer(const HTForeignDocument& document);
// True once a document that is not text was offered to the user: a first
// document that was, and that gave nothing to show, ends the program
// without a failure.
bool HTForeign_offered();
