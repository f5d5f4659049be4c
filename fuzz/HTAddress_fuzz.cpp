// Fuzz target: arbitrary addresses through parsing, composing, simplifying,
// relative expression and the adding of search keywords. The input is a name, a NUL and a related
// name (empty when there is no NUL); a first byte 0x01 turns tracing on. Besides the sanitizers,
// the faster forms must agree with the plain ones: composing into a reused buffer, the one-look
// anchor split, and the split of a composition made without composing.
#include "HTAddress.h"
#include "HTSettings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int WHOLE = ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_ANCHOR | ADDR_PUNCTUATION;
constexpr int DOCUMENT = ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_PUNCTUATION;

void check(bool holds) {
    if (!holds) std::abort();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

void checkStripAndScan(const std::string& name) {
    std::string copy = name;
    char* stripped = HTAddress_strip(copy.data());
    std::size_t length = std::strlen(stripped);
    check(length == 0 || (!isBlank(stripped[0]) && !isBlank(stripped[length - 1])));

    copy = name;
    char* begin = copy.data();
    char* end = begin + copy.size();
    HTAddressParts parts;
    HTAddress_scan(begin, &parts);
    check(!(parts.absolute && parts.relative));
    for (char* part : {parts.scheme, parts.host, parts.absolute, parts.relative, parts.anchor})
        check(!part || (part >= begin && part <= end));
}

void checkParse(const std::string& name, const std::string& related) {
    std::string reused;
    for (int wanted = 0; wanted <= WHOLE; ++wanted) {
        std::string result = HTAddress_parse(name.c_str(), related.c_str(), wanted);
        HTAddress_parse(name.c_str(), related.c_str(), wanted, reused);
        check(reused == result);
        // The result buffer may be the name itself.
        std::string inPlace = name;
        HTAddress_parse(inPlace.c_str(), related.c_str(), wanted, inPlace);
        check(inPlace == result);
    }

    std::string document, anchor;
    HTAddress_splitAnchor(name.c_str(), document, anchor);
    check(document == HTAddress_parse(name.c_str(), "", DOCUMENT));
    check(anchor == HTAddress_parse(name.c_str(), "", ADDR_ANCHOR));

    std::string whole = HTAddress_parse(name.c_str(), related.c_str(), WHOLE);
    std::string wholeDocument, wholeAnchor;
    HTAddress_splitAnchor(whole.c_str(), wholeDocument, wholeAnchor);
    HTAddress_parseAndSplit(name.c_str(), related.c_str(), document, anchor);
    check(document == wholeDocument);
    check(anchor == wholeAnchor);
}

void checkSimplify(const std::string& address) {
    std::string simplified = address;
    HTAddress_simplify(simplified);
    check(simplified.size() <= address.size());
    std::string raw = address;
    HTAddress_simplify(raw.data());
    check(std::strcmp(raw.c_str(), simplified.c_str()) == 0);
}

// The related name taken as search keywords added to the name: the search
// begins at the address's first "?" or "#" (or its end) for the first
// keywords, and holds printable ASCII only, without a "#" that would end it.
void checkKeywords(const std::string& name, const std::string& words) {
    for (bool first : {true, false}) {
        std::string address = name;
        std::string keywords = words;
        HTAddress_addKeywords(address, keywords.data(), first);
        std::size_t start = first ? std::min(name.find_first_of("?#"), name.size()) : name.size();
        check(address.compare(0, start, name, 0, start) == 0);
        check(address.size() > start && address[start] == (first ? '?' : '+'));
        for (std::size_t i = start + 1; i < address.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(address[i]);
            check(c > 32 && c < 127 && c != '#');
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = std::freopen("/dev/null", "w", stdout) != nullptr; // the trace of relative
    if (!ready) std::abort();

    const char* bytes = reinterpret_cast<const char*>(data);
    trace_on = size > 0 && data[0] == 0x01;
    if (trace_on) {
        ++bytes;
        --size;
    }
    // Addresses are C strings: the name ends at the first NUL, the related
    // name at the second.
    std::string name(bytes, strnlen(bytes, size));
    std::string related;
    if (name.size() < size) {
        const char* rest = bytes + name.size() + 1;
        related.assign(rest, strnlen(rest, size - name.size() - 1));
    }

    // The operations that take const strings must leave them as they were.
    const std::string nameBefore = name, relatedBefore = related;
    checkStripAndScan(name);
    checkParse(name, related);
    checkSimplify(name);
    checkSimplify(HTAddress_parse(name.c_str(), related.c_str(), DOCUMENT));
    checkKeywords(name, related);
    std::string relative = HTAddress_relative(name.c_str(), related.c_str());
    (void)relative;
    check(name == nameBefore && related == relatedBefore);
    trace_on = FALSE;
    return 0;
}
