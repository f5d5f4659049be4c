// Format dispatch: reads a descriptor or a client's transport block by
// block, through the shared reader and the conversion from the document's
// charset, into the HTML parser or into plain text. State: the reader, the
// transport over a descriptor handed in, the conversion, and the first bytes
// of an HTML document read to look for its charset. What holds: one input is
// read at a time, and never closed here; a document's bytes reach the parser
// in the order they came, the first ones included.
#include "HTFormat.h"

#include "HTAnchor.h"
#include "HTCharset.h"
#include "HTCharsetConvert.h"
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace {

struct InputState {
    std::unique_ptr<HTTransport> borrowed; // over a descriptor handed in by the caller
    HTReader reader;
    std::string charset; // named by the transport for the document, "" when not
    HTCharsetConverter converter;
    // The encoding each HTML document was last read in, for building it
    // again from its kept source (HTFormat_rebuild).
    std::unordered_map<const HTParentAnchor*, const HTEncoding*> htmlEncodings;
    char head[HTFORMAT_PRESCAN_BYTES]; // an HTML document's first bytes (readHead)
    HTForeignHandler foreign = nullptr;
};

InputState input;

// The one way HTML is parsed: the parser opens the root (which makes the
// text object), takes whatever feed gives it and closes what is still open.
template <typename Feed>
void parseHTML(HTParentAnchor* anchor, int charset, const HTEncoding* encoding, Feed&& feed) {
    HTML_setAnchor(anchor);
    HTML_setCharset(charset);
    HTML_setEncoding(encoding);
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
    input.reader.endAtTextLimit(true);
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

// The encoding the label names, when iconv converts from it; else null.
const HTEncoding* convertible(const HTEncoding* encoding) {
    return encoding && HTCharsetConverter_canConvert(encoding) ? encoding : nullptr;
}

// How long the search of a document's beginning waits for more of its first
// HTFORMAT_PRESCAN_BYTES once some have come, as browsers wait (the HTML
// standard suggests half a second): a META that comes a moment after the
// first bytes still counts, and a peer that sends a little and pauses does
// not keep its first page from being shown. The first bytes themselves are
// waited for as any read waits. Without a user (-n) there is no first page
// to hurry, so the search reads on as any read waits, and the charset found
// never depends on how the bytes were timed.
constexpr std::chrono::milliseconds PRESCAN_WAIT{500};

// True when more of the input can be read before the deadline: it is ready
// now, or becomes ready in time. The user's interrupt ends the wait.
bool moreComesBefore(std::chrono::steady_clock::time_point deadline) {
    const HTTransport* transport = input.reader.transport();
    if (!transport || input.reader.ended()) return false;
    for (;;) {
        if (transport->readyToRead()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || HTSocket_interruptPending()) return false;
        pollfd waiting{transport->descriptor(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Reads the first bytes of an HTML document into input.head until a META
// among them names an encoding iconv converts from (*named), or
// HTFORMAT_PRESCAN_BYTES have come, or the input ends or pauses for
// PRESCAN_WAIT; how many it read.
long readHead(const HTEncoding** named) {
    long size = 0;
    auto deadline = std::chrono::steady_clock::time_point::max();
    while (size < HTFORMAT_PRESCAN_BYTES) {
        if (size > 0 && interactive && !moreComesBefore(deadline)) break;
        const long got = readBlock();
        if (got == 0) break;
        if (size == 0) deadline = std::chrono::steady_clock::now() + PRESCAN_WAIT;
        const long take = std::min(got, HTFORMAT_PRESCAN_BYTES - size);
        std::memcpy(input.head + size, input.reader.data(), static_cast<std::size_t>(take));
        input.reader.take(take);
        size += take;
        // What the bytes so far name, they name still when more have come:
        // the search names nothing for markup they end inside.
        if ((*named = convertible(HTFormat_prescanCharset(input.head, size)))) break;
    }
    return size;
}

void traceEncoding(const HTEncoding* encoding, const char* namedBy) {
    if (encoding)
        HTTrace_write(stderr, "HTFormat: Reading %s, named by %s, as UTF-8\n", encoding->name,
                      namedBy);
}

// Reads the input set up by the caller to its end into the anchor's
// document, its bytes read in the encoding the transport's charset label
// names, else (HTML) the one a META names, converted to UTF-8.
void parseInput(int format, HTParentAnchor* anchor, const char* label) {
    const HTEncoding* encoding = convertible(label ? HTCharset_encodingOf(label) : nullptr);
    const char* namedBy = "the transport";
    long headSize = 0;
    if (!encoding && format == FORMAT_HTML) {
        headSize = readHead(&encoding);
        namedBy = "a META element";
    }
    traceEncoding(encoding, namedBy);
    // Converted, the bytes are UTF-8; without a charset they are read as
    // they come.
    const int charset = encoding ? CHARSET_UTF8 : CHARSET_UNNAMED;
    HTCharsetConverter& converter = input.converter;
    // The bytes as they came are the document's source: its first ones,
    // read before the text object was made, then the rest as it is read.
    auto convertAll = [headSize, anchor] {
        HText_appendSource(HTAnchor_text(anchor), input.head, headSize);
        input.converter.feed(input.head, headSize);
        readAll(anchor, [](const char* bytes, long count) { input.converter.feed(bytes, count); });
        input.converter.finish();
    };
    if (format == FORMAT_HTML) {
        input.htmlEncodings[anchor] = encoding;
        parseHTML(anchor, charset, encoding, [&] {
            converter.open(encoding, [](const char* bytes, long count) {
                SGML_feedBlock(HTML_docType, bytes, count);
            });
            convertAll();
            stopShowingIfInterrupted(anchor);
        });
        return;
    }
    HText* text = HText_new(anchor);
    if (!text) return;
    HText_setCharset(text, charset);
    HText_applyStyle(text, HTStyleSheet_find(defaultStyleSheet, "Example"));
    HText_startWriting(text);
    // Plain text is literal text: CR LF line ends read as line feeds.
    converter.open(encoding,
                   [text](const char* bytes, long count) { HTML_putLiteral(text, bytes, count); });
    convertAll();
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

bool HTFormat_takesForeign() {
    return input.foreign != nullptr;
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

// The input to its end (or the document limit, max_document) into a
// temporary file for the handler.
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
        const long long room = max_document - document.size;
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
    // As the dispatch reads HTML: the first bytes searched for a META that
    // names the charset, then all of it through the conversion, a block at
    // a time, and on to the parser a character at a time.
    long headSize = 0;
    bool ended = !source; // no source at all reads as an empty stream
    while (!ended && headSize < HTFORMAT_PRESCAN_BYTES) {
        const int c = source();
        ended = c == EOF;
        if (!ended) input.head[headSize++] = static_cast<char>(c);
    }
    const HTEncoding* encoding = convertible(HTFormat_prescanCharset(input.head, headSize));
    traceEncoding(encoding, "a META element");
    parseHTML(anchor, encoding ? CHARSET_UTF8 : CHARSET_UNNAMED, encoding, [&] {
        HTCharsetConverter& converter = input.converter;
        converter.open(encoding, [](const char* bytes, long count) {
            for (long i = 0; i < count; ++i)
                SGML_feed(HTML_docType, bytes[i]);
        });
        converter.feed(input.head, headSize);
        char block[READ_BLOCK_SIZE];
        long held = 0;
        for (int c = ended ? EOF : source(); c != EOF; c = source()) {
            block[held++] = static_cast<char>(c);
            if (held == READ_BLOCK_SIZE) {
                converter.feed(block, held);
                held = 0;
            }
        }
        converter.feed(block, held);
        converter.finish();
    });
    return TRUE;
}

// ---- The search for a META that names the charset ----------------------
// As browsers search a document's first bytes before they parse it: tag by
// tag, passing over comments and the attributes of other tags (a "charset"
// in a comment or in a script's attribute names nothing). Each name and
// value is a span of the bytes; names compare without regard to case.

namespace {

bool isPrescanBlank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

// Where the ASCII word (lower case) begins in text at or after `from`,
// without regard to case; npos when it does not.
std::size_t findWord(std::string_view text, std::string_view word, std::size_t from) {
    for (std::size_t at = from; at + word.size() <= text.size(); ++at)
        if (sameName(text.substr(at, word.size()), word)) return at;
    return std::string_view::npos;
}

struct Cursor {
    const char* at;
    const char* end;
    bool startsWith(std::string_view word) const {
        return static_cast<std::size_t>(end - at) >= word.size() &&
               sameName({at, word.size()}, word);
    }
    void skipBlanks() {
        while (at < end && isPrescanBlank(*at))
            ++at;
    }
    // Moves past the first `>` at or after from; false when there is none.
    bool passClosing(const char* from) {
        const char* closing =
            static_cast<const char*>(std::memchr(from, '>', static_cast<std::size_t>(end - from)));
        if (!closing) return false;
        at = closing + 1;
        return true;
    }
};

enum class Got { ATTRIBUTE, NONE, CUT };

// The next attribute of a tag: its name and its value (unquoted), or NONE at
// the tag's `>`, which is left where it stands; CUT when the bytes end first.
Got nextAttribute(Cursor& c, std::string_view& name, std::string_view& value) {
    while (c.at < c.end && (isPrescanBlank(*c.at) || *c.at == '/'))
        ++c.at;
    if (c.at == c.end) return Got::CUT;
    if (*c.at == '>') return Got::NONE;
    const char* nameBegin = c.at;
    value = {};
    for (;; ++c.at) {
        if (c.at == c.end) return Got::CUT;
        const char ch = *c.at;
        // A name may begin with "=", which ends none that has begun.
        if ((ch == '=' && c.at > nameBegin) || isPrescanBlank(ch) || ch == '/' || ch == '>') break;
    }
    name = {nameBegin, static_cast<std::size_t>(c.at - nameBegin)};
    if (*c.at == '/' || *c.at == '>') return Got::ATTRIBUTE;
    c.skipBlanks();
    if (c.at == c.end) return Got::CUT;
    if (*c.at != '=') return Got::ATTRIBUTE; // a name without a value
    ++c.at;
    c.skipBlanks();
    if (c.at == c.end) return Got::CUT;
    const char first = *c.at;
    if (first == '"' || first == '\'') {
        const char* begin = ++c.at;
        const char* closing = static_cast<const char*>(
            std::memchr(begin, first, static_cast<std::size_t>(c.end - begin)));
        if (!closing) return Got::CUT;
        value = {begin, static_cast<std::size_t>(closing - begin)};
        c.at = closing + 1;
        return Got::ATTRIBUTE;
    }
    if (first == '>') return Got::ATTRIBUTE;
    const char* begin = c.at;
    while (c.at < c.end && !isPrescanBlank(*c.at) && *c.at != '>')
        ++c.at;
    if (c.at == c.end) return Got::CUT;
    value = {begin, static_cast<std::size_t>(c.at - begin)};
    return Got::ATTRIBUTE;
}

// The encoding the charset in a Content-Type value names ("text/html;
// charset=koi8-r"), or null.
const HTEncoding* charsetInContent(std::string_view content) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t found = findWord(content, "charset", at);
        if (found == std::string_view::npos) return nullptr;
        at = found + 7;
        while (at < content.size() && isPrescanBlank(content[at]))
            ++at;
        if (at < content.size() && content[at] == '=') break;
    }
    ++at;
    while (at < content.size() && isPrescanBlank(content[at]))
        ++at;
    if (at == content.size()) return nullptr;
    const char quote = content[at];
    if (quote == '"' || quote == '\'') {
        const std::size_t closing = content.find(quote, at + 1);
        if (closing == std::string_view::npos) return nullptr;
        return HTCharset_encodingOf(content.substr(at + 1, closing - at - 1));
    }
    std::size_t end = at;
    while (end < content.size() && !isPrescanBlank(content[end]) && content[end] != ';')
        ++end;
    return HTCharset_encodingOf(content.substr(at, end - at));
}

// The attributes of a META whose name the cursor has just passed: what it
// names (*named, null when nothing); false when the bytes end inside it.
bool readMeta(Cursor& c, const HTEncoding** named) {
    bool seenHttpEquiv = false, seenContent = false, seenCharset = false;
    bool pragma = false;       // http-equiv is Content-Type
    bool charsetGiven = false; // a charset attribute, or a content naming one
    bool needsPragma = false;  // what was given came from content
    const HTEncoding* charset = nullptr;
    std::string_view name, value;
    for (;;) {
        const Got got = nextAttribute(c, name, value);
        if (got == Got::CUT) return false;
        if (got == Got::NONE) break;
        // Only the first of each name counts.
        if (sameName(name, "http-equiv")) {
            if (std::exchange(seenHttpEquiv, true)) continue;
            pragma = sameName(value, "content-type");
        } else if (sameName(name, "content")) {
            if (std::exchange(seenContent, true)) continue;
            const HTEncoding* inContent = charsetInContent(value);
            if (inContent && !charsetGiven) {
                charset = inContent;
                charsetGiven = true;
                needsPragma = true;
            }
        } else if (sameName(name, "charset")) {
            if (std::exchange(seenCharset, true)) continue;
            charset = HTCharset_encodingOf(value);
            charsetGiven = true;
            needsPragma = false;
        }
    }
    *named = nullptr;
    if (!charsetGiven || (needsPragma && !pragma) || !charset) return true;
    // The META was read as ASCII, so the document is no UTF-16.
    if (std::string_view(charset->name).starts_with("UTF-16"))
        charset = HTCharset_encodingOf("utf-8");
    *named = charset;
    return true;
}

} // namespace

const HTEncoding* HTFormat_prescanCharset(const char* s, long n) {
    Cursor c{s, s + std::max(n, 0L)};
    while (c.at < c.end) {
        if (c.startsWith("<!--")) {
            // The comment ends at the first "-->" after its "<!" (so "<!-->"
            // is a whole comment).
            const std::string_view rest(c.at + 2, static_cast<std::size_t>(c.end - c.at - 2));
            const std::size_t closing = rest.find("-->");
            if (closing == std::string_view::npos) return nullptr;
            c.at += 2 + closing + 3;
        } else if (c.startsWith("<meta") && c.end - c.at > 5 &&
                   (isPrescanBlank(c.at[5]) || c.at[5] == '/')) {
            c.at += 5;
            const HTEncoding* named = nullptr;
            if (!readMeta(c, &named)) return nullptr;
            if (named) return named;
            ++c.at; // past the META's ">"
        } else if (c.end - c.at > 1 && c.at[0] == '<' &&
                   (isAsciiLetter(c.at[1]) ||
                    (c.at[1] == '/' && c.end - c.at > 2 && isAsciiLetter(c.at[2])))) {
            // Another tag: its attributes are passed over, quotes and all.
            while (c.at < c.end && !isPrescanBlank(*c.at) && *c.at != '>')
                ++c.at;
            std::string_view name, value;
            Got got;
            while ((got = nextAttribute(c, name, value)) == Got::ATTRIBUTE) {
            }
            if (got == Got::CUT) return nullptr;
            ++c.at; // past its ">"
        } else if (c.startsWith("<!") || c.startsWith("</") || c.startsWith("<?")) {
            if (!c.passClosing(c.at + 2)) return nullptr;
        } else {
            ++c.at;
        }
    }
    return nullptr;
}

int HTFormat_rebuild(HTParentAnchor* anchor) {
    HText* old = HTAnchor_text(anchor);
    const std::optional<std::string> source = old ? HText_source(old) : std::nullopt;
    if (!source) return FALSE;
    // Read again as it was read the first time: in the encoding it was
    // named in then (the transport's word is not to be had again).
    auto named = input.htmlEncodings.find(anchor);
    const HTEncoding* encoding = named != input.htmlEncodings.end() ? named->second : nullptr;
    HText_free(old);
    HTCharsetConverter& converter = input.converter;
    parseHTML(anchor, encoding ? CHARSET_UTF8 : CHARSET_UNNAMED, encoding, [&] {
        HText* text = HTAnchor_text(anchor);
        if (!text) return;
        text->linesToShow = 0; // the caller shows the page it wants
        HText_appendSource(text, nullptr, 0);
        HText_appendSource(text, source->data(), static_cast<long>(source->size()));
        converter.open(encoding, [](const char* bytes, long count) {
            SGML_feedBlock(HTML_docType, bytes, count);
        });
        converter.feed(source->data(), static_cast<long>(source->size()));
        converter.finish();
    });
    return TRUE;
}
