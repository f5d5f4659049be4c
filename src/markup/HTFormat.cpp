#include "HTFormat.h"

#include "HTML.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTStyle.h"
#include "HText.h"
#include "SGML.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

struct InputState {
    int descriptor = -1;
    unsigned char buffer[READ_BLOCK_SIZE];
    long readPosition = 0;
    long endPosition = 0;
};

InputState input;

// Parsing from a caller's source of characters: the parser opens the root
// (which makes the text object), takes every character and closes whatever
// is still open. A descriptor is parsed the same way, block by block.
template <typename Source> void parseHTML(HTParentAnchor* anchor, Source&& next) {
    HTML_setAnchor(anchor);
    SGML_open(HTML_docType);
    for (int c = next(); c != EOF; c = next())
        SGML_feed(HTML_docType, static_cast<char>(c));
    SGML_close(HTML_docType);
}

// Reads the next block of the input into its buffer, as HTFormat_getCharacter
// does when its buffer is used up: the count read, 0 at the end of the input
// or after a read error. The whole block is taken at once, so that the
// parser and the text object can work through it run by run.
long readBlock() {
    // The socket services resume a read a signal cut short, give up on a
    // network connection without progress and stop when the user interrupts.
    long got = HTSocket_read(input.descriptor, input.buffer, READ_BLOCK_SIZE);
    if (got < 0) {
        if (trace_on) fprintf(stderr, "HTFormat: File read error %d\n", static_cast<int>(got));
        got = 0;
    }
    input.readPosition = got;
    input.endPosition = got;
    return got;
}

const char* blockData() {
    return reinterpret_cast<const char*>(input.buffer);
}

} // namespace

void HTFormat_setInput(int descriptor) {
    input.descriptor = descriptor;
    input.readPosition = 0;
    input.endPosition = 0;
}

int HTFormat_getCharacter() {
    if (input.readPosition < input.endPosition) return input.buffer[input.readPosition++];
    if (readBlock() == 0) return EOF;
    input.readPosition = 1;
    return input.buffer[0];
}

void HTFormat_parse(int format, HTParentAnchor* anchor, int descriptor) {
    HTFormat_setInput(descriptor);
    if (format == FORMAT_HTML) {
        HTML_setAnchor(anchor);
        SGML_open(HTML_docType);
        for (long got = readBlock(); got > 0; got = readBlock())
            SGML_feedBlock(HTML_docType, blockData(), got);
        SGML_close(HTML_docType);
        return;
    }
    HText* text = HText_new(anchor);
    if (!text) return;
    HText_applyStyle(text, HTStyleSheet_find(defaultStyleSheet, "Example"));
    HText_startWriting(text);
    for (long got = readBlock(); got > 0; got = readBlock())
        HText_putCharacters(text, blockData(), got);
    HText_finishWriting(text);
}

int HTML_parseFrom(HTParentAnchor* anchor, const std::function<int()>& source) {
    if (!source) {
        // No source at all reads as an empty stream: an empty document.
        parseHTML(anchor, [] { return EOF; });
        return TRUE;
    }
    parseHTML(anchor, source);
    return TRUE;
}
