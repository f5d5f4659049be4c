// qav: a hypertext browser for plain character terminals.
//
// Start-up reads the command line into the global settings, opens the access
// log, composes the address of the first document, loads it and records it
// in the history. Then the command interpreter runs until the user quits, or,
// with -n, the remaining pages are written one after another.

#include "HTAccess.h"
#include "HTAddress.h"
#include "HTAnchor.h"
#include "HTBrowse.h"
#include "HTHistory.h"
#include "HTSettings.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HText.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// The first document's address, keywords included, holds at most this many
// characters; a longer one is refused rather than cut, since a cut address
// would silently name another document or search for other words.
constexpr std::size_t MAX_INITIAL_ADDRESS = 1023;

// The directory of the home pages, <install prefix>/lib/QAV, is given by the
// build (see CMakeLists.txt); the default prefix /usr/local gives
// file:/usr/local/lib/QAV/default.html.
#ifndef QAV_LIBRARY_DIR
#error "QAV_LIBRARY_DIR, the installed home page directory, must be defined by the build"
#endif
constexpr const char* DEFAULT_HOME = "file:" QAV_LIBRARY_DIR "/default.html";
constexpr const char* REMOTE_HOME = "file:" QAV_LIBRARY_DIR "/remote.html";
constexpr const char* REMOTE_LOG = "/usr/adm/qav-log/qav-log";
constexpr int INTERACTIVE_PAGE_HEIGHT = 24;
constexpr int NONINTERACTIVE_PAGE_HEIGHT = 16959;
constexpr std::size_t NONINTERACTIVE_BUFFER = 64 * 1024; // bytes of standard output

struct StartUp {
    std::string defaultDefault;     // "file://" + local host name + "/"
    const char* address = nullptr;  // the first argument that is no option
    std::vector<const char*> words; // every later one: search keywords
    std::string initialAddress;
    // Standard output's buffer in non-interactive mode; it lives as long as
    // the program, so that the stream can still be flushed at exit.
    char outputBuffer[NONINTERACTIVE_BUFFER];
};

StartUp state;

// The number after "-p" or "-w" as a "%d" conversion reads it (leading
// blanks and a sign allowed), or fallback when none can be read. Values
// beyond the range of int are held at its ends. Small or negative heights
// and widths are kept as given, not refused: the text object copes with
// them, and a user who asks for a tiny page gets one.
int numberAfter(const char* text, int fallback) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text) return fallback;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void scanArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            if (!state.address)
                state.address = arg;
            else
                state.words.push_back(arg);
            continue;
        }
        std::string_view option(arg);
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "-v") {
            trace_on = TRUE;
        } else if (arg[1] == 'p') {
            page_height = numberAfter(arg + 2, -1);
        } else if (arg[1] == 'w') {
            page_width = numberAfter(arg + 2, 79);
        } else if (arg[1] == 'h' || arg[1] == 'l' || option == "-a") {
            if (!next) return; // an option needing an argument stands last
            if (arg[1] == 'h')
                remote_host = next;
            else if (arg[1] == 'l')
                log_file_name = next;
            else
                reference_format = next;
            ++i;
        } else if (option == "-n") {
            interactive = FALSE;
        } else if (option == "-na") {
            show_reference_numbers = FALSE;
        }
    }
}

void openAccessLog() {
    if (!log_file_name && remote_host) log_file_name = REMOTE_LOG;
    if (!log_file_name) return;
    std::string fullName = std::string(log_file_name) + "-" + std::to_string(getpid());
    access_log = std::fopen(fullName.c_str(), "a");
    if (!access_log) std::fprintf(stderr, "QAV: Can't open log file %s\n", fullName.c_str());
}

std::string composed(const char* address) {
    std::string result = HTAddress_parse(address, state.defaultDefault.c_str(),
                                         ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_PUNCTUATION);
    HTAddress_simplify(result);
    return result;
}

void appendKeywords() {
    bool first = true;
    for (const char* word : state.words) {
        std::string copy(word);
        char* keyword = HTAddress_strip(copy.data());
        for (char* p = keyword; *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c >= 1 && c <= 32) *p = '+';
        }
        if (first) {
            std::size_t question = state.initialAddress.find('?');
            if (question != std::string::npos) state.initialAddress.erase(question);
            state.initialAddress += '?';
            first = false;
        } else {
            state.initialAddress += '+';
        }
        state.initialAddress += keyword;
        if (state.initialAddress.size() > MAX_INITIAL_ADDRESS) return;
    }
}

void formInitialAddress() {
    if (state.address) {
        state.initialAddress = composed(state.address);
        appendKeywords();
    } else {
        const char* custom = std::getenv("QAV_HOME");
        const char* home = custom ? custom : remote_host ? REMOTE_HOME : DEFAULT_HOME;
        state.initialAddress = composed(home);
        if (trace_on) {
            std::fprintf(stderr, "HTBrowse: Using custom home page %s i.e. address %s\n",
                         custom ? custom : "(null)", state.initialAddress.c_str());
        }
    }
    if (state.initialAddress.size() > MAX_INITIAL_ADDRESS) {
        std::fprintf(stderr, "QAV: Address too long (more than %zu characters).\n",
                     MAX_INITIAL_ADDRESS);
        std::exit(2);
    }
    if (trace_on) {
        std::fprintf(stderr, "HTBrowse: DefaultDefault is %s, Initial page is %s\n",
                     state.defaultDefault.c_str(), state.initialAddress.c_str());
    }
}

void loadFirstDocument() {
    // A load that reports success but made no text object has shown nothing.
    if (HTAccess_loadAddress(state.initialAddress.c_str()) && HText_current) {
        HTHistory_add(HText_currentAnchor);
        return;
    }
    std::printf("\nQAV: Can't access `%s'\n", state.initialAddress.c_str());
    if (!HText_current) {
        std::fflush(stdout);
        std::exit(2);
    }
}

// Writes the pages after the first, each followed by a form feed.
int writeRemainingPages() {
    std::putchar('\f');
    while (HText_current && HText_hasPageBelow(HText_current)) {
        HText_pageDown(HText_current);
        std::putchar('\f');
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    HTStringVar defaultDefault;
    HTString_copyAlloc(&defaultDefault, "file://");
    HTString_catAlloc(&defaultDefault, HTTCP_hostName());
    HTString_catAlloc(&defaultDefault, "/");
    state.defaultDefault = *defaultDefault;

    scanArguments(argc, argv);
    // In interactive mode every finished line must reach the user at once,
    // even when standard output is a pipe (a terminal is line-buffered
    // anyway); non-interactive output is fully buffered, in a buffer large
    // enough that a whole document costs few writes.
    if (interactive)
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    else
        std::setvbuf(stdout, state.outputBuffer, _IOFBF, sizeof state.outputBuffer);
    HText_checkReferenceFormat(reference_format); // a refused -a format is reported now, once
    if (page_height == -1)
        page_height = interactive ? INTERACTIVE_PAGE_HEIGHT : NONINTERACTIVE_PAGE_HEIGHT;
    openAccessLog();
    formInitialAddress();
    loadFirstDocument();

    if (!interactive) return writeRemainingPages();
    // The program ends from inside the command interpreter (Quit, Exit, or
    // nothing left to do). Until the interpreter is built, its stand-in ends
    // the program with status 0 at the first call, after the first page.
    for (;;)
        HTBrowse_doCommand();
}
