// The mailcap files. State: none; the files are read each time a program is
// looked for. Holds: nothing of a document is ever put into a command's
// text: the file and the type reach it as the shell's parameters.
#include "HTMailcap.h"

#include "HTString.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Finding a program runs from HTMailcap_files through readFile and HTMailcap_parse, which joins
// continued lines and has entryOf turn each into an entry, to HTMailcap_find, which takes the
// first entry that matches, has a command and passes its test. The entry comes back with its
// command as the file wrote it, %s and %t still in place. HTMailcap_command makes such text a
// shell script and HTMailcap_arguments supplies the parameters it refers to; the two must agree on
// $1 and $2. Tests go through the same pair.
extern char** environ;

namespace {

// A mailcap file is read up to this many bytes: more than any holds.
constexpr std::streamsize FILE_LIMIT = 1024 * 1024;

// The result points into the caller's text, so that text must outlive it. A carriage return is
// dropped at the end only.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = HTString_toLower(c);
    return result;
}

// Empty text fails. A slash passes, so HTMailcap_fileName has to rule it out separately.
bool isSafe(std::string_view text) {
    return !text.empty() && text.find_first_not_of(HTMAILCAP_SAFE) == std::string_view::npos;
}

// The fields of an entry's line: split at the semicolons that no
// backslash escapes; "\;" becomes ";", "\\" a backslash, "\%" a "%%" (a
// literal % to the substitution), and any other backslash stays.
std::vector<std::string> fieldsOf(std::string_view line) {
    // Starting with one empty field keeps empty ones in their places: "a;;b" gives three fields,
    // the middle one empty.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A backslash that is the last character has nothing to escape and is kept as it is.
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            if (next == ';' || next == '\\')
                fields.back() += next;
            else if (next == '%')
                fields.back() += "%%";
            else
                (fields.back() += '\\') += next;
        } else if (c == ';') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::optional<HTMailcapEntry> entryOf(std::string_view line) {
    std::vector<std::string> fields = fieldsOf(line);
    // A line with no unescaped semicolon has no command field and makes no entry.
    if (fields.size() < 2) return std::nullopt;
    HTMailcapEntry entry;
    entry.type = lowered(trimmed(fields[0]));
    if (entry.type.empty()) return std::nullopt;
    if (entry.type.find('/') == std::string::npos) entry.type += "/*";
    entry.command = std::string(trimmed(fields[1]));
    for (std::size_t k = 2; k < fields.size(); ++k) {
        const std::string_view field = trimmed(fields[k]);
        // Only the first equals sign splits, so "test=[ a = b ]" keeps "[ a = b ]" as its value. A
        // flag without one is all name, with an empty value.
        const std::size_t equals = field.find('=');
        const std::string name = lowered(trimmed(field.substr(0, equals)));
        const std::string_view value = equals == std::string_view::npos
                                           ? std::string_view()
                                           : trimmed(field.substr(equals + 1));
        if (name == "needsterminal")
            entry.needsTerminal = true;
        else if (name == "copiousoutput")
            entry.copiousOutput = true;
        else if (name == "test")
            entry.test = std::string(value);
        else if (name == "nametemplate")
            entry.nameTemplate = std::string(value);
    }
    return entry;
}

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::string();
    // The buffer is made at full size and then cut to what was read. A file shorter than the limit
    // makes the read fail, but gcount still tells how much arrived.
    std::string text(static_cast<std::size_t>(FILE_LIMIT), '\0');
    in.read(text.data(), FILE_LIMIT);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Runs a test command with the shell, its output thrown away: true when it
// succeeds.
bool testPasses(const std::string& script, const std::string& mediaType) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With its input at /dev/null, a test cannot take what the user types or wait for it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The argv pointers lead into these strings, so the vector must stay unchanged until
    // posix_spawn returns.
    const std::vector<std::string> arguments = HTMailcap_arguments(script, "/dev/null", mediaType);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;
    int status = 0;
    // A signal may interrupt the wait; trying again keeps the child from being left unreaped and
    // its answer lost.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    // A test ended by a signal counts as failed, just like a nonzero exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::vector<HTMailcapEntry> HTMailcap_parse(std::string_view text) {
    std::vector<HTMailcapEntry> entries;
    std::string line;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view piece = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        // A backslash that ends a line (and is not itself escaped) joins
        // the next one to it.
        std::size_t backslashes = 0;
        // An odd count means the last backslash is free to join lines; with two, the first escapes
        // the second and the line ends here.
        while (backslashes < piece.size() && piece[piece.size() - 1 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 == 1) {
            line.append(piece.substr(0, piece.size() - 1));
            // On the last line there is nothing to join, so what has been gathered is still
            // parsed.
            if (!text.empty()) continue;
        } else {
            line.append(piece);
        }
        const std::string_view whole = trimmed(line);
        // The comment sign is looked for after joining, so a comment ending in a backslash takes
        // the next line with it.
        if (!whole.empty() && whole.front() != '#')
            if (std::optional<HTMailcapEntry> entry = entryOf(whole)) entries.push_back(*entry);
        line.clear();
    }
    return entries;
}

std::vector<std::string> HTMailcap_files() {
    std::vector<std::string> files;
    const char* named = std::getenv("MAILCAPS");
    // An empty MAILCAPS counts as unset. One holding only colons does not: it gives no files, and
    // the defaults are not used.
    if (named && *named) {
        std::string_view list(named);
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            // Empty names are skipped: "a::b" gives "a" and "b".
            if (colon != 0) files.emplace_back(list.substr(0, colon));
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
        return files;
    }
    if (const char* home = std::getenv("HOME"); home && *home)
        files.push_back(std::string(home) + "/.mailcap");
    files.emplace_back("/etc/mailcap");
    return files;
}

bool HTMailcap_matches(const HTMailcapEntry& entry, std::string_view mediaType) {
    const std::string type = lowered(mediaType);
    if (entry.type == type) return true;
    const std::size_t slash = entry.type.find('/');
    return entry.type.compare(slash, std::string::npos, "/*") == 0 &&
           type.compare(0, slash + 1, entry.type, 0, slash + 1) == 0;
}

std::optional<HTMailcapEntry> HTMailcap_find(const std::string& mediaType) {
    for (const std::string& file : HTMailcap_files()) {
        for (const HTMailcapEntry& entry : HTMailcap_parse(readFile(file))) {
            if (!HTMailcap_matches(entry, mediaType) || entry.command.empty()) continue;
            if (!entry.test.empty()) {
                if (HTMailcap_takesFile(entry.test)) continue;
                const std::optional<std::string> test = HTMailcap_command(entry.test);
                // A test whose script cannot be made, such as one with an open quote, rules its
                // entry out.
                if (!test || !testPasses(*test, mediaType)) continue;
            }
            return entry;
        }
    }
    return std::nullopt;
}

// The scan follows the shell's quoting as it copies, since each parameter's form depends on where
// it stands: '%s' becomes ''"$1"'', closing the single quotes around the parameter and opening
// them again.
std::optional<std::string> HTMailcap_command(std::string_view command) {
    enum class Quote { NONE, SINGLE, DOUBLE } quote = Quote::NONE;
    // A parameter as the shell reads it where it stands: a word of its own
    // outside quotes, and inside them without ending them.
    auto parameter = [&quote](const char* name) {
        switch (quote) {
        case Quote::NONE:
            return std::string("\"$") + name + "\"";
        case Quote::SINGLE:
            return std::string("'\"$") + name + "\"'";
        case Quote::DOUBLE:
            break;
        }
        return std::string("$") + name;
    };
    std::string result;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        // An escaped character is copied with its backslash, so \" does not change the quote
        // state. Inside single quotes the shell takes a backslash literally, and so does this.
        if (c == '\\' && quote != Quote::SINGLE && i + 1 < command.size()) {
            (result += c) += command[++i];
            continue;
        }
        if (c == '\'' && quote != Quote::DOUBLE)
            quote = quote == Quote::SINGLE ? Quote::NONE : Quote::SINGLE;
        if (c == '"' && quote != Quote::SINGLE)
            quote = quote == Quote::DOUBLE ? Quote::NONE : Quote::DOUBLE;
        // The quote characters handled above are copied here too, as is a % that ends the command.
        if (c != '%' || i + 1 == command.size()) {
            result += c;
            continue;
        }
        const char next = command[++i];
        if (next == 's') {
            result += parameter("1");
        } else if (next == 't') {
            result += parameter("2");
        } else if (next == '%') {
            result += '%';
        } else if (next == '{') {
            const std::size_t close = command.find('}', i);
            if (close == std::string_view::npos) return std::nullopt;
            i = close; // no parameter is known: it stands for nothing
        } else {
            (result += '%') += next;
        }
    }
    if (quote != Quote::NONE) return std::nullopt; // a quote never closed
    return result;
}

std::vector<std::string> HTMailcap_arguments(const std::string& script, const std::string& file,
                                             const std::string& mediaType) {
    // The second "sh" fills $0; without it the file would become $0 and the type $1.
    return {"sh", "-c", script, "sh", file, mediaType};
}

bool HTMailcap_takesFile(std::string_view command) {
    for (std::size_t i = 0; i + 1 < command.size(); ++i) {
        if (command[i] != '%') continue;
        if (command[i + 1] == 's') return true;
        // Stepping over the pair keeps "%%s" from counting as %s: it is a literal % followed by an
        // s.
        ++i; // "%%" and the others
    }
    return false;
}

std::string HTMailcap_fileName(const HTMailcapEntry& entry, const std::string& directory,
                               const std::string& suffix) {
    const std::size_t at = entry.nameTemplate.find("%s");
    // "%s.png" gives "document.png". Only the first %s is replaced; a second leaves a % in the
    // name, which isSafe refuses, and the suffix is tried instead.
    if (at != std::string::npos) {
        std::string name = entry.nameTemplate;
        name.replace(at, 2, "document");
        if (isSafe(name) && name.find('/') == std::string::npos && name[0] != '.')
            return directory + "/" + name;
    }
    // The first 62 characters of HTMAILCAP_SAFE are its letters and digits, so their order there
    // matters. ".png" is accepted; ".tar.gz" is refused for its second dot, leaving plain
    // "document".
    const bool plain =
        suffix.size() > 1 && suffix.size() <= 12 && suffix[0] == '.' &&
        suffix.find_first_not_of(HTMAILCAP_SAFE.substr(0, 62), 1) == std::string::npos;
    return directory + "/document" + (plain ? suffix : std::string());
}
