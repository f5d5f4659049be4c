// Fuzz target: arbitrary bytes as Set-Cookie values (one a line) received
// from a few sites, and as a cookie jar's text. What must hold: a cookie
// kept has a name, a path from "/", a domain the site's host matches, and
// no control byte or tab anywhere; the Cookie header holds none either and
// the store stays within its bounds; a jar written and read back is written
// the same.
#include "HTCookie.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr HTCookieTime NOW = 1767225600;

void check(bool condition) {
    if (!condition) std::abort();
}

bool clean(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) return false;
    }
    return true;
}

const HTCookieSite SITES[] = {
    {"www.example.com", "/docs/intro.html", true},
    {"example.com", "/", false},
    {"127.0.2.1", "/a/b/", false},
    {"xn--bcher-kva.test", "/", true},
};

void receiveLines(std::string_view bytes) {
    std::size_t line = 0;
    while (!bytes.empty()) {
        const std::size_t feed = bytes.find('\n');
        const std::string_view value = bytes.substr(0, feed);
        bytes = feed == std::string_view::npos ? std::string_view() : bytes.substr(feed + 1);
        const HTCookieSite& site = SITES[line++ % std::size(SITES)];
        HTCookie cookie;
        const HTCookieVerdict verdict = HTCookie_parse(value, site, NOW, &cookie);
        if (verdict == HTCookieVerdict::Kept) {
            check(!cookie.name.empty() && !cookie.path.empty() && cookie.path.front() == '/');
            check(clean(cookie.name) && clean(cookie.value) && clean(cookie.path) &&
                  clean(cookie.domain));
            check(cookie.domain == site.host ||
                  (site.host.size() > cookie.domain.size() && site.host.ends_with(cookie.domain) &&
                   site.host[site.host.size() - cookie.domain.size() - 1] == '.'));
            check(!cookie.hostOnly || cookie.domain == site.host);
        }
        check(HTCookie_receive(value, site, NOW) == verdict);
        const std::string header = HTCookie_header(site, NOW);
        check(clean(header));
        check(HTCookie_count() <= HTCOOKIE_MAX_TOTAL);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HTCookie_clear();
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        HTCookie_readJarText(bytes, NOW);
        const std::string written = HTCookie_jarText(NOW);
        HTCookie_clear();
        HTCookie_readJarText(written, NOW);
        check(HTCookie_jarText(NOW) == written);
    } else {
        receiveLines(bytes);
    }
    HTCookie_clear();
    return 0;
}
