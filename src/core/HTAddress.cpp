// Address parsing and composition: one scan finds an address's parts as views
// into it, for composing, splitting and the in-place scan. State: the
// composition buffer, and the related address last scanned with its parts and
// what its references take from it. What holds: a part view lies inside the
// text it was scanned from, and a cached related address is compared whole.
#include "HTAddress.h"

#include "HTString.h"
#include "HTTrace.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

// Results are std::string: when the heap is exhausted while one is built,
// std::bad_alloc ends the program. A half-built address would send a load
// somewhere the user never asked for, and no caller could go on without it.

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// One part of an address: its text and length, or absent (null text).
struct Part {
    const char* text = nullptr;
    std::size_t length = 0;

    explicit operator bool() const { return text != nullptr; }
    bool sameAs(const Part& other) const {
        return length == other.length && std::memcmp(text, other.text, length) == 0;
    }
};

// The parts of an address, each as text and length inside it, found without
// copying or cutting the address: HTAddress_parse runs for every reference
// of a document. HTAddress_scan is the same scan with each part cut off.
struct PartViews {
    Part scheme, host, absolute, relative, anchor;
};

const char* find(const char* from, const char* to, char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(to - from));
    return at ? static_cast<const char*>(at) : to;
}

PartViews scanViews(const char* s) {
    PartViews parts;
    const char* stop = s + std::strlen(s);
    // The anchor runs from the first "#" to the next, and ends the rest.
    const char* end = find(s, stop, '#');
    if (end < stop) {
        const char* anchor = end + 1;
        parts.anchor = {anchor, static_cast<std::size_t>(find(anchor, stop, '#') - anchor)};
    }
    // Every colon before the first slash ends a scheme: the scheme is the
    // text before the first one, the remainder follows the last one.
    const char* head = find(s, end, '/');
    const char* remainder = s;
    const char* firstColon = find(s, head, ':');
    if (firstColon < head) {
        parts.scheme = {s, static_cast<std::size_t>(firstColon - s)};
        remainder =
            static_cast<const char*>(memrchr(s, ':', static_cast<std::size_t>(head - s))) + 1;
    }
    const std::size_t length = static_cast<std::size_t>(end - remainder);
    if (length >= 2 && remainder[0] == '/' && remainder[1] == '/') {
        const char* host = remainder + 2;
        const char* slash = find(host, end, '/');
        parts.host = {host, static_cast<std::size_t>(slash - host)};
        if (slash < end) parts.absolute = {slash + 1, static_cast<std::size_t>(end - slash - 1)};
    } else if (length >= 1 && remainder[0] == '/') {
        parts.absolute = {remainder + 1, length - 1};
    } else if (length > 0) {
        parts.relative = {remainder, length};
    }
    return parts;
}

struct ParseState {
    std::string composed; // where HTAddress_parse composes, its storage reused
    // The related address last scanned, and its parts (views into it): a
    // document's references are all composed against its own address.
    std::string related;
    PartViews relatedParts;
    // What a reference of that address's scheme and no host or absolute path
    // takes from it, composed once (see HTAddress_parseAndSplit): the
    // document itself, and the text up to the last slash of its absolute path
    // (or up to its path when it has a relative one or none).
    std::string relatedDocument;
    std::string relatedDirectory;
};

ParseState parseState;

void compose(const PartViews& given, PartViews rel, int wanted, std::string& out);

PartViews relatedViews(const char* related) {
    if (!*related) return PartViews{}; // what scanViews finds in ""
    if (parseState.related != related) {
        parseState.related = related;
        const PartViews rel = parseState.relatedParts = scanViews(parseState.related.c_str());
        compose(PartViews{}, rel, ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_PUNCTUATION,
                parseState.relatedDocument);
        PartViews head = rel;
        head.relative = head.anchor = Part{};
        if (rel.absolute) head.absolute.length = 0; // just its slash
        compose(PartViews{}, head, ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_PUNCTUATION,
                parseState.relatedDirectory);
        if (rel.absolute) {
            const std::string_view path(rel.absolute.text, rel.absolute.length);
            const std::size_t slash = path.rfind('/');
            if (slash != std::string_view::npos)
                parseState.relatedDirectory.append(path, 0, slash + 1);
        }
    }
    return parseState.relatedParts;
}

} // namespace

char* HTAddress_strip(char* s) {
    for (std::size_t n = std::strlen(s); n > 0 && is_blank(s[n - 1]); --n)
        s[n - 1] = '\0';
    while (is_blank(*s))
        ++s;
    return s;
}

// The parts as scanViews finds them, each cut off with a NUL where it ends:
// the character there is the punctuation that ends the part (a colon, a
// slash or a "#"), which belongs to no other part.
void HTAddress_scan(char* s, HTAddressParts* parts) {
    const PartViews views = scanViews(s);
    auto cut = [s](const Part& part) -> char* {
        if (!part) return nullptr;
        char* text = s + (part.text - s);
        assert(std::strchr(":/#", text[part.length])); // punctuation, or the NUL at the end
        text[part.length] = '\0';
        return text;
    };
    parts->scheme = cut(views.scheme);
    parts->host = cut(views.host);
    parts->absolute = cut(views.absolute);
    parts->relative = cut(views.relative);
    parts->anchor = cut(views.anchor);
}

std::string HTAddress_parse(const char* name, const char* related, int wanted) {
    std::string result;
    HTAddress_parse(name, related, wanted, result);
    return result;
}

namespace {

// Composes the wanted parts into out, each from given or else from rel.
void compose(const PartViews& given, PartViews rel, int wanted, std::string& out) {
    const bool punctuation = wanted & ADDR_PUNCTUATION;
    out.clear();
    auto put = [&out](const Part& part) { out.append(part.text, part.length); };
    if ((wanted & ADDR_SCHEME) && (given.scheme || rel.scheme)) {
        put(given.scheme ? given.scheme : rel.scheme);
        if (punctuation) out += ':';
    }

    // Nothing but the scheme is taken from an address of another scheme.
    if (given.scheme && rel.scheme && !given.scheme.sameAs(rel.scheme))
        rel.host = rel.absolute = rel.relative = rel.anchor = Part{};

    if ((wanted & ADDR_HOST) && (given.host || rel.host)) {
        if (punctuation) out += "//";
        put(given.host ? given.host : rel.host);
    }

    if (wanted & ADDR_PATH) {
        if (given.absolute) {
            if (punctuation) out += '/';
            put(given.absolute);
        } else if (rel.absolute) {
            out += '/';
            put(rel.absolute);
            if (given.relative) {
                out.erase(out.rfind('/') + 1);
                put(given.relative);
            }
        } else if (given.relative) {
            put(given.relative);
        } else if (rel.relative) {
            put(rel.relative);
        }
    }

    if ((wanted & ADDR_ANCHOR) && (given.anchor || rel.anchor)) {
        if (punctuation) out += '#';
        put(given.anchor ? given.anchor : rel.anchor);
    }
}

} // namespace

void HTAddress_parse(const char* name, const char* related, int wanted, std::string& result) {
    // The parts are views into the arguments, which result may be: it is
    // composed aside and copied into place at the end.
    compose(scanViews(name), relatedViews(related), wanted, parseState.composed);
    result.assign(parseState.composed);
}

namespace {

void split(const PartViews& given, const PartViews& rel, std::string& document,
           std::string& anchor) {
    compose(given, rel, ADDR_ANCHOR, parseState.composed);
    anchor.assign(parseState.composed);
    compose(given, rel, ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_PUNCTUATION,
            parseState.composed);
    document.assign(parseState.composed);
}

} // namespace

void HTAddress_splitAnchor(const char* address, std::string& document, std::string& anchor) {
    split(scanViews(address), PartViews{}, document, anchor);
}

// A composed address splits into the parts it was composed from: no part
// but the anchor holds a "#"; the scheme holds no colon or slash; a host
// follows "//" and holds no slash; a path holds no colon before its first
// slash, and starts with "//" only after a host.
void HTAddress_parseAndSplit(const char* name, const char* related, std::string& document,
                             std::string& anchor) {
    const PartViews given = scanViews(name);
    const PartViews rel = relatedViews(related);
    // A reference with no scheme but the related one, no host and no
    // absolute path (a relative path, an anchor, or both: nearly every
    // reference of a document) takes the related address up to the end of
    // its directory, or the whole related document, as composed once.
    const bool sameScheme = !given.scheme || (rel.scheme && given.scheme.sameAs(rel.scheme));
    if (*related && sameScheme && !given.host && !given.absolute) {
        const Part& tag = given.anchor ? given.anchor : rel.anchor;
        anchor.assign(tag ? tag.text : "", tag.length);
        if (!given.relative) {
            document.assign(parseState.relatedDocument);
        } else {
            document.assign(parseState.relatedDirectory);
            document.append(given.relative.text, given.relative.length);
        }
        return;
    }
    split(given, rel, document, anchor);
}

// A keyword byte that would end or change the search part ("#" ends it,
// "%" begins an escape, "&" and "+" separate, "?" begins one) or is no
// printable ASCII.
bool needsEscape(unsigned char c) {
    return c <= 32 || c >= 127 || std::strchr("#%&+?", c);
}

void HTAddress_addKeywords(std::string& address, char* keywords, bool first) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const char* words = HTAddress_strip(keywords);
    if (first) {
        // The search replaces any the address holds, and comes before an
        // anchor part, which would otherwise take it in.
        address.resize(std::min(address.size(), address.find_first_of("?#")));
        address += '?';
    } else {
        address += '+';
    }
    for (const char* p = words; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (is_blank(*p)) {
            address += '+';
        } else if (needsEscape(c)) {
            const char escape[] = {'%', HEX[c >> 4], HEX[c & 15]};
            address.append(escape, sizeof escape);
        } else {
            address += *p;
        }
    }
}

namespace {

constexpr std::size_t NO_TOP = static_cast<std::size_t>(-1);

// Where the path of an address begins, for simplifying, within its first n
// characters (the parts found as the address scan finds them): `base`, the
// first character after the scheme's colon (0 without a scheme), and `top`,
// the slash that begins an absolute path: the one after the host
// ("scheme://host/"), after the scheme ("scheme:/"), or at the start ("/");
// NO_TOP for a relative path or none.
struct PathStart {
    std::size_t base = 0;
    std::size_t top = NO_TOP;
};

PathStart pathStart(const char* s, std::size_t n) {
    PathStart at;
    const std::size_t stop = std::min(n, std::strcspn(s, "/#"));
    if (std::memchr(s, ':', stop))
        at.base = static_cast<std::size_t>(static_cast<const char*>(memrchr(s, ':', stop)) - s) + 1;
    if (at.base + 1 < n && s[at.base] == '/' && s[at.base + 1] == '/') {
        const char* slash =
            static_cast<const char*>(std::memchr(s + at.base + 2, '/', n - at.base - 2));
        if (slash)
            at.top = static_cast<std::size_t>(slash - s);
        else
            at.base = n; // no path
    } else if (at.base < n && s[at.base] == '/') {
        at.top = at.base;
    }
    return at;
}

} // namespace

// Only the path is simplified: a "../" in a search or an anchor part is
// text of its own. A "../" at the top of the path has nothing above it and
// goes alone, and the scheme and host are never part of the path: so
// "http://a/docs/../../b:2525/x.html" stays on host a.
void HTAddress_simplify(char* s) {
    std::size_t length = std::strlen(s);
    std::size_t end = std::strcspn(s, "?#"); // the path ends here
    const PathStart at = pathStart(s, end);
    // The search back for the slash before a "../" stops here.
    const std::size_t floor = at.top == NO_TOP ? at.base : at.top;
    // Without a top, a slash in the first or second place of the path never
    // starts a match.
    const std::size_t first = at.top == NO_TOP ? at.base + 2 : at.top;
    std::size_t i = first;
    while (i < end) {
        if (s[i] != '/') {
            ++i;
            continue;
        }
        if (i + 3 < end && s[i + 1] == '.' && s[i + 2] == '.' && s[i + 3] == '/') {
            const char* rest = s + i + 4;
            const std::size_t rest_length = length - (i + 4);
            if (i == at.top) {
                std::memmove(s + i + 1, rest, rest_length + 1);
                length -= 3;
                end -= 3;
                continue;
            }
            std::size_t q = i - 1;
            while (q > floor && s[q] != '/')
                --q;
            if (s[q] == '/') {
                // The directory between the two slashes goes with the "../";
                // the joined text is examined again from the earlier slash.
                std::memmove(s + q + 1, rest, rest_length + 1);
                end -= i + 4 - (q + 1);
                length = q + 1 + rest_length;
                i = std::max(q, first);
            } else {
                // A relative path loses its first directory with the "../".
                std::memmove(s + floor, rest, rest_length + 1);
                end -= i + 4 - floor;
                length = floor + rest_length;
                i = first;
            }
        } else if (i + 2 < end && s[i + 1] == '.' && s[i + 2] == '/') {
            std::memmove(s + i + 1, s + i + 3, length - (i + 3) + 1);
            length -= 2;
            end -= 2;
            ++i;
        } else {
            ++i;
        }
    }
}

void HTAddress_simplify(std::string& s) {
    HTAddress_simplify(s.data());
    s.resize(std::strlen(s.c_str()));
}

std::string HTAddress_relative(const char* name, const char* base) {
    const char* p = name;
    const char* q = base;
    const char* after_colon = nullptr;
    const char* last_slash = nullptr;
    const char* third_slash = nullptr;
    long slashes = 0;
    for (; *p && *p == *q; ++p, ++q) {
        if (*p == ':') after_colon = p + 1;
        if (*p == '/') {
            last_slash = p;
            if (++slashes == 3) third_slash = p;
        }
    }

    std::string result;
    if (!after_colon) {
        result = name;
    } else if (slashes < 3) {
        result = after_colon;
    } else if (slashes == 3) {
        result = third_slash;
    } else {
        for (; *q && *q != '#'; ++q)
            if (*q == '/') result += "../";
        result += last_slash + 1;
    }
    HTTrace_write(stdout, "HT: `%s' expressed relative to\n    `%s' is\n   `%s'.", name, base,
                  result.c_str());
    return result;
}

void HTAddress_appendEscaped(std::string& address, std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 127 || c == '%' || c == '#' || c == '?') {
            address += '%';
            address += hex[u >> 4];
            address += hex[u & 15];
        } else {
            address += c;
        }
    }
}

std::string HTAddress_unescape(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool escape = text[i] == '%' && i + 2 < text.size();
        const int high = escape ? HTString_hexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HTString_hexValue(text[i + 2]) : -1;
        if (low >= 0) {
            result += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::size_t HTAddress_portColon(std::string_view hostPart) {
    if (!hostPart.empty() && hostPart.front() == '[') {
        const std::size_t close = hostPart.find(']');
        if (close == std::string_view::npos) return std::string_view::npos;
        return close + 1 < hostPart.size() && hostPart[close + 1] == ':' ? close + 1
                                                                         : std::string_view::npos;
    }
    return hostPart.find(':');
}
