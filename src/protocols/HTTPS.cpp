// The HTTP/1.1 client: connect (TLS or clear text), send the request, read
// the head, then show the body through its framing and decoding, follow a
// redirect, send a login once, or say where the document moved. State:
// none. What holds: over TLS nothing is sent before the certificate has
// been verified; every line of the head is bounded; a redirect is followed
// at most HTTPS_REDIRECTS_MAX times in a row and never back to a request
// already sent; a password goes only over TLS and into no trace.
#include "HTTPS.h"

#include "HTAddress.h"
#include "HTAnchor.h"
#include "HTConnect.h"
#include "HTCookie.h"
#include "HTFormat.h"
#include "HTFraming.h"
#include "HTInflate.h"
#include "HTLog.h"
#include "HTNetrc.h"
#include "HTPipe.h"
#include "HTProxy.h"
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
        std::string_view parameter = HTString_trimSpaceTab(parameters.substr(0, semicolon));
        parameters = semicolon == std::string_view::npos ? std::string_view()
                                                         : parameters.substr(semicolon + 1);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (!sameName(HTString_trimSpaceTab(parameter.substr(0, equals)), "charset")) continue;
        std::string_view value = HTString_trimSpaceTab(parameter.substr(equals + 1));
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
    const std::string_view value = HTString_trimSpaceTab(line.substr(colon + 1));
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
        reply.mediaType = lowered(HTString_trimSpaceTab(value.substr(0, semicolon)));
        reply.charset = semicolon == std::string_view::npos
                            ? std::string()
                            : charsetOf(value.substr(semicolon + 1));
    } else if (sameName(name, "Location")) {
        reply.location = std::string(value);
    } else if (sameName(name, "Transfer-Encoding")) {
        // chunked is the one transfer coding asked for (by speaking 1.1);
        // another, read as the body, would show its bytes as the document.
        if (sameName(value, "chunked")) {
            reply.chunked = true;
        } else if (!sameName(value, "identity")) {
            say(why, "the reply's Transfer-Encoding is not one qav reads");
            return false;
        }
    } else if (sameName(name, "Content-Encoding")) {
        reply.contentEncoding = lowered(value);
    } else if (sameName(name, "WWW-Authenticate")) {
        // A challenge begins with its scheme's name; several may share a
        // line, so any word "Basic" followed by a blank or the end counts.
        const std::string words = lowered(value);
        for (std::size_t at = words.find("basic"); at != std::string::npos;
             at = words.find("basic", at + 1)) {
            const bool starts = at == 0 || words[at - 1] == ' ' || words[at - 1] == ',';
            const bool ends = at + 5 == words.size() || words[at + 5] == ' ';
            if (starts && ends) reply.basicChallenge = true;
        }
    } else if (sameName(name, "Set-Cookie")) {
        reply.setCookies.emplace_back(value);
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
    if (reply.mediaType.empty() || reply.mediaType == "text/html" ||
        reply.mediaType == "application/xhtml+xml")
        return FORMAT_HTML;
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
    // An http: address is this conversation's only when today's HTTP is
    // chosen; otherwise it means the early request, which a server that
    // redirects does not speak, and the user is shown where it leads.
    return scheme == "https" || (scheme == "http" && today_http) ? HTTPSNext::Follow
                                                                 : HTTPSNext::Moved;
}

std::optional<std::string> HTTPS_request(const char* address, const char* version, int defaultPort,
                                         std::string_view extraHeaders, bool toProxy,
                                         std::string_view postType, std::string_view postBody) {
    std::string path = HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION);
    std::string host = HTAddress_parse(address, "", ADDR_HOST);
    // A login in the address is not the server's name.
    const std::size_t login = host.rfind('@');
    if (login != std::string::npos) host.erase(0, login + 1);
    // The name as the server knows it: an international one in ASCII form.
    const std::size_t portColon = HTAddress_portColon(host);
    if (!host.starts_with('[')) {
        if (const auto ascii = HTConnect_asciiName(std::string_view(host).substr(0, portColon)))
            host = *ascii + (portColon == std::string::npos ? "" : host.substr(portColon));
    }
    // A byte below 33 or DEL would end the request line or a header line
    // early and let the address write lines of its own.
    for (const std::string* part : {&path, &host})
        for (char c : *part)
            if (static_cast<unsigned char>(c) < 33 || c == 127) return std::nullopt;
    if (host.empty()) return std::nullopt;
    if (path.empty()) path.push_back('/');
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.substr(colon + 1) == std::to_string(defaultPort))
        host.resize(colon);
    if (HTString_hasControlCharacter(postType)) return std::nullopt;
    std::string request = postType.empty() ? "GET " : "POST ";
    if (toProxy)
        request.append(HTAddress_parse(address, "", ADDR_SCHEME)).append("://").append(host);
    request.append(path).append(" HTTP/1.1\r\nHost: ").append(host);
    request.append("\r\nUser-Agent: qav/").append(version);
    request.append("\r\nAccept: text/html, application/xhtml+xml, text/plain, */*;q=0.1"
                   "\r\nAccept-Encoding: gzip, deflate\r\nConnection: close\r\n");
    request.append(extraHeaders);
    if (!postType.empty()) {
        request.append("Content-Type: ").append(postType);
        request.append("\r\nContent-Length: ").append(std::to_string(postBody.size()));
        request.append("\r\n");
    }
    request.append("\r\n");
    request.append(postBody);
    return request;
}

// ---- The load ---------------------------------------------------------------

namespace {

// An address with what its scheme asks of the conversation.
struct Target {
    std::string address;
    bool secure = false; // https: over TLS; http: in clear text
    int defaultPort = HTTPS_DEFAULT_PORT;
    // A form's data sent by POST (an empty type: GET). A redirect's target
    // is fetched by GET, whatever the code: the data is never sent on to
    // another address without the user's word.
    std::string postType;
    std::string postBody;
};

Target targetOf(const std::string& address, int defaultPort) {
    const bool secure = HTAddress_parse(address.c_str(), "", ADDR_SCHEME) != "http";
    return Target{address, secure, defaultPort, {}, {}};
}

// ---- Where the cookie store and proxies meet the conversation ----------------

// Extra request header lines for the target (whole lines ending in CR LF):
// the one place a Cookie header is added, from the cookie store.
std::string requestHeadersFor(const Target& target) {
    const std::string cookies = HTCookie_header(HTCookie_siteOf(target.address.c_str()));
    return cookies.empty() ? std::string() : "Cookie: " + cookies + "\r\n";
}

// The Set-Cookie values of a reply to the target: the one place they are
// handed to the cookie store, which keeps or refuses each.
void handOnCookies(const Target& target, const std::vector<std::string>& values) {
    if (values.empty()) return;
    const HTCookieSite site = HTCookie_siteOf(target.address.c_str());
    for (const std::string& value : values) {
        const HTCookieVerdict verdict = HTCookie_receive(value, site);
        if (verdict == HTCookieVerdict::Refused || verdict == HTCookieVerdict::Malformed) {
            // Its name only: a value may be a secret.
            const std::string_view name = std::string_view(value).substr(0, value.find('='));
            HTTrace_write(stdout, "HTTPS: Cookie `%s' from %s %s.\n",
                          HTString_visible(name.substr(0, 64)).c_str(), site.host.c_str(),
                          verdict == HTCookieVerdict::Refused ? "refused for its domain"
                                                              : "not read");
        }
    }
}

// The one place a connection is made: to the target's host, directly or
// through the proxy, in clear text or with a verified TLS session (through a
// proxy, in its CONNECT tunnel, checked against the target's name).
// *failure is the handshake's when the connection was made and TLS failed;
// *refusal the proxy's status line when it would not open a tunnel.
HTConnection openConnection(const Target& target, const HTProxyDecision& proxy,
                            HTTLSFailure* failure, std::string* refusal) {
    // The TLS library gets ready while the name is looked up and the
    // connection made.
    if (target.secure) HTTLS_prepare();
    const std::string hostText = HTAddress_parse(target.address.c_str(), "", ADDR_HOST);
    if (proxy.choice == HTProxyChoice::Proxy) {
        HTTrace_write(stdout, "HTTPS: Through the proxy %s of %s\n", proxy.proxy.hostText.c_str(),
                      proxy.proxy.variable.c_str());
        if (!target.secure)
            return HTConnect_open(proxy.proxy.hostText.c_str(), HTPROXY_DEFAULT_PORT);
        // The proxy looks the origin's name up.
        const HTHost origin = HTConnect_name(hostText.c_str(), target.defaultPort);
        HTTunnel tunnel = HTTLS_tunnelTo(proxy.proxy, origin, failure);
        if (tunnel.status == HTTunnelStatus::Refused) *refusal = tunnel.statusLine;
        return std::move(tunnel.connection);
    }
    const HTHost host = HTConnect_resolve(hostText.c_str(), target.defaultPort, HTPortRule::Taken);
    HTConnect_traceResolution(host, hostText.c_str());
    if (target.secure) return HTTLS_connectTo(host, failure);
    return HTConnect_to(host);
}

// ---- Pieces of one fetch ----------------------------------------------------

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

// A short document of qav's own, instead of the server's body: a title and
// one paragraph, the paragraph's text either side of an optional
// reference to `target`.
void writeNote(HTParentAnchor* anchor, const char* title, const std::string& before,
               const std::string& target = {}, const std::string& after = {}) {
    HText* text = HText_new(anchor);
    if (!text) return;
    HTAnchor_setTitle(anchor, title);
    HText_startWriting(text);
    HText_putText(text, HTString_visible(before).c_str());
    if (!target.empty()) {
        HTChildAnchor* child = HTAnchor_findChildLinked(anchor, "", target.c_str(), nullptr);
        HText_openAnchor(text, child);
        HText_putText(text, target.c_str());
        HText_closeAnchor(text);
    }
    HText_putText(text, HTString_visible(after).c_str());
    HText_finishWriting(text);
}

// How one fetch ended: a redirect to follow, a login to send, or a result.
struct Fetched {
    enum class Next { Result, Follow, LogIn } next = Next::Result;
    HTLoadResult result;
};

Fetched finished(HTLoadResult result) {
    return Fetched{Fetched::Next::Result, std::move(result)};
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

// The request as a trace shows it: the value of an Authorization or
// Proxy-Authorization line is never written.
std::string shownRequest(std::string request) {
    for (const char* field : {"\r\nAuthorization: ", "\r\nProxy-Authorization: "}) {
        const std::size_t at = request.find(field);
        if (at == std::string::npos) continue;
        const std::size_t value = at + std::strlen(field);
        request =
            request.substr(0, value) + "(not shown)" + request.substr(request.find('\r', value));
    }
    return request;
}

// The Authorization line of a Basic login for the target's host from
// ~/.netrc, or "" with the document written that tells the user why none
// is sent. Only over TLS: a password in clear text can be read by anyone
// on the way.
std::string basicLogin(const Target& target, const std::string& host, HTParentAnchor* anchor) {
    if (!target.secure) {
        writeNote(anchor, "Login not sent",
                  "The server asks for a login, which qav sends only over TLS (an https: "
                  "address): a password sent in clear text can be read by anyone on the way.\n");
        return std::string();
    }
    HTNetrcLogin login;
    std::string refusal;
    if (!HTNetrc_loginFor(host, &login, &refusal)) {
        writeNote(anchor, "Login not sent", "The server asks for a login" + refusal + "\n");
        return std::string();
    }
    std::string encoded;
    if (!HTTLS_base64(login.user + ":" + login.password, &encoded)) return std::string();
    return "Authorization: Basic " + encoded + "\r\n";
}

// The framing of the body the reply announces.
HTFramingKind framingOf(const HTTPSReply& reply, long long* length) {
    *length = reply.contentLength;
    // No body follows these, whatever the head says.
    if (reply.status == 204 || reply.status == 304) {
        *length = 0;
        return HTFramingKind::Length;
    }
    // chunked overrides a Content-Length that comes with it.
    if (reply.chunked) return HTFramingKind::Chunked;
    return reply.contentLength >= 0 ? HTFramingKind::Length : HTFramingKind::Close;
}

// One request and its reply. `login` is an Authorization line to send, or
// "".
Fetched fetch(const Target& target, HTParentAnchor* anchor, const std::string& login,
              std::string* next) {
    const std::string& address = target.address;
    // The proxy, if any: a variable that names none qav can use fails the
    // load rather than let it go around the proxy.
    const HTProxyDecision proxy = HTProxy_for(address.c_str());
    if (proxy.choice == HTProxyChoice::Unsupported || proxy.choice == HTProxyChoice::Malformed) {
        std::fprintf(stderr, "qav: %s is not used: %s\n", proxy.proxy.variable.c_str(),
                     proxy.why.c_str());
        return finished(HTLoadResult::failed(HTLoadFailure::Refused, EINVAL));
    }
    // In clear text the proxy is sent the whole address, and its login.
    const bool toProxy = proxy.choice == HTProxyChoice::Proxy && !target.secure;
    const std::string proxyLogin =
        toProxy && !proxy.proxy.authorization.empty()
            ? "Proxy-Authorization: " + proxy.proxy.authorization + "\r\n"
            : std::string();
    const std::optional<std::string> request = HTTPS_request(
        address.c_str(), QAV_VERSION, target.defaultPort,
        requestHeadersFor(target) + login + proxyLogin, toProxy, target.postType, target.postBody);
    if (!request) {
        HTTrace_write(stdout, "HTTPS: Refusing address with a blank or control byte.\n");
        return finished(HTLoadResult::failed(HTLoadFailure::RefusedAddress, EINVAL));
    }
    HTTrace_write(stderr, "HTTPS: %s for %s\n",
                  proxy.choice == HTProxyChoice::Proxy ? "Proxy access" : "Direct access",
                  address.c_str());

    // Connect: over TLS nothing is sent before the server's certificate
    // holds.
    HTTLSFailure failure;
    std::string refusal;
    const HTConnection connection = openConnection(target, proxy, &failure, &refusal);
    if (!refusal.empty()) {
        std::fprintf(stderr, "The proxy %s refused the tunnel to %s: %s\n",
                     proxy.proxy.hostText.c_str(),
                     HTString_visible(HTAddress_parse(address.c_str(), "", ADDR_HOST)).c_str(),
                     refusal.c_str());
        return finished(HTLoadResult::failed(HTLoadFailure::Refused, ECONNREFUSED));
    }
    if (!connection.connected() && !failure.reason.empty()) {
        HTTLS_reportFailure(connection.host.name.c_str(), failure);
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
    const std::string& name = connection.host.name;
    HTTrace_write(stdout, "HTTPS: %s with %s, socket %d\n",
                  target.secure ? "Secure session" : "Connected", name.c_str(),
                  transport.descriptor());

    // Send.
    HTTrace_write(stdout, "HTTPS writing request `%s' to socket %d\n",
                  shownRequest(*request).c_str(), transport.descriptor());
    if (transport.write(request->data(), request->size()) < 0) {
        const int error = errno;
        transport.close();
        errno = error;
        return finished(HTLoadResult::systemFailure(HTTCP_reportError("send")));
    }

    // The head, after any interim replies.
    HTReader reader;
    reader.attach(&transport);
    HTTPSReply reply;
    std::string why;
    HTTPSHead head = HTTPSHead::Complete;
    for (int interim = 0;; ++interim) {
        head = HTTPS_readHead([&reader](std::string& line) { return readHeadLine(reader, line); },
                              reply, &why);
        if (head != HTTPSHead::Complete || reply.status >= 200 || reply.status == 101) break;
        if (interim == HTTPS_INTERIM_REPLIES_MAX) {
            transport.close();
            return badReply(name, "the reply has too many interim replies");
        }
    }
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
    handOnCookies(target, reply.setCookies);

    // What the reply asks for.
    switch (HTTPS_nextStep(reply, address.c_str(), next)) {
    case HTTPSNext::Follow:
        transport.close();
        return Fetched{Fetched::Next::Follow, HTLoadResult::done()};
    case HTTPSNext::BadLocation:
        transport.close();
        return badReply(name, "its Location holds a control character");
    case HTTPSNext::Moved:
        transport.close();
        writeNote(anchor, "Document moved", "This document has moved to ", *next, ".\n");
        return finished(HTLoadResult::done());
    case HTTPSNext::Show:
        break;
    }
    // A login is asked for: sent once, and only when none was sent before.
    if (reply.status == 401 && reply.basicChallenge && login.empty()) {
        transport.close();
        const std::string host = HTAddress_parse(address.c_str(), "", ADDR_HOST);
        const std::size_t colon = host.rfind(':');
        *next = basicLogin(target, host.substr(0, colon), anchor);
        if (next->empty()) return finished(HTLoadResult::failedDocument(HTLoadFailure::Refused));
        return Fetched{Fetched::Next::LogIn, HTLoadResult::done()};
    }
    // A body that is not text is offered to the user (HTFormat_takeForeign)
    // when someone is there to ask; a server's report of a failure in such
    // a type, or one with nobody to ask, is refused unread.
    const int format = HTTPS_formatOf(reply);
    if (format < 0 && (reply.status >= 400 || !HTFormat_takesForeign())) {
        transport.close();
        return finished(HTFormat_refuseForeign(reply.mediaType));
    }
    const std::string& coding = reply.contentEncoding;
    const bool gzip = coding == "gzip" || coding == "x-gzip";
    const bool deflate = coding == "deflate";
    if (!gzip && !deflate && !coding.empty() && coding != "identity") {
        transport.close();
        std::fprintf(stderr,
                     "Not shown: the document is encoded as %s, which qav did not ask for.\n",
                     HTString_visible(coding).c_str());
        return finished(HTLoadResult::failed(HTLoadFailure::Refused, HTTPS_REFUSED_ENCODING));
    }

    // The body: framed, then decoded, then laid out as it arrives.
    std::string fault;
    long long length = -1;
    const HTFramingKind framing = framingOf(reply, &length);
    const std::unique_ptr<HTTransport> framed = HTFraming_open(reader, framing, length, fault);
    std::unique_ptr<HTTransport> decoded;
    if (gzip || deflate) {
        decoded =
            HTInflate_open(*framed, gzip ? HTInflateFormat::Gzip : HTInflateFormat::Deflate, fault);
        if (!decoded) {
            transport.close();
            errno = ENOMEM;
            return finished(HTLoadResult::systemFailure(HTTCP_reportError("inflateInit")));
        }
    }
    HTTransport& body = decoded ? *decoded : *framed;
    if (format < 0) {
        const HTLoadResult taken =
            HTFormat_takeForeignTransport(reply.mediaType.c_str(), anchor, body);
        transport.close();
        return finished(taken);
    }
    // The body is read (and decrypted and decompressed) ahead in a thread
    // of its own while the document is laid out: a long document then
    // takes little longer than from a file.
    std::unique_ptr<HTTransport> piped = HTPipe_open(body);
    const HTTransferEnd ended =
        HTFormat_parseTransport(format, anchor, piped ? *piped : body, reply.charset.c_str());
    piped.reset(); // the thread ends before the connection does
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
    // by a close short of its framing's end, by broken chunks or corrupt
    // compressed data is shown as far as it came, and reported incomplete
    // as every client's cut transfer is.
    HTLoadResult result = ended.loadResult();
    if (result.isPartial() && decoded && result.error == EFBIG) result = HTLoadResult::tooLarge();
    if (result.isPartial() && result.reason.empty()) result.reason = fault;
    return finished(result);
}

} // namespace

HTLoadResult HTTPS_open(const char* address, HTParentAnchor* anchor, int defaultPort) {
    if (!address) return HTLoadResult::failed(HTLoadFailure::NoAddress);
    if (!*address) return HTLoadResult::failed(HTLoadFailure::EmptyAddress);
    Target target = targetOf(address, defaultPort);
    if (anchor) {
        target.postType = anchor->postType;
        target.postBody = anchor->postBody;
    }
    // The requests sent in this chain of redirects: the same request again
    // would get the same answer, so a redirect back to one is a loop.
    std::vector<std::string> sent;
    std::string login;
    for (int followed = 0;;) {
        std::string next;
        // After a redirect the document's references are relative to where
        // it came from, not to the address asked for.
        HTAnchor_setBase(anchor, followed > 0 ? target.address.c_str() : nullptr);
        sent.push_back(target.address + "\n" + requestHeadersFor(target));
        const Fetched fetched = fetch(target, anchor, login, &next);
        if (fetched.next == Fetched::Next::LogIn) {
            // The same address once more, with the login; one fetch for the
            // log.
            login = next;
            continue;
        }
        // Each further fetch has its own log line; the access manager
        // writes the line of the address it was given.
        if (followed > 0) HTLog_write(target.address.c_str(), fetched.result.isFailure());
        if (fetched.next == Fetched::Next::Result) return fetched.result;
        const Target nextTarget =
            targetOf(next, targetOf(next, 0).secure == target.secure
                               ? target.defaultPort
                               : (target.secure ? HTTP_TODAY_PORT : HTTPS_DEFAULT_PORT));
        if (std::find(sent.begin(), sent.end(), next + "\n" + requestHeadersFor(nextTarget)) !=
            sent.end()) {
            std::fprintf(stderr, "Not followed: a redirect loop back to %s\n",
                         HTString_visible(next).c_str());
            return HTLoadResult::failed(HTLoadFailure::Refused, HTTPS_TOO_MANY_REDIRECTS);
        }
        if (followed == HTTPS_REDIRECTS_MAX) {
            std::fprintf(stderr, "Not followed: more than %d redirects in a row, the last to %s\n",
                         HTTPS_REDIRECTS_MAX, HTString_visible(next).c_str());
            return HTLoadResult::failed(HTLoadFailure::Refused, HTTPS_TOO_MANY_REDIRECTS);
        }
        HTTrace_write(stdout, "HTTPS: Redirected from %s to %s\n", target.address.c_str(),
                      next.c_str());
        // Leaving TLS is said before anything is sent in clear text.
        if (target.secure && !nextTarget.secure)
            std::fprintf(stderr, "qav: the redirect leaves TLS: %s is fetched in clear text\n",
                         HTString_visible(next).c_str());
        target = nextTarget;
        login.clear(); // a login is for the address it was asked for
        ++followed;
    }
}
