// The cookie store. State: the cookies (in order of arrival), a counter
// that orders their uses, the public suffix list (loaded at the first
// cookie with a Domain), and the jar named for this run. What holds: every
// stored cookie is unexpired when it was stored, no two share name, domain
// and path, no domain holds more than HTCOOKIE_MAX_PER_DOMAIN and the store
// no more than HTCOOKIE_MAX_TOTAL.
#include "HTCookie.h"

#include "HTAddress.h"
#include "HTConnect.h"
#include "HTString.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <dlfcn.h>
#include <libpsl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr HTCookieTime LATEST = std::numeric_limits<HTCookieTime>::max();
// The first year a date may name (RFC 6265: earlier ones are refused).
constexpr int FIRST_YEAR = 1601;

struct Stored {
    HTCookie cookie;
    std::uint64_t lastUse = 0; // the store's counter at its latest use
};

// libpsl is loaded by name at the first cookie that names a Domain, as the
// TLS library is at the first TLS connection, so that a run without one
// pays nothing for it at start-up. Without it every domain counts as a
// public suffix.
struct Psl {
    decltype(&psl_latest) latest = nullptr;
    decltype(&psl_builtin) builtin = nullptr;
    decltype(&psl_is_public_suffix) isPublicSuffix = nullptr;
    decltype(&psl_free) release = nullptr;
};

const Psl* loadPsl() {
    static Psl library;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (void* handle = dlopen(QAV_PSL_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
            library.latest = reinterpret_cast<decltype(&psl_latest)>(dlsym(handle, "psl_latest"));
            library.builtin =
                reinterpret_cast<decltype(&psl_builtin)>(dlsym(handle, "psl_builtin"));
            library.isPublicSuffix = reinterpret_cast<decltype(&psl_is_public_suffix)>(
                dlsym(handle, "psl_is_public_suffix"));
            library.release = reinterpret_cast<decltype(&psl_free)>(dlsym(handle, "psl_free"));
        }
    }
    const bool whole =
        library.latest && library.builtin && library.isPublicSuffix && library.release;
    return whole ? &library : nullptr;
}

struct PslDeleter {
    void operator()(psl_ctx_t* psl) const {
        if (const Psl* library = loadPsl()) library->release(psl);
    }
};

struct CookieState {
    std::vector<Stored> cookies;
    std::uint64_t uses = 0;
    std::unique_ptr<psl_ctx_t, PslDeleter> psl; // the newest list there is
    bool pslLoaded = false;
    std::string jar; // the file to write at the end, or empty
};

CookieState state;

// ---- Small text helpers --------------------------------------------------

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = HTString_toLower(c);
    return result;
}

bool sameWord(std::string_view a, const char* b) {
    const std::size_t n = std::strlen(b);
    return a.size() == n && HTString_caseCompareN(a.data(), b, static_cast<long>(n)) == 0;
}

// A byte that would end or split the Cookie header or a jar line (a tab
// is a control character too), or DEL.
bool holdsControlOrTab(std::string_view text) {
    return HTString_hasControlCharacter(text) || text.find('\x7f') != std::string_view::npos;
}

bool isAddress(const std::string& host) {
    in6_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// ---- Matching (RFC 6265, 5.1.3 and 5.1.4) -------------------------------

// The host is the domain, or a name below it (never an address).
bool domainMatches(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.' && !isAddress(host);
}

bool pathMatches(std::string_view requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath) return true;
    if (!requestPath.starts_with(cookiePath)) return false;
    return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// The directory of the request's path: the path up to its last slash.
std::string defaultPath(std::string_view requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') return "/";
    const std::size_t last = requestPath.rfind('/');
    if (last == 0) return "/";
    return std::string(requestPath.substr(0, last));
}

bool isPublicSuffix(const std::string& domain) {
    const Psl* library = loadPsl();
    // Without any list, every domain counts as one: no cookie for a domain
    // is kept rather than one for a whole registry.
    if (!library) return true;
    if (!state.pslLoaded) {
        state.pslLoaded = true;
        // The system's list when it is newer than the one built in.
        state.psl.reset(library->latest(nullptr));
    }
    const psl_ctx_t* psl = state.psl ? state.psl.get() : library->builtin();
    return !psl || library->isPublicSuffix(psl, domain.c_str()) == 1;
}

// ---- Dates (RFC 6265, 5.1.1) --------------------------------------------

bool isDateDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// One to `most` digits at the start of the token, followed by a non-digit
// or the end; their value, or -1.
int leadingNumber(std::string_view token, std::size_t least, std::size_t most,
                  std::size_t* used = nullptr) {
    std::size_t n = 0;
    int value = 0;
    while (n < token.size() && HTString_isDigit(token[n])) {
        if (n == most) return -1;
        value = value * 10 + (token[n] - '0');
        ++n;
    }
    if (n < least) return -1;
    if (used) *used = n;
    return value;
}

// hms-time: three fields of one or two digits between colons.
bool readTime(std::string_view token, int* hour, int* minute, int* second) {
    int* fields[] = {hour, minute, second};
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t used = 0;
        const int value = leadingNumber(token.substr(at), 1, 2, &used);
        if (value < 0) return false;
        *fields[i] = value;
        at += used;
        if (i < 2) {
            if (at >= token.size() || token[at] != ':') return false;
            ++at;
        }
    }
    return true;
}

int readMonth(std::string_view token) {
    static constexpr const char* MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    if (token.size() < 3) return -1;
    for (int i = 0; i < 12; ++i)
        if (HTString_caseCompareN(token.data(), MONTHS[i], 3) == 0) return i + 1;
    return -1;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days from 1970-01-01 to the date (civil calendar, any year).
HTCookieTime daysFromEpoch(int year, int month, int day) {
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<HTCookieTime>(era) * 146097 + dayOfEra - 719468;
}

// ---- The store ------------------------------------------------------------

bool expired(const HTCookie& cookie, HTCookieTime now) {
    return cookie.persistent && cookie.expiry <= now;
}

void removeExpired(HTCookieTime now) {
    std::erase_if(state.cookies, [now](const Stored& s) { return expired(s.cookie, now); });
}

// Drops the cookie used longest ago among those `within` selects.
template <typename Within> void dropOldest(Within within) {
    auto oldest = state.cookies.end();
    for (auto it = state.cookies.begin(); it != state.cookies.end(); ++it)
        if (within(it->cookie) && (oldest == state.cookies.end() || it->lastUse < oldest->lastUse))
            oldest = it;
    if (oldest != state.cookies.end()) state.cookies.erase(oldest);
}

// Stores the cookie in place of one of its name, domain and path; an
// expired one only removes that one.
HTCookieVerdict store(const HTCookie& cookie, HTCookieTime now) {
    const auto same =
        std::find_if(state.cookies.begin(), state.cookies.end(), [&](const Stored& s) {
            return s.cookie.name == cookie.name && s.cookie.domain == cookie.domain &&
                   s.cookie.path == cookie.path;
        });
    if (same != state.cookies.end()) {
        if (expired(cookie, now)) {
            state.cookies.erase(same);
            return HTCookieVerdict::Removed;
        }
        // The new one takes the old one's place: its creation, which orders
        // the cookies sent, stays the old one's.
        *same = Stored{cookie, ++state.uses};
        return HTCookieVerdict::Kept;
    }
    if (expired(cookie, now)) return HTCookieVerdict::Removed;
    removeExpired(now);
    const auto sameDomain = [&cookie](const HTCookie& c) { return c.domain == cookie.domain; };
    while (static_cast<std::size_t>(
               std::count_if(state.cookies.begin(), state.cookies.end(), [&](const Stored& s) {
                   return sameDomain(s.cookie);
               })) >= HTCOOKIE_MAX_PER_DOMAIN)
        dropOldest(sameDomain);
    while (state.cookies.size() >= HTCOOKIE_MAX_TOTAL)
        dropOldest([](const HTCookie&) { return true; });
    state.cookies.push_back(Stored{cookie, ++state.uses});
    assert(state.cookies.size() <= HTCOOKIE_MAX_TOTAL);
    return HTCookieVerdict::Kept;
}

// The domain a cookie may have for the host: the Domain attribute (without
// its leading dot) when it is no public suffix and the host domain-matches
// it, or the host alone. False when the cookie is refused.
bool settleDomain(std::string_view attribute, const HTCookieSite& site, HTCookie& cookie) {
    if (!attribute.empty() && attribute.front() == '.') attribute.remove_prefix(1);
    // An international name is compared in its ASCII form, as the host is.
    const std::optional<std::string> ascii = HTConnect_asciiName(attribute);
    if (!ascii) return false;
    const std::string domain = lowered(*ascii);
    cookie.hostOnly = true;
    cookie.domain = site.host;
    if (domain.empty()) return true;
    // A public suffix as the Domain is the host's own name only when the
    // host is that suffix; then the cookie is the host's alone.
    if (isPublicSuffix(domain)) return domain == site.host;
    if (!domainMatches(site.host, domain)) return false;
    cookie.hostOnly = false;
    cookie.domain = domain;
    return true;
}

// The number of a Max-Age value: an optional "-" and digits, nothing else;
// false otherwise. A value beyond the 64-bit range is its end of the range.
bool readMaxAge(std::string_view text, HTCookieTime* seconds) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    HTCookieTime value = 0;
    for (char c : text) {
        if (!HTString_isDigit(c)) return false;
        if (value < LATEST / 10)
            value = value * 10 + (c - '0');
        else
            value = LATEST;
    }
    *seconds = negative ? -value : value;
    return true;
}

} // namespace

HTCookieTime HTCookie_now() {
    return static_cast<HTCookieTime>(std::time(nullptr));
}

HTCookieSite HTCookie_siteOf(const char* address) {
    HTCookieSite site;
    site.secure =
        HTString_caseCompare(HTAddress_parse(address, "", ADDR_SCHEME).c_str(), "https") == 0;
    std::string host = HTAddress_parse(address, "", ADDR_HOST);
    const std::size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    const std::size_t colon = HTAddress_portColon(host);
    if (colon != std::string::npos) host.resize(colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (const auto ascii = HTConnect_asciiName(host)) {
        host = *ascii;
    } else {
        host.clear();
    }
    site.host = lowered(host);
    std::string path = HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION);
    const std::size_t query = path.find('?');
    if (query != std::string::npos) path.resize(query);
    site.path = path.empty() ? "/" : path;
    return site;
}

bool HTCookie_parseDate(std::string_view text, HTCookieTime* time) {
    bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isDateDelimiter(static_cast<unsigned char>(text[at])))
            ++at;
        const std::size_t start = at;
        while (at < text.size() && !isDateDelimiter(static_cast<unsigned char>(text[at])))
            ++at;
        if (at == start) break;
        const std::string_view token = text.substr(start, at - start);
        int value;
        if (!foundTime && readTime(token, &hour, &minute, &second)) {
            foundTime = true;
        } else if (!foundDay && (value = leadingNumber(token, 1, 2)) >= 0) {
            foundDay = true;
            day = value;
        } else if (!foundMonth && (value = readMonth(token)) > 0) {
            foundMonth = true;
            month = value;
        } else if (!foundYear && (value = leadingNumber(token, 2, 4)) >= 0) {
            foundYear = true;
            year = value;
        }
    }
    if (year >= 70 && year <= 99) year += 1900;
    if (year >= 0 && year <= 69) year += 2000;
    if (!foundTime || !foundDay || !foundMonth || !foundYear) return false;
    static constexpr int DAYS_IN[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int monthDays = DAYS_IN[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
    if (day < 1 || day > monthDays || year < FIRST_YEAR || hour > 23 || minute > 59 || second > 59)
        return false;
    *time = daysFromEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

HTCookieVerdict HTCookie_parse(std::string_view setCookie, const HTCookieSite& site,
                               HTCookieTime now, HTCookie* cookie) {
    if (setCookie.size() > HTCOOKIE_MAX_BYTES || site.host.empty())
        return HTCookieVerdict::Malformed;
    const std::size_t semicolon = setCookie.find(';');
    const std::string_view pair = setCookie.substr(0, semicolon);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return HTCookieVerdict::Malformed;
    HTCookie c;
    const std::string_view name = HTString_trimSpaceTab(pair.substr(0, equals));
    const std::string_view value = HTString_trimSpaceTab(pair.substr(equals + 1));
    if (name.empty() || holdsControlOrTab(name) || holdsControlOrTab(value))
        return HTCookieVerdict::Malformed;
    c.name.assign(name);
    c.value.assign(value);

    // The attributes; of each, the last one counts.
    std::string_view domain, path;
    bool haveMaxAge = false, haveExpires = false;
    HTCookieTime maxAge = 0, expires = 0;
    std::string_view rest =
        semicolon == std::string_view::npos ? std::string_view() : setCookie.substr(semicolon + 1);
    while (!rest.empty()) {
        const std::size_t next = rest.find(';');
        const std::string_view attribute = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const std::size_t eq = attribute.find('=');
        const std::string_view key = HTString_trimSpaceTab(attribute.substr(0, eq));
        const std::string_view text = eq == std::string_view::npos
                                          ? std::string_view()
                                          : HTString_trimSpaceTab(attribute.substr(eq + 1));
        if (sameWord(key, "expires")) {
            if (HTCookie_parseDate(text, &expires)) haveExpires = true;
        } else if (sameWord(key, "max-age")) {
            if (readMaxAge(text, &maxAge)) haveMaxAge = true;
        } else if (sameWord(key, "domain")) {
            // An empty Domain is ignored, as a missing one.
            if (!text.empty()) domain = text;
        } else if (sameWord(key, "path")) {
            path = text;
        } else if (sameWord(key, "secure")) {
            c.secure = true;
        } else if (sameWord(key, "httponly")) {
            c.httpOnly = true;
        }
    }
    if (holdsControlOrTab(domain) || holdsControlOrTab(path)) return HTCookieVerdict::Malformed;

    // Max-Age before Expires; a Max-Age of zero or less has expired.
    if (haveMaxAge) {
        c.persistent = true;
        c.expiry = maxAge <= 0 ? std::numeric_limits<HTCookieTime>::min()
                               : (maxAge > LATEST - now ? LATEST : now + maxAge);
    } else if (haveExpires) {
        c.persistent = true;
        c.expiry = expires;
    }
    if (!settleDomain(domain, site, c)) return HTCookieVerdict::Refused;
    c.path = !path.empty() && path.front() == '/' ? std::string(path) : defaultPath(site.path);
    const HTCookieVerdict verdict =
        expired(c, now) ? HTCookieVerdict::Removed : HTCookieVerdict::Kept;
    if (cookie) *cookie = std::move(c);
    return verdict;
}

HTCookieVerdict HTCookie_receive(std::string_view setCookie, const HTCookieSite& site,
                                 HTCookieTime now) {
    HTCookie cookie;
    const HTCookieVerdict verdict = HTCookie_parse(setCookie, site, now, &cookie);
    if (verdict != HTCookieVerdict::Kept && verdict != HTCookieVerdict::Removed) return verdict;
    return store(cookie, now);
}

std::string HTCookie_header(const HTCookieSite& site, HTCookieTime now) {
    removeExpired(now);
    std::vector<Stored*> chosen;
    for (Stored& s : state.cookies) {
        const HTCookie& c = s.cookie;
        const bool hostMatches =
            c.hostOnly ? site.host == c.domain : domainMatches(site.host, c.domain);
        if (hostMatches && pathMatches(site.path, c.path) && (!c.secure || site.secure))
            chosen.push_back(&s);
    }
    // Longer paths first; of equal ones, the cookie stored first. The store
    // is in order of arrival, so a stable sort keeps that order.
    std::stable_sort(chosen.begin(), chosen.end(), [](const Stored* a, const Stored* b) {
        return a->cookie.path.size() > b->cookie.path.size();
    });
    std::string header;
    for (Stored* s : chosen) {
        if (!header.empty()) header += "; ";
        header += s->cookie.name;
        header += '=';
        header += s->cookie.value;
        s->lastUse = ++state.uses;
    }
    return header;
}

// ---- The jar --------------------------------------------------------------

namespace {

constexpr const char* HTTP_ONLY_PREFIX = "#HttpOnly_";

// The fields of a jar line, tab-separated: domain, subdomains, path,
// secure, expiry, name, value.
constexpr int JAR_FIELDS = 7;

bool readFlag(std::string_view text, bool* flag) {
    if (text == "TRUE")
        *flag = true;
    else if (text == "FALSE")
        *flag = false;
    else
        return false;
    return true;
}

// The cookie of one jar line; false for a comment, a blank line or a line
// that is not a valid cookie.
bool readJarLine(std::string_view line, HTCookie& c) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(HTTP_ONLY_PREFIX)) {
        c.httpOnly = true;
        line.remove_prefix(std::strlen(HTTP_ONLY_PREFIX));
    } else if (line.empty() || line.front() == '#') {
        return false;
    }
    std::string_view fields[JAR_FIELDS];
    for (int i = 0; i < JAR_FIELDS; ++i) {
        const std::size_t tab = i + 1 < JAR_FIELDS ? line.find('\t') : std::string_view::npos;
        if (i + 1 < JAR_FIELDS && tab == std::string_view::npos) return false;
        fields[i] = line.substr(0, tab);
        line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    }
    bool subdomains = false;
    if (!readFlag(fields[1], &subdomains) || !readFlag(fields[3], &c.secure)) return false;
    HTCookieTime expiry = 0;
    if (!readMaxAge(fields[4], &expiry) || expiry < 0) return false;
    std::string_view domain = fields[0];
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    c.domain = lowered(domain);
    c.hostOnly = !subdomains;
    c.path.assign(fields[2]);
    c.name.assign(fields[5]);
    c.value.assign(fields[6]);
    // 0 is a session cookie's expiry in the format.
    c.persistent = expiry != 0;
    c.expiry = expiry;
    // A domain is a host name: no empty label, and no "#", which would make
    // the line written for it a comment. (Such a line could not be read
    // back as the cookie it was read as.)
    if (c.domain.empty() || c.domain.front() == '.' || c.domain.back() == '.' ||
        c.domain.find("..") != std::string::npos || c.domain.find('#') != std::string::npos)
        return false;
    if (c.name.empty() || c.path.empty() || c.path.front() != '/' ||
        c.name.size() + c.value.size() > HTCOOKIE_MAX_BYTES)
        return false;
    for (const std::string* text : {&c.domain, &c.path, &c.name, &c.value})
        if (holdsControlOrTab(*text)) return false;
    // A file may come from anywhere: a cookie for a whole registry is not
    // taken from it either.
    return c.hostOnly || !isPublicSuffix(c.domain);
}

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Why the open jar file may not be used, or empty when it may.
std::string unsafeBecause(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return "it is not a regular file";
    if (status.st_uid != ::geteuid()) return "it is not owned by you";
    if (status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "group or others may read or write it (mode %04o; chmod 600 it)",
                      static_cast<unsigned>(status.st_mode & 07777));
        return text;
    }
    return {};
}

} // namespace

std::size_t HTCookie_readJarText(std::string_view text, HTCookieTime now) {
    std::size_t taken = 0;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        const std::string_view line = text.substr(0, feed);
        text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
        HTCookie cookie;
        if (readJarLine(line, cookie) && store(cookie, now) == HTCookieVerdict::Kept) ++taken;
    }
    return taken;
}

std::string HTCookie_jarText(HTCookieTime now) {
    std::string text = "# Netscape HTTP Cookie File\n"
                       "# Written by qav; a session's cookies are not kept here.\n\n";
    for (const Stored& s : state.cookies) {
        const HTCookie& c = s.cookie;
        if (!c.persistent || expired(c, now)) continue;
        if (c.httpOnly) text += HTTP_ONLY_PREFIX;
        if (!c.hostOnly) text += '.';
        text += c.domain;
        text += c.hostOnly ? "\tFALSE\t" : "\tTRUE\t";
        text += c.path;
        text += c.secure ? "\tTRUE\t" : "\tFALSE\t";
        text += std::to_string(c.expiry);
        text += '\t';
        text += c.name;
        text += '\t';
        text += c.value;
        text += '\n';
    }
    return text;
}

HTCookieJar HTCookie_loadJar(const char* path, std::string* why) {
    // Not followed through a symbolic link, not waited on (a pipe).
    Descriptor file{::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (file.fd < 0) {
        if (errno == ENOENT) return HTCookieJar::Used; // made at the end
        *why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return errno == ELOOP ? HTCookieJar::Unsafe : HTCookieJar::Failed;
    }
    const std::string unsafe = unsafeBecause(file.fd);
    if (!unsafe.empty()) {
        *why = unsafe;
        return HTCookieJar::Unsafe;
    }
    std::string text;
    char block[16384];
    for (long got; (got = ::read(file.fd, block, sizeof block)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            *why = std::strerror(errno);
            return HTCookieJar::Failed;
        }
        text.append(block, static_cast<std::size_t>(got));
        if (static_cast<long>(text.size()) > HTCOOKIE_JAR_MAX_SIZE) {
            *why = "it is longer than " + std::to_string(HTCOOKIE_JAR_MAX_SIZE) + " bytes";
            return HTCookieJar::Failed;
        }
    }
    HTCookie_readJarText(text);
    return HTCookieJar::Used;
}

HTCookieJar HTCookie_saveJar(const char* path, std::string* why) {
    // An existing file is replaced only when it may be used.
    {
        Descriptor existing{::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
        if (existing.fd < 0 && errno != ENOENT) {
            *why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
            return errno == ELOOP ? HTCookieJar::Unsafe : HTCookieJar::Failed;
        }
        if (existing.fd >= 0) {
            const std::string unsafe = unsafeBecause(existing.fd);
            if (!unsafe.empty()) {
                *why = unsafe;
                return HTCookieJar::Unsafe;
            }
        }
    }
    // A new file beside it, mode 0600 from the start, then renamed over it:
    // a reader never sees half a jar.
    std::string temporary = std::string(path) + ".XXXXXX";
    Descriptor file{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (file.fd < 0) {
        *why = std::strerror(errno);
        return HTCookieJar::Failed;
    }
    const std::string text = HTCookie_jarText();
    std::size_t written = 0;
    while (written < text.size()) {
        const long n = ::write(file.fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        written += static_cast<std::size_t>(n);
    }
    const int error = errno;
    if (written < text.size() || ::fchmod(file.fd, S_IRUSR | S_IWUSR) != 0 ||
        ::rename(temporary.c_str(), path) != 0) {
        *why = std::strerror(written < text.size() ? error : errno);
        ::unlink(temporary.c_str());
        return HTCookieJar::Failed;
    }
    return HTCookieJar::Used;
}

namespace {

void saveAtExit() {
    std::string why;
    if (HTCookie_saveJar(state.jar.c_str(), &why) != HTCookieJar::Used)
        std::fprintf(stderr, "qav: cookie jar %s not written: %s\n",
                     HTString_visible(state.jar).c_str(), why.c_str());
}

} // namespace

void HTCookie_startJar() {
    const char* path = std::getenv("QAV_COOKIE_JAR");
    if (!path || !*path) return;
    std::string why;
    if (HTCookie_loadJar(path, &why) != HTCookieJar::Used) {
        std::fprintf(stderr, "qav: cookie jar %s not used: %s\n", HTString_visible(path).c_str(),
                     why.c_str());
        return;
    }
    const bool first = state.jar.empty();
    state.jar = path;
    if (first) std::atexit(saveAtExit);
}

std::size_t HTCookie_count() {
    return state.cookies.size();
}

void HTCookie_clear() {
    state.cookies.clear();
}
