// Fuzz target: arbitrary command lines through the command interpreter on a
// loaded document, as a user types them. Two fixed documents are in memory
// (the first searchable, with references of every kind); the input chooses
// the screen size and tracing, then each of its lines is one command.
// No load may reach the network or the file system: every socket call
// fails, and file addresses go to a gateway that cannot be reached.
#include "HTAnchor.h"
#include "HTBrowse.h"
#include "HTFormat.h"
#include "HTHistory.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HText.h"

#include <stdio_ext.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// A command line holds at most this many characters with its newline, as
// the interpreter reads them; a longer input line is given in pieces.
constexpr std::size_t LINE_PIECE = 1023;
// Enough commands to walk the history and the pages; more only slow a run.
constexpr int MAX_COMMANDS = 256;

constexpr const char* FIRST = "file://fuzz.host/dir/a.html";
constexpr const char* SECOND = "file://fuzz.host/dir/b.html";

constexpr std::string_view FIRST_TEXT =
    "<title>First</title><isindex><h1>Heading</h1><a name=\"top\">Top</a>\n"
    "<p>To <a href=\"b.html\">the second</a>, to <a href=\"b.html#part\">its part</a>,\n"
    "to <a href=\"#sec\">a section here</a>, to <a href=\"c.html\">one not in memory</a>.\n"
    "<ul><li><a href=\"telnet://user@fuzz.host:23\">telnet</a>"
    "<li><a href=\"rlogin://fuzz.host\">rlogin</a><li><a href=\"news:comp.fuzz\">news</a>"
    "<li><a href=\"gopher://fuzz.host/1/\">gopher</a><li><a href=\"http://fuzz.host/x\">http</a>"
    "<li><a href=\"wais://fuzz.host/db\">wais</a><li><a href=\"odd:thing\">unknown</a></ul>\n"
    "<p>A paragraph long enough to be folded over several lines of a narrow screen, so that "
    "the pages run on.<p>Another.<p>And another one.<p>One more.<p>Still more text.\n"
    "<h2><a name=\"sec\">Section</a></h2><dl><dt>Term<dd>Its definition, long enough to fold."
    "</dl><pre>literal\n  lines\n</pre><p>Back to <a href=\"#top\">the top</a>.\n";

// The second document in three forms: many references, a single one, and
// none (only a place), for the prompt's and the listing's cases. No form has a
// title: a title would stay with the anchor from one input to the next.
constexpr std::string_view SECOND_TEXTS[] = {
    "<h1>Second</h1><p>Back to <a href=\"a.html\">the first</a>.\n"
    "<ol><li>one<li>two<li>three<li>four<li>five<li>six</ol>\n"
    "<h2><a name=\"part\">Part</a></h2><p>To <a href=\"a.html#sec\">the first's section</a>.\n"
    "<xmp>example <a href=x> text</xmp><p>The end.\n",
    "<h1>Single</h1><p>Only <a href=\"a.html\">one reference</a>.<p>And <a name=\"part\">a "
    "place</a>.\n",
    "<h1>None</h1><p>No reference, only <a name=\"part\">a place</a>.<p>More.<p>The end.\n",
};

struct FuzzState {
    int commands = -1; // the descriptor standard input reads from
};
FuzzState state;

void parseDocument(const char* address, std::string_view text) {
    HTParentAnchor* anchor = HTAnchor_parentOf(HTAnchor_forAddress(address));
    std::size_t at = 0;
    HTML_parseFrom(anchor, [&]() -> int {
        return at < text.size() ? static_cast<unsigned char>(text[at++]) : EOF;
    });
}

bool setUp() {
    // The first page is written to stdout while it is laid out, and the
    // interpreter writes its prompts and listings there too.
    if (!std::freopen("/dev/null", "w", stdout)) return false;
    HTSocket_setHostName("fuzz.host");
    HTSocket_injectFailure(HTSocketCall::Socket, ENETUNREACH, 0, -1);
    HTSocket_injectFailure(HTSocketCall::Connect, ENETUNREACH, 0, -1);
    HTSocket_injectFailure(HTSocketCall::Gethostbyname, 0, 0, -1);
    setenv("QAV_file_GATEWAY", "http://127.0.0.190:1/", 1);
    state.commands = memfd_create("fuzz-commands", 0);
    return state.commands >= 0 && dup2(state.commands, STDIN_FILENO) == STDIN_FILENO;
}

// Standard input holds exactly this line, read from its start. Whatever
// stdin still buffers is dropped first (fseek may keep a buffer that seems
// to cover the new position, so the descriptor is rewound directly).
bool feed(const uint8_t* line, std::size_t size) {
    __fpurge(stdin);
    std::clearerr(stdin);
    if (ftruncate(state.commands, 0) != 0) return false;
    if (pwrite(state.commands, line, size, 0) != static_cast<ssize_t>(size)) return false;
    return lseek(STDIN_FILENO, 0, SEEK_SET) == 0;
}

// The interpreter ends the program on Quit and Exit (any word that begins
// with their letters may stand for them) and when nothing is left to do;
// the fuzzer must keep running, so those cases are not handed to it.
bool endsProgram(const uint8_t* line, std::size_t size) {
    std::size_t i = 0;
    while (i < size && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < size && std::strchr("qQeE", line[i]) != nullptr;
}

bool nothingLeft() {
    return !HText_hasPageBelow(HText_current) && !HTAnchor_hasChildren(HText_currentAnchor) &&
           !HTAnchor_isSearchable(HText_currentAnchor) && !HTHistory_canGoBack();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready) std::abort();
    if (size < 2) return 0;

    // The first byte: tracing, reference marks and the page height; the
    // second: the page width and the form of the second document.
    trace_on = (data[0] & 1) != 0;
    show_reference_numbers = (data[0] & 2) == 0;
    interactive = TRUE;
    page_height = 3 + (data[0] >> 2);
    page_width = 10 + data[1] % 100;
    std::string_view second = SECOND_TEXTS[data[1] / 100 % std::size(SECOND_TEXTS)];
    data += 2;
    size -= 2;

    parseDocument(SECOND, second);
    parseDocument(FIRST, FIRST_TEXT); // the current document
    HTHistory_add(HText_currentAnchor);

    std::size_t at = 0;
    for (int n = 0; n < MAX_COMMANDS && at < size && !nothingLeft(); ++n) {
        const uint8_t* line = data + at;
        const void* newline = std::memchr(line, '\n', size - at);
        std::size_t length = newline ? static_cast<const uint8_t*>(newline) - line + 1 : size - at;
        if (length > LINE_PIECE) length = LINE_PIECE;
        at += length;
        if (endsProgram(line, length)) continue;
        if (!feed(line, length)) std::abort();
        HTBrowse_doCommand();
    }

    trace_on = FALSE;
    HTHistory_clear();
    // Each input frees its text objects, so allocations balance and the leak
    // check sees only what was really lost.
    HText_freeAll();
    return 0;
}
