// The HTTP/1.1 client, over TLS for https: addresses and over a plain
// connection for http: ones when today's HTTP is chosen (the setting
// today_http). One request with its header lines; a reply whose status
// line and header lines are read within named bounds; the body framed by
// chunks, a Content-Length or the close, decoded when it is compressed, and
// shown as HTML or plain text by its Content-Type; redirects followed a few
// times in a row; a Basic login from ~/.netrc over TLS. The cookie store
// (HTCookie.h) gives the Cookie header and takes the Set-Cookie values; the
// proxy module (HTProxy.h) says whether a request goes through a proxy,
// which is sent the whole address in clear text and asked for a CONNECT
// tunnel for TLS. The early one-line request (HTTP.h) is a separate
// conversation, for http: by default and for gateways, and uses no proxy.
#pragma once

#include "HTLoad.h"

#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HTParentAnchor;

constexpr int HTTPS_DEFAULT_PORT = 443;
// The port of today's http: when the address names none.
constexpr int HTTP_TODAY_PORT = 80;
// A header line longer than this, or more header lines than this, fails the
// load as a bad reply: the head is gathered in memory, and no server needs
// more to say what follows.
constexpr std::size_t HTTPS_HEADER_LINE_MAX = 8192;
constexpr int HTTPS_HEADER_LINES_MAX = 100;
// Redirects followed in a row before the load fails: enough for the usual
// chains (http to https, a host to www, a folder to its slash), few enough
// that a loop ends at once.
constexpr int HTTPS_REDIRECTS_MAX = 5;
// Interim replies (1xx, such as 103 Early Hints) passed over before the
// final one: a server has no reason to send more than one or two.
constexpr int HTTPS_INTERIM_REPLIES_MAX = 5;

// The errors of the failed loads that are no system call's failure.
constexpr int HTTPS_BAD_REPLY = EPROTO;         // a reply that breaks the bounds or the protocol
constexpr int HTTPS_SECURITY_FAILURE = EACCES;  // the handshake or the certificate failed
constexpr int HTTPS_REFUSED_TYPE = EMEDIUMTYPE; // a Content-Type that is not text
constexpr int HTTPS_TOO_MANY_REDIRECTS = ELOOP;
constexpr int HTTPS_REFUSED_ENCODING = ENOTSUP; // a Content-Encoding qav did not ask for

// ---- The reply's head -------------------------------------------------------

struct HTTPSReply {
    int status = 0;               // the three digits of the status line
    std::string mediaType;        // Content-Type without parameters, in lower case; "" if none
    std::string charset;          // its charset parameter as given, unquoted; "" if none
    long long contentLength = -1; // Content-Length, or -1 when not given
    std::optional<std::string> location;
    bool chunked = false;                // Transfer-Encoding: chunked
    std::string contentEncoding;         // Content-Encoding in lower case; "" if none
    bool basicChallenge = false;         // a WWW-Authenticate offers Basic
    std::vector<std::string> setCookies; // the values of Set-Cookie, in order
};

// What a line source gives: a line without its line end (LF or CR LF; the
// bytes after the last line end are a line too), a line longer than
// HTTPS_HEADER_LINE_MAX, the end of the data, or a failed read (errno set).
enum class HTTPSLine { Line, TooLong, End, Failed };
using HTTPSLineSource = std::function<HTTPSLine(std::string& line)>;

enum class HTTPSHead { Complete, Bad, Failed };

// Reads the status line and the header lines up to the empty line that ends
// them. Bad, with *why one line saying what was wrong, for a status line
// that is not "HTTP/<digit>.<digit> <three digits>", a header line too long
// or one too many, a Content-Length that is not a number (or two that
// differ), a Transfer-Encoding other than chunked or identity, or a head
// cut short by the end of the data; Failed when a read failed (errno says
// why).
HTTPSHead HTTPS_readHead(const HTTPSLineSource& next, HTTPSReply& reply, std::string* why);

// Takes one line of a head into the reply; the first line of a head is its
// status line. False, with *why, when the line is not acceptable.
bool HTTPS_takeStatusLine(std::string_view line, HTTPSReply& reply, std::string* why);
bool HTTPS_takeHeaderLine(std::string_view line, HTTPSReply& reply, std::string* why);

// The format the body is read in (FORMAT_HTML for text/html and
// application/xhtml+xml, FORMAT_PLAINTEXT for other text/*, of the format
// dispatch), or -1 when the media type is not text and is refused.
int HTTPS_formatOf(const HTTPSReply& reply);

// What a reply asks of the client that got it for the address `from`.
enum class HTTPSNext {
    Show,        // show the body
    Follow,      // load *target, an https address, or an http one when
                 // today's HTTP is chosen
    Moved,       // show that the document moved to *target, another scheme
    BadLocation, // a Location holding a byte below 32: the load fails
};
HTTPSNext HTTPS_nextStep(const HTTPSReply& reply, const char* from, std::string* target);

// The request for an https or http address, or no value when its host or
// path holds a byte below 33 or DEL. `version` is the program's, for
// User-Agent; Host names the host in its ASCII form, without a login, and
// without the port when it is defaultPort. `extraHeaders` (whole lines,
// each ending in CR LF: Cookie, Authorization) come last. Sent to a proxy
// (`toProxy`), the request line names the whole address, as Host does it.
// With a postType (a form's data), the request is a POST of postBody with
// its Content-Type and Content-Length; a type holding a control byte gives
// no value.
std::optional<std::string> HTTPS_request(const char* address, const char* version,
                                         int defaultPort = HTTPS_DEFAULT_PORT,
                                         std::string_view extraHeaders = {}, bool toProxy = false,
                                         std::string_view postType = {},
                                         std::string_view postBody = {});

// ---- The load ---------------------------------------------------------------

// Done when the document (the body, or a note that the document moved) has
// been read into the anchor's text object; FailedDocument when it is the
// server's report of a failure (a status of 400 or more); otherwise
// a failure: no address, an empty one, a refused one (a host or path
// holding a byte below 33 or DEL, error EINVAL), a host not found, a system
// call's failure, a bad reply (Lost, HTTPS_BAD_REPLY), or the server's
// certificate, type, encoding or redirects refused (Refused, with the
// HTTPS_ error); Partial when the body was cut (a reset, silence after
// data, a close short of its framing's end, broken chunks or corrupt
// compressed data). The one line saying why goes to standard error.
// defaultPort is used when the address names none; an address a redirect
// leads to in the other scheme takes that scheme's (443 or 80).
HTLoadResult HTTPS_open(const char* address, HTParentAnchor* anchor, int defaultPort);
