// The news client: one command per load (a listing's HEAD commands
// besides) on a connection to the host the address names or NEWS_HOST, and
// the reply written as a document (article, list of groups or article
// listing). State: the host text and the host as found, the connection and
// its reader, the reply line and the load's anchor, text object and link
// prefix. Every buffer fed by the host is fixed in size (the positions stay
// within it); commands are checked before they are sent.
#include "HTNews.h"

#include "HTAddress.h"
#include "HTAnchor.h"
#include "HTConnect.h"
#include "HTNetrc.h"
#include "HTReader.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTString.h"
#include "HTStyle.h"
#include "HTTLS.h"
#include "HTTrace.h"
#include "HText.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct NewsState {
    bool hostResolved = false;
    std::string hostText; // the host text the address and connection are for
    HTHost server;
    std::unique_ptr<HTTransport> connection; // to the news host, or null

    HTParentAnchor* anchor = nullptr;
    HText* text = nullptr;
    int mode = 0;
    std::string linkPrefix = "news:"; // what the links of the load's document begin with
    bool hostNamed = false;           // the load's address names its host
    bool secure = false;              // the load's address is of snews: (TLS)
    int port = 0;                     // the load's port when the host text names none
    bool connectionSecure = false;    // the connection runs over TLS

    char reply[NEWS_LINE_SIZE + 1] = {}; // the last reply line and a NUL
    long replyLength = 0;

    HTReader input;          // reads the connection
    bool atLineStart = true; // the next byte read begins a line of the host
    bool hostClosed = false; // the last command or reply met a connection the host had closed
    HTTransferEnd lastEnd;   // how the connection's reading ended, when it last did

    char line[NEWS_LINE_SIZE + 1] = {}; // an article or listing line and a NUL

    HTStyle* heading1 = nullptr;
    HTStyle* address = nullptr;
    HTStyle* example = nullptr;
};

NewsState& state() {
    static NewsState s;
    return s;
}

// The host part of the host text, for messages.
std::string hostName() {
    std::string_view host = state().hostText;
    return std::string(host.substr(0, HTAddress_portColon(host)));
}

void useConnection(std::unique_ptr<HTTransport> connection) {
    NewsState& s = state();
    s.connection = std::move(connection);
    // What the listing or article has laid out so far is shown before each
    // wait for the host, as a document's is.
    s.input.flushOutputBeforeWaiting(true);
    // The replies and the listing or article come on one connection; once a
    // text passes its limit, the connection is done with (noteEndOfData).
    s.input.endAtTextLimit(true);
    s.input.attach(s.connection.get());
    s.atLineStart = true;
}

void closeConnection() {
    useConnection(nullptr);
    state().connectionSecure = false;
}

// After a read that met the end of the data (or a failed read): the host
// has closed the connection, or it failed or timed out, so it can serve no
// further command and the next load connects again.
void noteEndOfData() {
    NewsState& s = state();
    if (!s.input.ended() || !s.connection) return;
    if (s.input.end() == HTReadEnd::EndOfData || s.input.error() == ECONNRESET) s.hostClosed = true;
    s.lastEnd = s.input.transfer();
    HTTrace_write(stdout, "HTNews: End of data from the news host.\n");
    closeConnection();
}

// ---- Writing into the document -------------------------------------------

void put(const char* text) {
    HText_putText(state().text, text);
}

void put(std::string_view text) {
    HText_putCharacters(state().text, text.data(), static_cast<long>(text.size()));
}

void applyStyle(HTStyle* style) {
    HText_applyStyle(state().text, style);
}

// Writes text as an anchor linked to the (complete) address, or as plain
// text when the address does not fit its buffer: a link to a cut address
// would lead to another article or group.
void writeLink(std::string_view text, std::string_view address) {
    NewsState& s = state();
    if (address.size() >= static_cast<std::size_t>(NEWS_ADDRESS_SIZE)) {
        HTTrace_write(stdout, "HTNews: Address too long for a link, shown as text.\n");
        put(text);
        return;
    }
    char composed[NEWS_ADDRESS_SIZE];
    std::memcpy(composed, address.data(), address.size());
    composed[address.size()] = '\0';
    HTChildAnchor* child = HTAnchor_findChildLinked(s.anchor, "", composed, nullptr);
    HText_openAnchor(s.text, child);
    put(text);
    HText_closeAnchor(s.text);
}

void finishDocument() {
    HText_finishWriting(state().text);
}

// ---- Reading from the host -----------------------------------------------

// True when the piece is a line "." with nothing but a line end (or nothing
// below a space) after it: the end of a multi-line reply.
bool isEndLine(const char* piece, long length) {
    return length >= 1 && piece[0] == '.' &&
           (length == 1 || static_cast<unsigned char>(piece[1]) < ' ');
}

struct Piece {
    long length = -1;       // bytes stored; -1 at the end of the data
    bool lineStart = false; // the piece begins a line of the host
};

// Reads the next piece of a line into the line buffer: up to and including
// its line feed (stored only when keepLineFeed), or `limit` bytes when the
// line is longer, the rest being left for the next piece. Only a piece that
// begins a line of the host may be an end line or a field: the rest of a
// long line is data whatever its first byte.
Piece readPiece(long limit, bool keepLineFeed) {
    NewsState& s = state();
    assert(limit <= NEWS_LINE_SIZE);
    Piece piece;
    piece.lineStart = s.atLineStart;
    const HTLine read = s.input.readLine(
        s.line, limit, HTLineOptions{.dropCarriageReturns = true, .keepLineFeed = keepLineFeed});
    noteEndOfData();
    if (read.length < 0) return Piece{};
    if (read.lineEnd)
        s.atLineStart = true;
    else if (read.length > 0)
        s.atLineStart = false;
    s.line[read.length] = '\0';
    piece.length = read.length;
    return piece;
}

// Reads a number as "%i" does (leading white space passed over, a sign,
// "0x" for hexadecimal, "0" for octal), held at the limits of 64 bits when
// the text names one beyond them. False, with the position unchanged, when
// there is no number.
bool readNumber(const char*& position, long long& value) {
    char* end = nullptr;
    const long long read = std::strtoll(position, &end, 0);
    if (end == position) return false;
    value = read;
    position = end;
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// The text with blanks (space, tab, line feed) taken from both ends.
std::string_view stripped(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// ---- Commands ------------------------------------------------------------

enum class Kind { Article, Groups, Group };

// Appends text to the command; false when it would not fit.
bool append(std::string& command, std::string_view text) {
    if (command.size() + text.size() >= static_cast<std::size_t>(NEWS_COMMAND_SIZE)) return false;
    command.append(text);
    return true;
}

// The command for the argument of a news address, or false when it cannot
// be sent: too long for the command buffer, or holding a byte below a space
// (a carriage return or line feed would end the command there and let the
// address send commands of its own).
bool composeCommand(Kind kind, std::string_view argument, std::string& command) {
    command.clear();
    switch (kind) {
    case Kind::Groups:
        return append(command, "LIST \r\n");
    case Kind::Article: {
        const bool open = argument.find('<') == std::string_view::npos;
        const bool close = argument.find('>') == std::string_view::npos;
        return !HTString_hasControlCharacter(argument) && append(command, "ARTICLE ") &&
               (!open || append(command, "<")) && append(command, argument) &&
               (!close || append(command, ">")) && append(command, "\r\n");
    }
    case Kind::Group:
        return !HTString_hasControlCharacter(argument) && append(command, "GROUP ") &&
               append(command, argument) && append(command, "\r\n");
    }
    return false;
}

// Reads the range "%i-%i" of a group address; a missing number is 0.
void readRange(const char* text, long long& first, long long& last) {
    first = last = 0;
    if (!readNumber(text, first) || *text != '-') return;
    ++text;
    readNumber(text, last);
}

// ---- The article ---------------------------------------------------------

// Appends a body line with every "<...@...>" in it made a link to the
// message identifier between the angle brackets.
void writeBodyLine(const char* line, long length) {
    const char* rest = line;
    const char* end = line + length;
    std::string address;
    while (rest < end) {
        // Most lines hold no "<": the other two are looked for only then.
        const auto size = static_cast<std::size_t>(end - rest);
        const char* open = static_cast<const char*>(std::memchr(rest, '<', size));
        if (!open) break;
        const char* close = static_cast<const char*>(std::memchr(rest, '>', size));
        if (!close || close < open) break;
        const char* at =
            static_cast<const char*>(std::memchr(open, '@', static_cast<std::size_t>(end - open)));
        if (!at) break;
        put(std::string_view(rest, static_cast<std::size_t>(open - rest)));
        // The link prefix ("news:", or the host's) is written out rather
        // than composed against the article's address, so that an
        // identifier holding ":" or "/" stays whole.
        address.assign(state().linkPrefix);
        address.append(open + 1, static_cast<std::size_t>(close - open - 1));
        writeLink(std::string_view(open, static_cast<std::size_t>(close - open + 1)), address);
        rest = close + 1;
    }
    put(std::string_view(rest, static_cast<std::size_t>(end - rest)));
}

// The text after the first colon of a header line (of `length` bytes, NULs
// included).
std::string_view afterColon(const char* line, long length) {
    const auto size = static_cast<std::size_t>(length);
    const char* colon = static_cast<const char*>(std::memchr(line, ':', size));
    const std::size_t from = colon ? static_cast<std::size_t>(colon - line) + 1 : size;
    return std::string_view(line + from, size - from);
}

} // namespace

// ---- Inner operations ----------------------------------------------------

HTNewsAddress HTNews_parseAddress(const char* address) {
    HTNewsAddress parsed;
    const std::string host = HTAddress_parse(address, "", ADDR_HOST);
    std::string path = HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION);
    parsed.hostNamed = !host.empty();
    if (parsed.hostNamed) {
        parsed.hostText = host;
        // The path of "scheme://host/argument" begins with its slash.
        if (!path.empty() && path[0] == '/') path.erase(0, 1);
        // The host alone asks for what a user opening a news server wants
        // first: its list of groups.
        // (Appended: the optimising compiler warns of a false overlap in
        // assigning a literal to the string the erase above left empty.)
        if (path.empty()) path += '*';
        parsed.linkPrefix = HTAddress_parse(address, "", ADDR_SCHEME) + "://" + host + "/";
    } else {
        parsed.hostText = NEWS_HOST ? NEWS_HOST : "";
        // The links of an snews: document stay on TLS.
        parsed.linkPrefix =
            HTAddress_parse(address, "", ADDR_SCHEME) == "snews" ? "snews:" : "news:";
    }
    parsed.argument = path;
    return parsed;
}

int HTNews_initHost(const char* hostText, int defaultPort) {
    NewsState& s = state();
    closeConnection();
    s.hostResolved = false;
    s.hostText = hostText ? hostText : "";
    s.server = HTConnect_resolve(s.hostText.c_str(), defaultPort, HTPortRule::Taken);
    HTConnect_traceResolution(s.server, s.hostText.c_str());
    if (s.server.status != HTHostStatus::Found) {
        const std::string host = hostName();
        fprintf(stderr, "HTNews: Can't find internet node name `%s'.\n", host.c_str());
        HTTrace_write(stdout, "HTNews: Can't find internet node name `%s'.\n", host.c_str());
        return FALSE;
    }
    HTTrace_write(stdout, "HTNews: Parsed address as port %4x, inet %s\n", s.server.port,
                  HTConnect_addressText(s.server.addresses.front()).c_str());
    closeConnection();
    s.hostResolved = true;
    return TRUE;
}

int HTNews_readCharacter() {
    NewsState& s = state();
    for (;;) {
        const int c = s.input.next();
        if (c == HTREADER_END) {
            noteEndOfData();
            return NEWS_END_OF_DATA;
        }
        if (c != '\r') return c;
    }
}

namespace {

// Writes one or more commands to the host in one write; false, the
// connection closed, when that fails.
bool writeCommands(std::string_view commands) {
    NewsState& s = state();
    const long written = s.connection ? s.connection->write(commands.data(), commands.size()) : -1;
    if (written >= 0) {
        // The host may send its reply in pieces, holding a later one back
        // until the first is acknowledged.
        HTSocket_acknowledgeAtOnce(s.connection->descriptor());
        return true;
    }
    if (errno == EPIPE || errno == ECONNRESET) s.hostClosed = true;
    closeConnection();
    return false;
}

void traceUnsent(const char* command) {
    HTTrace_write(stdout, "HTNews: Unable to send `%s'. Disconnecting.\n", command);
}

// HTNews_response, with the command traced as `shown`: a password is sent
// but never written anywhere.
int respond(const char* command, const char* shown) {
    NewsState& s = state();
    // Whether the host closed the connection is a fact about this command
    // only: a later one that merely timed out must not be sent again.
    s.hostClosed = false;
    if (command) {
        if (!writeCommands(command)) {
            traceUnsent(shown);
            return -1;
        }
        HTTrace_write(stdout, "NNTP command sent: %s", shown);
    }

    s.replyLength = 0;
    s.reply[0] = '\0';
    bool failed = false;
    while (s.replyLength < NEWS_LINE_SIZE) {
        const int c = HTNews_readCharacter();
        if (c == NEWS_END_OF_DATA || c >= 128) {
            failed = true;
            break;
        }
        s.reply[s.replyLength++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    s.reply[s.replyLength] = '\0';
    s.atLineStart = s.replyLength > 0 && s.reply[s.replyLength - 1] == '\n';

    long long number = 0;
    const char* position = s.reply;
    // A reply line without a leading number is no reply of this protocol.
    if (!failed && !readNumber(position, number)) failed = true;
    HTTrace_write(stdout, "NNTP Response: %s\n", s.reply);
    if (failed) {
        // What follows cannot be told apart from the reply, so the
        // connection is of no further use.
        closeConnection();
        return -1;
    }
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

} // namespace

int HTNews_response(const char* command) {
    return respond(command, command);
}

int HTNews_matchField(const char* line, const char* name) {
    for (;; ++line, ++name) {
        if (!*name) return TRUE;
        if (!*line || HTString_toUpper(*line) != *name) return FALSE;
    }
}

std::string HTNews_author(const char* text) {
    std::string_view value = text ? text : "";
    const std::size_t open = value.find('(');
    const std::size_t close = open == std::string_view::npos ? open : value.find(')', open);
    if (close != std::string_view::npos)
        return std::string(stripped(value.substr(open + 1, close - open - 1)));
    const std::size_t less = value.find('<');
    const std::size_t greater = less == std::string_view::npos ? less : value.find('>', less);
    if (greater != std::string_view::npos) {
        std::string rest(value.substr(0, less));
        rest.append(value.substr(greater + 1));
        return std::string(stripped(rest));
    }
    return std::string(stripped(value));
}

void HTNews_writeReference(std::string_view text, std::string_view address) {
    std::size_t length = 0;
    while (length < address.size()) {
        const auto c = static_cast<unsigned char>(address[length]);
        if (c == '>' || c <= ' ' || c == ',') break;
        ++length;
    }
    std::string composed = state().linkPrefix;
    composed.append(address.substr(0, length));
    writeLink(text, composed);
}

void HTNews_writeReferenceList(const char* list) {
    const char* p = list ? list : "";
    while (*p) {
        while (*p && static_cast<unsigned char>(*p) <= ' ')
            ++p;
        if (!*p) break;
        const char* q = p;
        while (*q && *q != ' ' && *q != ',')
            ++q;
        if (*q) ++q; // the separator is shown with the name
        const std::string_view name(p, static_cast<std::size_t>(q - p));
        HTNews_writeReference(name, name);
        p = q;
    }
}

void HTNews_readArticle() {
    NewsState& s = state();
    if (s.mode != 2) applyStyle(s.address);

    std::string newsgroups;
    std::string references;
    bool haveNewsgroups = false;
    bool haveReferences = false;
    bool ended = false;

    // The header part: one field per line, up to the empty line.
    for (;;) {
        const Piece piece = readPiece(NEWS_LINE_SIZE - 1, false);
        if (piece.length < 0) {
            ended = true;
            break;
        }
        const char* line = s.line;
        HTTrace_write(stdout, "H %s\n", line);
        if (!piece.lineStart) continue; // the rest of a long field
        if (line[0] == '.') {
            if (isEndLine(line, piece.length)) {
                ended = true;
                break;
            }
            continue;
        }
        // The empty line, and equally a folded line (beginning with a tab)
        // or one beginning with a byte of 128 or more, end the header.
        if (static_cast<signed char>(line[0]) < ' ') break;
        const std::string_view value = afterColon(line, piece.length);
        if (HTNews_matchField(line, "SUBJECT:")) {
            HTAnchor_setTitle(s.anchor, value.data()); // the line's NUL ends it
            applyStyle(s.heading1);
            put(value);
            applyStyle(s.address);
        } else if (HTNews_matchField(line, "DATE:") || HTNews_matchField(line, "FROM:") ||
                   HTNews_matchField(line, "ORGANIZATION:")) {
            put(value);
            put("\n");
        } else if (HTNews_matchField(line, "NEWSGROUPS:")) {
            newsgroups.assign(stripped(value));
            haveNewsgroups = true;
        } else if (HTNews_matchField(line, "REFERENCES:")) {
            references.assign(stripped(value));
            haveReferences = true;
        }
    }

    HText_putCharacter(s.text, '\n');
    applyStyle(s.example);
    if (haveNewsgroups) {
        put("\nNewsgroups: ");
        HTNews_writeReferenceList(newsgroups.c_str());
    }
    if (haveReferences) {
        put("\nReferences: ");
        HTNews_writeReferenceList(references.c_str());
    }
    put("\n\n\n");

    // The body, each line with its line feed, the leading "." of a line
    // that begins with one taken away.
    while (!ended) {
        const Piece piece = readPiece(NEWS_LINE_SIZE, true);
        if (piece.length < 0) break;
        const char* line = s.line;
        HTTrace_write(stdout, "B %s", line);
        if (piece.lineStart && line[0] == '.') {
            if (isEndLine(line, piece.length)) break;
            put(std::string_view(line + 1, static_cast<std::size_t>(piece.length - 1)));
            continue;
        }
        writeBodyLine(line, piece.length);
    }
}

// ---- The listings --------------------------------------------------------

namespace {

// True when the line reads as "%s %i %i %c" (a name, two numbers and one
// more character): a group of the LIST reply. The name's length is given.
bool readGroupLine(const char* line, std::size_t& nameStart, std::size_t& nameLength) {
    const char* p = line;
    while (*p && std::strchr(" \t\n\v\f\r", *p))
        ++p;
    const char* name = p;
    while (*p && !std::strchr(" \t\n\v\f\r", *p))
        ++p;
    if (p == name) return false;
    nameStart = static_cast<std::size_t>(name - line);
    nameLength = static_cast<std::size_t>(p - name);
    long long number = 0;
    if (!readNumber(p, number) || !readNumber(p, number)) return false;
    while (*p && std::strchr(" \t\n\v\f\r", *p))
        ++p;
    return *p != '\0';
}

// The fields of an article's head that the listing shows.
struct ArticleHead {
    std::string subject;
    std::string author;
    std::string identifier; // empty when the head gives none
};

// Reads a head up to its "." line (or the end of the data).
void readHead(ArticleHead& head) {
    NewsState& s = state();
    head.subject.clear();
    head.author.clear();
    head.identifier.clear();
    for (;;) {
        const Piece piece = readPiece(NEWS_LINE_SIZE - 1, false);
        if (piece.length < 0) return;
        const char* line = s.line;
        HTTrace_write(stdout, "G %s\n", line);
        if (!piece.lineStart) continue;
        if (isEndLine(line, piece.length)) return;
        switch (line[0]) {
        case 'S':
        case 's':
            if (HTNews_matchField(line, "SUBJECT:")) {
                // The value begins after the colon and the blank after it.
                const char* value = line + std::strlen("SUBJECT:");
                if (*value == ' ') ++value;
                head.subject.assign(value);
            }
            break;
        case 'M':
        case 'm':
            if (HTNews_matchField(line, "MESSAGE-ID:")) {
                const std::string_view value = stripped(line + std::strlen("MESSAGE-ID:"));
                // Without its angle brackets (the first and last character);
                // a value of fewer than two characters names no article.
                if (value.size() >= 2)
                    head.identifier.assign(value.substr(1, value.size() - 2));
                else
                    head.identifier.clear();
            }
            break;
        case 'F':
        case 'f':
            if (HTNews_matchField(line, "FROM:"))
                head.author = HTNews_author(afterColon(line, piece.length).data());
            break;
        default:
            break;
        }
    }
}

// printf into a string, for the few addresses and titles of a listing.
__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...) {
    char buffer[NEWS_ADDRESS_SIZE + NEWS_COMMAND_SIZE];
    va_list arguments;
    va_start(arguments, format);
    const int size = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (size < 0) return std::string();
    if (static_cast<std::size_t>(size) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(size));
    std::string result(static_cast<std::size_t>(size), '\0');
    va_start(arguments, format);
    std::vsnprintf(result.data(), result.size() + 1, format, arguments);
    va_end(arguments);
    return result;
}

} // namespace

void HTNews_listGroups() {
    NewsState& s = state();
    put("\nNewsgroups:\n\n");
    for (;;) {
        const Piece piece = readPiece(NEWS_LINE_SIZE, true);
        if (piece.length < 0) return;
        const char* line = s.line;
        HTTrace_write(stdout, "B %s", line);
        const std::string_view whole(line, static_cast<std::size_t>(piece.length));
        std::size_t nameStart = 0;
        std::size_t nameLength = 0;
        if (!piece.lineStart) {
            put(whole);
        } else if (line[0] == '.') {
            if (isEndLine(line, piece.length)) return;
            put(whole.substr(1));
        } else if (readGroupLine(line, nameStart, nameLength)) {
            // The line feed follows the anchor, so that the group's mark
            // stands at the end of its own line, not at the start of the next.
            const bool lineFeed = whole.back() == '\n';
            HTNews_writeReference(lineFeed ? whole.substr(0, whole.size() - 1) : whole,
                                  whole.substr(nameStart, nameLength));
            if (lineFeed) put("\n");
        } else {
            put(whole);
        }
    }
}

void HTNews_listArticles(const char* group, long long first, long long last) {
    NewsState& s = state();
    long long numbers[4] = {0, 0, 0, 0}; // code, count, lowest, highest
    const char* position = s.reply;
    for (long long& number : numbers) {
        if (!readNumber(position, number)) break;
    }
    const long long lowest = numbers[2];
    const long long highest = numbers[3];
    HTTrace_write(stdout, "Newsgroup status=%lld, count=%lld, (%lld-%lld) required:(%lld-%lld)\n",
                  numbers[0], numbers[1], lowest, highest, first, last);

    if (highest == 0) {
        put("\nNo articles in this group.\n");
        return;
    }
    if (first < lowest) first = lowest;
    if (last == 0 || last > highest) last = highest;
    if (last < first) {
        put("\nNo articles in this range.\n");
        return;
    }
    // Differences are taken unsigned: the numbers come from the host and
    // may lie anywhere in 64 bits, so last - first could overflow signed.
    auto distance = [](long long from, long long to) {
        return static_cast<unsigned long long>(to) - static_cast<unsigned long long>(from);
    };
    if (distance(first, last) >= static_cast<unsigned long long>(NEWS_CHUNK_MAX))
        first = last - (NEWS_CHUNK_CUT - 1);
    HTTrace_write(stdout, "    Chunk will be (%lld-%lld)\n", first, last);

    if (lowest < first) {
        const long long start =
            distance(lowest, first) <= static_cast<unsigned long long>(NEWS_CHUNK_MAX)
                ? lowest
                : first - NEWS_CHUNK_CUT;
        // Without a host the address is relative, composed against the
        // listing's own; with one it is written out, since the listing's
        // path may hold a range already.
        const std::string before = formatted(
            "%s%s/%lld-%lld", s.hostNamed ? s.linkPrefix.c_str() : "", group, start, first - 1);
        HTTrace_write(stdout, "    Block before is %s\n", before.c_str());
        put(" (");
        writeLink("Earlier articles", before);
        put("...)\n");
    }

    put(first == lowest && last == highest ? "\nAll available articles in " : "\nArticles in ");
    put(group);
    put("\n\n");

    // The HEAD commands go to the host a batch at a time, in one write, and
    // the replies are read in order: the listing waits for the host once
    // per batch, not once per article. A batch is small enough
    // (NEWS_HEADS_IN_FLIGHT commands of at most NEWS_HEAD_COMMAND_SIZE bytes)
    // that the write never waits for the host to read, so neither side can
    // be left waiting on the other with its buffers full. The trace of each
    // command is written as its reply is read, so the trace reads as it
    // does when commands go one by one.
    ArticleHead head;
    std::string entry;
    std::string batch;
    // No batch before the first: first - 1 would overflow at the lowest
    // number a host may give.
    bool batched = false;
    long long batchLast = first;
    bool batchSent = false;
    char command[NEWS_HEAD_COMMAND_SIZE + 1];
    for (long long number = first;; ++number) {
        if (!batched || number > batchLast) {
            batched = true;
            batchLast =
                distance(number, last) < static_cast<unsigned long long>(NEWS_HEADS_IN_FLIGHT)
                    ? last
                    : number + (NEWS_HEADS_IN_FLIGHT - 1);
            batch.clear();
            for (long long n = number;; ++n) {
                std::snprintf(command, sizeof command, "HEAD %lld\r\n", n);
                batch += command;
                if (n == batchLast) break;
            }
            batchSent = writeCommands(batch);
        }
        std::snprintf(command, sizeof command, "HEAD %lld\r\n", number);
        int status = -1;
        if (batchSent && s.connection) {
            HTTrace_write(stdout, "NNTP command sent: %s", command);
            status = HTNews_response(nullptr);
        } else {
            // A connection lost part way through a batch serves no more of
            // it, as it would serve no command sent after the loss.
            traceUnsent(command);
        }
        if (status == 221) {
            readHead(head);
            entry.clear();
            entry += '"';
            entry += head.subject;
            entry += "\" - ";
            entry += head.author;
            if (!head.identifier.empty())
                HTNews_writeReference(entry, head.identifier);
            else
                put(entry);
            HText_endParagraph(s.text);
        }
        if (number % 10 == 0) {
            const std::string progress =
                formatted("Reading newsgroup %s,  Article %lld (of %lld-%lld) ...", group, number,
                          lowest, highest);
            HTAnchor_setTitle(s.anchor, progress.c_str());
        }
        if (number == last) break;
    }

    if (last < highest) {
        // The next chunk of NEWS_CHUNK_CUT; when it ends at the highest
        // number it is the group's own address.
        std::string after;
        if (distance(last, highest) == static_cast<unsigned long long>(NEWS_CHUNK_CUT)) {
            after = s.linkPrefix + group;
        } else {
            const long long end =
                LLONG_MAX - last < NEWS_CHUNK_CUT ? LLONG_MAX : last + NEWS_CHUNK_CUT;
            after = formatted("%s%s/%lld-%lld", s.linkPrefix.c_str(), group, last + 1, end);
        }
        HTTrace_write(stdout, "    Block after is %s\n", after.c_str());
        put("(");
        writeLink("Later articles", after);
        put("...)\n");
    }
    const std::string title = formatted("Newsgroup %s,  Articles %lld-%lld", group, first, last);
    HTAnchor_setTitle(s.anchor, title.c_str());
}

// ---- The load ------------------------------------------------------------

namespace {

// Connects and reads the greeting; false (the document written and
// finished, and `failure` saying why) when either fails.
// True when the host text names a port (host:port): then that port serves
// snews: addresses as well as news: ones.
bool hostTextNamesPort() {
    const std::string& text = state().hostText;
    const std::size_t colon = HTAddress_portColon(text);
    return colon != std::string::npos && colon + 1 < text.size() && text[colon + 1] >= '0' &&
           text[colon + 1] <= '9';
}

// Connects (over TLS for snews:, nothing sent before the host's
// certificate holds) and reads the greeting; false, with the load's result
// in failure, when the connection, the TLS session or the greeting fails.
bool connectToHost(HTLoadResult& failure) {
    NewsState& s = state();
    static constexpr const char* CONNECTING = "Connecting to NewsHost ...";
    HTAnchor_setTitle(s.anchor, CONNECTING);
    printf("%s\n", CONNECTING);

    HTHost server = s.server;
    if (!hostTextNamesPort()) server.setPort(s.port);
    HTTLSFailure refused;
    HTConnection connection = s.secure ? HTTLS_connectTo(server, &refused) : HTConnect_to(server);
    useConnection(std::move(connection.transport));
    if (!connection.connected() && !refused.reason.empty()) {
        // No document: the load fails as an https one does.
        HTTrace_write(stdout, "HTNews: No secure connection to news host.\n");
        HTTLS_reportFailure(hostName().c_str(), refused);
        failure = HTLoadResult::failed(HTLoadFailure::Refused, EACCES);
        return false;
    }
    if (!connection.connected()) {
        failure = connection.step == HTConnectStep::Host
                      ? HTLoadResult::failedDocument(HTLoadFailure::HostNotFound)
                      : HTLoadResult::failedDocument(HTLoadFailure::System, connection.error);
        HTTrace_write(stdout, "HTNews: Unable to connect to news host.\n");
        const std::string host = hostName();
        fprintf(stderr, "Could not access newshost %s\n", host.c_str());
        put("\nCould not access ");
        put(host.c_str());
        // The host the address named is the one to check; otherwise the
        // default, or the one NNTPSERVER names.
        put(s.hostNamed ? ".\n"
                        : ".\n\n (Check default Velmora NewsHost ?)\n"
                          " Set NNTPSERVER to the name of your news host to read news there.\n");
        finishDocument();
        return false;
    }
    s.connectionSecure = s.secure;
    HTTrace_write(stdout, "HTNews: Connected to news host %s.\n", hostName().c_str());

    const int greeting = HTNews_response(nullptr);
    if (greeting / 100 != 2) {
        failure = HTLoadResult::failedDocument(greeting < 0 ? HTLoadFailure::Lost
                                                            : HTLoadFailure::Refused);
        closeConnection();
        HTAnchor_setTitle(s.anchor, "News host response");
        put("Sorry, could not retrieve information: ");
        put(std::string_view(s.reply, static_cast<std::size_t>(s.replyLength)));
        finishDocument();
        return false;
    }
    return true;
}

// The reply code of a host that wants a login first.
constexpr int NEWS_AUTHENTICATION_REQUIRED = 480;

// Answers a 480: logs in with the ~/.netrc entry for the host and sends the
// command again, once. The password goes only over TLS and is never traced
// or shown. The repeated command's status, or NEWS_AUTHENTICATION_REQUIRED
// with the document saying why qav did not log in, or why the host refused.
int logInAndRepeat(const std::string& command) {
    NewsState& s = state();
    const std::string host = hostName();
    if (!s.connectionSecure) {
        put("The news host asks for a login, which qav sends only over TLS (an snews: "
            "address).\n");
        return NEWS_AUTHENTICATION_REQUIRED;
    }
    HTNetrcLogin login;
    std::string refusal;
    if (!HTNetrc_loginFor(host, &login, &refusal)) {
        put("The news host asks for a login");
        put(refusal);
        put("\n");
        return NEWS_AUTHENTICATION_REQUIRED;
    }
    const std::string user = "AUTHINFO USER " + login.user + "\r\n";
    int status = HTNews_response(user.c_str());
    if (status == 381) {
        const std::string password = "AUTHINFO PASS " + login.password + "\r\n";
        status = respond(password.c_str(), "AUTHINFO PASS (not shown)\r\n");
    }
    if (status != 281) {
        put("The news host refused the login of ");
        put(login.user);
        put(": ");
        put(std::string_view(s.reply, static_cast<std::size_t>(s.replyLength)));
        return NEWS_AUTHENTICATION_REQUIRED;
    }
    return HTNews_response(command.c_str());
}

void lookUpStyles() {
    NewsState& s = state();
    if (!s.heading1) s.heading1 = HTStyleSheet_find(defaultStyleSheet, "Heading1");
    if (!s.address) s.address = HTStyleSheet_find(defaultStyleSheet, "Address");
    if (!s.example) s.example = HTStyleSheet_find(defaultStyleSheet, "Example");
}

} // namespace

HTLoadResult HTNews_load(const char* address, HTParentAnchor* anchor, int mode, int defaultPort) {
    if (!address) return HTLoadResult::failed(HTLoadFailure::NoAddress);
    NewsState& s = state();
    s.mode = mode;
    HTTrace_write(stdout, "HTNews: Looking for %s\n", address);
    lookUpStyles();
    const HTNewsAddress parsed = HTNews_parseAddress(address);
    // A connection to another host than the one the address names is left
    // for a new one.
    if ((!s.hostResolved || s.hostText != parsed.hostText) &&
        !HTNews_initHost(parsed.hostText.c_str(), defaultPort))
        return HTLoadResult::failed(HTLoadFailure::HostNotFound);
    s.linkPrefix = parsed.linkPrefix;
    s.hostNamed = parsed.hostNamed;
    // A connection kept from a load of the other kind is of no use: snews:
    // wants TLS, and news: does not have it.
    s.secure = HTAddress_parse(address, "", ADDR_SCHEME) == "snews";
    s.port = defaultPort;
    if (s.connection && s.secure != s.connectionSecure) closeConnection();

    // Without a host the whole address is looked at, with one the argument
    // (a user name before the host is no article).
    const char* kindText = parsed.hostNamed ? parsed.argument.c_str() : address;
    const Kind kind = std::strchr(kindText, '@')   ? Kind::Article
                      : std::strchr(kindText, '*') ? Kind::Groups
                                                   : Kind::Group;
    const std::string& argument = parsed.argument;
    const std::size_t slash = argument.find('/');
    const std::string group = argument.substr(0, slash);
    long long first = 0;
    long long last = 0;
    if (kind == Kind::Group && slash != std::string::npos)
        readRange(argument.c_str() + slash + 1, first, last);
    std::string command;
    const bool composed =
        composeCommand(kind, kind == Kind::Group ? std::string_view(group) : argument, command);

    s.anchor = anchor;
    s.text = HText_new(anchor);
    HText_startWriting(s.text);

    // Why the load fails, when it does.
    HTLoadResult failure = HTLoadResult::failedDocument(HTLoadFailure::RefusedAddress, EINVAL);
    if (!composed) {
        HTTrace_write(stdout, "HTNews: Refusing `%s': too long or holding a control byte.\n",
                      address);
    } else {
        bool madeAgain = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool kept = s.connection != nullptr;
            if (!kept && !connectToHost(failure)) return failure;
            HTAnchor_setTitle(anchor, address);
            int status = HTNews_response(command.c_str());
            if (status == NEWS_AUTHENTICATION_REQUIRED) {
                status = logInAndRepeat(command);
                // Not logged in: asking again would be asked for a login again.
                if (status == NEWS_AUTHENTICATION_REQUIRED) {
                    failure = HTLoadResult::failedDocument(HTLoadFailure::Refused);
                    break;
                }
            }
            // A connection kept from an earlier load that the host has
            // closed since (servers drop idle readers) is made again once,
            // and the command sent again, rather than failing this load.
            if (status < 0 && kept && s.hostClosed && s.replyLength == 0 && !madeAgain) {
                HTTrace_write(stdout, "HTNews: The news host had closed the connection.\n");
                madeAgain = true;
                --attempt;
                continue;
            }
            failure = HTLoadResult::failedDocument(status < 0 ? HTLoadFailure::Lost
                                                              : HTLoadFailure::Refused);
            if (status < 0) break;
            if (status / 100 == 2) {
                // The reply is read to its end line; a connection cut before
                // it leaves what arrived, an incomplete document.
                s.lastEnd = HTTransferEnd{};
                switch (kind) {
                case Kind::Groups:
                    HTNews_listGroups();
                    break;
                case Kind::Group:
                    HTNews_listArticles(group.c_str(), first, last);
                    break;
                case Kind::Article:
                    HTNews_readArticle();
                    break;
                }
                finishDocument();
                return s.lastEnd.loadResult();
            }
            put(std::string_view(s.reply, static_cast<std::size_t>(s.replyLength)));
            closeConnection();
        }
    }
    put("Sorry, could not load requested news.\n");
    finishDocument();
    return failure;
}

void HTNews_useConnection(int fd) {
    useConnection(HTTransport_plain(fd));
    state().hostResolved = true;
    state().hostText = NEWS_HOST ? NEWS_HOST : "";
}

void HTNews_reset() {
    closeConnection();
    NewsState& s = state();
    s.hostResolved = false;
    s.hostText.clear();
    s.server = HTHost{};
    s.anchor = nullptr;
    s.text = nullptr;
    s.mode = 0;
    s.replyLength = 0;
    s.reply[0] = '\0';
    s.heading1 = s.address = s.example = nullptr;
}
