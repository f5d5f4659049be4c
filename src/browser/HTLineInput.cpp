// The command line reader. State: the line editor and its history, made at
// the first read when standard input and output are a terminal of a size
// the editor can work in (HTTerminal_fitsLineEditor), the prompt
// it shows, and the text typed before a Ctrl-L, to be put back. What holds:
// a line too long for the caller's buffer is never handed on in pieces;
// the terminal is back in its ordinary mode whenever no line is being read.
#include "HTLineInput.h"

#include "HTTerminal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <histedit.h>
#include <termios.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <cwchar>

namespace {

// The earlier lines of the session the arrow keys go back through.
constexpr int HISTORY_LINES = 500;

struct Editor {
    EditLine* line = nullptr;
    History* history = nullptr;
    FILE* output = nullptr; // standard output's descriptor, for the editor's own writes
};

struct LineInputState {
    bool decided = false;
    bool terminal = false;      // standard input and output are a terminal
    bool editorStarted = false; // tried once, at the first read it could take
    Editor editor;
    std::string prompt;
    std::string typed;   // the text of the line when Ctrl-L was pressed
    bool redraw = false; // Ctrl-L ended the last el_gets
};
LineInputState state;

char* promptOf(EditLine*) {
    return state.prompt.data();
}

// Ctrl-L: ends the line being edited as a request to draw the page again,
// keeping what was typed so that the next read starts with it.
unsigned char askForRedraw(EditLine* line, wint_t) {
    const LineInfo* info = el_line(line);
    state.typed.assign(info->buffer, static_cast<std::size_t>(info->lastchar - info->buffer));
    state.redraw = true;
    std::fputc('\n', state.editor.output);
    std::fflush(state.editor.output);
    return CC_NEWLINE;
}

// The editor's settings file as the editor itself would find it (EDITRC,
// else ~/.editrc), or "" when there is none to read: only a regular file is
// read, as ~/.netrc is. A FIFO there would hold the first prompt up until
// something wrote to it, and a device could give bytes without end. It is
// opened without waiting (a FIFO would block the open itself) and looked at
// through the descriptor, a symbolic link followed; the editor then opens
// it again by its name, which only the user could change in between.
std::string editorSettingsFile() {
    std::string path;
    if (const char* named = std::getenv("EDITRC")) {
        path = named;
    } else if (const char* home = std::getenv("HOME")) {
        path = std::string(home) + "/.editrc";
    }
    if (path.empty()) return path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular ? path : std::string();
}

// The editor is taken down at exit, which also leaves the terminal as the
// editor found it.
void endEditor() {
    if (state.editor.line) el_end(state.editor.line);
    if (state.editor.history) history_end(state.editor.history);
    state.editor = Editor{};
}

void startEditor() {
    state.editor.output = ::fdopen(STDOUT_FILENO, "w");
    if (!state.editor.output) return;
    state.editor.line = el_init("qav", stdin, state.editor.output, stderr);
    state.editor.history = history_init();
    if (!state.editor.line || !state.editor.history) {
        endEditor();
        return;
    }
    HistEvent event;
    history(state.editor.history, &event, H_SETSIZE, HISTORY_LINES);
    history(state.editor.history, &event, H_SETUNIQUE, 1); // a line repeated is kept once
    el_set(state.editor.line, EL_EDITOR, "emacs");
    el_set(state.editor.line, EL_HIST, history, state.editor.history);
    el_set(state.editor.line, EL_PROMPT, promptOf);
    // The editor puts the terminal back in its ordinary mode before an
    // interrupt or a stop takes effect (a resized window it follows at the
    // next read, see readEdited).
    el_set(state.editor.line, EL_SIGNAL, 1);
    // The wide form: the narrow one copies the name and the help text and
    // never frees the copies.
    el_wset(state.editor.line, EL_ADDFN, L"qav-redraw", L"Draw the page again", askForRedraw);
    el_set(state.editor.line, EL_BIND, "^L", "qav-redraw", nullptr);
    // The user's ~/.editrc, as in other programs that edit lines with libedit.
    if (const std::string settings = editorSettingsFile(); !settings.empty())
        el_source(state.editor.line, settings.c_str());
    std::atexit(endEditor);
}

void decide() {
    if (state.decided) return;
    state.decided = true;
    state.terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

// Whether this read may use the line editor: on a terminal whose size (on
// standard input, where the editor measures it) it can work in. The editor
// is started at the first such read, so that it never sees another size.
bool useEditor() {
    if (!state.terminal || !HTTerminal_fitsLineEditor(HTTerminal_reportedOn(STDIN_FILENO)))
        return false;
    if (!state.editorStarted) {
        state.editorStarted = true;
        startEditor();
    }
    return state.editor.line != nullptr;
}

// Copies the line with its newline, if it fits.
HTLineInputResult deliver(const char* text, std::size_t length, char* buffer, std::size_t size) {
    if (length + 1 > size) return HTLINE_TOO_LONG;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return HTLINE_READ;
}

HTLineInputResult readEdited(const char* prompt, char* buffer, std::size_t size) {
    std::fflush(stdout); // the page before the prompt, written through stdio
    state.prompt = prompt;
    if (!state.typed.empty()) {
        el_push(state.editor.line, state.typed.c_str());
        state.typed.clear();
    }
    state.redraw = false;
    int count = 0;
    // The editor measures the terminal as the read begins, which the caller
    // has found it fits. A resize while the line is edited waits until the
    // read is over (the signal is held back, then reaches the browser's own
    // handler), so that the editor never takes a size it cannot work in.
    sigset_t resize;
    sigset_t before;
    sigemptyset(&resize);
    sigaddset(&resize, SIGWINCH);
    sigprocmask(SIG_BLOCK, &resize, &before);
    const char* text = el_gets(state.editor.line, &count);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (state.redraw) return HTLINE_REDRAW;
    if (!text || count <= 0) return HTLINE_END;
    std::size_t length = static_cast<std::size_t>(count);
    std::string entry(text, length);
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r'))
        entry.pop_back();
    if (entry.find_first_not_of(" \t") != std::string::npos) {
        HistEvent event;
        history(state.editor.history, &event, H_ENTER, entry.c_str());
    }
    return deliver(text, length, buffer, size);
}

// A line from standard input as fgets reads it; a line that does not fit
// is read on to its end (or the end of input) and refused whole.
HTLineInputResult readPlain(const char* prompt, char* buffer, std::size_t size) {
    std::fputs(prompt, stdout);
    std::fflush(stdout); // the prompt has no newline; the user must see it now
    if (!std::fgets(buffer, static_cast<int>(size), stdin)) return HTLINE_END;
    std::size_t length = std::strlen(buffer);
    if (length == 0 || buffer[length - 1] == '\n' || length + 1 < size) return HTLINE_READ;
    // The buffer is full and holds no newline: the line fits only when the
    // input ends right here.
    int c = std::getc(stdin);
    if (c == EOF) return HTLINE_READ;
    while (c != '\n' && c != EOF)
        c = std::getc(stdin);
    return HTLINE_TOO_LONG;
}

// A line with the terminal's echo off, when standard input is one: what is
// typed is not shown. The echo comes back however the read ends.
HTLineInputResult readSecret(const char* prompt, char* buffer, std::size_t size) {
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const HTLineInputResult result = readPlain(prompt, buffer, size);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stdout); // the line end the user typed was not shown
    }
    return result;
}

} // namespace

HTLineInputResult HTLineInput_readValue(const char* prompt, const char* initial, bool secret,
                                        std::string& value) {
    decide();
    std::string buffer(HTLINEINPUT_MAX_VALUE + 2, '\0');
    HTLineInputResult result = HTLINE_END;
    if (secret || !state.editor.line) {
        result = secret ? readSecret(prompt, buffer.data(), buffer.size())
                        : readPlain(prompt, buffer.data(), buffer.size());
    } else {
        // The value a document gave is put in as typed characters: any
        // control among them would be taken as an editing command, so it
        // goes in as a blank.
        std::string offered = initial ? initial : "";
        for (char& c : offered)
            if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
        initial = offered.c_str();
        // Ctrl-L has nothing to draw again here: the prompt is asked anew.
        do {
            std::fflush(stdout);
            state.prompt = prompt;
            el_push(state.editor.line, initial && *initial ? initial : "");
            state.redraw = false;
            int count = 0;
            const char* text = el_gets(state.editor.line, &count);
            if (state.redraw) {
                initial = state.typed.c_str();
                result = HTLINE_REDRAW;
                continue;
            }
            result = !text || count <= 0 ? HTLINE_END
                                         : deliver(text, static_cast<std::size_t>(count),
                                                   buffer.data(), buffer.size());
        } while (result == HTLINE_REDRAW);
        state.typed.clear();
    }
    if (result != HTLINE_READ) return result;
    value.assign(buffer.c_str());
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return HTLINE_READ;
}

HTLineInputResult HTLineInput_read(const char* prompt, char* buffer, std::size_t size) {
    decide();
    if (useEditor()) return readEdited(prompt, buffer, size);
    return readPlain(prompt, buffer, size);
}
