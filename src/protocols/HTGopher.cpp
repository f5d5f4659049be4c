// Gopher client: one connection per load, one request line, then a menu, a
// searchable index or a document. The module state below is one set for the
// program (one load at a time): the load's anchor and text object, the
// reader of the menu reply and the line buffer, and the table of safe
// characters. A gathered menu line never passes GOPHER_LINE_SIZE - 1
// characters.
#include "HTGopher.h"

#include "HTAddress.h"
#include "HTAnchor.h"
#include "HTConnect.h"
#include "HTFormat.h"
#include "HTSettings.h"
#include "HTReader.h"
#include "HTString.h"
#include "HTStyle.h"
#include "HTTCP.h"
#include "HTTrace.h"
#include "HText.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

struct GopherState {
    HTParentAnchor* anchor = nullptr;      // the document being built
    HText* text = nullptr;                 // its text object
    std::unique_ptr<HTTransport> borrowed; // over a descriptor given to HTGopher_setInput
    HTStyle* heading1 = nullptr;
    HTStyle* example = nullptr;
    int mode = 0;

    HTReader input; // the menu reply, a block at a time

    char line[GOPHER_LINE_SIZE]; // the menu line being cut into fields
    std::string address;         // an item's composed address, reused

    bool acceptable[256] = {};
    bool acceptableBuilt = false;
};

GopherState state;

void buildAcceptable() {
    if (state.acceptableBuilt) return;
    for (char c : GOPHER_SAFE_CHARACTERS)
        state.acceptable[static_cast<unsigned char>(c)] = true;
    state.acceptableBuilt = true;
}

void findStyles() {
    if (!state.heading1) state.heading1 = HTStyleSheet_find(defaultStyleSheet, "Heading1");
    if (!state.example) state.example = HTStyleSheet_find(defaultStyleSheet, "Example");
}

// The value of a hexadecimal digit; any other character counts as 0.
int hexValue(char c) {
    return std::max(HTString_hexValue(c), 0);
}

// Appends the selector with its escapes undone. A "%" with fewer than two
// characters after it ends the selector, and so does a decoded NUL.
void appendUnescaped(std::string_view escaped, std::string& out) {
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '%') {
            if (escaped.size() - i - 1 < 2) return;
            c = static_cast<char>(16 * hexValue(escaped[i + 1]) + hexValue(escaped[i + 2]));
            if (c == '\0') return;
            i += 2;
        }
        out += c;
    }
}

// Appends the selector as an address carries it: bytes outside the safe set
// as "%" and two lower-case hexadecimal digits.
void appendEscaped(std::string_view selector, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    assert(state.acceptableBuilt);
    for (char c : selector) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (state.acceptable[u]) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
}

bool holdsLineEnd(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// One menu item: its display text as an anchor linked to its address. The
// display text is NUL-terminated in the line buffer and may hold NULs of its
// own, which are shown like any other byte.
void HTGopher_writeItem(std::string_view text, const char* address) {
    assert(text.data()[text.size()] == '\0');
    HTChildAnchor* child = HTAnchor_findChildLinked(state.anchor, "", address, nullptr);
    HText_openAnchor(state.text, child);
    HTParentAnchor* destination = HTAnchor_parentOf(HTAnchor_mainDestination(child));
    if (destination && !HTAnchor_title(destination)) HTAnchor_setTitle(destination, text.data());
    HText_putCharacters(state.text, text.data(), static_cast<long>(text.size()));
    HText_closeAnchor(state.text);
}

// Composes the address of a menu item into state.address; false when it
// would not fit GOPHER_ADDRESS_SIZE with its terminator.
// Appends the item's host and ":" and its port, or the host alone for port
// 0 (none). A menu names an IPv6 host without brackets; an address holds it
// in them, so that its colons are not taken for the port's.
void appendHost(std::string_view host, std::string_view port, std::string& out) {
    const bool ipv6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
    if (ipv6) out += '[';
    out += host;
    if (ipv6) out += ']';
    if (port != "0") {
        out += ':';
        out += port;
    }
}

bool composeItemAddress(char type, std::string_view selector, std::string_view host,
                        std::string_view port) {
    std::string& out = state.address;
    out.clear();
    if (type == GOPHER_HTML && selector.size() > GOPHER_URL_PREFIX.size() &&
        selector.substr(0, GOPHER_URL_PREFIX.size()) == GOPHER_URL_PREFIX) {
        // Servers link to the web this way: the address follows the prefix
        // as it is, and the item's host and port play no part.
        out += selector.substr(GOPHER_URL_PREFIX.size());
    } else if (type == '8') {
        out += "telnet://";
        if (!selector.empty()) {
            out += selector;
            out += '@';
        }
        appendHost(host, port, out);
        out += '/';
    } else {
        out += "//";
        appendHost(host, port, out);
        out += '/';
        out += type;
        appendEscaped(selector, out);
    }
    return out.size() < static_cast<std::size_t>(GOPHER_ADDRESS_SIZE);
}

// Cuts one gathered menu line (`length` characters, NUL after them) into its
// fields and writes it as an item, or as plain text when it is not one.
void writeMenuLine(long length) {
    char* line = state.line;
    char* end = line + length;
    assert(length < GOPHER_LINE_SIZE && *end == '\0');
    const char type = line[0];
    // Each tab that is found is overwritten as it is cut, so that a line shown
    // as text ends at the first of them.
    char* tab[3] = {};
    if (type != '\0' && length >= 2) {
        char* from = line + 1;
        for (char*& t : tab) {
            t = static_cast<char*>(std::memchr(from, '\t', static_cast<std::size_t>(end - from)));
            if (!t) break;
            *t = '\0';
            from = t + 1;
        }
    }
    bool good = tab[2] != nullptr;
    if (type == GOPHER_INFO || type == GOPHER_ERROR) {
        // A title, a line of text or an error message: its display text is
        // shown, not followed, whatever fields follow it (servers leave the
        // selector, host and port of such lines empty, or out).
        const char* shown = tab[0] ? tab[0] : line + length;
        HText_putCharacters(state.text, line + 1, shown - line - 1);
        HText_endParagraph(state.text);
        return;
    }
    if (good) {
        // Anything behind a fourth tab is not part of the port.
        char* port = tab[2] + 1;
        if (char* fourth =
                static_cast<char*>(std::memchr(port, '\t', static_cast<std::size_t>(end - port)))) {
            *fourth = '\0';
            end = fourth;
        }
        const std::string_view portField(port, static_cast<std::size_t>(end - port));
        const std::string_view selector(tab[0] + 1, static_cast<std::size_t>(tab[1] - tab[0] - 1));
        const std::string_view host(tab[1] + 1, static_cast<std::size_t>(tab[2] - tab[1] - 1));
        if (composeItemAddress(type, selector, host, portField)) {
            HTGopher_writeItem(
                std::string_view(line + 1, static_cast<std::size_t>(tab[0] - line - 1)),
                state.address.c_str());
        } else {
            // Escaping can make a selector three times longer than its line.
            // A link cut short would lead somewhere the menu never named, so
            // such an item is shown as a bad item is: its text, no link.
            HTTrace_write(stderr, "HTGopher: Item address too long.\n");
            good = false;
        }
    } else {
        HTTrace_write(stderr, "HTGopher: Bad menu item.\n");
    }
    if (!good) {
        const char* shown = tab[0] ? tab[0] : line + length;
        HText_putCharacters(state.text, line, shown - line);
    }
    HText_endParagraph(state.text);
}

} // namespace

void HTGopher_setInput(int descriptor) {
    state.borrowed = HTTransport_borrowed(descriptor);
    state.input.endAtTextLimit(true);
    state.input.attach(state.borrowed.get());
}

int HTGopher_readCharacter() {
    for (;;) {
        const int c = state.input.next();
        if (c != '\r') return c;
    }
}

bool HTGopher_timedOutBeforeData() {
    return state.input.timedOutBeforeData();
}

void HTGopher_parseMenu(const char* address, HTParentAnchor* anchor) {
    buildAcceptable();
    // The first block is awaited before anything is shown, so that a server
    // that never answers leaves no page behind: its load fails.
    if (state.input.fill() == 0 && state.input.timedOutBeforeData()) return;
    state.anchor = anchor;
    if (!HTAnchor_title(anchor)) HTAnchor_setTitle(anchor, address);
    state.text = HText_new(anchor);
    if (!state.text) return;
    HText_startWriting(state.text);
    HText_putText(state.text, "Select one of:\n");

    for (;;) {
        // The first GOPHER_LINE_SIZE - 1 characters of a line are kept, the
        // rest of it passed over; a last line without its line feed is not
        // taken.
        const HTLine read = state.input.readLine(state.line, GOPHER_LINE_SIZE - 1,
                                                 HTLineOptions{.dropCarriageReturns = true});
        if (read.length < 0 || (!read.lineEnd && !state.input.skipLine())) break;
        const long length = read.length;
        state.line[length] = '\0';
        if (trace_on) {
            const std::string shown =
                HTString_visible(std::string_view(state.line, static_cast<std::size_t>(length)));
            HTTrace_write(stderr, "HTGopher: Menu item: %s\n", shown.c_str());
        }
        if (length == 1 && state.line[0] == '.') break;
        writeMenuLine(length);
    }
    HText_finishWriting(state.text);
}

void HTGopher_showIndex(const char* address, HTParentAnchor* anchor) {
    findStyles();
    HText* text = HText_new(anchor);
    if (!text) return;
    HText_startWriting(text);
    HText_applyStyle(text, state.heading1);
    HText_putText(text, address);
    HText_applyStyle(text, state.example);
    HText_putText(text, "\nThis is a searchable index.\n");
    if (!HTAnchor_title(anchor)) HTAnchor_setTitle(anchor, address);
    HText_finishWriting(text);
}

HTLoadResult HTGopher_load(const char* address, HTParentAnchor* anchor, int mode, int defaultPort) {
    state.mode = mode;
    buildAcceptable();
    if (!address) return HTLoadResult::failed(HTLoadFailure::NoAddress);
    if (!*address) return HTLoadResult::failed(HTLoadFailure::EmptyAddress);
    // Traces show the address and the request with their control bytes as
    // marks: they came from a document or a server.
    const std::string shownAddress = trace_on ? HTString_visible(address) : std::string();
    HTTrace_write(stdout, "HTGopher: Looking for %s\n", shownAddress.c_str());
    findStyles();

    HTTrace_write(stdout, "HTTPAccess: Looking for %s\n", shownAddress.c_str());
    // The host is found before anything else is done, the searchable-index
    // page included.
    const std::string hostText = HTAddress_parse(address, "", ADDR_HOST);
    const HTHost host = HTConnect_resolve(hostText.c_str(), defaultPort, HTPortRule::Taken);
    HTConnect_traceResolution(host, hostText.c_str());
    if (host.status != HTHostStatus::Found)
        return HTLoadResult::failed(HTLoadFailure::HostNotFound);

    // The path is "/", the type character and the selector; an empty path
    // or "/" alone is the top menu.
    const std::string path = HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION);
    std::string_view rest(path);
    if (!rest.empty()) rest.remove_prefix(1);
    char type = '1';
    if (!rest.empty()) {
        type = rest[0];
        rest.remove_prefix(1);
    }

    std::string request;
    if (type == '7') {
        HTAnchor_setSearchable(anchor);
        const std::size_t question = rest.find('?');
        if (question == std::string_view::npos) {
            HTGopher_showIndex(address, anchor);
            return HTLoadResult::done();
        }
        // A search is sent as Gopher servers expect it: the selector, a tab
        // and the keywords, each "+" of which stands for a blank the user
        // typed (the access manager put it there). The reply is a menu.
        appendUnescaped(rest.substr(0, question), request);
        request += '\t';
        for (char c : rest.substr(question + 1))
            request += c == '+' ? ' ' : c;
    } else {
        appendUnescaped(rest, request);
    }
    if (holdsLineEnd(request)) {
        HTTrace_write(stdout, "HTGopher: Refusing selector with a line end.\n");
        return HTLoadResult::failed(HTLoadFailure::RefusedAddress, -GOPHER_REFUSED_ADDRESS);
    }
    request += "\r\n";

    // Connect; a failure to make the socket shows as a failed connect.
    const HTConnection connection = HTConnect_to(host);
    if (!connection.connected()) {
        HTTrace_write(stdout, "HTTPAccess: Unable to connect to remote host for `%s'.\n",
                      shownAddress.c_str());
        return HTLoadResult::systemFailure(connection.reportError("connect"));
    }
    HTTransport& transport = *connection.transport;

    // Send.
    if (trace_on) {
        // The line end is the client's own; what comes before it is shown.
        const std::string shown =
            HTString_visible(std::string_view(request).substr(0, request.size() - 2));
        HTTrace_write(stdout, "HTGopher: Connected, writing command `%s\r\n' to socket %d\n",
                      shown.c_str(), transport.descriptor());
    }
    if (transport.write(request.data(), request.size()) < 0) {
        const int savedErrno = errno;
        HTTrace_write(stdout, "HTGopher: Unable to send command.\n");
        errno = savedErrno;
        return HTLoadResult::systemFailure(HTTCP_reportError("send"));
    }

    // Read the reply and lay it out, a menu shown as far as it came before
    // each wait for more, as a document is.
    state.input.flushOutputBeforeWaiting(true);
    state.input.endAtTextLimit(true);
    state.input.attach(&transport);
    if (state.mode == 2) type = '0';
    const bool menu = type == '1' || type == '7';
    HTTransferEnd ended;
    if (menu) {
        HTGopher_parseMenu(address, anchor);
        ended = state.input.transfer();
    } else {
        const bool html = type == '9' || type == GOPHER_HTML;
        ended = HTFormat_parseTransport(html ? FORMAT_HTML : FORMAT_PLAINTEXT, anchor, transport);
    }
    state.input.detach();
    // A server that takes the request and never answers has not sent an
    // empty menu or document: the load fails as an unreachable server's
    // does. One whose connection is cut part way has sent what arrived,
    // which is shown as an incomplete document.
    if (ended.timedOutBeforeData()) {
        HTTrace_write(stdout, "HTGopher: No reply within the time limit for `%s'.\n",
                      shownAddress.c_str());
        transport.close();
        errno = ETIMEDOUT;
        return HTLoadResult::systemFailure(HTTCP_reportError("recv"));
    }
    return ended.loadResult();
}
