// The https client: connect, make the TLS session, send the request, read
// the head, then show the body, follow a redirect, or say where the
// document moved. State: the status of the last reply shown. What holds:
// nothing is sent before the certificate has been verified; every line of
// the head is bounded; a redirect is followed at most HTTPS_REDIRECTS_MAX
// times in a row.
#include "HTTPS.h"

#include "HTAddress.h"
#include "HTAnchor.h"
#include "HTFormat.h"
#include "HTLoad.h"
#include "HTLog.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTTLS.h"
#include "HTTrace.h"
#include "HText.h"

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct HTTPSState {
    int lastStatus = 0;
};

HTTPSState& state() {
    static HTTPSState s;
    return s;
}

bool isOptionalSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isOptionalSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isOptionalSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = HTString_toLower(c);
    return result;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           HTString_caseCompareN(a.data(), b.data(), static_cast<long>(a.size())) == 0;
}

void say(std::string* why, const char* text) {
    if (why) *why = text;
}

// The charset parameter of a Content-Type value's parameters (after the
// media type), unquoted; "" when there is none.
std::string charsetOf(std::string_view parameters) {
    while (!parameters.empty()) {
        const std::size_t semicolon = parameters.find(';');
        std::string_view parameter = trimmed(parameters.substr(0, semicolon));
        parameters = semicolon == std::string_view::npos ? std::string_view()
                                                         : parameters.substr(semicolon + 1);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (!sameName(trimmed(parameter.substr(0, equals)), "charset")) continue;
        std::string_view value = trimmed(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::string();
}

} // namespace

// ---- The reply's head -------------------------------------------------------

bool HTTPS_takeStatusLine(std::string_view line, HTTPSReply& reply, std::string* why) {
    // "HTTP/" digit "." digit, a space, three digits, then a space and the
    // reason phrase, or nothing.
    if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !isDigit(line[5]) || line[6] != '.' ||
        !isDigit(line[7]) || line[8] != ' ' || !isDigit(line[9]) || !isDigit(line[10]) ||
        !isDigit(line[11]) || (line.size() > 12 && line[12] != ' ')) {
        say(why, "the reply does not begin with an HTTP status line");
        return false;
    }
    reply.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    return true;
}

bool HTTPS_takeHeaderLine(std::string_view line, HTTPSReply& reply, std::string* why) {
    const std::size_t colon = line.find(':');
    // A folded line (beginning with a blank) continues a field that is of
    // no use here; a line without a colon names no field. Both are passed
    // over, as servers that send them mean no harm.
    if (colon == std::string_view::npos || colon == 0 || isOptionalSpace(line[0])) return true;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (sameName(name, "Content-Length")) {
        long long length = -1;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), length);
        if (value.empty() || !isDigit(value.front()) || error != std::errc() ||
            end != value.data() + value.size() ||
            (reply.contentLength >= 0 && reply.contentLength != length)) {
            say(why, "the reply's Content-Length is not a length");
            return false;
        }
        reply.contentLength = length;
    } else if (sameName(name, "Content-Type")) {
        const std::size_t semicolon = value.find(';');
        reply.mediaType = lowered(trimmed(value.substr(0, semicolon)));
        reply.charset = semicolon == std::string_view::npos
                            ? std::string()
                            : charsetOf(value.substr(semicolon + 1));
    } else if (sameName(name, "Location")) {
        reply.location = std::string(value);
    } else if (sameName(name, "Transfer-Encoding") && !sameName(value, "identity")) {
        // Not to be sent in answer to an HTTP/1.0 request; read as the body,
        // its chunk lengths would show as text of the document.
        say(why, "the reply's Transfer-Encoding is not one qav reads");
        return false;
    }
    return true;
}

HTTPSHead HTTPS_readHead(const HTTPSLineSource& next, HTTPSReply& reply, std::string* why) {
    reply = HTTPSReply{};
    std::string line;
    int headerLines = 0;
    for (bool first = true;; first = false) {
        switch (next(line)) {
        case HTTPSLine::Failed:
            return HTTPSHead::Failed;
        case HTTPSLine::End:
            say(why, first ? "the server closed the connection without a reply"
                           : "the reply ends before its header lines do");
            return HTTPSHead::Bad;
        case HTTPSLine::TooLong:
            say(why, "a line of the reply's head is too long");
            return HTTPSHead::Bad;
        case HTTPSLine::Line:
            break;
        }
        if (first) {
            if (!HTTPS_takeStatusLine(line, reply, why)) return HTTPSHead::Bad;
            continue;
        }
        if (line.empty()) return HTTPSHead::Complete;
        if (++headerLines > HTTPS_HEADER_LINES_MAX) {
            say(why, "the reply has too many header lines");
            return HTTPSHead::Bad;
        }
        if (!HTTPS_takeHeaderLine(line, reply, why)) return HTTPSHead::Bad;
    }
}

int HTTPS_formatOf(const HTTPSReply& reply) {
    // A reply that names no type is read as HTML, as the http client reads
    // every reply: the servers that leave the type out send pages.
    if (reply.mediaType.empty() || reply.mediaType == "text/html") return FORMAT_HTML;
    if (reply.mediaType.rfind("text/", 0) == 0) return FORMAT_PLAINTEXT;
    return -1;
}

HTTPSNext HTTPS_nextStep(const HTTPSReply& reply, const char* from, std::string* target) {
    const int status = reply.status;
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || !reply.location) return HTTPSNext::Show;
    if (HTString_hasControlCharacter(*reply.location)) return HTTPSNext::BadLocation;
    std::string composed =
        HTAddress_parse(reply.location->c_str(), from,
                        ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_ANCHOR | ADDR_PUNCTUATION);
    HTAddress_simplify(composed);
    const std::string scheme = HTAddress_parse(composed.c_str(), "", ADDR_SCHEME);
    if (target) *target = composed;
    return scheme == "https" ? HTTPSNext::Follow : HTTPSNext::Moved;
}

std::optional<std::string> HTTPS_request(const char* address, const char* version) {
    std::string path = HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION);
    std::string host = HTAddress_parse(address, "", ADDR_HOST);
    // A byte below 33 or DEL would end the request line or a header line
    // early and let the address write lines of its own.
    for (const std::string* part : {&path, &host})
        for (char c : *part)
            if (static_cast<unsigned char>(c) < 33 || c == 127) return std::nullopt;
    if (host.empty()) return std::nullopt;
    if (path.empty()) path.push_back('/');
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.substr(colon + 1) == "443") host.resize(colon);
    std::string request = "GET ";
    request.append(path).append(" HTTP/1.0\r\nHost: ").append(host);
    request.append("\r\nUser-Agent: qav/").append(version);
    request.append("\r\nAccept: text/html, text/plain\r\nConnection: close\r\n\r\n");
    return request;
}

// ---- The load ---------------------------------------------------------------

namespace {

// A fetch that ended in a redirect to follow: not a load result, it never
// leaves this file.
constexpr int FOLLOW_REDIRECT = 1;

// One connection: the TLS session and the bytes read from it not yet taken.
// The body after the head is read through the same buffer, so the bytes
// that came with the head's last block are not lost.
struct Connection {
    HTTLSHandle session;
    char buffer[READ_BLOCK_SIZE];
    long position = 0; // 0 <= position <= end <= READ_BLOCK_SIZE
    long end = 0;

    // Refills the buffer: the count read, 0 at the end, -1 on failure.
    long fill() {
        position = end = 0;
        const long got = HTTLS_read(*session, buffer, sizeof buffer);
        if (got > 0) end = got;
        return got;
    }

    HTTPSLine line(std::string& text) {
        text.clear();
        for (;;) {
            if (position == end) {
                const long got = fill();
                if (got < 0) return HTTPSLine::Failed;
                // The last bytes without a line end are a line too.
                if (got == 0) return text.empty() ? HTTPSLine::End : HTTPSLine::Line;
            }
            const char* from = buffer + position;
            const auto size = static_cast<std::size_t>(end - position);
            const char* feed = static_cast<const char*>(std::memchr(from, '\n', size));
            const std::size_t taken = feed ? static_cast<std::size_t>(feed - from) : size;
            // The bound counts the line's own bytes; its CR LF is not kept.
            if (text.size() + taken > HTTPS_HEADER_LINE_MAX + 1) return HTTPSLine::TooLong;
            text.append(from, taken);
            position += static_cast<long>(taken) + (feed ? 1 : 0);
            if (!feed) continue;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            if (text.size() > HTTPS_HEADER_LINE_MAX) return HTTPSLine::TooLong;
            return HTTPSLine::Line;
        }
    }

    // Up to size bytes of the body: what the buffer holds first.
    long read(void* into, std::size_t size) {
        if (position == end) {
            const long got = fill();
            if (got <= 0) return got;
        }
        const std::size_t taken = std::min(size, static_cast<std::size_t>(end - position));
        std::memcpy(into, buffer + position, taken);
        position += static_cast<long>(taken);
        return static_cast<long>(taken);
    }
};

// The host without its port, as the certificate names it.
std::string hostOnly(const std::string& host) {
    return host.substr(0, host.rfind(':'));
}

// The document for a redirect that is not followed: it names the new
// address once, as a reference.
void writeMoved(HTParentAnchor* anchor, const std::string& target) {
    HText* text = HText_new(anchor);
    if (!text) return;
    HTAnchor_setTitle(anchor, "Document moved");
    HText_startWriting(text);
    HText_putText(text, "This document has moved to ");
    HTChildAnchor* child = HTAnchor_findChildLinked(anchor, "", target.c_str(), nullptr);
    HText_openAnchor(text, child);
    HText_putText(text, target.c_str());
    HText_closeAnchor(text);
    HText_putText(text, ".\n");
    HText_finishWriting(text);
}

// One request and its reply. FOLLOW_REDIRECT with *target for a redirect to
// another https address; otherwise the load's result.
int fetch(const std::string& address, HTParentAnchor* anchor, std::string* target) {
    const std::optional<std::string> request = HTTPS_request(address.c_str(), QAV_VERSION);
    if (!request) {
        HTTrace_write(stdout, "HTTPS: Refusing address with a blank or control byte.\n");
        return HTTPS_REFUSED_ADDRESS;
    }
    const std::string host = HTAddress_parse(address.c_str(), "", ADDR_HOST);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = HTSocket_htons(HTTPS_DEFAULT_PORT);
    HTTrace_write(stderr, "HTTPS: Direct access for %s\n", address.c_str());
    if (HTTCP_parseAddress(&server, host.c_str()) != 0) {
        std::fputs("Cannot connect to information server.\n", stderr);
        return -1;
    }
    const int fd = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0 || HTSocket_connect(fd, &server, sizeof server) < 0) {
        const int savedErrno = errno;
        if (fd >= 0) HTSocket_close(fd);
        std::fputs("Cannot connect to information server.\n", stderr);
        errno = savedErrno;
        return HTTCP_reportError(fd < 0 ? "socket" : "connect");
    }

    Connection connection;
    HTTLSFailure failure;
    const std::string name = hostOnly(host);
    connection.session = HTTLS_connect(fd, name.c_str(), &failure);
    if (!connection.session) {
        HTSocket_close(fd);
        HTTLS_reportFailure(name.c_str(), failure);
        return HTTPS_SECURITY_FAILURE;
    }
    HTTrace_write(stdout, "HTTPS: %s session with %s, socket %d\n",
                  HTTLS_version(*connection.session), name.c_str(), fd);
    HTTrace_write(stdout, "HTTPS writing request `%s' to socket %d\n", request->c_str(), fd);
    if (HTTLS_write(*connection.session, request->data(), request->size()) < 0) {
        const int savedErrno = errno;
        HTTLS_close(std::move(connection.session));
        errno = savedErrno;
        return HTTCP_reportError("send");
    }

    HTTPSReply reply;
    std::string why;
    const HTTPSHead head = HTTPS_readHead(
        [&connection](std::string& line) { return connection.line(line); }, reply, &why);
    if (head != HTTPSHead::Complete) {
        const int savedErrno = errno;
        HTTLS_close(std::move(connection.session));
        if (head == HTTPSHead::Failed) {
            std::fprintf(stderr, "No reply from %s: %s\n", HTString_visible(name).c_str(),
                         std::strerror(savedErrno));
            errno = savedErrno;
            return HTTCP_reportError("recv");
        }
        std::fprintf(stderr, "Bad reply from %s: %s.\n", HTString_visible(name).c_str(),
                     why.c_str());
        return HTTPS_BAD_REPLY;
    }
    HTTrace_write(stdout, "HTTPS: Status %d, type `%s', charset `%s', length %lld\n", reply.status,
                  HTString_visible(reply.mediaType).c_str(),
                  HTString_visible(reply.charset).c_str(), reply.contentLength);

    const HTTPSNext next = HTTPS_nextStep(reply, address.c_str(), target);
    if (next == HTTPSNext::Follow) {
        HTTLS_close(std::move(connection.session));
        return FOLLOW_REDIRECT;
    }
    if (next == HTTPSNext::BadLocation) {
        HTTLS_close(std::move(connection.session));
        std::fprintf(stderr, "Bad reply from %s: its Location holds a control character.\n",
                     HTString_visible(name).c_str());
        return HTTPS_BAD_REPLY;
    }
    if (next == HTTPSNext::Moved) {
        HTTLS_close(std::move(connection.session));
        writeMoved(anchor, *target);
        state().lastStatus = reply.status;
        return LOAD_DONE;
    }
    const int format = HTTPS_formatOf(reply);
    if (format < 0) {
        HTTLS_close(std::move(connection.session));
        std::fprintf(stderr, "Not shown: the document is of type %s, not text.\n",
                     HTString_visible(reply.mediaType).c_str());
        return HTTPS_REFUSED_TYPE;
    }

    // Content-Length, when given, ends the body; a close before it ends the
    // document where the bytes stop.
    long long left = reply.contentLength;
    const HTFormatSource body = [&connection, &left](void* into, std::size_t size) -> long {
        if (left == 0) return 0;
        if (left > 0 && static_cast<unsigned long long>(left) < size)
            size = static_cast<std::size_t>(left);
        const long got = connection.read(into, size);
        if (got > 0 && left > 0) left -= got;
        return got;
    };
    HTFormat_parseSource(format, reply.charset.c_str(), anchor, fd, body);
    HTTrace_write(stdout, "HTTPS: close socket %d.\n", fd);
    HTTLS_close(std::move(connection.session));
    // A body promised and never begun within the time limit is no document,
    // as a server that never answers gives none; one that stops part way
    // has given what arrived.
    if (HTFormat_timedOutBeforeData() && reply.contentLength != 0) {
        std::fprintf(stderr, "No reply from %s: %s\n", HTString_visible(name).c_str(),
                     std::strerror(ETIMEDOUT));
        errno = ETIMEDOUT;
        return HTTCP_reportError("recv");
    }
    state().lastStatus = reply.status;
    return LOAD_DONE;
}

} // namespace

int HTTPS_open(const char* address, HTParentAnchor* anchor) {
    if (!address) return LOAD_NO_ADDRESS;
    if (!*address) return LOAD_EMPTY_ADDRESS;
    state().lastStatus = 0;
    std::string current = address;
    for (int followed = 0;; ++followed) {
        std::string target;
        // After a redirect the document's references are relative to where
        // it came from, not to the address asked for.
        HTAnchor_setBase(anchor, followed > 0 ? current.c_str() : nullptr);
        const int result = fetch(current, anchor, &target);
        // Each further fetch has its own log line; the access manager
        // writes the line of the address it was given.
        if (followed > 0) HTLog_write(current.c_str(), result < 0);
        if (result != FOLLOW_REDIRECT) return result;
        if (followed == HTTPS_REDIRECTS_MAX) {
            std::fprintf(stderr, "Not followed: more than %d redirects in a row, the last to %s\n",
                         HTTPS_REDIRECTS_MAX, HTString_visible(target).c_str());
            return HTTPS_TOO_MANY_REDIRECTS;
        }
        HTTrace_write(stdout, "HTTPS: Redirected from %s to %s\n", current.c_str(), target.c_str());
        current = target;
    }
}

int HTTPS_lastStatus() {
    return state().lastStatus;
}
