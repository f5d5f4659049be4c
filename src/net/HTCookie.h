// The cookie store: what servers ask to keep with Set-Cookie, read as RFC
// 6265 reads it, and the Cookie header each request carries back. Cookies
// are kept for the run; with QAV_COOKIE_JAR naming a file they are read from
// it at start-up and written to it at the end, in the Netscape cookie-file
// format that other command-line clients read and write (lines of seven
// tab-separated fields, "#HttpOnly_" before the domain of an HttpOnly one).
//
// What holds:
//   - a cookie whose Domain is a public suffix (the libpsl list) other than
//     the host itself, or that the host does not domain-match, is refused;
//   - a Secure cookie is sent only over TLS; a cookie goes only to the
//     hosts and paths it matches, longer paths first, then older ones;
//   - a cookie holding a control byte or a tab in its name, value, domain
//     or path is refused: it would change the request line or the file;
//   - the store is bounded (the limits below); past a limit the cookie
//     used longest ago goes first, after the expired ones;
//   - a jar file that is not a regular file owned by the user, or that
//     group or others may read or write, is neither read nor written; a jar
//     is written with mode 0600 and never holds a session cookie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A Set-Cookie value (name, value and attributes together) longer than
// this is refused whole, as a jar line with a longer name and value is.
constexpr std::size_t HTCOOKIE_MAX_BYTES = 4096;
// At most this many cookies for one domain ...
constexpr std::size_t HTCOOKIE_MAX_PER_DOMAIN = 50;
// ... and this many in all.
constexpr std::size_t HTCOOKIE_MAX_TOTAL = 3000;
// A jar file longer than this is not read.
constexpr long HTCOOKIE_JAR_MAX_SIZE = 16L << 20;

// Seconds since the epoch: the clock the store is given, so that a test can
// say when "now" is.
using HTCookieTime = std::int64_t;
HTCookieTime HTCookie_now();

// What a request is, for the store: its host (lower case, in ASCII form, an
// IPv6 literal without brackets, no port), its path (from "/", without the
// search part) and whether it goes over TLS.
struct HTCookieSite {
    std::string host;
    std::string path;
    bool secure = false;
};
// The site of an address ("https://user@Host:8443/a/b?q#x" is host "host",
// path "/a/b", secure); an empty host when the address has none (or one
// without an ASCII form).
HTCookieSite HTCookie_siteOf(const char* address);

// One cookie as the store keeps it.
struct HTCookie {
    std::string name, value;
    std::string domain; // lower case, no leading dot
    std::string path;
    bool hostOnly = true; // sent to the domain alone, not to names below it
    bool secure = false;
    bool httpOnly = false;
    bool persistent = false; // has an expiry; else kept for the run only
    HTCookieTime expiry = 0; // when persistent
};

enum class HTCookieVerdict {
    Kept,      // stored (or it replaced one of the same name, domain and path)
    Removed,   // already expired: any stored one of its name, domain and path is gone
    Malformed, // no name=value, an empty name, a control byte, or too long
    Refused,   // its Domain is a public suffix or does not cover the host
};

// The cookie a Set-Cookie value gives for a reply from the site, at time
// now, with the verdict the store would give it; the cookie is filled only
// when the verdict is Kept or Removed. The store is not touched.
HTCookieVerdict HTCookie_parse(std::string_view setCookie, const HTCookieSite& site,
                               HTCookieTime now, HTCookie* cookie);
// A Set-Cookie value received in the reply to a request of the site: parsed,
// then stored (or refused) as HTCookie_parse says.
HTCookieVerdict HTCookie_receive(std::string_view setCookie, const HTCookieSite& site,
                                 HTCookieTime now = HTCookie_now());
// The Cookie header's value for a request of the site ("a=1; b=2"), empty
// when no cookie matches. The cookies sent count as used now.
std::string HTCookie_header(const HTCookieSite& site, HTCookieTime now = HTCookie_now());

// The expiry of an Expires attribute's date, read as RFC 6265 reads it
// (tokens for the time, day, month and year in any order); false when the
// text is no such date.
bool HTCookie_parseDate(std::string_view text, HTCookieTime* time);

// ---- The jar --------------------------------------------------------------

// Reads the cookies of a jar's text into the store (lines of another kind,
// expired cookies and ones the store would refuse are passed over); the
// count of cookies taken.
std::size_t HTCookie_readJarText(std::string_view text, HTCookieTime now = HTCookie_now());
// The jar's text of the store's persistent cookies that have not expired.
std::string HTCookie_jarText(HTCookieTime now = HTCookie_now());

enum class HTCookieJar {
    Used,   // read (or, for a file not there yet, to be made at the end)
    Unsafe, // not a regular file owned by the user, or others may read or write it
    Failed, // cannot be read or written, or too long
};
// Reads the jar file at start-up into the store; for Unsafe and Failed,
// *why is the one line (without its line end) that says why it is not used.
HTCookieJar HTCookie_loadJar(const char* path, std::string* why);
// Writes the store to the jar file, mode 0600, replacing it whole; *why as
// for the load.
HTCookieJar HTCookie_saveJar(const char* path, std::string* why);

// QAV_COOKIE_JAR: when it names a file, the file is loaded now (a file not
// usable is reported on standard error with its line, "qav: cookie jar
// NAME not used: WHY", and is not written either) and saved at the end of
// the run (at exit). Without it, nothing is read or written.
void HTCookie_startJar();

// ---- For tests ------------------------------------------------------------

std::size_t HTCookie_count();
void HTCookie_clear();
