// Logins from the user's ~/.netrc: "machine NAME login USER password WORD"
// entries (and "default" for every other host), the file the command-line
// network clients have read for decades. A file that group or others may
// read is not used: a password in it is not the user's secret any more.
#pragma once

#include <string>

// A file longer than this is not read: a login file is a few lines.
constexpr long HTNETRC_MAX_SIZE = 1 << 20;

struct HTNetrcLogin {
    std::string user;
    std::string password;
};

enum class HTNetrcResult {
    Found,    // *login holds the entry for the host
    NotFound, // no file, or no entry for the host (nor a default)
    Unsafe,   // the file may be read by group or others: not used
    Unusable, // the file cannot be read, is too long, or its entry has a
              // user or password holding a control byte
};

// The login for host (compared without regard to case) from $HOME/.netrc.
// For Unsafe and Unusable, *why is one line (without its line end) saying
// why the file was not used; it never holds the password.
HTNetrcResult HTNetrc_lookup(const char* host, HTNetrcLogin* login, std::string* why);

// The login for host, for a client whose server asks for one: true when
// the file has it. Otherwise false, with *refusal the end of a sentence
// that begins "... asks for a login" and says why none is sent ("; " and
// why the file was not used, which is also written to standard error, or
// ", and ~/.netrc has none for HOST."), without a line end.
bool HTNetrc_loginFor(const std::string& host, HTNetrcLogin* login, std::string* refusal);
