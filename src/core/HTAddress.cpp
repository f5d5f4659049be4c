#include "HTAddress.h"

#include "HTSettings.h"

#include <cstdio>
#include <cstring>

// Results are std::string: when the heap is exhausted while one is built,
// std::bad_alloc ends the program. A half-built address would send a load
// somewhere the user never asked for, and no caller could go on without it.

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// The copies that HTAddress_parse cuts up, kept so that their storage is
// reused from one call to the next.
struct ParseState {
    std::string name;
    std::string related;
};

ParseState parseState;

} // namespace

char* HTAddress_strip(char* s) {
    for (std::size_t n = std::strlen(s); n > 0 && is_blank(s[n - 1]); --n)
        s[n - 1] = '\0';
    while (is_blank(*s))
        ++s;
    return s;
}

void HTAddress_scan(char* s, HTAddressParts* parts) {
    *parts = HTAddressParts{};
    std::size_t length = std::strlen(s);

    // Every colon before the first slash or "#" ends a scheme; the scheme is
    // the text before the first one, the remainder follows the last one.
    char* remainder = s;
    for (char* p = s; *p && *p != '/' && *p != '#'; ++p) {
        if (*p == ':') {
            *p = '\0';
            parts->scheme = s;
            remainder = p + 1;
        }
    }

    // From the end backwards, so the anchor is what follows the first "#".
    for (std::size_t i = length; i > 0; --i) {
        if (s[i - 1] == '#') {
            parts->anchor = s + i;
            s[i - 1] = '\0';
        }
    }

    if (remainder[0] == '/' && remainder[1] == '/') {
        remainder[0] = '\0';
        parts->host = remainder + 2;
        if (char* slash = std::strchr(parts->host, '/')) {
            *slash = '\0';
            parts->absolute = slash + 1;
        }
    } else if (remainder[0] == '/') {
        parts->absolute = remainder + 1;
    } else if (*remainder) {
        parts->relative = remainder;
    }
}

std::string HTAddress_parse(const char* name, const char* related, int wanted) {
    std::string result;
    HTAddress_parse(name, related, wanted, result);
    return result;
}

void HTAddress_parse(const char* name, const char* related, int wanted, std::string& result) {
    std::string& name_copy = parseState.name;
    std::string& related_copy = parseState.related;
    name_copy.assign(name);
    related_copy.assign(related);
    HTAddressParts given;
    HTAddressParts rel;
    HTAddress_scan(name_copy.data(), &given);
    HTAddress_scan(related_copy.data(), &rel);
    const bool punctuation = wanted & ADDR_PUNCTUATION;

    result.clear();
    if ((wanted & ADDR_SCHEME) && (given.scheme || rel.scheme)) {
        result += given.scheme ? given.scheme : rel.scheme;
        if (punctuation) result += ':';
    }

    // Nothing but the scheme is taken from an address of another scheme.
    if (given.scheme && rel.scheme && std::strcmp(given.scheme, rel.scheme) != 0) {
        rel.host = nullptr;
        rel.absolute = nullptr;
        rel.relative = nullptr;
        rel.anchor = nullptr;
    }

    if ((wanted & ADDR_HOST) && (given.host || rel.host)) {
        if (punctuation) result += "//";
        result += given.host ? given.host : rel.host;
    }

    if (wanted & ADDR_PATH) {
        if (given.absolute) {
            if (punctuation) result += '/';
            result += given.absolute;
        } else if (rel.absolute) {
            result += '/';
            result += rel.absolute;
            if (given.relative) {
                result.erase(result.rfind('/') + 1);
                result += given.relative;
            }
        } else if (given.relative) {
            result += given.relative;
        } else if (rel.relative) {
            result += rel.relative;
        }
    }

    if ((wanted & ADDR_ANCHOR) && (given.anchor || rel.anchor)) {
        if (punctuation) result += '#';
        result += given.anchor ? given.anchor : rel.anchor;
    }
}

void HTAddress_simplify(char* s) {
    std::size_t length = std::strlen(s);
    // A slash in the first or second place never starts a match.
    std::size_t i = 2;
    while (i < length) {
        if (s[i] != '/') {
            ++i;
            continue;
        }
        if (s[i + 1] == '.' && s[i + 2] == '.' && s[i + 3] == '/') {
            std::size_t q = i - 1;
            while (q > 0 && s[q] != '/')
                --q;
            const char* rest = s + i + 4;
            std::size_t rest_length = length - (i + 4);
            if (s[q] == '/') {
                // The directory between the two slashes goes with the "../";
                // the joined text is examined again from the earlier slash.
                std::memmove(s + q + 1, rest, rest_length + 1);
                length = q + 1 + rest_length;
                i = q < 2 ? 2 : q;
            } else {
                std::memmove(s, rest, rest_length + 1);
                length = rest_length;
                i = 2;
            }
        } else if (s[i + 1] == '.' && s[i + 2] == '/') {
            std::memmove(s + i + 1, s + i + 3, length - (i + 3) + 1);
            length -= 2;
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
    if (trace_on)
        printf("HT: `%s' expressed relative to\n    `%s' is\n   `%s'.", name, base, result.c_str());
    return result;
}
