// Format dispatch: reads a descriptor block by block into the HTML parser
// or into plain text. State: the descriptor being read and its block
// buffer. What holds: readPosition <= endPosition <= READ_BLOCK_SIZE.
#include "HTFormat.h"

#include "HTAnchor.h"
#include "HTML.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTStyle.h"
#include "HText.h"
#include "SGML.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct InputState {
    int descriptor = -1;
    unsigned char buffer[READ_BLOCK_SIZE];
    long readPosition = 0;
    long endPosition = 0;
    bool mayWait = false;                   // a read may wait for data (not a regular file)
    long long received = 0;                 // bytes read from the descriptor so far
    bool timedOut = false;                  // the input ended because a read ran out of time
    const HTFormatSource* source = nullptr; // read in place of the descriptor when set
    std::string charset;                    // named by the transport, "" when not
};

InputState input;

// The one way HTML is parsed: the parser opens the root (which makes the
// text object), takes whatever feed gives it and closes what is still open.
template <typename Feed> void parseHTML(HTParentAnchor* anchor, Feed&& feed) {
    HTML_setAnchor(anchor);
    SGML_open(HTML_docType);
    feed();
    SGML_close(HTML_docType);
}

// What has been written so far reaches standard output before the program
// waits for more input: a full buffer is not the only reason to write, or
// the first page of a slow stream would wait for 64 KB of output. A
// descriptor with data ready (a file, a fast stream) is read at once, so the
// buffer still collects many lines between writes.
void flushBeforeWaiting() {
    if (!input.mayWait || __fpending(stdout) == 0) return;
    pollfd ready{input.descriptor, POLLIN, 0};
    if (poll(&ready, 1, 0) == 1) return;
    std::fflush(stdout);
}

// Reads the next block of the input into its buffer, as HTFormat_getCharacter
// does when its buffer is used up: the count read, 0 at the end of the input
// or after a read error. The whole block is taken at once, so that the
// parser and the text object can work through it run by run.
long readBlock() {
    flushBeforeWaiting();
    // The socket services resume a read a signal cut short, give up on a
    // network connection without progress and stop when the user interrupts.
    long got = input.source ? (*input.source)(input.buffer, READ_BLOCK_SIZE)
                            : HTSocket_read(input.descriptor, input.buffer, READ_BLOCK_SIZE);
    if (got < 0 && errno == ETIMEDOUT) input.timedOut = true;
    if (got > 0) input.received += got;
    if (got < 0) {
        if (trace_on) fprintf(stderr, "HTFormat: File read error %d\n", static_cast<int>(got));
        got = 0;
    }
    assert(got <= READ_BLOCK_SIZE);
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
    struct stat status;
    input.mayWait = fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode);
    input.readPosition = 0;
    input.endPosition = 0;
    input.received = 0;
    input.timedOut = false;
    input.source = nullptr;
    input.charset.clear();
}

bool HTFormat_timedOutBeforeData() {
    return input.timedOut && input.received == 0;
}

int HTFormat_getCharacter() {
    if (input.readPosition < input.endPosition) return input.buffer[input.readPosition++];
    if (readBlock() == 0) return EOF;
    input.readPosition = 1;
    return input.buffer[0];
}

namespace {

// When the user has interrupted the reading, the load is a failure and its
// document is dropped (by the access manager): closing it writes nothing
// more of its first page.
void stopShowingIfInterrupted(HTParentAnchor* anchor) {
    if (!HTSocket_interruptPending() && !HTFormat_timedOutBeforeData()) return;
    if (HText* text = HTAnchor_text(anchor)) text->linesToShow = 0;
}

void parseInput(int format, HTParentAnchor* anchor);

} // namespace

void HTFormat_parse(int format, HTParentAnchor* anchor, int descriptor) {
    HTFormat_setInput(descriptor);
    parseInput(format, anchor);
}

void HTFormat_parseSource(int format, const char* charset, HTParentAnchor* anchor, int descriptor,
                          const HTFormatSource& source) {
    HTFormat_setInput(descriptor);
    input.source = &source;
    input.mayWait = true;
    input.charset = charset ? charset : "";
    parseInput(format, anchor);
    input.source = nullptr;
}

const std::string& HTFormat_charset() {
    return input.charset;
}

namespace {

void parseInput(int format, HTParentAnchor* anchor) {
    if (format == FORMAT_HTML) {
        parseHTML(anchor, [anchor] {
            for (long got = readBlock(); got > 0; got = readBlock())
                SGML_feedBlock(HTML_docType, blockData(), got);
            stopShowingIfInterrupted(anchor);
        });
        return;
    }
    HText* text = HText_new(anchor);
    if (!text) return;
    HText_applyStyle(text, HTStyleSheet_find(defaultStyleSheet, "Example"));
    HText_startWriting(text);
    // Plain text is literal text: CR LF line ends read as line feeds.
    for (long got = readBlock(); got > 0; got = readBlock())
        HTML_putLiteral(text, blockData(), got);
    HTML_endLiteral(text);
    stopShowingIfInterrupted(anchor);
    HText_finishWriting(text);
}

} // namespace

int HTML_parseFrom(HTParentAnchor* anchor, const std::function<int()>& source) {
    parseHTML(anchor, [&source] {
        if (!source) return; // no source at all reads as an empty stream
        for (int c = source(); c != EOF; c = source())
            SGML_feed(HTML_docType, static_cast<char>(c));
    });
    return TRUE;
}
