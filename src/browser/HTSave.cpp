// Saving to files. State: none. Holds: a file is only ever written over
// after the user said yes to the question naming it; every name the user
// is shown is made visible first.
#include "HTSave.h"

#include "HTAddress.h"
#include "HTLineInput.h"
#include "HTString.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An answer holds at most this many characters, as a command line does.
constexpr std::size_t ANSWER_SIZE = 1024;

constexpr mode_t FILE_MODE = 0644; // less what the umask takes away

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Opens the file to be written: made anew, or, once the user agreed, the
// existing one emptied. -1 with errno set; ECANCELED when the user said no.
int openForSaving(const std::string& name) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FILE_MODE);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    const std::string question =
        "File `" + HTString_visible(name) + "' exists. Write over it (y/n)? ";
    if (!HTSave_confirm(question.c_str())) {
        errno = ECANCELED;
        return -1;
    }
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
}

} // namespace

std::optional<std::string> HTSave_ask(const char* question) {
    char line[ANSWER_SIZE];
    for (;;) {
        switch (HTLineInput_read(question, line, sizeof line)) {
        case HTLINE_READ: {
            std::string answer(line);
            if (!answer.empty() && answer.back() == '\n') answer.pop_back();
            return answer;
        }
        case HTLINE_TOO_LONG:
            std::printf("Answer too long (more than %zu characters), ignored.\n", ANSWER_SIZE - 2);
            break;
        case HTLINE_REDRAW:
            break; // the question is asked again
        case HTLINE_END:
            return std::nullopt;
        }
    }
}

bool HTSave_confirm(const char* question) {
    const std::optional<std::string> answer = HTSave_ask(question);
    if (!answer) return false;
    const std::size_t first = answer->find_first_not_of(" \t");
    return first != std::string::npos && ((*answer)[first] == 'y' || (*answer)[first] == 'Y');
}

std::string HTSave_fileName(std::string_view typed) {
    while (!typed.empty() && isBlank(typed.front()))
        typed.remove_prefix(1);
    while (!typed.empty() && isBlank(typed.back()))
        typed.remove_suffix(1);
    if (typed.substr(0, 2) == "~/") {
        const char* home = std::getenv("HOME");
        if (home && *home) return std::string(home) + std::string(typed.substr(1));
    }
    return std::string(typed);
}

std::string HTSave_nameFromAddress(const char* address) {
    std::string path = HTAddress_parse(address ? address : "", "", ADDR_PATH | ADDR_PUNCTUATION);
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    std::string name =
        HTAddress_unescape(slash == std::string::npos ? path : path.substr(slash + 1));
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 32 || u == 127) c = '_';
    }
    // No name that means a directory or hides itself: "..", ".profile".
    if (!name.empty() && name[0] == '.') name[0] = '_';
    if (name.size() > HTSAVE_NAME_MAX) {
        std::size_t cut = HTSAVE_NAME_MAX;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 character
        name.resize(cut);
    }
    return name.empty() ? "index.html" : name;
}

bool HTSave_writeAll(int descriptor, const char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(descriptor, bytes, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        bytes += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

bool HTSave_toFile(const std::string& name, const char* what,
                   const std::function<bool(int descriptor)>& write) {
    const std::string shown = HTString_visible(name);
    if (name.empty()) {
        std::fputs("No file name given: nothing saved.\n", stdout);
        return false;
    }
    const int fd = openForSaving(name);
    if (fd < 0) {
        if (errno == ECANCELED)
            std::printf("Not saved: `%s' is left as it was.\n", shown.c_str());
        else
            std::printf("Can't save to `%s': %s.\n", shown.c_str(), std::strerror(errno));
        return false;
    }
    bool written = write(fd);
    const int error = errno;
    if (::close(fd) != 0 && written) written = false;
    if (!written) {
        std::printf("Can't save to `%s': %s.\n", shown.c_str(),
                    std::strerror(error ? error : errno));
        return false;
    }
    std::printf("Saved %s to `%s'.\n", what, shown.c_str());
    return true;
}
