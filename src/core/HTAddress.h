// Document addresses: scheme, "//" host, absolute or relative path, "#"
// anchor, each optional. Taking them apart, composing a name against a
// related address, removing "../" and "./", and expressing one address
// relative to another. No part is checked for legal characters.
#pragma once

#include <string>
#include <string_view>

// Wanted-part flags for HTAddress_parse.
constexpr int ADDR_PUNCTUATION = 1;
constexpr int ADDR_ANCHOR = 2;
constexpr int ADDR_PATH = 4;
constexpr int ADDR_HOST = 8;
constexpr int ADDR_SCHEME = 16;

// The parts of a scanned address; each points into the scanned string (cut
// up with NULs by the scan) or is null when the part is absent.
struct HTAddressParts {
    char* scheme = nullptr;
    char* host = nullptr;     // without the leading "//"
    char* absolute = nullptr; // without its leading slash
    char* relative = nullptr;
    char* anchor = nullptr; // without the "#"
};

// Cuts trailing blanks (space, tab, newline) in place and returns the first
// character that is not a blank.
char* HTAddress_strip(char* s);
void HTAddress_scan(char* s, HTAddressParts* parts);
// Composes the wanted parts of name, taking missing ones from related.
// Neither argument is modified.
std::string HTAddress_parse(const char* name, const char* related, int wanted);
// The same, written into result (which may be one of the arguments), so that
// a caller composing many addresses can reuse one buffer.
void HTAddress_parse(const char* name, const char* related, int wanted, std::string& result);
// What HTAddress_parse gives with an empty related address for the anchor
// part of an address and for its document (scheme, host and path, with
// punctuation), from one look at the address.
void HTAddress_splitAnchor(const char* address, std::string& document, std::string& anchor);
// The same split of the address that HTAddress_parse composes from name and
// related with every part wanted, without composing it first.
void HTAddress_parseAndSplit(const char* name, const char* related, std::string& document,
                             std::string& anchor);
// Adds search keywords to an address as its search part. Blanks (space,
// tab, newline) are cut from both ends of the keywords (in place) and each
// one within becomes "+"; "#", "%", "&", "+", "?" and every other byte
// that is no printable ASCII become "%" and two hexadecimal digits, so that
// a word is sent as it was typed. The first keywords replace any search or
// anchor part the address holds (from its first "?" or "#"), after a "?";
// later ones follow a "+".
void HTAddress_addKeywords(std::string& address, char* keywords, bool first);
// Removes "../" with the directory before it, and "./", in place.
void HTAddress_simplify(char* s);
void HTAddress_simplify(std::string& s);
// The shortest form of name as seen from base.
std::string HTAddress_relative(const char* name, const char* base);
// Appends a name (a file name, say) for the path of an address: "%", "#",
// "?", blanks, control characters and DEL become "%" and two upper-case
// hexadecimal digits, so that the address names the file whole and
// HTAddress_unescape gives the name back. Other bytes are kept.
void HTAddress_appendEscaped(std::string& address, std::string_view name);
// The text with every "%" and two hexadecimal digits turned into the byte
// they name; a "%" not followed by two such digits stays as it is.
std::string HTAddress_unescape(std::string_view text);
// Where the port of a host part begins: the position of the colon before
// it in "host:port" or "[2001:db8::1]:port", or npos when the host part
// names no port. An IPv6 literal is written in brackets, so that its own
// colons are never taken for the port's; the brackets stay in the host part.
std::size_t HTAddress_portColon(std::string_view hostPart);
