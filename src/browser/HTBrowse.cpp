// The command interpreter, driven by one table of commands. State: the
// command line last read, and whether SIGINT now interrupts (a command is
// carried out) or ends the program. What holds: every command has one row;
// the help listing, the prompt and the dispatch all read the rows, so a
// command is described in one place.
#include "HTBrowse.h"

#include "HTFormInput.h"
#include "HTMLForm.h"

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTBookmarks.h"
#include "HTHistory.h"
#include "HTSettings.h"
#include "HTLineInput.h"
#include "HTSave.h"
#include "HTSocket.h"
#include "HTSource.h"
#include "HTString.h"
#include "HTTerminal.h"
#include "HText.h"
#include "HTextDisplay.h"
#include "HTextLines.h"

#include <cassert>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A command line holds at most 1023 characters with its newline. A longer
// line is refused whole: carried out in pieces, its tail would run as a
// command of its own (a "q" in it would quit).
constexpr int COMMAND_LINE_SIZE = 1024;

// The prompt leaves out "Quit, " once the pieces before it add up to this
// many columns: with every piece present they add up to 49, so only the
// fullest prompt drops it and stays short enough for one line.
constexpr int PROMPT_QUIT_LIMIT = 48;

#ifndef QAV_VERSION
#error "QAV_VERSION, the program's version, must be defined by the build"
#endif
constexpr const char* VERSION = QAV_VERSION;

struct BrowseState {
    char command_line[COMMAND_LINE_SIZE] = {};
    // The last search in the page: its text, and where it was found (the
    // text object, the line, and the page that showing it began at), so
    // that the next search goes on after it while the page is still there.
    std::string findWhat;
    const HText* foundIn = nullptr;
    long foundLine = -1;
    long foundTop = -1;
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

// Writes text with its "%d", if any, replaced by the number.
void appendWithNumber(std::string& out, const char* text, long number) {
    const char* mark = std::strstr(text, "%d");
    if (!mark) {
        out += text;
        return;
    }
    out.append(text, static_cast<std::size_t>(mark - text));
    out += std::to_string(number);
    out += mark + 2;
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
        std::printf("%s%s\n", in, HTString_visibleLine(address.value_or("")).c_str());
    }
}

// When a command is offered: its help line listed, its prompt piece shown.
enum class Offered : unsigned char {
    NEVER,
    ALWAYS,
    PAGE_BELOW, // the current page is not the last
    PAGE_ABOVE, // nor the first
    REFERENCES, // the document has numbered references
    CHILDREN,   // the document's anchor has child anchors, numbered or not
    SEARCHABLE, // the document is an index
    HISTORY,    // there is an earlier document
    LINK,       // the history can move in the command's direction
    SOURCE,     // the document's source is kept
    ROOM,       // the prompt's pieces so far leave room (PROMPT_QUIT_LIMIT)
};

struct Command;
// Carries out a command; false when the line turns out to be no command
// (a reference number out of range).
using CommandHandler = bool (*)(const Command& command, char* word, char* argument);

// A row of the command table. Its help line is listed and its prompt piece
// shown when their conditions hold; the pieces are written in the order of
// their places, each adding its own length to the prompt's width (so
// "1-%d, " counts 6 whatever the number of digits). A "%d" in a help line or
// piece stands for the number of references.
struct Command {
    const char* word;    // the keyword in capitals; null: the letter alone selects
    const char* letters; // the first characters of a command word that select the row
    bool needsIndex;     // accepted on a searchable document only
    CommandHandler handler;
    Offered helpWhen;
    const char* help;
    int place = 0; // in the prompt; 0: not in it
    Offered pieceWhen = Offered::NEVER;
    const char* piece = nullptr;
    const char* pieceForOne = nullptr; // instead of piece for at most one reference
    int direction = 0;                 // NEXT and PREVIOUS: the step through the history
};

bool pageDown(const Command&, char*, char*) {
    if (HText_hasPageBelow(HText_current)) HText_pageDown(HText_current);
    return true;
}

bool pageTop(const Command&, char*, char*) {
    HText_pageTop(HText_current);
    return true;
}

bool pageUp(const Command&, char*, char*) {
    HText_pageUp(HText_current);
    return true;
}

bool listReferences(const Command&, char*, char*) {
    HTBrowse_listReferences();
    return true;
}

bool followReference(const Command&, char* word, char*) {
    long number = 0;
    if (!HTString_readNumber(word, &number)) return false;
    if (number < 1 || number > HText_anchorCount(HText_current)) return false;
    HTBrowse_selectReference(number);
    return true;
}

bool search(const Command&, char*, char* argument) {
    if (HTAccess_search(argument)) HTHistory_add(HText_currentAnchor);
    return true;
}

bool recall(const Command&, char*, char* argument) {
    if (!HTHistory_canGoBack()) {
        std::fputs("\n\n   No other documents to recall.\n", stdout);
        return true;
    }
    long number = 0;
    if (HTString_readNumber(argument, &number))
        HTAccess_loadAnchor(HTHistory_recall(number));
    else
        HTBrowse_listHistory();
    return true;
}

bool help(const Command&, char*, char*) {
    HTBrowse_help();
    return true;
}

bool home(const Command&, char*, char*) {
    if (HTHistory_canGoBack())
        HTAccess_loadAnchor(HTHistory_recall(1));
    else
        HText_pageTop(HText_current);
    return true;
}

bool back(const Command&, char*, char*) {
    if (HTHistory_canGoBack()) {
        HTAccess_loadAnchor(HTHistory_back());
    } else {
        std::fputs("\n   The BACK command cannot be used,", stdout);
        std::fputs(" as there are no previous documents\n", stdout);
    }
    return true;
}

// NEXT and PREVIOUS: the link after or before the one last left.
bool takeLink(const Command& command, char*, char*) {
    if (HTHistory_canMoveBy(command.direction))
        HTAccess_loadAnchor(HTHistory_moveBy(command.direction));
    else
        cannotMove(command.word);
    return true;
}

bool goTo(const Command&, char*, char* argument) {
    if (HTAccess_loadRelative(argument)) HTHistory_add(HText_currentAnchor);
    return true;
}

bool quit(const Command&, char*, char*) {
    endProgram();
}

// The rest of the command line from p, without its newline and the blanks
// at either end.
std::string restOfLine(const char* p) {
    std::string rest(p);
    while (!rest.empty() && (rest.back() == '\n' || isBlank(rest.back())))
        rest.pop_back();
    std::size_t first = 0;
    while (first < rest.size() && isBlank(rest[first]))
        ++first;
    return rest.substr(first);
}

// "/text": the page from the next line holding the text; "/" alone: the
// last text again, from the line after the one last found while its page
// is still shown.
bool findInPage(const Command&, char* word, char*) {
    std::string what = restOfLine(word + 1);
    const bool again = what.empty();
    if (again) what = state.findWhat;
    if (what.empty()) {
        std::fputs("Nothing to find again: type / and the text to find.\n", stdout);
        return true;
    }
    HText* text = HText_current;
    long from = text->topLine;
    if (again && text == state.foundIn && text->topLine == state.foundTop)
        from = state.foundLine + 1;
    const bool pastEnd = from >= text->lineCount;
    HTextFound found = HTextLines_find(text, what, pastEnd ? 0 : from);
    state.findWhat = what;
    if (found.line < 0) {
        std::printf("`%s' is not in this document.\n", HTString_visible(what).c_str());
        return true;
    }
    HText_showPage(text, found.line);
    state.foundIn = text;
    state.foundLine = found.line;
    state.foundTop = text->topLine;
    if (found.wrapped || pastEnd)
        std::fputs("(The search went on from the top of the document.)\n", stdout);
    return true;
}

// The file name given with a command, or else the one the user is asked
// for (`offered`, when not empty, for an empty answer).
std::optional<std::string> fileNameFor(const char* argument, const char* question,
                                       const std::string& offered) {
    std::string given = restOfLine(argument);
    if (given.empty()) {
        std::string prompt = question;
        if (!offered.empty()) prompt += " (RETURN: " + HTString_visible(offered) + ")";
        prompt += ": ";
        std::optional<std::string> answer = HTSave_ask(prompt.c_str());
        if (!answer) return std::nullopt;
        given = HTSave_fileName(*answer);
        if (given.empty()) given = offered;
    }
    return HTSave_fileName(given);
}

bool savePage(const Command&, char*, char* argument) {
    const std::optional<std::string> name =
        fileNameFor(argument, "Save the text of this document to file", "");
    if (!name) return true;
    HTSave_toFile(*name, "the text", [](int fd) {
        const int copy = ::dup(fd);
        std::FILE* out = copy >= 0 ? ::fdopen(copy, "w") : nullptr;
        if (!out) {
            if (copy >= 0) ::close(copy);
            return false;
        }
        const bool written = HTextLines_write(HText_current, out);
        const int error = errno;
        const bool closed = std::fclose(out) == 0;
        errno = error;
        return written && closed;
    });
    return true;
}

bool sourceOrSay() {
    if (HText_hasSource(HText_current)) return true;
    std::fputs("This document was not read from a stream: it has no source to show.\n", stdout);
    return false;
}

bool saveSource(const Command&, char*, char* argument) {
    if (!sourceOrSay()) return true;
    bool cut = false;
    const std::optional<std::string> source = HText_source(HText_current, &cut);
    if (!source) {
        std::printf("Can't read the source back: %s.\n", std::strerror(errno));
        return true;
    }
    const std::string address = HTAnchor_address(HText_currentAnchor).value_or("");
    const std::optional<std::string> name =
        fileNameFor(argument, "Save the source of this document to file",
                    HTSave_nameFromAddress(address.c_str()));
    if (!name) return true;
    std::string what = "the source (" + std::to_string(source->size()) + " bytes";
    if (cut) what += ", cut at the limit of " + std::to_string(max_document) + " bytes";
    what += ")";
    HTSave_toFile(*name, what.c_str(), [&source](int fd) {
        return HTSave_writeAll(fd, source->data(), source->size());
    });
    return true;
}

bool viewSource(const Command&, char*, char*) {
    if (!sourceOrSay()) return true;
    const std::string address = HTAnchor_address(HText_currentAnchor).value_or("");
    if (HTAccess_loadAddress(HTSource_addressOf(address.c_str()).c_str()))
        HTHistory_add(HText_currentAnchor);
    return true;
}

bool addBookmark(const Command&, char*, char*) {
    HTBookmarks_add(HText_currentAnchor);
    return true;
}

bool openBookmarks(const Command&, char*, char*) {
    HTBookmarks_open();
    return true;
}

// The commands, in the order of the help listing. A command word selects
// the first row whose letters hold its first character, whose index need is
// met, and whose keyword the word stands for (HTBrowse_matchCommand): so
// HELP is tried before HOME. Rows without a keyword are selected by their
// letter alone: the empty line and a reference number.
constexpr Command commands[] = {
    {nullptr, "\n", false, pageDown, Offered::PAGE_BELOW,
     "  <RETURN>        Move down one page within the document.\n", 5, Offered::PAGE_BELOW,
     "<RETURN> for more, "},
    {"TOP", "Tt", false, pageTop, Offered::PAGE_ABOVE,
     "  Top             Return to the first page of the document.\n"},
    {"UP", "Uu", false, pageUp, Offered::PAGE_ABOVE,
     "  Up              Move up one page within the document\n", 4, Offered::PAGE_ABOVE, "Up, "},
    {"LIST", "Ll", false, listReferences, Offered::REFERENCES,
     "  List            List the references from this document.\n"},
    {nullptr, "0123456789", false, followReference, Offered::REFERENCES,
     "  <number>        Select a referenced document by number (from 1 to %d).\n", 2,
     Offered::CHILDREN, "1-%d, ", "1, "},
    {"KEYWORDS", "Kk", true, search, Offered::SEARCHABLE,
     "  Key <words>     Search this index for given words (separated by spaces).\n", 1,
     Offered::SEARCHABLE, "K <keywords>, "},
    {"FIND", "Ff", true, search, Offered::NEVER, nullptr},
    {"RECALL", "Rr", false, recall, Offered::HISTORY,
     "  Recall          List visited documents.\n"
     "  Recall <number> Return to a previously visited document\n"
     "                  as numbered in the recall list.\n"},
    {"HELP", "Hh", false, help, Offered::NEVER, nullptr, 7, Offered::ALWAYS, "or Help: "},
    {"HOME", "Hh", false, home, Offered::HISTORY,
     "  HOme            Return to the starting document.\n"},
    {"BACK", "Bb", false, back, Offered::HISTORY,
     "  Back            Move back to the last document.\n", 3, Offered::HISTORY, "Back, "},
    {"NEXT", "Nn", false, takeLink, Offered::LINK,
     "  Next            Take next link from last document.\n", 0, Offered::NEVER, nullptr, nullptr,
     +1},
    {"PREVIOUS", "Pp", false, takeLink, Offered::LINK,
     "  Previous        Take previous link from last document.\n", 0, Offered::NEVER, nullptr,
     nullptr, -1},
    {nullptr, "/", false, findInPage, Offered::ALWAYS,
     "  /<text>         Find the text further on in this document (/ alone: again).\n"},
    {"SAVE", "Ss", false, savePage, Offered::ALWAYS,
     "  Save <file>     Save the text of this document, as shown, to a file.\n"},
    {"DOWNLOAD", "Dd", false, saveSource, Offered::SOURCE,
     "  Download [file] Save the source of this document to a file.\n"},
    {"VIEW", "Vv", false, viewSource, Offered::SOURCE,
     "  View            Show the source of this document.\n"},
    {"ADD", "Aa", false, addBookmark, Offered::ALWAYS,
     "  Add             Add this document to your bookmarks.\n"},
    {"MARKS", "Mm", false, openBookmarks, Offered::ALWAYS,
     "  Marks           Show your bookmarks.\n"},
    {"QUIT", "Qq", false, quit, Offered::ALWAYS, "  Quit            Quit qav.\n", 6, Offered::ROOM,
     "Quit, "},
    {"GOTO", "Gg", false, goTo, Offered::NEVER, nullptr},
    {"EXIT", "Ee", false, quit, Offered::NEVER, nullptr},
};

// The last place in the prompt.
constexpr int promptPlaces() {
    int last = 0;
    for (const Command& command : commands)
        last = command.place > last ? command.place : last;
    return last;
}

// Every place up to the last is taken by exactly one row.
constexpr bool eachPlaceOnce() {
    for (int place = 1; place <= promptPlaces(); ++place) {
        int rows = 0;
        for (const Command& command : commands)
            rows += command.place == place;
        if (rows != 1) return false;
    }
    return true;
}
static_assert(eachPlaceOnce());

bool isOffered(Offered when, const Command& command, int searchable, long width) {
    switch (when) {
    case Offered::NEVER:
        return false;
    case Offered::ALWAYS:
        return true;
    case Offered::PAGE_BELOW:
        return HText_hasPageBelow(HText_current);
    case Offered::PAGE_ABOVE:
        return HText_hasPageAbove(HText_current);
    case Offered::REFERENCES:
        return HText_anchorCount(HText_current) != 0;
    case Offered::CHILDREN:
        return HTAnchor_hasChildren(HText_currentAnchor);
    case Offered::SEARCHABLE:
        return searchable;
    case Offered::HISTORY:
        return HTHistory_canGoBack();
    case Offered::LINK:
        return HTHistory_canMoveBy(command.direction);
    case Offered::SOURCE:
        return HText_hasSource(HText_current);
    case Offered::ROOM:
        return width < PROMPT_QUIT_LIMIT;
    }
    return false;
}

std::string promptFor(int searchable) {
    std::string prompt;
    long width = 0;
    long count = HText_anchorCount(HText_current);
    for (int place = 1; place <= promptPlaces(); ++place) {
        for (const Command& command : commands) {
            if (command.place != place || !isOffered(command.pieceWhen, command, searchable, width))
                continue;
            const char* text =
                command.pieceForOne && count <= 1 ? command.pieceForOne : command.piece;
            appendWithNumber(prompt, text, count);
            width += static_cast<long>(std::strlen(text));
        }
    }
    return prompt;
}

// Shows the prompt and reads a command line into the state: HTLINE_READ,
// HTLINE_TOO_LONG (refused here, with a message) or HTLINE_END. Ctrl-L
// draws the page again, at the terminal's size of now, with a new prompt.
HTLineInputResult readCommandLine(int searchable) {
    for (;;) {
        const std::string prompt = promptFor(searchable);
        HTLineInputResult result =
            HTLineInput_read(prompt.c_str(), state.command_line, COMMAND_LINE_SIZE);
        switch (result) {
        case HTLINE_READ:
        case HTLINE_END:
            return result;
        case HTLINE_TOO_LONG:
            // The line and its newline must fit in the buffer with its NUL.
            std::printf("Command line too long (more than %d characters), ignored.\n",
                        COMMAND_LINE_SIZE - 2);
            return result;
        case HTLINE_REDRAW:
            HTTerminal_applyResize();
            HText_invalidate(HText_current);
            HText_refreshIfStale(HText_current);
            break;
        }
    }
}

// Carries out the row of the command table that the command word selects.
// False when no row applies, so that the line is taken as search keywords
// or refused.
bool runCommand(char* word, char* argument, int searchable) {
    char first = *word;
    if (first == '\0') return false;
    for (const Command& command : commands) {
        if (!std::strchr(command.letters, first)) continue;
        if (command.needsIndex && !searchable) continue;
        if (command.word && !HTBrowse_matchCommand(command.word)) continue;
        return command.handler(command, word, argument);
    }
    return false;
}

} // namespace

int HTBrowse_matchWord(const char* line, const char* keyword) {
    const char* p = line;
    while (*p == ' ')
        ++p; // tabs are not skipped: a leading tab is no match
    long matched = 0;
    for (;; ++p, ++keyword, ++matched) {
        if (*keyword == '\0') return TRUE; // BACKWARDS stands for BACK
        if (HTString_toUpper(*p) != *keyword)
            return (*p == ' ' || *p == '\n') && matched > 0 ? TRUE : FALSE;
    }
}

int HTBrowse_matchCommand(const char* keyword) {
    return HTBrowse_matchWord(state.command_line, keyword);
}

int HTBrowse_selectReference(long n) {
    HTChildAnchor* child = HText_childAtNumber(HText_current, n);
    if (!child) return FALSE;
    // A form's control is filled in or sent, not followed.
    if (HTFormInput_choose(child)) return FALSE;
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
    int searchable = HTAnchor_isSearchable(HText_currentAnchor);
    long count = HText_anchorCount(HText_current);
    std::string lines;
    for (const Command& command : commands) {
        if (isOffered(command.helpWhen, command, searchable, 0))
            appendWithNumber(lines, command.help, count);
    }
    lines += "\n";
    std::fputs(lines.c_str(), stdout);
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
        // anchor always has a destination; the check only guards the walk.
        HTAnchor* destination = child ? HTAnchor_mainDestination(child) : nullptr;
        assert(destination);
        if (!destination) continue;
        std::printf("[%ld]  ", i);
        if (const HTFormControl* control = HTMLForm_controlOf(child)) {
            // A control is named by its kind and name, not by where it leads.
            std::printf("%s%s%s\n", HTForm_kindName(control->kind),
                        control->name.empty() ? "" : " ", HTString_visible(control->name).c_str());
            continue;
        }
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

    // At the end of standard input the program ends as Quit does: carrying
    // out the line read before once more (or for ever) is never what a user
    // piping commands in wants, and there is nothing more to read.
    HTLineInputResult read = readCommandLine(searchable);
    if (read == HTLINE_END) endProgram();
    if (read == HTLINE_TOO_LONG) return;
    // A terminal resized meanwhile gives the page size of whatever this
    // command shows.
    HTTerminal_applyResize();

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
