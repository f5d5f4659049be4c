#include "HTBrowse.h"

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTHistory.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTString.h"
#include "HText.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A command line holds at most 1023 characters with its newline; a longer
// line is read in pieces of that size, each carried out as a command.
constexpr int COMMAND_LINE_SIZE = 1024;

// The prompt leaves out "Quit, " once the pieces before it add up to this.
constexpr int PROMPT_QUIT_LIMIT = 48;

constexpr const char* VERSION = "1.1";

struct BrowseState {
    char command_line[COMMAND_LINE_SIZE] = {};
};
BrowseState state;

// Set while SIGINT is to interrupt rather than end the program; read by the
// handler, so apart from the state and of a type a handler may read.
volatile std::sig_atomic_t interruptible = 0;

extern "C" void onInterrupt(int) {
    if (interruptible) {
        HTSocket_requestInterrupt();
        return;
    }
    // The default action, as before the handler was installed.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
}

[[noreturn]] void endProgram() {
    std::fflush(stdout);
    std::exit(0);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads a number as a "%d" conversion would: blanks, an optional sign and
// digits. A value too large for a long is clamped, which puts it out of the
// range of any reference number or history entry.
bool readNumber(const char* s, long* number) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(s, &end, 10);
    if (end == s) return false;
    if (errno == ERANGE) value = value < 0 ? LONG_MIN : LONG_MAX;
    *number = value;
    return true;
}

void writePrompt(int searchable) {
    std::string prompt;
    int counter = 0;
    if (searchable) {
        prompt += "K <keywords>, ";
        counter += 14;
    }
    if (HTAnchor_hasChildren(HText_currentAnchor)) {
        long count = HText_anchorCount(HText_current);
        if (count > 1) {
            prompt += "1-" + std::to_string(count) + ", ";
            counter += 6; // whatever the number of digits
        } else {
            prompt += "1, ";
            counter += 3;
        }
    }
    if (HTHistory_canGoBack()) {
        prompt += "Back, ";
        counter += 6;
    }
    if (HText_hasPageAbove(HText_current)) {
        prompt += "Up, ";
        counter += 4;
    }
    if (HText_hasPageBelow(HText_current)) {
        prompt += "<RETURN> for more, ";
        counter += 19;
    }
    if (counter < PROMPT_QUIT_LIMIT) prompt += "Quit, ";
    prompt += "or Help: ";
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout); // the prompt has no newline; the user must see it now
}

void cannotMove(const char* command) {
    std::printf("\n\n   Can't take the %s link from the last", command);
    if (!HTHistory_canGoBack()) std::fputs(" document as there is no last", stdout);
    std::fputs(" document.\n", stdout);
}

// "in " when the anchor is a place inside a titled document, then that title,
// or else the anchor's own address.
void writeAnchorName(HTAnchor* anchor) {
    HTParentAnchor* parent = HTAnchor_parentOf(anchor);
    const char* title = HTAnchor_title(parent);
    const char* in = (title && !HTAnchor_isParent(anchor)) ? "in " : "";
    // Titles and addresses come from documents: shown, never obeyed.
    if (title) {
        std::printf("%s%s\n", in, HTString_visible(title).c_str());
    } else {
        std::optional<std::string> address = HTAnchor_address(anchor);
        std::printf("%s%s\n", in, HTString_visible(address.value_or("")).c_str());
    }
}

// Carries out the command word's row of the command table. FALSE when no
// row applies, so that the line is taken as search keywords or refused.
bool runCommand(char* word, char* argument, int searchable) {
    char first = *word;
    if (first == '\n') {
        if (HText_hasPageBelow(HText_current)) HText_pageDown(HText_current);
        return true;
    }
    if (first >= '0' && first <= '9') {
        long number = 0;
        if (!readNumber(word, &number)) return false;
        if (number < 1 || number > HText_anchorCount(HText_current)) return false;
        HTBrowse_selectReference(number);
        return true;
    }
    switch (first) {
    case 'B':
    case 'b':
        if (!HTBrowse_matchCommand("BACK")) return false;
        if (HTHistory_canGoBack()) {
            HTAccess_loadAnchor(HTHistory_back());
        } else {
            std::fputs("\n   The BACK command cannot be used,", stdout);
            std::fputs(" as there are no previous documents\n", stdout);
        }
        return true;
    case 'E':
    case 'e':
        if (!HTBrowse_matchCommand("EXIT")) return false;
        endProgram();
    case 'F':
    case 'f':
    case 'K':
    case 'k':
        if (!searchable) return false;
        if (!HTBrowse_matchCommand(first == 'F' || first == 'f' ? "FIND" : "KEYWORDS"))
            return false;
        if (HTAccess_search(argument)) HTHistory_add(HText_currentAnchor);
        return true;
    case 'G':
    case 'g':
        if (!HTBrowse_matchCommand("GOTO")) return false;
        if (HTAccess_loadRelative(argument)) HTHistory_add(HText_currentAnchor);
        return true;
    case 'H':
    case 'h':
        if (HTBrowse_matchCommand("HELP")) {
            HTBrowse_help();
            return true;
        }
        if (!HTBrowse_matchCommand("HOME")) return false;
        if (HTHistory_canGoBack()) {
            HTAccess_loadAnchor(HTHistory_recall(1));
        } else {
            HText_pageTop(HText_current);
        }
        return true;
    case 'L':
    case 'l':
        if (!HTBrowse_matchCommand("LIST")) return false;
        HTBrowse_listReferences();
        return true;
    case 'N':
    case 'n':
        if (!HTBrowse_matchCommand("NEXT")) return false;
        if (HTHistory_canMoveBy(1)) {
            HTAccess_loadAnchor(HTHistory_moveBy(1));
        } else {
            cannotMove("NEXT");
        }
        return true;
    case 'P':
    case 'p':
        if (!HTBrowse_matchCommand("PREVIOUS")) return false;
        if (HTHistory_canMoveBy(-1)) {
            HTAccess_loadAnchor(HTHistory_moveBy(-1));
        } else {
            cannotMove("PREVIOUS");
        }
        return true;
    case 'Q':
    case 'q':
        if (!HTBrowse_matchCommand("QUIT")) return false;
        endProgram();
    case 'R':
    case 'r': {
        if (!HTBrowse_matchCommand("RECALL")) return false;
        if (!HTHistory_canGoBack()) {
            std::fputs("\n\n   No other documents to recall.\n", stdout);
            return true;
        }
        long number = 0;
        if (readNumber(argument, &number)) {
            HTAccess_loadAnchor(HTHistory_recall(number));
        } else {
            HTBrowse_listHistory();
        }
        return true;
    }
    case 'T':
    case 't':
        if (!HTBrowse_matchCommand("TOP")) return false;
        HText_pageTop(HText_current);
        return true;
    case 'U':
    case 'u':
        if (!HTBrowse_matchCommand("UP")) return false;
        HText_pageUp(HText_current);
        return true;
    default:
        return false;
    }
}

} // namespace

int HTBrowse_matchWord(const char* line, const char* keyword) {
    const char* p = line;
    while (*p == ' ')
        ++p; // tabs are not skipped: a leading tab is no match
    long matched = 0;
    for (;; ++p, ++keyword, ++matched) {
        if (*keyword == '\0') return TRUE; // BACKWARDS stands for BACK
        char c = *p;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != *keyword) return (*p == ' ' || *p == '\n') && matched > 0 ? TRUE : FALSE;
    }
}

int HTBrowse_matchCommand(const char* keyword) {
    return HTBrowse_matchWord(state.command_line, keyword);
}

int HTBrowse_selectReference(long n) {
    HTChildAnchor* child = HText_childAtNumber(HText_current, n);
    if (!child) return FALSE;
    HTAnchor* destination = HTAnchor_mainDestination(child);
    if (!HTAccess_loadAnchor(destination)) return FALSE;
    HTHistory_leavingFrom(child);
    HTHistory_add(destination);
    return TRUE;
}

void HTBrowse_help() {
    const std::string address =
        HTString_visible(HTAnchor_address(HText_currentAnchor).value_or(""));
    const char* where = address.c_str();
    const char* rawTitle = HTAnchor_title(HText_currentAnchor);
    const std::string shownTitle = HTString_visible(rawTitle);
    const char* title = rawTitle ? shownTitle.c_str() : nullptr;
    std::printf("\n\nQAV Rundel Browser version %s:     COMMANDS AVAILABLE\n\n", VERSION);
    if (title) {
        std::printf("You are reading\n \"%s\"\nwhose address is\n  %s\n\n", title, where);
    } else {
        std::printf("You are reading a document whose address is\n    '%s' \n\n", where);
    }
    if (HText_hasPageBelow(HText_current))
        std::fputs("  <RETURN>        Move down one page within the document.\n", stdout);
    if (HText_hasPageAbove(HText_current)) {
        std::fputs("  Top             Return to the first page of the document.\n", stdout);
        std::fputs("  Up              Move up one page within the document\n", stdout);
    }
    long count = HText_anchorCount(HText_current);
    if (count != 0) {
        std::fputs("  List            List the references from this document.\n", stdout);
        std::printf("  <number>        Select a referenced document by number (from 1 to %ld).\n",
                    count);
    }
    if (HTAnchor_isSearchable(HText_currentAnchor))
        std::fputs("  Key <words>     Search this index for given words (separated by spaces).\n",
                   stdout);
    if (HTHistory_canGoBack()) {
        std::fputs("  Recall          List visited documents.\n", stdout);
        std::fputs("  Recall <number> Return to a previously visited document\n", stdout);
        std::fputs("                  as numbered in the recall list.\n", stdout);
        std::fputs("  HOme            Return to the starting document.\n", stdout);
        std::fputs("  Back            Move back to the last document.\n", stdout);
    }
    if (HTHistory_canMoveBy(1))
        std::fputs("  Next            Take next link from last document.\n", stdout);
    if (HTHistory_canMoveBy(-1))
        std::fputs("  Previous        Take previous link from last document.\n", stdout);
    std::fputs("  Quit            Quit qav.\n", stdout);
    std::fputs("\n", stdout);
}

void HTBrowse_listReferences() {
    long count = HText_anchorCount(HText_current);
    if (count == 0) {
        std::fputs("\n\n     There are no references from this document.\n\n", stdout);
        return;
    }
    std::fputs("\n\n     References from this document:-\n\n", stdout);
    for (long i = 1; i <= count; ++i) {
        HTChildAnchor* child = HText_childAtNumber(HText_current, i);
        // Numbers run without gaps from 1 to the count, and a numbered
        // anchor always has a destination; the checks only guard the walk.
        HTAnchor* destination = child ? HTAnchor_mainDestination(child) : nullptr;
        if (!destination) continue;
        std::printf("[%ld]  ", i);
        writeAnchorName(destination);
    }
    std::fputs("\n", stdout);
}

void HTBrowse_listHistory() {
    std::fputs("\n  Documents you have visited:-\n\n", stdout);
    for (long k = 1;; ++k) {
        HTAnchor* entry = HTHistory_entry(k);
        if (!entry) break;
        std::printf("R %2ld)   ", k);
        writeAnchorName(entry);
    }
    std::fputs("\n", stdout);
}

void HTBrowse_badCommand() {
    std::printf("%s", "Bad command, for list of commands type help.\n");
}

void HTBrowse_doCommand() {
    int searchable = HTAnchor_isSearchable(HText_currentAnchor);
    HText_invalidate(HText_current);

    if (!HText_hasPageBelow(HText_current) && !HTAnchor_hasChildren(HText_currentAnchor) &&
        !searchable && !HTHistory_canGoBack()) {
        std::fputs("\n", stdout);
        endProgram();
    }

    writePrompt(searchable);

    // At the end of standard input the program ends as Quit does: carrying
    // out the line read before once more (or for ever) is never what a user
    // piping commands in wants, and there is nothing more to read.
    if (!std::fgets(state.command_line, COMMAND_LINE_SIZE, stdin)) endProgram();

    char* word = state.command_line;
    while (isBlank(*word))
        ++word;
    char* argument = word;
    while (static_cast<unsigned char>(*argument) > 32)
        ++argument;
    while (isBlank(*argument))
        ++argument;

    HTBrowse_beginInterruptible();
    if (!runCommand(word, argument, searchable)) {
        // No command: on a searchable document the whole line is the keywords.
        if (searchable && *word != '\0') {
            if (HTAccess_search(word)) HTHistory_add(HText_currentAnchor);
        } else {
            HTBrowse_badCommand();
        }
    }
    HTBrowse_endInterruptible();
}

void HTBrowse_catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked wait must return and see the request
    sigaction(SIGINT, &action, nullptr);
}

void HTBrowse_beginInterruptible() {
    HTSocket_clearInterrupt();
    interruptible = 1;
}

void HTBrowse_endInterruptible() {
    interruptible = 0;
    // An interrupt that came while no wait was running has nothing left to end.
    HTSocket_clearInterrupt();
}
