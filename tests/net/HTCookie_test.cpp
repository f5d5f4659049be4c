/*
 * Checks the cookie code from the text of one Set-Cookie value up to a jar file on disk. The early
 * tests call the parsers, which hand back a site, a cookie or a date and leave the store alone.
 * The later ones put cookies into the one store that the whole process shares, then judge it from
 * outside through the Cookie header built for a request, the count and the jar text. Since that
 * store outlives a test, the fixtures empty it before and after. Most calls are given a fixed
 * time, so expiry can be tested to the second; the jar file calls take none, and those cookies are
 * given expiries far ahead.
 */
#include "HTCookie.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// 2026-01-01 00:00:00 UTC: "now" in every case below.
constexpr HTCookieTime NOW = 1767225600;

// Makes a site directly from its parts, without the folding that HTCookie_siteOf does, so tests
// must pass the host already in lower case and ASCII form. The defaults stand for a plain request
// for the root, which does not carry Secure cookies.
HTCookieSite site(const char* host, const char* path = "/", bool secure = false) {
    return HTCookieSite{host, path, secure};
}

// Clearing on both sides keeps a test from seeing cookies left by an earlier one, and from leaving
// its own behind when an assertion ends it early.
class HTCookieTest : public testing::Test {
  protected:
    void SetUp() override { HTCookie_clear(); }
    void TearDown() override { HTCookie_clear(); }
};

// The site keeps what cookie matching needs: user, port, query and fragment go, the host is put in
// lower case and loses its IPv6 brackets, and a missing path becomes "/". An international name
// becomes its ASCII form; one that has no such form gives an empty host.
TEST_F(HTCookieTest, SitesAreTakenFromAddresses) {
    struct Case {
        const char* address;
        const char* host;
        const char* path;
        bool secure;
    } cases[] = {
        {"https://user@WWW.Example.COM:8443/a/b?q=1#x", "www.example.com", "/a/b", true},
        {"http://example.com", "example.com", "/", false},
        {"HTTPS://[2001:DB8::1]:443/x", "2001:db8::1", "/x", true},
        {"http://B\xc3\xbc"
         "cher.test/",
         "xn--bcher-kva.test", "/", false},
        {"http://a\xe2\x98\x83"
         "b.test/",
         "", "/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const HTCookieSite s = HTCookie_siteOf(c.address);
        EXPECT_EQ(s.host, c.host);
        EXPECT_EQ(s.path, c.path);
        EXPECT_EQ(s.secure, c.secure);
    }
}

// Set-Cookie values as a reply to www.example.com/docs/intro.html gives
// them, each with the cookie it makes (or why it makes none).
TEST_F(HTCookieTest, SetCookieIsReadAsTheStandardReadsIt) {
    const HTCookieVerdict K = HTCookieVerdict::Kept, R = HTCookieVerdict::Refused,
                          M = HTCookieVerdict::Malformed, X = HTCookieVerdict::Removed;
    // The defaults describe the cookie that a bare "a=b" makes, so a row states fields only up to
    // the last one that differs. The order of the members matters, as rows fill them by position.
    // In rows that keep no cookie the fields past the verdict are not compared.
    struct Case {
        std::string setCookie;
        HTCookieVerdict verdict;
        const char* name = "a";
        const char* value = "b";
        const char* domain = "www.example.com";
        bool hostOnly = true;
        const char* path = "/docs";
        bool secure = false, httpOnly = false, persistent = false;
        HTCookieTime expiry = 0;
    };
    // Two bytes are left for "a=", so the first row using this is exactly HTCOOKIE_MAX_BYTES long
    // and is kept, while the one with another "v" is a byte over and malformed. It must be
    // declared before the table, which holds a pointer into it.
    const std::string longValue(HTCOOKIE_MAX_BYTES - 2, 'v');
    const Case cases[] = {
        {"a=b", K},
        {" a = b c ;", K, "a", "b c"},
        {"a=", K, "a", ""},
        {"a=b=c", K, "a", "b=c"},
        {"a=\"b\"", K, "a", "\"b\""},
        // No pair, no name, a control byte, a tab: no cookie.
        {"a", M},
        {"=b", M},
        {" =b", M},
        {"a=b\x01", M},
        {"a=b\rX-Evil: 1", M},
        {"a\tb=c", M},
        {"a=b; Path=/x\ty", M},
        // Bounds: the whole value.
        {"a=" + longValue, K, "a", longValue.c_str()},
        {"a=" + longValue + "v", M},
        // Domain: its leading dot and case go; it must cover the host and
        // be no public suffix (unless it is the host itself).
        {"a=b; Domain=.Example.COM", K, "a", "b", "example.com", false},
        {"a=b; domain=www.example.com", K, "a", "b", "www.example.com", false},
        {"a=b; Domain=", K},
        {"a=b; Domain=example.org", R},
        {"a=b; Domain=ample.com", R},
        {"a=b; Domain=sub.www.example.com", R},
        {"a=b; Domain=com", R},
        {"a=b; Domain=.com", R},
        {"a=b; Domain=github.io", R},
        {"a=b; Domain=a\xe2\x98\x83"
         "b.com",
         R},
        // Path: the last one counts; one not beginning with "/" is the
        // default, the request's directory.
        {"a=b; Path=/", K, "a", "b", "www.example.com", true, "/"},
        {"a=b; Path=/x; path=/y", K, "a", "b", "www.example.com", true, "/y"},
        {"a=b; Path=rel", K},
        {"a=b; Path=", K},
        // Flags.
        {"a=b; Secure; HTTPONLY", K, "a", "b", "www.example.com", true, "/docs", true, true},
        {"a=b; secure=no", K, "a", "b", "www.example.com", true, "/docs", true},
        // Expiry: Max-Age before Expires; zero or less has expired; an
        // attribute that does not read as one is passed over.
        {"a=b; Max-Age=60", K, "a", "b", "www.example.com", true, "/docs", false, false, true,
         NOW + 60},
        {"a=b; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", K, "a", "b", "www.example.com",
         true, "/docs", false, false, true, NOW + 60},
        {"a=b; Max-Age=99999999999999999999999", K, "a", "b", "www.example.com", true, "/docs",
         false, false, true, INT64_MAX},
        {"a=b; Max-Age=0", X},
        {"a=b; Max-Age=-5", X},
        {"a=b; Max-Age=1x", K},
        {"a=b; Max-Age=+5", K},
        {"a=b; Expires=Fri, 01 Jan 2027 00:00:00 GMT", K, "a", "b", "www.example.com", true,
         "/docs", false, false, true, 1798761600},
        {"a=b; Expires=Thu, 01 Jan 1970 00:00:00 GMT", X},
        {"a=b; Expires=tomorrow", K},
    };
    // The default path "/docs" comes from here: the request path up to, but without, its last
    // slash.
    const HTCookieSite from = site("www.example.com", "/docs/intro.html");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setCookie.substr(0, 60));
        HTCookie cookie;
        // A wrong verdict ends the whole test, because the cookie might not have been filled in
        // and comparing its fields would mean nothing.
        ASSERT_EQ(HTCookie_parse(c.setCookie, from, NOW, &cookie), c.verdict);
        if (c.verdict != HTCookieVerdict::Kept) continue;
        EXPECT_EQ(cookie.name, c.name);
        EXPECT_EQ(cookie.value, c.value);
        EXPECT_EQ(cookie.domain, c.domain);
        EXPECT_EQ(cookie.hostOnly, c.hostOnly);
        EXPECT_EQ(cookie.path, c.path);
        EXPECT_EQ(cookie.secure, c.secure);
        EXPECT_EQ(cookie.httpOnly, c.httpOnly);
        EXPECT_EQ(cookie.persistent, c.persistent);
        // A session cookie has no expiry to speak of, so the field is checked only when the cookie
        // is persistent.
        if (c.persistent) {
            EXPECT_EQ(cookie.expiry, c.expiry);
        }
    }
    EXPECT_EQ(HTCookie_count(), 0u) << "parsing stores nothing";
}

// Hosts that are addresses or public suffixes themselves.
TEST_F(HTCookieTest, DomainsOfAddressesAndOfSuffixHosts) {
    struct Case {
        const char* host;
        const char* setCookie;
        HTCookieVerdict verdict;
        bool hostOnly;
    } cases[] = {
        {"127.0.2.1", "a=b; Domain=127.0.2.1", HTCookieVerdict::Kept, false},
        {"127.0.2.1", "a=b; Domain=0.2.1", HTCookieVerdict::Refused, false},
        {"::1", "a=b", HTCookieVerdict::Kept, true},
        // A suffix as the Domain of the suffix itself: the host's alone.
        {"localhost", "a=b; Domain=localhost", HTCookieVerdict::Kept, true},
        {"github.io", "a=b; Domain=github.io", HTCookieVerdict::Kept, true},
        {"b.test", "a=b; Domain=test", HTCookieVerdict::Refused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.setCookie);
        HTCookie cookie;
        EXPECT_EQ(HTCookie_parse(c.setCookie, site(c.host), NOW, &cookie), c.verdict);
        if (c.verdict == HTCookieVerdict::Kept) {
            EXPECT_EQ(cookie.hostOnly, c.hostOnly);
            // In the kept rows the Domain, where given, equals the host, so the host serves as the
            // expected value.
            EXPECT_EQ(cookie.domain, c.host);
        }
    }
}

TEST_F(HTCookieTest, DatesAreReadAsTheStandardReadsThem) {
    // The parts of a date may come in any order and with various separators. Two-digit years split
    // at 70: "69" is 2069 (3124224000) and "70" is 1970 (0). Years before 1601 are refused, and
    // the day must exist in its month, so 29 Feb passes for 2024 but not for 2023.
    struct Case {
        const char* text;
        HTCookieTime time; // -1: no date
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"6 november 1994 8:49:37", 784111777},
        {"08:49:37 1994 06 NOV", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"1 Jan 69 00:00:00", 3124224000},
        {"1 Jan 70 00:00:00", 0},
        {"29 Feb 2024 12:00:00", 1709208000},
        {"1 Jan 1601 00:00:00", -11644473600},
        {"1 Jan 9999 23:59:59", 253370851199},
        {"1 Jan 2000 00:00:00garbage", 946684800},
        // Missing or impossible parts.
        {"29 Feb 2023 12:00:00", -1},
        {"31 Apr 2020 00:00:00", -1},
        {"0 Jan 2020 00:00:00", -1},
        {"1 Jan 1600 00:00:00", -1},
        {"1 Jan 2000 24:00:00", -1},
        {"1 Jan 2000 00:60:00", -1},
        {"1 Jan 99999 00:00:00", -1},
        {"1 Jan 2000", -1},
        {"Jan 2000 00:00:00", -1},
        {"tomorrow", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A starting value that no row expects shows that the time was really written: for 1 Jan
        // 1970 the answer is 0, which an untouched zero would also match.
        HTCookieTime time = 42;
        // Success has to be told by the return value, since a valid time can be zero or negative,
        // as 1 Jan 1601 is.
        EXPECT_EQ(HTCookie_parseDate(c.text, &time), c.time != -1);
        if (c.time != -1) {
            EXPECT_EQ(time, c.time);
        }
    }
}

TEST_F(HTCookieTest, RequestsCarryTheCookiesTheyMatchLongestPathFirst) {
    // The path gives cookies without a Path attribute the default "/docs".
    const HTCookieSite www = site("www.example.com", "/docs/intro.html", true);
    const char* received[] = {
        "host=1",                             // www.example.com only, path /docs
        "wide=2; Domain=example.com; Path=/", // every name below example.com
        "deep=3; Path=/docs/more",            // below /docs/more
        "safe=4; Path=/; Secure",             // over TLS alone
        "older=5; Path=/docs",                // same path length as host=1, later
        "gone=6; Path=/; Max-Age=10",         // expires at NOW + 10
    };
    for (const char* setCookie : received)
        ASSERT_EQ(HTCookie_receive(setCookie, www, NOW), HTCookieVerdict::Kept) << setCookie;
    // Longer paths come first, and equal ones in the order they were received, hence host before
    // older. "/docs" covers "/docs" and "/docs/" but not "/docsx", as a match must end at a slash,
    // and case counts. img.example.com gets only the cookie that was given a Domain. At NOW + 9
    // "gone" is still sent; at NOW + 10, its expiry itself, it is not. That row must follow those
    // expecting "gone", because it also drops the cookie from the store.
    struct Case {
        HTCookieSite request;
        HTCookieTime at;
        const char* header;
    } cases[] = {
        {site("www.example.com", "/docs/more/x", true), NOW,
         "deep=3; host=1; older=5; wide=2; safe=4; gone=6"},
        {site("www.example.com", "/docs", false), NOW, "host=1; older=5; wide=2; gone=6"},
        {site("www.example.com", "/docs/", false), NOW, "host=1; older=5; wide=2; gone=6"},
        {site("www.example.com", "/docsx", false), NOW, "wide=2; gone=6"},
        {site("www.example.com", "/Docs/a", false), NOW, "wide=2; gone=6"},
        {site("img.example.com", "/docs/a", true), NOW, "wide=2"},
        {site("www.example.com", "/", false), NOW + 9, "wide=2; gone=6"},
        {site("www.example.com", "/", false), NOW + 10, "wide=2"},
        {site("example.org", "/", true), NOW, ""},
        {site("www.example.com.evil", "/docs", true), NOW, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.host + c.request.path);
        EXPECT_EQ(HTCookie_header(c.request, c.at), c.header);
    }
    EXPECT_EQ(HTCookie_count(), 5u) << "the expired one is gone";

    // A cookie of the same name, domain and path replaces the old in its
    // place; one that has expired removes it; another path is another.
    EXPECT_EQ(HTCookie_receive("host=new", www, NOW), HTCookieVerdict::Kept);
    // Max-Age=0 is how a server deletes a cookie: name, domain and path must match the stored one,
    // here with the path "/docs" by default.
    EXPECT_EQ(HTCookie_receive("older=x; Max-Age=0", www, NOW), HTCookieVerdict::Removed);
    // "/docs/" is a different path from "/docs", so this is a second cookie named host. Being one
    // character longer, it is sent ahead of host=new below.
    EXPECT_EQ(HTCookie_receive("host=other; Path=/docs/", www, NOW), HTCookieVerdict::Kept);
    EXPECT_EQ(HTCookie_header(site("www.example.com", "/docs/a"), NOW),
              "host=other; host=new; wide=2");
}

// Past a bound, the cookie used longest ago goes: the domain's own first,
// then any.
TEST_F(HTCookieTest, TheStoreIsBoundedAndDropsTheOneUsedLongestAgo) {
    const HTCookieSite one = site("one.test");
    // The cookies are all set at the same NOW, so the order of use has to be kept even where the
    // times are equal.
    for (std::size_t i = 0; i < HTCOOKIE_MAX_PER_DOMAIN; ++i)
        HTCookie_receive("c" + std::to_string(i) + "=1", one, NOW);
    EXPECT_EQ(HTCookie_count(), HTCOOKIE_MAX_PER_DOMAIN);
    // c0 is set again (in its place, used now): c1 is the one used longest
    // ago, and makes room for d.
    HTCookie_receive("c0=2", one, NOW);
    // The longer path puts d at the front of the header, and makes the request below ask for
    // "/only".
    HTCookie_receive("d=1; Path=/only", one, NOW);
    EXPECT_EQ(HTCookie_count(), HTCOOKIE_MAX_PER_DOMAIN);
    const std::string sent = HTCookie_header(site("one.test", "/only"), NOW);
    // The 23 characters are the first four pairs with their separators: 5 for "d=1; " and 6 for
    // each of the others. c0 still stands before c2, so being set again renewed its use but not
    // its place in the header.
    EXPECT_EQ(sent.substr(0, 23), "d=1; c0=2; c2=1; c3=1; ");
    EXPECT_EQ(sent.find("c1="), std::string::npos);
    // Others' cookies do not count toward the domain's bound.
    HTCookie_receive("e=1", site("two.test"), NOW);
    EXPECT_EQ(HTCookie_count(), HTCOOKIE_MAX_PER_DOMAIN + 1);

    // The whole store.
    HTCookie_clear();
    // One domain more than fits, each filled to its own bound without passing it, so that only the
    // bound on the whole store can drop anything.
    std::size_t domains = HTCOOKIE_MAX_TOTAL / HTCOOKIE_MAX_PER_DOMAIN + 1;
    for (std::size_t d = 0; d < domains; ++d) {
        const HTCookieSite s = site(("d" + std::to_string(d) + ".test").c_str());
        for (std::size_t i = 0; i < HTCOOKIE_MAX_PER_DOMAIN; ++i)
            HTCookie_receive("c" + std::to_string(i) + "=1", s, NOW);
    }
    EXPECT_EQ(HTCookie_count(), HTCOOKIE_MAX_TOTAL);
    // Holds while HTCOOKIE_MAX_TOTAL is a multiple of HTCOOKIE_MAX_PER_DOMAIN. Then the excess is
    // exactly one domain's worth; with a remainder, that many of d0's cookies would stay.
    EXPECT_EQ(HTCookie_header(site("d0.test"), NOW), "") << "the first domain's went first";
    EXPECT_NE(HTCookie_header(site("d1.test"), NOW), "");
}

// The jar's text: what other clients write is read, what cannot be a
// cookie is passed over, and what is written is read back the same.
TEST_F(HTCookieTest, JarTextIsTheNetscapeCookieFile) {
    // The seven fields, parted by tabs, are domain, whether subdomains match, path, secure,
    // expiry, name and value. An expiry of 0 marks a session cookie, while 1000 is simply long
    // past. "#HttpOnly_" begins a cookie, not a comment, and a carriage return at the line's end
    // is not part of the value.
    const std::string jar =
        "# Netscape HTTP Cookie File\n"
        "# a comment\n"
        "\n"
        ".example.com\tTRUE\t/\tFALSE\t1798761600\twide\t2\n"
        "#HttpOnly_www.example.com\tFALSE\t/docs\tTRUE\t1798761600\tsecret\tx y\r\n"
        "www.example.com\tFALSE\t/\tFALSE\t0\tsession\t1\n"
        "www.example.com\tFALSE\t/\tFALSE\t1000\texpired\t1\n"
        ".com\tTRUE\t/\tFALSE\t1798761600\tsuffix\t1\n"
        "www.example.com\tFALSE\trelative\tFALSE\t1798761600\tpath\t1\n"
        "www.example.com\tMAYBE\t/\tFALSE\t1798761600\tflag\t1\n"
        "www.example.com\tFALSE\t/\tFALSE\tsoon\ttime\t1\n"
        "www.example.com\tFALSE\t/\tFALSE\t1798761600\tshort\n"
        "www.example.com\tFALSE\t/\tFALSE\t1798761600\tvalue\twith\ttab\n"
        "www.example.com\tFALSE\t/\tFALSE\t1798761600\t\tnoname\n"
        // Domains that are no host name, which could not be written back
        // as they were read.
        "...#HttpOnly_www.example.com\tFALSE\t/\tTRUE\t1798761600\tdots\t1\n"
        "..example.com\tTRUE\t/\tFALSE\t1798761600\tempty\t1\n"
        "a..example.com\tFALSE\t/\tFALSE\t1798761600\tlabel\t1\n"
        "www.example.com.\tFALSE\t/\tFALSE\t1798761600\ttrailing\t1\n";
    // The three are wide, secret and session; every other cookie line has one fault that rules it
    // out.
    EXPECT_EQ(HTCookie_readJarText(jar, NOW), 3u);
    EXPECT_EQ(HTCookie_header(site("www.example.com", "/docs/a", true), NOW),
              "secret=x y; wide=2; session=1");
    EXPECT_EQ(HTCookie_header(site("a.example.com"), NOW), "wide=2");
    // Session cookies are not written; HttpOnly keeps its prefix.
    EXPECT_EQ(HTCookie_jarText(NOW),
              "# Netscape HTTP Cookie File\n"
              "# Written by qav; a session's cookies are not kept here.\n\n"
              ".example.com\tTRUE\t/\tFALSE\t1798761600\twide\t2\n"
              "#HttpOnly_www.example.com\tFALSE\t/docs\tTRUE\t1798761600\tsecret\tx y\n");
    const std::string written = HTCookie_jarText(NOW);
    HTCookie_clear();
    // Two, not three, since the session cookie was never written.
    EXPECT_EQ(HTCookie_readJarText(written, NOW), 2u);
    EXPECT_EQ(HTCookie_jarText(NOW), written);
    // Both cookies expire at this very second, which already counts as expired. What remains is
    // the heading, cut from the earlier text just before its first cookie line.
    EXPECT_EQ(HTCookie_jarText(1798761600), std::string(written, 0, written.find(".example")))
        << "expired cookies are not written";
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Adds a fresh directory for each test to the empty store. The jar's path lies inside it, but no
// file is made there, so a test can begin with a missing jar.
class HTCookieJarTest : public HTCookieTest {
  protected:
    void SetUp() override {
        HTCookieTest::SetUp();
        // mkdtemp writes the name it chose over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/qav-jar-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        path = dir + "/jar";
    }
    void TearDown() override {
        // Takes the jar and any links along; a symbolic link is removed itself, not followed.
        std::filesystem::remove_all(dir);
        HTCookieTest::TearDown();
    }
    void write(const std::string& text, mode_t mode) {
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before the mode changes. chmod is needed because an existing file keeps its old mode
        // when rewritten, and a new one depends on the umask.
        std::ofstream(path) << text;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    std::string dir, path;
};

TEST_F(HTCookieJarTest, AJarIsReadAndWrittenOnlyWhenItIsTheUsersAlone) {
    // The expiry is the start of 2100. Loading is not given a time, so NOW does not apply and the
    // line needs a date far ahead.
    const std::string line = "www.example.com\tFALSE\t/\tFALSE\t4102444800\tkept\t1\n";
    std::string why;
    // Not there yet: nothing read, made at the end with mode 0600.
    EXPECT_EQ(HTCookie_loadJar(path.c_str(), &why), HTCookieJar::Used);
    // Persistent, so it belongs in the jar; the session cookie after it does not.
    HTCookie_receive("kept=1; Max-Age=100000000", site("www.example.com"));
    HTCookie_receive("session=1", site("www.example.com"));
    EXPECT_EQ(HTCookie_saveJar(path.c_str(), &why), HTCookieJar::Used) << why;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The tabs and the newline make this match whole fields, not a part of some other name or
    // value.
    EXPECT_NE(contentsOf(path).find("\tkept\t1\n"), std::string::npos);
    EXPECT_EQ(contentsOf(path).find("\tsession\t"), std::string::npos);
    HTCookie_clear();
    EXPECT_EQ(HTCookie_loadJar(path.c_str(), &why), HTCookieJar::Used);
    EXPECT_EQ(HTCookie_count(), 1u);

    // Unsafe files are neither read nor replaced, each with its reason.
    struct Case {
        mode_t mode;
        const char* why;
    } cases[] = {
        {0644, "group or others may read or write it (mode 0644; chmod 600 it)"},
        {0620, "group or others may read or write it (mode 0620; chmod 600 it)"},
        {0602, "group or others may read or write it (mode 0602; chmod 600 it)"},
    };
    for (const Case& c : cases) {
        // The trace shows the mode in decimal: 0644 appears as 420.
        SCOPED_TRACE(c.mode);
        HTCookie_clear();
        write(line, c.mode);
        EXPECT_EQ(HTCookie_loadJar(path.c_str(), &why), HTCookieJar::Unsafe);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(HTCookie_count(), 0u);
        // A persistent cookie gives the save something to write, so an unchanged file shows that
        // it was refused rather than that there was nothing to do.
        HTCookie_receive("other=1; Max-Age=100", site("www.example.com"));
        EXPECT_EQ(HTCookie_saveJar(path.c_str(), &why), HTCookieJar::Unsafe);
        EXPECT_EQ(contentsOf(path), line) << "left as it was";
    }

    // With mode 0600 the file itself would be accepted, which leaves the link as the only reason
    // to refuse it.
    write(line, 0600);
    const std::string link = dir + "/link";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_EQ(HTCookie_loadJar(link.c_str(), &why), HTCookieJar::Unsafe);
    EXPECT_EQ(why, "it is a symbolic link");
    EXPECT_EQ(HTCookie_saveJar(link.c_str(), &why), HTCookieJar::Unsafe);
    EXPECT_EQ(HTCookie_loadJar(dir.c_str(), &why), HTCookieJar::Unsafe);
    EXPECT_EQ(why, "it is not a regular file");
    // Giving a file to another user takes root, so the ownership check runs only then. It comes
    // after the other uses of this file, which would fail once the owner has changed.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(HTCookie_loadJar(path.c_str(), &why), HTCookieJar::Unsafe);
        EXPECT_EQ(why, "it is not owned by you");
    }
    // A missing directory is a failure and not an unsafe jar, and the reason is the system's own
    // error text. A missing jar in an existing directory was no error above.
    const std::string missingDir = dir + "/none/jar";
    EXPECT_EQ(HTCookie_saveJar(missingDir.c_str(), &why), HTCookieJar::Failed);
    EXPECT_EQ(why, "No such file or directory");
}

} // namespace
