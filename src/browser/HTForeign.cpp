// The dialogue for documents that are not text. State: whether one was
// offered. Holds: the program a document is handed to gets a copy in a
// directory of qav's own, named by qav (HTMailcap_fileName), which is
// removed when the program has ended; the terminal is the program's only
// for an entry marked needsterminal, and is put back as it was after it.
#include "HTForeign.h"

#include "HTAnchor.h"
#include "HTMailcap.h"
#include "HTSave.h"
#include "HTSocket.h"
#include "HTString.h"
#include "HTTerminal.h"
#include "HText.h"
#include "HTextDisplay.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

struct ForeignState {
    bool offered = false;
};
ForeignState state;

// Copies the document's bytes to the descriptor; false with errno set.
bool copyDocument(int from, int to) {
    char buffer[64 * 1024];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!HTSave_writeAll(to, buffer, static_cast<std::size_t>(got))) return false;
        at += got;
    }
}

// The temporary directory for the file a program gets: one of
// HTMAILCAP_SAFE characters, TMPDIR's when its name is, else /tmp's.
std::string makeDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    if (base.find_first_not_of(HTMAILCAP_SAFE) != std::string::npos) base = "/tmp";
    std::string pattern = base + "/qav-XXXXXX";
    if (!::mkdtemp(pattern.data())) return std::string();
    return pattern;
}

// The suffix of the address's last segment (".png"), or "".
std::string suffixOf(const std::string& address) {
    const std::string name = HTSave_nameFromAddress(address.c_str());
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// Waits for the program; its exit status as the shell gives it (128 and
// the signal's number for one a signal ended).
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the command with the shell: standard input from `input` (a file
// name), standard output and error to `output` (a descriptor, or -1 to
// keep qav's own, or -2 for /dev/null). The signals qav handles or
// ignores are the program's defaults again.
pid_t spawn(const std::vector<std::string>& arguments, const char* input, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    if (output == -2) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_adddup2(&actions, output, 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGWINCH, SIGTERM})
        sigaddset(&defaults, signal);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        errno = failed;
        return -1;
    }
    return pid;
}

// Runs the entry's command on the document; Done when its output became
// the anchor's document.
HTLoadResult runProgram(const HTForeignDocument& document, const HTMailcapEntry& entry) {
    const std::string address = HTAnchor_address(document.anchor).value_or("");
    const std::string directory = makeDirectory();
    if (directory.empty()) {
        std::printf("Can't make a temporary directory: %s.\n", std::strerror(errno));
        return HTLoadResult::noData();
    }
    const std::string file = HTMailcap_fileName(entry, directory, suffixOf(address));
    HTLoadResult result = HTLoadResult::noData();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool copied = fd >= 0 && copyDocument(document.descriptor, fd);
    if (fd >= 0) ::close(fd);
    const std::optional<std::string> script = HTMailcap_command(entry.command);
    if (!copied) {
        std::printf("Can't copy the document for the program: %s.\n", std::strerror(errno));
    } else if (!script) {
        std::fputs("The mailcap entry's command has a quote that is never closed.\n", stdout);
    } else {
        const std::vector<std::string> command =
            HTMailcap_arguments(*script, file, document.mediaType);
        // A command without %s reads the document on its standard input;
        // one that needs the terminal keeps it there otherwise.
        const char* input = !HTMailcap_takesFile(entry.command) ? file.c_str()
                            : entry.needsTerminal               ? nullptr
                                                                : "/dev/null";
        std::fflush(stdout);
        if (entry.copiousOutput) {
            // The output is read as a plain-text document as it comes.
            int pipes[2];
            if (::pipe2(pipes, O_CLOEXEC) != 0) {
                std::printf("Can't run the program: %s.\n", std::strerror(errno));
            } else {
                const pid_t pid = spawn(command, input, pipes[1]);
                ::close(pipes[1]);
                if (pid < 0) {
                    std::printf("Can't run the program: %s.\n", std::strerror(errno));
                } else {
                    HTFormat_parse(FORMAT_PLAINTEXT, document.anchor, pipes[0]);
                    ::close(pipes[0]); // a program still writing ends at its next write
                    waitFor(pid);
                    result = HText_current && HText_currentAnchor == document.anchor
                                 ? HTLoadResult::done()
                                 : HTLoadResult::noData();
                }
                if (pid < 0) ::close(pipes[0]);
            }
        } else {
            // The terminal is handed over as it is, and put back after.
            termios saved{};
            const bool terminal = entry.needsTerminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
            const pid_t pid = spawn(command, input, entry.needsTerminal ? -1 : -2);
            const int status = pid < 0 ? -1 : waitFor(pid);
            if (terminal) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
            // The interrupt key while the program ran was the program's.
            HTSocket_clearInterrupt();
            if (pid < 0) std::printf("Can't run the program: %s.\n", std::strerror(errno));
            if (entry.needsTerminal && HText_current) {
                HTTerminal_applyResize();
                HText_invalidate(HText_current);
                HText_refreshIfStale(HText_current);
            }
            if (status > 0) std::printf("The program ended with status %d.\n", status);
        }
    }
    ::unlink(file.c_str());
    ::rmdir(directory.c_str());
    return result;
}

void saveDocument(const HTForeignDocument& document) {
    const std::string address = HTAnchor_address(document.anchor).value_or("");
    const std::string offered = HTSave_nameFromAddress(address.c_str());
    const std::string question = "Save it to file (RETURN: " + HTString_visible(offered) + "): ";
    const std::optional<std::string> answer = HTSave_ask(question.c_str());
    if (!answer) return;
    std::string name = HTSave_fileName(*answer);
    if (name.empty()) name = offered;
    const std::string what = "the document (" + std::to_string(document.size) + " bytes)";
    HTSave_toFile(name, what.c_str(),
                  [&document](int fd) { return copyDocument(document.descriptor, fd); });
}

} // namespace

void HTForeign_catchDocuments() {
    HTFormat_setForeignHandler(HTForeign_offer);
}

bool HTForeign_offered() {
    return state.offered;
}

HTLoadResult HTForeign_offer(const HTForeignDocument& document) {
    state.offered = true;
    const std::string address = HTAnchor_address(document.anchor).value_or("");
    std::fflush(stdout);
    std::printf("\n`%s' is of type %s, %lld bytes%s: it is not text.\n",
                HTString_visible(address).c_str(), HTString_visible(document.mediaType).c_str(),
                document.size, document.whole ? "" : " (not the whole document)");
    const std::optional<HTMailcapEntry> entry = HTMailcap_find(document.mediaType);
    std::string question = "Save it (S), ";
    if (entry) {
        question += "open it with `" + HTString_visible(entry->command) + "' (O), ";
    }
    question += "or leave it (RETURN)? ";
    const std::optional<std::string> answer = HTSave_ask(question.c_str());
    const std::size_t first = answer ? answer->find_first_not_of(" \t") : std::string::npos;
    const char choice = first == std::string::npos ? '\0' : HTString_toLower((*answer)[first]);
    if (choice == 's') {
        saveDocument(document);
    } else if (choice == 'o' && entry) {
        return runProgram(document, *entry);
    } else {
        std::fputs("The document is left unsaved.\n", stdout);
    }
    return HTLoadResult::noData();
}
