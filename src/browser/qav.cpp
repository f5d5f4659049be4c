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
#include "HTFormInput.h"
#include "HTCharset.h"
#include "HTCookie.h"
#include "HTForeign.h"
#include "HTHistory.h"
#include "HTSettings.h"
#include "HTTrace.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTTerminal.h"
#include "HTTerminfo.h"
#include "HText.h"
#include "HTextDisplay.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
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
// Meant as "no page breaks": 999999 lines, which a 16-bit page height holds
// as 999999 mod 65536 = 16959. Kept, since where -n output puts its form
// feeds for a very long document depends on it.
constexpr int NONINTERACTIVE_PAGE_HEIGHT = 16959;
constexpr std::size_t NONINTERACTIVE_BUFFER = 64 * 1024; // bytes of standard output

// Exit statuses besides 0 and 2 (see the manual page).
constexpr int OUTPUT_FAILED_STATUS = 3;   // -n: standard output could not be written
constexpr int OUT_OF_MEMORY_STATUS = 255; // as a chunk that cannot grow ends it

// A command line that cannot be carried out (a page measure out of range).
constexpr int USAGE_STATUS = 1;

struct StartUp {
    std::string defaultDefault;     // "file://" + local host name + "/"
    const char* address = nullptr;  // the first argument that is no option
    std::vector<const char*> words; // every later one: search keywords
    std::string initialAddress;
    bool widthGiven = false;  // by -w with a number
    bool heightGiven = false; // by -p with a number
    // Standard output's buffer in non-interactive mode; it lives as long as
    // the program, so that the stream can still be flushed at exit.
    char outputBuffer[NONINTERACTIVE_BUFFER];
};

StartUp state;

// The number after "-p" or "-w" as a "%d" conversion reads it (leading
// blanks and a sign allowed), or fallback when none can be read. Values
// beyond the range of int are held at its ends, where checkRange refuses
// them. A small page is laid out as asked, down to one line or column.
int numberAfter(const char* text, int fallback) {
    long value = 0;
    if (!HTString_readNumber(text, &value)) return fallback;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// True when the whole argument is a number ("40", "-3"), as the number of
// "-w 40" and "-p 10" is; anything else after a bare -w or -p is no part of
// the option (the address in "-w page.html").
bool isNumber(const char* text) {
    if (*text == '+' || *text == '-') ++text;
    if (*text == '\0') return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

constexpr const char* USAGE = "usage: qav [options] [address [keywords ...]]\n";

void showHelp() {
    std::fputs(USAGE, stdout);
    std::fputs("\n"
               "  -n            write the whole document to standard output and end\n"
               "  -p LINES      page height, the prompt line included\n"
               "  -w COLUMNS    page width\n"
               "  -na           show no reference numbers\n"
               "  -a FORMAT     the reference mark, a printf format such as [%d]\n"
               "  -l FILE       append a line per fetch to the access log FILE-<pid>\n"
               "  -h HOST       the user is on HOST: remote home page, HOST in the log\n"
               "  -v            write trace messages\n"
               "  --http=1.1    http: speaks today's HTTP/1.1 (port 80), as web servers do\n"
               "  --http=0.9    http: sends the early one-line request (port 2784); the\n"
               "                default, for servers of the early web (QAV_HTTP sets it too)\n"
               "  --help        show this summary and end\n"
               "  --version     show the version and end\n"
               "\n"
               "In a terminal the page fits its size unless -p or -w is given.\n"
               "At the prompt, type a reference number or a command; Help lists them.\n"
               "The manual page qav(1) tells the commands, the environment and the files.\n",
               stdout);
    std::exit(0);
}

// A page measure below one (a page of no line or column shows nothing of
// the document) or beyond its limit: one line saying so, the usage line,
// status 1. The unit is named in the singular.
void checkRange(const char* what, long value, long limit, const char* unit) {
    if (value >= 1 && value <= limit) return;
    if (value < 1) {
        std::fprintf(stderr, "qav: page %s %ld is below the minimum of 1 %s\n", what, value, unit);
    } else {
        std::fprintf(stderr, "qav: page %s %ld is beyond the limit of %ld %ss\n", what, value,
                     limit, unit);
    }
    std::fputs(USAGE, stderr);
    std::exit(USAGE_STATUS);
}

// QAV_HTTP or --http=: "1.1" makes http: speak today's HTTP, "0.9" the
// early request; any other value is refused with the usage line, status 1.
void chooseHTTP(const char* value, const char* from) {
    const std::string_view version(value);
    if (version == "1.1" || version == "0.9") {
        today_http = version == "1.1";
        return;
    }
    std::fprintf(stderr, "qav: %s%s is not an HTTP version qav speaks (1.1 or 0.9)\n", from,
                 HTString_visible(value).c_str());
    std::fputs(USAGE, stderr);
    std::exit(USAGE_STATUS);
}

// The page measure of -p or -w from the text after the option, or fallback
// when it holds no number; true when it holds one, which must be in range.
bool readPageMeasure(const char* number, int fallback, int* measure, const char* what, long limit,
                     const char* unit) {
    long given = 0;
    if (!HTString_readNumber(number, &given)) {
        *measure = fallback;
        return false;
    }
    *measure = numberAfter(number, fallback);
    checkRange(what, *measure, limit, unit);
    return true;
}

void scanArguments(int argc, char** argv) {
    // The command line comes after the environment.
    if (const char* chosen = std::getenv("QAV_HTTP")) chooseHTTP(chosen, "QAV_HTTP=");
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
        // "-w 40" and "-p 10": the number as the next argument.
        const bool numberNext = (option == "-p" || option == "-w") && next && isNumber(next);
        const char* number = numberNext ? argv[++i] : arg + 2;
        if (option == "--help") {
            showHelp();
        } else if (option == "--version") {
            std::printf("qav %s\n", QAV_VERSION);
            std::exit(0);
        } else if (option.substr(0, 7) == "--http=") {
            chooseHTTP(arg + 7, "--http=");
        } else if (option == "-v") {
            trace_on = TRUE;
        } else if (arg[1] == 'p') {
            // No number: the default for the mode (-1 until it is chosen).
            state.heightGiven =
                readPageMeasure(number, -1, &page_height, "height", HTTERMINAL_MAX_HEIGHT, "line");
        } else if (arg[1] == 'w') {
            // No number: the default, which in a terminal is its width.
            state.widthGiven =
                readPageMeasure(number, static_cast<int>(HTTERMINAL_DEFAULT_WIDTH), &page_width,
                                "width", HTTERMINAL_MAX_WIDTH, "column");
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
        } else {
            std::fprintf(stderr, "qav: unknown option %s ignored\n", HTString_visible(arg).c_str());
        }
    }
}

// The limit on a document's text from QAV_MAX_DOCUMENT: a whole number of
// bytes from 1 up, digits only. Another value (junk, 0, a negative number,
// one too large to hold) is ignored with a line saying so, and the default
// limit stays: the variable only ever tightens or loosens a safety bound,
// so a slip in it is no reason to refuse the run, nor to go without the
// bound. Not set, or set empty: the default, silently.
void readDocumentLimit() {
    const char* text = std::getenv("QAV_MAX_DOCUMENT");
    if (!text || !*text) return;
    const std::string_view value(text);
    long long bytes = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
    if (error == std::errc{} && end == value.data() + value.size() && bytes >= 1) {
        max_document = bytes;
        return;
    }
    std::fprintf(stderr,
                 "qav: QAV_MAX_DOCUMENT `%s' is not a number of bytes from 1 to %lld; the limit "
                 "stays %lld bytes\n",
                 HTString_visible(value).c_str(), LLONG_MAX, max_document);
}

// The log is appended to only when its name is a regular file of the user
// running qav with no other name: a symbolic link planted at the name is
// not followed, a FIFO or a device there neither holds start-up up nor
// receives the log, a file another user made ready at the predictable
// <name>-<pid> in a shared directory is not fed, and neither is a hard link
// to a file of the user's elsewhere. Null when it cannot be had.
FILE* openLogFile(const std::string& name) {
    int fd = ::open(name.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_nlink != 1) {
        ::close(fd);
        return nullptr;
    }
    FILE* log = ::fdopen(fd, "a");
    if (!log) ::close(fd);
    return log;
}

void openAccessLog() {
    if (!log_file_name && remote_host) log_file_name = REMOTE_LOG;
    if (!log_file_name) return;
    std::string fullName = std::string(log_file_name) + "-" + std::to_string(getpid());
    access_log = openLogFile(fullName);
    if (!access_log)
        std::fprintf(stderr, "QAV: Can't open log file %s\n", HTString_visible(fullName).c_str());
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
        HTAddress_addKeywords(state.initialAddress, copy.data(), first);
        first = false;
        if (state.initialAddress.size() > MAX_INITIAL_ADDRESS) return;
    }
}

// The address names files from the root, never from the current directory
// (see composed): when the first document is a file name without scheme or
// leading "/" and a file of that name is in the current directory, a load
// that fails tells the user the name that opens it.
void noteFileHere(const char* name) {
    if (name[0] == '/' || !HTAddress_parse(name, "", ADDR_SCHEME).empty()) return;
    struct stat info {};
    if (::stat(name, &info) != 0 || S_ISDIR(info.st_mode)) return;
    char directory[PATH_MAX];
    if (!::getcwd(directory, sizeof directory)) return;
    std::string full = std::string(directory) + "/" + name;
    HTAddress_simplify(full);
    HTAccess_setFirstFailureNote("QAV: A file `" + HTString_visible(name) +
                                 "' is in the current directory: " + HTString_visible(full) +
                                 " opens it.\n");
}

void formInitialAddress() {
    if (state.address) {
        state.initialAddress = composed(state.address);
        appendKeywords();
        noteFileHere(state.address);
    } else {
        const char* custom = std::getenv("QAV_HOME");
        const char* home = custom ? custom : remote_host ? REMOTE_HOME : DEFAULT_HOME;
        state.initialAddress = composed(home);
        HTTrace_write(stderr, "HTBrowse: Using custom home page %s i.e. address %s\n",
                      custom ? custom : "(null)", state.initialAddress.c_str());
    }
    if (state.initialAddress.size() > MAX_INITIAL_ADDRESS) {
        std::fprintf(stderr, "QAV: Address too long (more than %zu characters).\n",
                     MAX_INITIAL_ADDRESS);
        std::exit(2);
    }
    HTTrace_write(stderr, "HTBrowse: DefaultDefault is %s, Initial page is %s\n",
                  state.defaultDefault.c_str(), state.initialAddress.c_str());
}

void loadFirstDocument() {
    // A load that reports success but made no text object has shown nothing.
    if (HTAccess_loadAddress(state.initialAddress.c_str()) && HText_current) {
        HTHistory_add(HText_currentAnchor);
        return;
    }
    // A first document that is not text, saved, handed to a program or
    // left by the user, leaves nothing to show: the program ends as it
    // ends when nothing is left to do.
    if (HTForeign_offered() && !HText_current) {
        std::fflush(stdout);
        std::exit(0);
    }
    HTAccess_reportFailure(state.initialAddress.c_str());
}

// Memory running out anywhere (every allocation of the program's own goes
// through operator new) ends the program in one way: what is buffered for
// standard output goes out, one line on standard error, status 255. Nothing
// here allocates.
void outOfMemory() {
    std::fflush(stdout);
    static const char message[] = "QAV: Out of memory.\n";
    if (::write(STDERR_FILENO, message, sizeof message - 1) < 0) {
        // Nothing more can be told.
    }
    std::_Exit(OUT_OF_MEMORY_STATUS);
}

// Non-interactive output that cannot be written ends the program at once,
// rather than being lost while the run goes on to exit 0: a closed pipe
// ends it quietly, as other filters end, any other failure with a line
// naming the error; both with OUTPUT_FAILED_STATUS.
[[noreturn]] void outputFailed(int error) {
    if (error != EPIPE) std::fprintf(stderr, "QAV: Can't write output: %s\n", std::strerror(error));
    std::_Exit(OUTPUT_FAILED_STATUS);
}

ssize_t writeOutput(void*, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t written = ::write(STDOUT_FILENO, bytes + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) outputFailed(written < 0 ? errno : EIO);
        done += static_cast<std::size_t>(written);
    }
    return static_cast<ssize_t>(size);
}

// In non-interactive mode standard output becomes a stream whose writes go
// through writeOutput, so that every write, wherever in the program it is
// made, is checked. SIGPIPE is ignored so that a closed pipe is seen as the
// failed write it is.
void checkOutputWrites() {
    std::signal(SIGPIPE, SIG_IGN);
    cookie_io_functions_t io{nullptr, writeOutput, nullptr, nullptr};
    if (FILE* checked = fopencookie(nullptr, "w", io)) stdout = checked;
}

// Text from outside is made visible where it is written (lines, titles,
// listings, messages). Trace lines and diagnostics echo addresses, names and
// replies as they came, so the streams they use get a net as well: every
// control byte becomes HTSTRING_CONTROL_MARK on the way out, except tab and
// line feed, and on standard output the form feed that qav itself writes
// between pages (a form feed from a document is already a mark by then).
struct VisibleStream {
    int descriptor;
    bool keepFormFeed;
    bool checked; // a failed write ends the program, as writeOutput does
    // The start of a UTF-8 sequence that the last write cut short: whether
    // its bytes make a control is known once the next write brings the rest.
    char held[3] = {};
    std::size_t heldLength = 0;
};

VisibleStream visibleStdout{STDOUT_FILENO, true, false};
VisibleStream visibleStderr{STDERR_FILENO, false, false};

ssize_t writeVisible(void* cookie, const char* bytes, std::size_t size) {
    auto* stream = static_cast<VisibleStream*>(cookie);
    char piece[4096];
    for (std::size_t done = 0; done < size;) {
        std::size_t length = stream->heldLength;
        std::memcpy(piece, stream->held, length);
        const std::size_t taken = std::min(size - done, sizeof piece - length);
        std::memcpy(piece + length, bytes + done, taken);
        done += taken;
        length += taken;
        stream->heldLength = HTString_cutSequence(piece, length);
        length -= stream->heldLength;
        std::memcpy(stream->held, piece + length, stream->heldLength);
        HTString_markControls(piece, length, stream->keepFormFeed);
        if (stream->checked) {
            writeOutput(nullptr, piece, length);
        } else {
            for (std::size_t sent = 0; sent < length;) {
                ssize_t written = ::write(stream->descriptor, piece + sent, length - sent);
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) return -1;
                sent += static_cast<std::size_t>(written);
            }
        }
    }
    return static_cast<ssize_t>(size);
}

FILE* visibleStream(VisibleStream* stream) {
    cookie_io_functions_t io{nullptr, writeVisible, nullptr, nullptr};
    return fopencookie(stream, "w", io);
}

// Standard error always goes through the net (it carries little); standard
// output only when tracing, since otherwise all it carries is made visible
// at its source, and the document's bulk should not pay for a second pass.
void makeStreamsVisible() {
    if (FILE* visible = visibleStream(&visibleStderr)) {
        std::setvbuf(visible, nullptr, _IONBF, 0);
        stderr = visible;
    }
    if (!trace_on) return;
    visibleStdout.checked = !interactive;
    if (FILE* visible = visibleStream(&visibleStdout)) stdout = visible;
}

// Writes the pages after the first, each followed by a form feed.
void writeRemainingPages() {
    std::putchar('\f');
    while (HText_current && HText_hasPageBelow(HText_current)) {
        HText_pageDown(HText_current);
        std::putchar('\f');
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::set_new_handler(outOfMemory);
    // Once, before anything is laid out: a UTF-8 locale lays text out in
    // the columns characters take; any other keeps the byte layout.
    HTCharset_detectLocale();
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
    if (!interactive) checkOutputWrites();
    makeStreamsVisible();
    readDocumentLimit();
    if (interactive) {
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        // Fetching a form's reply again sends the form again: asked first.
        HTAccess_setResendCheck(HTFormInput_confirmResend);
    } else {
        std::setvbuf(stdout, state.outputBuffer, _IOFBF, sizeof state.outputBuffer);
    }
    // Non-interactive output shows no line twice, so the document's lines
    // need not stay in memory once finished.
    if (!interactive) HText_spoolLines(TRUE);
    // Nor is any reference followed: its anchors need not be kept.
    if (!interactive) HTAnchor_keepReferencesLean(TRUE);
    // A user may save or view a document's source; output that is written
    // once keeps none.
    if (interactive) HText_keepSources(TRUE);
    // Interactively, a document that is not text is offered to be saved or
    // handed to a program; with -n it fails as a load.
    if (interactive) HTForeign_catchDocuments();
    // Headings, emphasis and reference marks as the terminal can show them.
    if (interactive) HTTerminfo_showEmphasis();
    HTextDisplay_showFirstPages();
    HText_checkReferenceFormat(reference_format); // a refused -a format is reported now, once
    // In interactive mode the page fits the terminal, in what the options
    // leave open; -n writes to a file or a pipe as often as not, and keeps
    // the fixed defaults whatever standard output is.
    if (interactive) HTTerminal_choosePageSize(state.widthGiven, state.heightGiven);
    if (page_height == -1) page_height = NONINTERACTIVE_PAGE_HEIGHT;
    openAccessLog();
    // The cookies of earlier runs, when QAV_COOKIE_JAR names a jar; it is
    // written again at the end of the run.
    HTCookie_startJar();
    formInitialAddress();
    if (interactive) HTBrowse_catchInterrupts();
    HTBrowse_beginInterruptible();
    loadFirstDocument();
    HTBrowse_endInterruptible();

    if (!interactive) {
        writeRemainingPages();
        if (HTAccess_firstLoadFailed()) return ACCESS_FAILURE_STATUS;
        // A document cut short has been written as far as it came.
        return HTAccess_isIncomplete(HText_currentAnchor) ? INCOMPLETE_STATUS : 0;
    }
    // The program ends from inside the command interpreter (Quit, Exit, the
    // end of standard input, or nothing left to do).
    for (;;)
        HTBrowse_doCommand();
}
