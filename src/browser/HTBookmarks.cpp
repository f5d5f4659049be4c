// Bookmarks. State: none; the file is read and appended to as it is on disk.
// Holds: an entry is appended in one write, after the file's heading when
// the file is new; the text shown of an old copy of the bookmarks is
// dropped when an entry is added, so that opening them shows it.
#include "HTBookmarks.h"

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTHistory.h"
#include "HTSettings.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HText.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* HEADING = "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<UL>\n";
constexpr mode_t FILE_MODE = 0644;      // less what the umask takes away
constexpr mode_t DIRECTORY_MODE = 0700; // ~/.qav: what the user reads is the user's own

// The file is read back in whole to find whether an address is there: at
// most this many bytes of it.
constexpr std::streamsize READ_LIMIT = 16 * 1024 * 1024;

std::string currentDirectory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

// The address of a local file, as the file client reads it: the name as
// it is, without escapes.
std::string addressOfFile(const std::string& name) {
    return std::string("file://") + HTTCP_hostName() + name;
}

// The value of HREF for an address (see HTBookmarks_entry).
std::string hrefOf(const char* address) {
    std::string href;
    for (const char* p = address; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '&')
            href += "&amp;";
        else if (c == '"')
            href += "&quot;";
        else if (c == '<')
            href += "&lt;";
        else if (c == '>')
            href += "&gt;";
        else if (c < 32)
            href += "&#" + std::to_string(c) + ";";
        else
            href += *p;
    }
    return href;
}

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::string text(static_cast<std::size_t>(READ_LIMIT), '\0');
    in.read(text.data(), READ_LIMIT);
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

bool append(const std::string& name, const std::string& entry) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, FILE_MODE);
    if (fd < 0) return false;
    struct stat info {};
    bool done = ::fstat(fd, &info) == 0;
    if (done && !S_ISREG(info.st_mode)) {
        errno = EINVAL; // a FIFO or a device takes no bookmarks
        done = false;
    }
    const std::string text = done && info.st_size == 0 ? HEADING + entry : entry;
    for (std::size_t sent = 0; done && sent < text.size();) {
        const ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            done = false;
        else
            sent += static_cast<std::size_t>(n);
    }
    const int error = errno;
    if (::close(fd) != 0) done = false;
    errno = done ? 0 : error;
    return done;
}

} // namespace

std::string HTBookmarks_fileName() {
    const char* named = std::getenv("QAV_BOOKMARKS");
    std::string name;
    if (named && *named) {
        name = named;
    } else {
        const char* home = std::getenv("HOME");
        name = std::string(home && *home ? home : "/tmp") + "/.qav/bookmarks.html";
    }
    return name[0] == '/' ? name : currentDirectory() + "/" + name;
}

std::string HTBookmarks_entry(const char* title, const char* address) {
    std::string text;
    for (const char* p = title && *title ? title : address; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '&')
            text += "&amp;";
        else if (c == '<')
            text += "&lt;";
        else if (c == '>')
            text += "&gt;";
        else if (c < 32 || c == 127)
            text += ' ';
        else
            text += *p;
    }
    return "<LI><A HREF=\"" + hrefOf(address) + "\">" + text + "</A>\n";
}

void HTBookmarks_add(HTParentAnchor* anchor) {
    const std::string address = HTAnchor_address(anchor).value_or("");
    const std::string name = HTBookmarks_fileName();
    const std::string shownName = HTString_visible(name);
    if (!std::getenv("QAV_BOOKMARKS") || !*std::getenv("QAV_BOOKMARKS")) {
        const std::string directory = name.substr(0, name.rfind('/'));
        ::mkdir(directory.c_str(), DIRECTORY_MODE); // there already, as a rule
    }
    if (readFile(name).find("HREF=\"" + hrefOf(address.c_str()) + "\"") != std::string::npos) {
        std::printf("`%s' is in your bookmarks already.\n", HTString_visible(address).c_str());
        return;
    }
    if (!append(name, HTBookmarks_entry(HTAnchor_title(anchor), address.c_str()))) {
        std::printf("Can't add to the bookmarks `%s': %s.\n", shownName.c_str(),
                    std::strerror(errno));
        return;
    }
    // The bookmarks in memory are now out of date.
    HTParentAnchor* file = HTAnchor_parentOf(HTAnchor_forAddress(addressOfFile(name).c_str()));
    if (HText* old = HTAnchor_text(file); old && old != HText_current) HText_free(old);
    std::printf("Added `%s' to your bookmarks.\n", HTString_visible(address).c_str());
}

int HTBookmarks_open() {
    const std::string name = HTBookmarks_fileName();
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) {
        std::printf("You have no bookmarks yet: Add puts the document you read in `%s'.\n",
                    HTString_visible(name).c_str());
        return FALSE;
    }
    if (!HTAccess_loadAddress(addressOfFile(name).c_str())) return FALSE;
    HTHistory_add(HText_currentAnchor);
    return TRUE;
}
