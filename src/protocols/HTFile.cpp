// Local file access. State: the prefix under which other hosts' file
// systems are mounted. What holds: a mapped name never climbs out of the
// directory it is meant to name.
#include "HTFile.h"

#include "HTAddress.h"
#include "HTFTP.h"
#include "HTFormat.h"
#include "HTSettings.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTTrace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct FileState {
    std::string netPrefix = "/Net/"; // where other hosts' file systems are mounted
};

FileState state;

constexpr std::string_view PRIVATE_NET_PREFIX = "/private/Net/";

// A component of a mapped name that would step out of the directory it is
// meant to name ("/Net/<host>" or "HOME/QAV/<scheme>/<host>").
bool isUnsafeComponent(const std::string& part) {
    return part == "." || part == ".." || part.find('/') != std::string::npos;
}

// Resolves "." and ".." segments of a path lexically, a ".." at the top
// staying at the top, so that a mapped name cannot climb out of its root.
// A path without such segments is returned unchanged.
std::string confinedPath(const std::string& path) {
    bool leading = !path.empty() && path[0] == '/';
    std::vector<std::string_view> kept;
    bool changed = false, trailing = false;
    for (std::size_t pos = leading ? 1 : 0;;) {
        std::size_t end = std::min(path.find('/', pos), path.size());
        std::string_view segment(path.data() + pos, end - pos);
        bool last = end == path.size();
        if (segment == "." || segment == "..") {
            changed = true;
            if (segment == ".." && !kept.empty()) kept.pop_back();
            trailing = trailing || last;
        } else {
            kept.push_back(segment);
        }
        if (last) break;
        pos = end + 1;
    }
    if (!changed) return path;
    std::string result = leading ? "/" : "";
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k > 0) result += '/';
        result += kept[k];
    }
    if (trailing && !result.empty() && result.back() != '/') result += '/';
    return result;
}

} // namespace

std::string HTFile_localName(const char* address) {
    std::string scheme = HTAddress_parse(address, "", ADDR_SCHEME);
    std::string host = HTAddress_parse(address, "", ADDR_HOST);
    std::string path = HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION);
    if (scheme == "file") {
        if (host.empty() || host == HTTCP_hostName()) {
            HTTrace_write(stdout, "Node `%s' means path `%s'\n", address, path.c_str());
            return path;
        }
        // The name of another host's file must stay below that host's mount
        // point: a host "." or "..", or a path climbing above "/", is not
        // let out of /Net/<host> (an empty name, which no file has, refuses it).
        std::string result;
        if (!isUnsafeComponent(host)) result = state.netPrefix + host + confinedPath(path);
        HTTrace_write(stdout, "Node `%s' means file `%s'\n", address, result.c_str());
        return result;
    }
    const char* home = std::getenv("HOME");
    if (!home) home = "/tmp";
    if ((!scheme.empty() && isUnsafeComponent(scheme)) ||
        (!host.empty() && isUnsafeComponent(host)))
        return std::string();
    return std::string(home) + "/QAV/" + scheme + "/" + host + confinedPath(path);
}

int HTFile_formatOf(const char* name) {
    const char* end = name + std::strlen(name);
    const char* p = end;
    while (p > name && p[-1] != '.' && p[-1] != '/')
        --p;
    if (p == name || p[-1] != '.') return FORMAT_PLAINTEXT;
    const char* suffix = p - 1;
    // The suffixes of HTML files, the short one of other systems and that
    // of XHTML among them, as written (".HTML" is no HTML file).
    for (const char* html : {".html", ".htm", ".xhtml"})
        if (std::strcmp(suffix, html) == 0) return FORMAT_HTML;
    if (std::strcmp(suffix, ".rtf") == 0) return FORMAT_RTF;
    if (std::strcmp(suffix, ".txt") == 0) return FORMAT_PLAINTEXT;
    return -1;
}

namespace {

// The suffixes of files that are not text, and their media types.
struct ForeignSuffix {
    const char* suffix;
    const char* type;
};

constexpr ForeignSuffix foreignSuffixes[] = {
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".pdf", "application/pdf"},
    {".ps", "application/postscript"},
    {".dvi", "application/x-dvi"},
    {".zip", "application/zip"},
    {".gz", "application/gzip"},
    {".tgz", "application/gzip"},
    {".z", "application/x-compress"},
    {".bz2", "application/x-bzip2"},
    {".xz", "application/x-xz"},
    {".zst", "application/zstd"},
    {".7z", "application/x-7z-compressed"},
    {".tar", "application/x-tar"},
    {".jar", "application/java-archive"},
    {".deb", "application/vnd.debian.binary-package"},
    {".rpm", "application/x-rpm"},
    {".iso", "application/x-iso9660-image"},
    {".exe", "application/octet-stream"},
    {".bin", "application/octet-stream"},
    {".o", "application/octet-stream"},
    {".so", "application/octet-stream"},
    {".class", "application/java-vm"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".flac", "audio/flac"},
    {".wav", "audio/wav"},
    {".mp4", "video/mp4"},
    {".mkv", "video/x-matroska"},
    {".webm", "video/webm"},
    {".avi", "video/x-msvideo"},
    {".mov", "video/quicktime"},
    {".mpg", "video/mpeg"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
};

} // namespace

const char* HTFile_foreignTypeOf(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot || std::strchr(dot, '/')) return nullptr;
    for (const ForeignSuffix& entry : foreignSuffixes)
        if (HTString_caseCompare(dot, entry.suffix) == 0) return entry.type;
    return nullptr;
}

std::string HTFile_addressOf(const char* localName) {
    std::string_view name(localName);
    std::string result;
    if (name.substr(0, PRIVATE_NET_PREFIX.size()) == PRIVATE_NET_PREFIX) {
        result = "file://" + std::string(name.substr(PRIVATE_NET_PREFIX.size()));
    } else if (name.substr(0, state.netPrefix.size()) == state.netPrefix) {
        result = "file://" + std::string(name.substr(state.netPrefix.size()));
    } else {
        result = std::string("file://") + HTTCP_hostName() + localName;
    }
    HTTrace_write(stdout, "File `%s'\n\tmeans node `%s'\n", localName, result.c_str());
    return result;
}

HTLoadResult HTFile_open(const char* address, int* format, HTParentAnchor* anchor, int ftpPort) {
    std::string simplified(address);
    HTAddress_simplify(simplified);
    std::string path = HTAddress_parse(simplified.c_str(), "", ADDR_PATH | ADDR_PUNCTUATION);
    std::string host = HTAddress_parse(simplified.c_str(), "", ADDR_HOST);

    *format = HTFile_formatOf(path.c_str());

    std::string localName = HTFile_localName(address);
    int descriptor = ::open(localName.c_str(), O_RDONLY);
    int openError = errno;
    // A directory opens, but reading it fails: it is no document, and is
    // refused here as a file that cannot be opened.
    struct stat info {};
    if (descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(descriptor);
        descriptor = -1;
        openError = EISDIR;
    }
    HTTrace_write(stdout, "HTAccess: Opening `%s' gives %d\n", localName.c_str(), descriptor);
    if (descriptor < 0) {
        if (host != HTTCP_hostName()) return HTFTP_open(address, anchor, ftpPort);
        std::printf("Can't open `%s', errno=%d\n", HTString_visible(path).c_str(), openError);
        return HTLoadResult::failed(HTLoadFailure::System, openError);
    }
    return HTLoadResult::fromDescriptor(descriptor);
}
