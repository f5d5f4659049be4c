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
#include "HTString.h"
#include "HTStyle.h"
#include "HTTrace.h"
#include "HText.h"
#include "SGML.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct InputState {
    std::unique_ptr<HTTransport> borrowed; // over a descriptor handed in by the caller
    HTReader reader;
    std::string charset; // named by the transport for the document, "" when not
    HTForeignHandler foreign = nullptr;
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

// Reads every block of the input into `consume(bytes, count)`, each kept
// as the source of the anchor's document too (HText_appendSource).
template <typename Consume> void readAll(HTParentAnchor* anchor, Consume&& consume) {
    HText_appendSource(HTAnchor_text(anchor), nullptr, 0);
    for (long got = readBlock(); got > 0; got = readBlock()) {
        HText_appendSource(HTAnchor_text(anchor), input.reader.data(), got);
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
            readAll(anchor, [](const char* bytes, long count) {
                SGML_feedBlock(HTML_docType, bytes, count);
            });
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
    readAll(anchor, [text](const char* bytes, long count) { HTML_putLiteral(text, bytes, count); });
    HTML_endLiteral(text);
    stopShowingIfInterrupted(anchor);
    HText_finishWriting(text);
}

} // namespace

void HTFormat_parse(int format, HTParentAnchor* anchor, int descriptor, const char* charset) {
    HTFormat_setInput(descriptor);
    parseInput(format, anchor, charset);
}

void HTFormat_parseInput(int format, HTParentAnchor* anchor, const char* charset) {
    parseInput(format, anchor, charset);
}

bool HTFormat_inputHoldsNul() {
    const long held = input.reader.fill();
    return held > 0 && std::memchr(input.reader.data(), '\0', static_cast<std::size_t>(held));
}

void HTFormat_setForeignHandler(HTForeignHandler handler) {
    input.foreign = handler;
}

HTLoadResult HTFormat_refuseForeign(const std::string& mediaType) {
    std::fprintf(stderr, "Not shown: the document is of type %s, not text.\n",
                 HTString_visible(mediaType).c_str());
    return HTLoadResult::failed(HTLoadFailure::Refused, HTFORMAT_REFUSED_TYPE);
}

namespace {

// A new anonymous file in the temporary directory: it vanishes with the
// process, whatever way it ends.
int temporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    return ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Writes every byte; false with errno set when a write fails.
bool writeAll(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, bytes, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

// The input to its end (or HTEXT_SOURCE_LIMIT) into a temporary file for
// the handler.
HTLoadResult takeInput(const char* mediaType, HTParentAnchor* anchor) {
    if (!input.foreign) return HTFormat_refuseForeign(mediaType);
    HTForeignDocument document;
    document.anchor = anchor;
    document.mediaType = mediaType;
    document.descriptor = temporaryFile();
    if (document.descriptor < 0) {
        std::fprintf(stderr, "QAV: Can't keep the document: %s\n", std::strerror(errno));
        return HTLoadResult::systemFailure(-errno);
    }
    for (long got = readBlock(); got > 0; got = readBlock()) {
        const long long room = HTEXT_SOURCE_LIMIT - document.size;
        const long taken = static_cast<long>(std::min<long long>(got, room));
        if (!writeAll(document.descriptor, input.reader.data(), static_cast<std::size_t>(taken))) {
            const int error = errno;
            std::fprintf(stderr, "QAV: Can't keep the document: %s\n", std::strerror(error));
            ::close(document.descriptor);
            return HTLoadResult::systemFailure(-error);
        }
        document.size += taken;
        input.reader.take(got);
        if (taken < got) {
            document.whole = false; // past the limit: no more is read
            break;
        }
    }
    HTLoadResult result;
    if (HTSocket_interruptPending()) {
        result = HTLoadResult::failed(HTLoadFailure::System, EINTR);
    } else if (HTFormat_timedOutBeforeData()) {
        result = HTLoadResult::failed(HTLoadFailure::Lost, ETIMEDOUT);
    } else {
        const HTReadEnd end = input.reader.end();
        if (document.whole && end != HTReadEnd::EndOfData && end != HTReadEnd::Open)
            document.whole = false;
        ::lseek(document.descriptor, 0, SEEK_SET);
        result = input.foreign(document);
    }
    ::close(document.descriptor);
    return result;
}

} // namespace

HTLoadResult HTFormat_takeForeign(const char* mediaType, HTParentAnchor* anchor) {
    return takeInput(mediaType, anchor);
}

HTLoadResult HTFormat_takeForeignTransport(const char* mediaType, HTParentAnchor* anchor,
                                           HTTransport& transport) {
    if (!input.foreign) return HTFormat_refuseForeign(mediaType);
    useTransport(&transport);
    HTLoadResult result = takeInput(mediaType, anchor);
    input.reader.detach();
    return result;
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
