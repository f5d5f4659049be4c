// Format dispatch: reads a descriptor or a client's transport block by
// block, through the shared reader, into the HTML parser or into plain
// text. State: the reader and the transport over a descriptor handed in.
// What holds: one input is read at a time, and never closed here.
#include "HTFormat.h"

#include "HTAnchor.h"
#include "HTCharset.h"
#include "HTML.h"
#include "HTSettings.h"
#include "HTReader.h"
#include "HTSocket.h"
#include "HTStyle.h"
#include "HTTrace.h"
#include "HText.h"
#include "SGML.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

struct InputState {
    std::unique_ptr<HTTransport> borrowed; // over a descriptor handed in by the caller
    HTReader reader;
    std::string charset; // named by the transport for the document, "" when not
};

InputState input;

// The one way HTML is parsed: the parser opens the root (which makes the
// text object), takes whatever feed gives it and closes what is still open.
template <typename Feed> void parseHTML(HTParentAnchor* anchor, int charset, Feed&& feed) {
    HTML_setAnchor(anchor);
    HTML_setCharset(charset);
    SGML_open(HTML_docType);
    feed();
    SGML_close(HTML_docType);
}

// The next block of the input, as HTFormat_getCharacter reads it when its
// buffer is used up: the count held, 0 at the end of the input or after a
// read error. The whole block is taken at once, so that the parser and the
// text object can work through it run by run.
long readBlock() {
    // The socket services resume a read a signal cut short, give up on a
    // network connection without progress and stop when the user interrupts.
    const bool wasOpen = !input.reader.ended();
    const long got = input.reader.fill();
    if (got == 0 && wasOpen && input.reader.end() != HTReadEnd::EndOfData)
        HTTrace_write(stderr, "HTFormat: File read error %d\n", -1);
    return got;
}

// Reads every block of the input into `consume(bytes, count)`.
template <typename Consume> void readAll(Consume&& consume) {
    for (long got = readBlock(); got > 0; got = readBlock()) {
        consume(input.reader.data(), got);
        input.reader.take(got);
    }
}

void useTransport(HTTransport* transport) {
    input.charset.clear();
    struct stat status;
    const int fd = transport ? transport->descriptor() : -1;
    // A read of a regular file never waits.
    input.reader.flushOutputBeforeWaiting(fstat(fd, &status) != 0 || !S_ISREG(status.st_mode));
    input.reader.attach(transport);
}

} // namespace

void HTFormat_setInput(int descriptor) {
    input.borrowed = HTTransport_borrowed(descriptor);
    useTransport(input.borrowed.get());
}

bool HTFormat_timedOutBeforeData() {
    return input.reader.timedOutBeforeData();
}

const std::string& HTFormat_charset() {
    return input.charset;
}

HTTransferEnd HTFormat_transfer() {
    return input.reader.transfer();
}

int HTFormat_getCharacter() {
    if (input.reader.held() == 0 && readBlock() == 0) return EOF;
    return input.reader.next();
}

namespace {

// When the user has interrupted the reading, the load is a failure and its
// document is dropped (by the access manager): closing it writes nothing
// more of its first page.
void stopShowingIfInterrupted(HTParentAnchor* anchor) {
    if (!HTSocket_interruptPending() && !HTFormat_timedOutBeforeData()) return;
    if (HText* text = HTAnchor_text(anchor)) text->linesToShow = 0;
}

// Reads the input set up by the caller to its end into the anchor's
// document, its bytes read in the charset named (HTCharset_fromName).
void parseInput(int format, HTParentAnchor* anchor, const char* charset) {
    const int named = HTCharset_fromName(charset);
    if (format == FORMAT_HTML) {
        parseHTML(anchor, named, [anchor] {
            readAll(
                [](const char* bytes, long count) { SGML_feedBlock(HTML_docType, bytes, count); });
            stopShowingIfInterrupted(anchor);
        });
        return;
    }
    HText* text = HText_new(anchor);
    if (!text) return;
    HText_setCharset(text, named);
    HText_applyStyle(text, HTStyleSheet_find(defaultStyleSheet, "Example"));
    HText_startWriting(text);
    // Plain text is literal text: CR LF line ends read as line feeds.
    readAll([text](const char* bytes, long count) { HTML_putLiteral(text, bytes, count); });
    HTML_endLiteral(text);
    stopShowingIfInterrupted(anchor);
    HText_finishWriting(text);
}

} // namespace

void HTFormat_parse(int format, HTParentAnchor* anchor, int descriptor, const char* charset) {
    HTFormat_setInput(descriptor);
    parseInput(format, anchor, charset);
}

HTTransferEnd HTFormat_parseTransport(int format, HTParentAnchor* anchor, HTTransport& transport,
                                      const char* charset) {
    useTransport(&transport);
    input.charset = charset ? charset : "";
    parseInput(format, anchor, charset);
    // The transport is the caller's, and may be gone after this returns.
    input.reader.detach();
    return input.reader.transfer();
}

int HTML_parseFrom(HTParentAnchor* anchor, const std::function<int()>& source) {
    parseHTML(anchor, CHARSET_UNNAMED, [&source] {
        if (!source) return; // no source at all reads as an empty stream
        for (int c = source(); c != EOF; c = source())
            SGML_feed(HTML_docType, static_cast<char>(c));
    });
    return TRUE;
}

int HTFormat_rebuild(HTParentAnchor*) {
    // TEMPORARY: the text object keeps no source yet.
    return FALSE;
}
