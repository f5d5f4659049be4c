// The https client: connect, make the TLS session, send the request, read
// the head, then show the body, follow a redirect, or say where the
// document moved. State: none. What holds:
// nothing is sent before the certificate has been verified; every line of
// the head is bounded; a redirect is followed at most HTTPS_REDIRECTS_MAX
// times in a row.
#include "HTTPS.h"

#include "HTAddress.h"
#include "HTAnchor.h"
#include "HTConnect.h"
#include "HTFormat.h"
#include "HTLog.h"
#include "HTReader.h"
#include "HTSettings.h"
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

// The body of a reply as the format dispatch reads it: first the bytes the
// head's reader holds past the head, then the connection's, up to the
// Content-Length when the reply gives one (a close before it ends the
// document where the bytes stop).
class Body : public HTTransport {
  public:
    Body(HTReader& head, HTTransport& connection, long long length)
        : head_(head), connection_(connection), left_(length) {}
    long read(void* buffer, std::size_t size) override {
        if (left_ == 0) return 0;
        if (left_ > 0 && static_cast<unsigned long long>(left_) < size)
            size = static_cast<std::size_t>(left_);
        long got;
        if (head_.held() > 0) {
            got = std::min(static_cast<long>(size), head_.held());
            std::memcpy(buffer, head_.data(), static_cast<std::size_t>(got));
            head_.take(got);
        } else {
            got = connection_.read(buffer, size);
        }
        if (got > 0 && left_ > 0) left_ -= got;
        if (got == 0 && left_ > 0) {
            // The connection ended before the bytes the reply announced:
            // the document is cut, though no read failed.
            shortBy_ = left_;
            errno = EPROTO;
            return -1;
        }
        return got;
    }
    // The bytes of the Content-Length that never came; 0 when none were missing.
    long long shortBy() const { return shortBy_; }
    long write(const void*, std::size_t) override {
        errno = EBADF;
        return -1;
    }
    int close() override { return 0; } // the connection is the client's to close
    int descriptor() const override { return connection_.descriptor(); }
    bool readyToRead() const override {
        return left_ == 0 || head_.held() > 0 || connection_.readyToRead();
    }

  private:
    HTReader& head_;
    HTTransport& connection_;
    long long left_; // bytes still to read; -1 when the reply gave no length
    long long shortBy_ = 0;
};

// A line of the head from the reader, within HTTPS_HEADER_LINE_MAX bytes
// (its CR LF not counted).
HTTPSLine readHeadLine(HTReader& reader, std::string& text) {
    // Room for the bound, its CR and one byte more, which tells a line over
    // the bound.
    constexpr long BOUND = static_cast<long>(HTTPS_HEADER_LINE_MAX) + 2;
    char line[BOUND];
    const HTLine got = reader.readLine(line, BOUND, HTLineOptions{});
    if (got.length < 0) {
        const HTReadEnd end = reader.end();
        return end == HTReadEnd::TimedOut || end == HTReadEnd::Failed ? HTTPSLine::Failed
                                                                      : HTTPSLine::End;
    }
    if (!got.lineEnd && got.length == BOUND) return HTTPSLine::TooLong;
    text.assign(line, static_cast<std::size_t>(got.length));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text.size() > HTTPS_HEADER_LINE_MAX ? HTTPSLine::TooLong : HTTPSLine::Line;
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

// A fetch that ended in a redirect to follow, or the result of one that
// did not.
struct Fetched {
    bool follow = false; // *target is to be loaded next
    HTLoadResult result;
};

Fetched finished(HTLoadResult result) {
    return Fetched{false, result};
}

// A read that failed after the request was sent, errno `error` saying why:
// its line for the user, and the load's result.
Fetched noReply(const std::string& name, int error) {
    std::fprintf(stderr, "No reply from %s: %s\n", HTString_visible(name).c_str(),
                 std::strerror(error));
    errno = error;
    return finished(HTLoadResult::systemFailure(HTTCP_reportError("recv")));
}

Fetched badReply(const std::string& name, const char* why) {
    std::fprintf(stderr, "Bad reply from %s: %s.\n", HTString_visible(name).c_str(), why);
    return finished(HTLoadResult::failed(HTLoadFailure::Lost, HTTPS_BAD_REPLY));
}

// One request and its reply.
Fetched fetch(const std::string& address, HTParentAnchor* anchor, int defaultPort,
              std::string* target) {
    const std::optional<std::string> request = HTTPS_request(address.c_str(), QAV_VERSION);
    if (!request) {
        HTTrace_write(stdout, "HTTPS: Refusing address with a blank or control byte.\n");
        return finished(HTLoadResult::failed(HTLoadFailure::RefusedAddress, EINVAL));
    }
    HTTrace_write(stderr, "HTTPS: Direct access for %s\n", address.c_str());

    // Connect, and make the TLS session: nothing is sent before the
    // server's certificate holds.
    const std::string hostText = HTAddress_parse(address.c_str(), "", ADDR_HOST);
    const HTHost host = HTConnect_resolve(hostText.c_str(), defaultPort, HTPortRule::Taken);
    HTConnect_traceResolution(host, hostText.c_str());
    HTTLSFailure failure;
    const HTConnection connection = HTTLS_connectTo(host, &failure);
    if (!connection.connected() && !failure.reason.empty()) {
        HTTLS_reportFailure(host.name.c_str(), failure);
        return finished(HTLoadResult::failed(HTLoadFailure::Refused, HTTPS_SECURITY_FAILURE));
    }
    if (!connection.connected()) {
        std::fputs("Cannot connect to information server.\n", stderr);
        if (connection.step == HTConnectStep::Host)
            return finished(HTLoadResult::failed(HTLoadFailure::HostNotFound));
        return finished(
            HTLoadResult::systemFailure(connection.reportError(connection.failedCall())));
    }
    HTTransport& transport = *connection.transport;
    const std::string& name = host.name;
    HTTrace_write(stdout, "HTTPS: Secure session with %s, socket %d\n", name.c_str(),
                  transport.descriptor());

    // Send.
    HTTrace_write(stdout, "HTTPS writing request `%s' to socket %d\n", request->c_str(),
                  transport.descriptor());
    if (transport.write(request->data(), request->size()) < 0) {
        const int error = errno;
        transport.close();
        errno = error;
        return finished(HTLoadResult::systemFailure(HTTCP_reportError("send")));
    }

    // The head.
    HTReader reader;
    reader.attach(&transport);
    HTTPSReply reply;
    std::string why;
    const HTTPSHead head = HTTPS_readHead(
        [&reader](std::string& line) { return readHeadLine(reader, line); }, reply, &why);
    if (head == HTTPSHead::Failed) {
        const int error = reader.error() ? reader.error() : ETIMEDOUT;
        transport.close();
        return noReply(name, error);
    }
    if (head == HTTPSHead::Bad) {
        transport.close();
        return badReply(name, why.c_str());
    }
    HTTrace_write(stdout, "HTTPS: Status %d, type `%s', charset `%s', length %lld\n", reply.status,
                  HTString_visible(reply.mediaType).c_str(),
                  HTString_visible(reply.charset).c_str(), reply.contentLength);

    // What the reply asks for.
    switch (HTTPS_nextStep(reply, address.c_str(), target)) {
    case HTTPSNext::Follow:
        transport.close();
        return Fetched{true, HTLoadResult::done()};
    case HTTPSNext::BadLocation:
        transport.close();
        return badReply(name, "its Location holds a control character");
    case HTTPSNext::Moved:
        transport.close();
        writeMoved(anchor, *target);
        return finished(HTLoadResult::done());
    case HTTPSNext::Show:
        break;
    }
    const int format = HTTPS_formatOf(reply);
    if (format < 0) {
        transport.close();
        std::fprintf(stderr, "Not shown: the document is of type %s, not text.\n",
                     HTString_visible(reply.mediaType).c_str());
        return finished(HTLoadResult::failed(HTLoadFailure::Refused, HTTPS_REFUSED_TYPE));
    }

    // The body, laid out as it arrives.
    Body body(reader, transport, reply.contentLength);
    const HTTransferEnd ended =
        HTFormat_parseTransport(format, anchor, body, reply.charset.c_str());
    HTTrace_write(stdout, "HTTPS: close socket %d.\n", transport.descriptor());
    transport.close();
    // A body promised and never begun within the time limit is no document,
    // as a server that never answers gives none; one that stops part way
    // has given what arrived.
    if (ended.timedOutBeforeData()) return noReply(name, ETIMEDOUT);
    // A server's report of its failure is shown as the document it sent,
    // and counts as a failed load (with -n the status is 2).
    if (reply.status >= 400) return finished(HTLoadResult::failedDocument(HTLoadFailure::Refused));
    // A body cut by a reset, by silence past the time limit after some data,
    // or by a close short of its Content-Length is shown as far as it came,
    // and reported incomplete as every client's cut transfer is.
    if (body.shortBy() > 0)
        return finished(HTLoadResult::partial(
            0, {},
            "the connection closed " + std::to_string(body.shortBy()) +
                " bytes before the end the server announced (Content-Length " +
                std::to_string(reply.contentLength) + ")"));
    return finished(ended.loadResult());
}

} // namespace

HTLoadResult HTTPS_open(const char* address, HTParentAnchor* anchor, int defaultPort) {
    if (!address) return HTLoadResult::failed(HTLoadFailure::NoAddress);
    if (!*address) return HTLoadResult::failed(HTLoadFailure::EmptyAddress);
    std::string current = address;
    for (int followed = 0;; ++followed) {
        std::string target;
        // After a redirect the document's references are relative to where
        // it came from, not to the address asked for.
        HTAnchor_setBase(anchor, followed > 0 ? current.c_str() : nullptr);
        const Fetched fetched = fetch(current, anchor, defaultPort, &target);
        // Each further fetch has its own log line; the access manager
        // writes the line of the address it was given.
        if (followed > 0) HTLog_write(current.c_str(), fetched.result.isFailure());
        if (!fetched.follow) return fetched.result;
        if (followed == HTTPS_REDIRECTS_MAX) {
            std::fprintf(stderr, "Not followed: more than %d redirects in a row, the last to %s\n",
                         HTTPS_REDIRECTS_MAX, HTString_visible(target).c_str());
            return HTLoadResult::failed(HTLoadFailure::Refused, HTTPS_TOO_MANY_REDIRECTS);
        }
        HTTrace_write(stdout, "HTTPS: Redirected from %s to %s\n", current.c_str(), target.c_str());
        current = target;
    }
}
