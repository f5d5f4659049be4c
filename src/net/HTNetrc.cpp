// Reading ~/.netrc. State: none; the file is read afresh at each lookup, so
// a login the user adds while qav runs is taken at the next one. What holds:
// no more than HTNETRC_MAX_SIZE bytes are read, and a message never holds a
// password.
#include "HTNetrc.h"

#include "HTString.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// RAII for the descriptor of the file.
struct File {
    int fd;
    ~File() {
        if (fd >= 0) ::close(fd);
    }
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The tokens of the file: words between blanks, or "..." with \-escapes.
struct Tokens {
    std::string_view text;
    std::size_t position = 0;

    bool next(std::string& token) {
        token.clear();
        while (position < text.size() && isSpace(text[position]))
            ++position;
        if (position >= text.size()) return false;
        if (text[position] == '"') {
            for (++position; position < text.size() && text[position] != '"'; ++position) {
                if (text[position] == '\\' && position + 1 < text.size()) ++position;
                token += text[position];
            }
            ++position; // the closing quote
            return true;
        }
        while (position < text.size() && !isSpace(text[position]))
            token += text[position++];
        return true;
    }

    // A macro definition runs to the first empty line.
    void skipMacro() {
        const std::size_t end = text.find("\n\n", position);
        position = end == std::string_view::npos ? text.size() : end + 2;
    }
};

bool sameHost(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           HTString_caseCompareN(a.data(), b.data(), static_cast<long>(a.size())) == 0;
}

bool readAll(int fd, std::string& contents) {
    char block[4096];
    for (;;) {
        const long got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        contents.append(block, static_cast<std::size_t>(got));
        if (static_cast<long>(contents.size()) > HTNETRC_MAX_SIZE) return false;
    }
}

} // namespace

HTNetrcResult HTNetrc_lookup(const char* host, HTNetrcLogin* login, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    const char* home = std::getenv("HOME");
    if (!home || !*home || !host) return HTNetrcResult::NotFound;
    const std::string path = std::string(home) + "/.netrc";
    File file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        if (errno == ENOENT) return HTNetrcResult::NotFound;
        *why = "~/.netrc cannot be read (" + std::string(std::strerror(errno)) + "); not used.";
        return HTNetrcResult::Unusable;
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *why = "~/.netrc is not a file; not used.";
        return HTNetrcResult::Unusable;
    }
    if (status.st_mode & (S_IRGRP | S_IROTH)) {
        *why = "~/.netrc may be read by group or others (chmod 600 ~/.netrc); not used.";
        return HTNetrcResult::Unsafe;
    }
    std::string contents;
    if (!readAll(file.fd, contents)) {
        *why = "~/.netrc cannot be read whole; not used.";
        return HTNetrcResult::Unusable;
    }

    // The first entry for the host wins; the default entry counts only when
    // no machine entry names the host.
    Tokens tokens{contents};
    std::string token;
    bool matched = false;
    bool haveDefault = false;
    HTNetrcLogin entry;
    HTNetrcLogin fallback;
    HTNetrcLogin* current = nullptr; // the entry being read, if it is of use
    while (tokens.next(token)) {
        if (token == "machine" || token == "default") {
            if (matched) break; // the host's entry is complete
            current = nullptr;
            if (token == "default") {
                if (!haveDefault) current = &fallback;
                haveDefault = true;
            } else if (tokens.next(token) && sameHost(token, host)) {
                matched = true;
                current = &entry;
            }
        } else if (token == "login" || token == "password" || token == "account") {
            std::string value;
            tokens.next(value);
            if (current && token == "login") current->user = value;
            if (current && token == "password") current->password = value;
        } else if (token == "macdef") {
            tokens.next(token);
            tokens.skipMacro();
        }
    }
    if (!matched && !haveDefault) return HTNetrcResult::NotFound;
    const HTNetrcLogin& chosen = matched ? entry : fallback;
    if (chosen.user.empty()) return HTNetrcResult::NotFound;
    // A line end in either would end the command that carries it early.
    if (HTString_hasControlCharacter(chosen.user) ||
        HTString_hasControlCharacter(chosen.password)) {
        *why = "~/.netrc's entry for the host holds a control character; not used.";
        return HTNetrcResult::Unusable;
    }
    if (login) *login = chosen;
    return HTNetrcResult::Found;
}

bool HTNetrc_loginFor(const std::string& host, HTNetrcLogin* login, std::string* refusal) {
    std::string why;
    switch (HTNetrc_lookup(host.c_str(), login, &why)) {
    case HTNetrcResult::Found:
        return true;
    case HTNetrcResult::Unsafe:
    case HTNetrcResult::Unusable:
        std::fprintf(stderr, "%s\n", why.c_str());
        *refusal = "; " + why;
        return false;
    case HTNetrcResult::NotFound:
        break;
    }
    *refusal = ", and ~/.netrc has none for " + host + ".";
    return false;
}
