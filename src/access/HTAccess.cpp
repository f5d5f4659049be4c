#include "HTAccess.h"

#include "HTAddress.h"
#include "HTAnchor.h"
#include "HTFTP.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "HTGopher.h"
#include "HTNews.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTString.h"
#include "HTTP.h"
#include "HText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Replaces every character from code 1 to 32 (blanks and controls) with "+",
// one for one, as search keywords are sent.
void plusBlanks(char* s) {
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c >= 1 && c <= 32) *s = '+';
    }
}

std::string currentAddress() {
    return HTAnchor_address(HText_currentAnchor).value_or("");
}

// A field as the log shows it: a control character (a line end in a
// reference or in the -h host name, say) is written as %XX, so that no field
// can end its log line early and forge another.
std::string loggedField(const char* address) {
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    for (const char* p = address; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == 127) {
            result += '%';
            result += hex[c >> 4];
            result += hex[c & 15];
        } else {
            result += *p;
        }
    }
    return result;
}

void writeLogLine(const char* rawAddress, int result) {
    std::string logged = loggedField(rawAddress);
    const char* address = logged.c_str();
    std::time_t now = std::time(nullptr);
    const char* date = std::ctime(&now);
    if (!date) date = "";
    const std::string host = loggedField(remote_host ? remote_host : "local");
    const char* who = host.c_str();
    const char* what = result < 0 ? "FAIL" : "GET";
    if (access_log) {
        std::fprintf(access_log, "%24.24s %s %s %s\n", date, who, what, address);
        std::fflush(access_log);
    }
    if (trace_on) std::fprintf(stderr, "Log: %24.24s %s %s %s\n", date, who, what, address);
}

// A load the user interrupted fails as any failed load does: whatever part
// of its document was built is dropped, and the document shown before is
// current, and on the screen, again. The result is a failure.
int abandonLoad(HTParentAnchor* parent, HText* shown) {
    HText* partial = HTAnchor_text(parent);
    if (partial && partial != shown) HText_free(partial);
    if (shown && HText_current != shown) HText_makeCurrent(shown);
    return -EINTR;
}

} // namespace

int HTAccess_open(const char* address, int* format, HTParentAnchor* anchor) {
    std::string copy(address ? address : "");
    const char* addr = copy.c_str();
    std::string scheme = HTAddress_parse(addr, "file:", ADDR_SCHEME);

    std::string gatewayName = "QAV_" + scheme + "_GATEWAY";
    if (const char* gateway = std::getenv(gatewayName.c_str())) {
        int result = HTTP_open(addr, gateway, anchor);
        if (result < 0)
            std::fprintf(stderr, "Cannot connect to information gateway %s\n",
                         HTString_visible(gateway).c_str());
        return result;
    }

    if (scheme == "http") {
        int result = HTTP_open(addr, nullptr, anchor);
        if (result < 0) std::fputs("Cannot connect to information server.\n", stderr);
        return result;
    }
    if (scheme == "file") return HTFile_open(addr, format, anchor);
    if (scheme == "news") {
        int result = HTNews_load(addr, anchor, 0);
        return result > 0 ? LOAD_DONE : result;
    }
    if (scheme == "gopher") {
        int result = HTGopher_load(addr, anchor, 0);
        return result > 0 ? LOAD_DONE : result;
    }
    if (scheme == "telnet" || scheme == "rlogin") {
        std::string hostSpec = HTAddress_parse(addr, "", ADDR_HOST);
        HTAccess_adviseLogin(scheme.c_str(), hostSpec.data());
        return -1;
    }
    if (scheme == "wais") {
        std::fputs("HTAccess: For WAIS access set QAV_wais_gateway to gateway address.\n", stdout);
        return -1;
    }
    std::printf("HTAccess: name scheme `%s' unknown by this browser version.\n",
                HTString_visible(scheme).c_str());
    return -1;
}

int HTAccess_adviseLogin(const char* scheme, char* hostSpec) {
    char* at = std::strchr(hostSpec, '@');
    char* colon = std::strchr(hostSpec, ':');
    const char* user = nullptr;
    const char* host = hostSpec;
    const char* port = nullptr;
    if (at) {
        *at = '\0';
        user = hostSpec;
        host = at + 1;
    }
    if (colon) {
        *colon = '\0';
        port = colon + 1;
    }
    // The host, port and user name come from the address: shown, not obeyed.
    std::fprintf(stderr, "Sorry, this browser was compiled without the %s access option.\n",
                 scheme);
    std::fprintf(stderr, "\nTo access the information you must %s to %s", scheme,
                 HTString_visible(host).c_str());
    if (port) std::fprintf(stderr, " (port %s)", HTString_visible(port).c_str());
    if (user) std::fprintf(stderr, " logging in with username %s", HTString_visible(user).c_str());
    std::fputs(".\n", stderr);
    return -1;
}

int HTAccess_close(int descriptor) {
    return HTFTP_close(descriptor);
}

int HTAccess_load(HTParentAnchor* parent, const char* address) {
    if (HText* text = HTAnchor_text(parent)) {
        if (trace_on) std::fputs("HTBrowse: Document already in memory.\n", stderr);
        HText_makeCurrent(text);
        return TRUE;
    }

    // Only clients that hand back a descriptor set the format; plain text is
    // the reading for anything that does not.
    HText* shown = HText_current;
    int format = FORMAT_PLAINTEXT;
    int result = HTAccess_open(address, &format, parent);
    const bool descriptor = result >= 0 && result != LOAD_DONE;
    if (descriptor) {
        if (trace_on) std::printf("QAV: Opened `%s' as fd %d\n", address, result);
        HTFormat_parse(format, parent, result);
        HTAccess_close(result);
    }
    if (HTSocket_interruptPending()) result = abandonLoad(parent, shown);
    writeLogLine(address, result);

    if (descriptor && result >= 0) return TRUE;
    if (result == LOAD_DONE) {
        if (trace_on) std::printf("HTAccess: `%s' has been accessed.\n", address);
        return TRUE;
    }
    if (result == LOAD_NO_DATA) {
        if (trace_on) std::printf("HTAccess: `%s' has been accessed, No data left.\n", address);
        return FALSE;
    }
    if (result < 0) {
        std::printf("\nQAV: Can't access `%s'\n", HTString_visible(address).c_str());
        if (!HText_current) {
            std::fflush(stdout);
            std::exit(2);
        }
        return FALSE;
    }
    return TRUE;
}

int HTAccess_loadAddress(const char* address) {
    HTParentAnchor* parent = HTAnchor_parentOf(HTAnchor_forAddress(address));
    return HTAccess_load(parent, address);
}

int HTAccess_loadRelative(const char* name) {
    std::string current = currentAddress();
    std::string copy(name);
    const char* stripped = HTAddress_strip(copy.data());
    std::string full = HTAddress_parse(stripped, current.c_str(),
                                       ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_PUNCTUATION);
    HTAddress_simplify(full);
    return HTAccess_loadAddress(full.c_str());
}

int HTAccess_loadAnchor(HTAnchor* anchor) {
    if (!anchor) return FALSE;
    HTParentAnchor* parent = HTAnchor_parentOf(anchor);
    if (parent != HText_currentAnchor) {
        std::string address = HTAnchor_address(parent).value_or("");
        if (!HTAccess_load(parent, address.c_str())) return FALSE;
    }
    if (!HTAnchor_isParent(anchor)) HText_showAnchor(HText_current, anchor);
    return TRUE;
}

int HTAccess_search(char* keywords) {
    std::string address = currentAddress();
    char* words = HTAddress_strip(keywords);
    plusBlanks(words);
    std::size_t question = address.find('?');
    if (question != std::string::npos) address.erase(question);
    address += '?';
    address += words;
    return HTAccess_loadRelative(address.c_str());
}
