// The access manager. State: whether the first document told of a failed
// load, and which documents were fetched incomplete; the settings give the
// access log and remote host, the text module the current document. What holds:
// every fetch writes one log line, and a failure is reported once, here; a
// load the user interrupted is such a failure.
#include "HTAccess.h"

#include "HTAddress.h"
#include "HTAnchor.h"
#include "HTFTP.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "HTGopher.h"
#include "HTLog.h"
#include "HTNews.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTSource.h"
#include "HTString.h"
#include "HTTP.h"
#include "HTTPS.h"
#include "HTTrace.h"
#include "HText.h"
#include "HTextDisplay.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

namespace {

struct AccessState {
    bool firstLoadFailed = false; // the first document shown tells of a failed load
    // The documents whose latest fetch was cut short, by their anchors
    // (which live for the whole run).
    std::unordered_set<const HTParentAnchor*> incomplete;
    HTAccessResendCheck resendCheck = nullptr;
    bool sendingForm = false;     // HTAccess_post's own load: nothing to ask
    std::string firstFailureNote; // see HTAccess_setFirstFailureNote
};

AccessState state;

std::string currentAddress() {
    return HTAnchor_address(HText_currentAnchor).value_or("");
}

// A load the user interrupted fails as any failed load does: whatever part
// of its document was built is dropped, and the document shown before is
// current, and on the screen, again. The result is a failure. A load that
// failed in its client goes the same way. The shown document is remembered
// by its anchor, which lives for the whole run, not by its text object: the
// failed load's new text object may have freed the one shown (after Back the
// shown one is the oldest kept). A text object that is gone is loaded again;
// when that fails too there is nothing to show, as at start-up.
HTLoadResult abandonLoad(HTParentAnchor* parent, HTParentAnchor* shown) {
    const HTLoadResult interrupted = HTLoadResult::failed(HTLoadFailure::System, EINTR);
    HText* partial = HTAnchor_text(parent);
    if (partial && parent != shown) HText_free(partial);
    if (!shown) return interrupted;
    if (HText* text = HTAnchor_text(shown)) {
        if (HText_current != text) HText_makeCurrent(text);
    } else {
        // The interrupt ended the failed load; the user may interrupt this
        // one afresh.
        HTSocket_clearInterrupt();
        std::string address = HTAnchor_address(shown).value_or("");
        HTAccess_load(shown, address.c_str());
    }
    return interrupted;
}

// Why a transfer was cut, for the user: the server's own closing words when
// it gave them, else what the client saw in the bytes, else the error of
// the read that ended it.
std::string incompleteReason(const HTLoadResult& result) {
    if (result.failure == HTLoadFailure::TooLarge)
        return "larger than the limit of " + std::to_string(max_document) +
               " bytes (QAV_MAX_DOCUMENT)";
    if (!result.reply.empty()) return "the server replied \"" + result.reply + "\"";
    if (!result.reason.empty()) return result.reason;
    if (result.error) return std::strerror(result.error);
    return "the server did not confirm the transfer";
}

// Reads the descriptor a client opened (a local file, or an FTP file of the
// address) into the anchor's document and closes it; Done, or Partial when
// the reading (or, for an FTP file, the server's closing reply) says the
// document was cut. A file that is not text, by its name or, over FTP,
// by a NUL in its first block, is no document to parse: it is taken for
// the user as such (HTFormat_takeForeign).
HTLoadResult readDescriptor(int format, const char* address, HTParentAnchor* parent,
                            int descriptor) {
    const bool ftpTransfer = HTFTP_isDataSocket(descriptor);
    const std::string path = HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION);
    const char* foreign = HTFile_foreignTypeOf(path.c_str());
    HTFormat_setInput(descriptor);
    if (!foreign && ftpTransfer && HTFormat_inputHoldsNul()) foreign = "application/octet-stream";
    if (foreign) {
        const HTLoadResult taken = HTFormat_takeForeign(foreign, parent);
        HTAccess_close(descriptor);
        return taken;
    }
    HTFormat_parseInput(format, parent);
    const HTTransferEnd ended = HTFormat_transfer();
    HTAccess_close(descriptor);
    return ftpTransfer ? HTFTP_transferResult(ended) : ended.loadResult();
}

// Entry-point adapters: every row of the client table is called the same way.
// http: speaks today's HTTP/1.1 on port 80 when it is chosen, else the
// early one-line request on the row's port. When the early form finds
// nothing listening on its default port, the user learns how to reach
// today's servers.
HTLoadResult openHTTP(const char* address, int*, HTParentAnchor* anchor, int port) {
    if (today_http) return HTTPS_open(address, anchor, HTTP_TODAY_PORT);
    HTLoadResult result = HTTP_open(address, nullptr, anchor, port);
    if (!result.isFailure()) return result;
    std::fputs("Cannot connect to information server.\n", stderr);
    const std::string host = address ? HTAddress_parse(address, "", ADDR_HOST) : std::string();
    if (result.failure == HTLoadFailure::System && result.error == ECONNREFUSED &&
        host.find(':') == std::string::npos)
        std::fprintf(stderr,
                     "qav: nothing answers on port %d, the early web's HTTP port; for today's "
                     "servers set QAV_HTTP=1.1 (port %d).\n",
                     port, HTTP_TODAY_PORT);
    return result;
}

HTLoadResult openHTTPS(const char* address, int*, HTParentAnchor* anchor, int port) {
    return HTTPS_open(address, anchor, port);
}

HTLoadResult openNews(const char* address, int*, HTParentAnchor* anchor, int port) {
    return HTNews_load(address, anchor, 0, port);
}

// An ftp address is read as another host's file is: the format from the
// file name's suffix.
HTLoadResult openFTP(const char* address, int* format, HTParentAnchor* anchor, int port) {
    const std::string path = HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION);
    *format = HTFile_formatOf(path.c_str());
    return HTFTP_open(address, anchor, port);
}

HTLoadResult openSource(const char* address, int*, HTParentAnchor* anchor, int) {
    return HTSource_load(address, anchor);
}

HTLoadResult openGopher(const char* address, int*, HTParentAnchor* anchor, int port) {
    return HTGopher_load(address, anchor, 0, port);
}

// Telnet and rlogin are not opened: the user is told how to reach the host.
HTLoadResult adviseLoginFor(const char* scheme, const char* address) {
    std::string hostText = HTAddress_parse(address, "", ADDR_HOST);
    HTAccess_adviseLogin(scheme, hostText.data());
    return HTLoadResult::failed(HTLoadFailure::Refused);
}

HTLoadResult adviseTelnet(const char* address, int*, HTParentAnchor*, int) {
    return adviseLoginFor("telnet", address);
}

HTLoadResult adviseRlogin(const char* address, int*, HTParentAnchor*, int) {
    return adviseLoginFor("rlogin", address);
}

HTLoadResult adviseWais(const char*, int*, HTParentAnchor*, int) {
    std::fputs("HTAccess: For WAIS access set QAV_wais_GATEWAY to gateway address.\n", stdout);
    return HTLoadResult::failed(HTLoadFailure::Refused);
}

// The clients, one row each: the scheme it serves (compared case-sensitively
// with the address's scheme, so "HTTP" is unknown), its entry point (an
// adapter above where the client's own signature differs), the port it
// connects to when the address names none (for "file", the port of the FTP
// server that serves another host's files; 0 for a row that connects to
// nothing), and the line written to standard error when its result is a
// failure (null: the client says what went wrong itself). Rows are tried in
// order after a gateway named in the environment, which comes first for
// every scheme and is reached over HTTP; no matching row gives the
// unknown-scheme message. A new client is one file in src/protocols (its
// source listed in CMakeLists.txt and its header included above), an
// adapter when its entry point is not of this form, and one row here.
struct AccessClient {
    const char* scheme;
    HTLoadResult (*open)(const char* address, int* format, HTParentAnchor* anchor, int port);
    int defaultPort;
    const char* failure;
};

constexpr AccessClient clients[] = {
    {"http", openHTTP, 2784, nullptr}, // the adapter writes its failure line
    {"https", openHTTPS, HTTPS_DEFAULT_PORT, nullptr},
    {"file", HTFile_open, 21, nullptr},
    {"news", openNews, 119, nullptr},
    {"nntp", openNews, 119, nullptr},
    {"snews", openNews, NEWS_TLS_PORT, nullptr},
    {"ftp", openFTP, 21, nullptr},
    {"gopher", openGopher, 70, nullptr},
    {"telnet", adviseTelnet, 0, nullptr},
    {"rlogin", adviseRlogin, 0, nullptr},
    {"wais", adviseWais, 0, nullptr},
    {"view-source", openSource, 0, nullptr},
};

// The row of a scheme, or null.
const AccessClient* clientFor(const std::string& scheme) {
    for (const AccessClient& client : clients) {
        assert(client.scheme && client.open);
        if (scheme == client.scheme) return &client;
    }
    return nullptr;
}

} // namespace

HTLoadResult HTAccess_open(const char* address, int* format, HTParentAnchor* anchor) {
    std::string copy(address ? address : "");
    const char* addr = copy.c_str();
    std::string scheme = HTAddress_parse(addr, "file:", ADDR_SCHEME);

    // A form's data goes by POST only where today's HTTP carries it.
    if (anchor && !anchor->postType.empty() &&
        !(scheme == "https" || (scheme == "http" && today_http))) {
        std::fputs("qav: a form can be sent by POST only over today's HTTP (https:, or http: "
                   "with QAV_HTTP=1.1)\n",
                   stderr);
        return HTLoadResult::failed(HTLoadFailure::Refused);
    }

    std::string gatewayName = "QAV_" + scheme + "_GATEWAY";
    if (const char* gateway = std::getenv(gatewayName.c_str())) {
        HTLoadResult result = HTTP_open(addr, gateway, anchor, clientFor("http")->defaultPort);
        if (result.isFailure())
            std::fprintf(stderr, "Cannot connect to information gateway %s\n",
                         HTString_visible(gateway).c_str());
        return result;
    }

    if (const AccessClient* client = clientFor(scheme)) {
        HTLoadResult result = client->open(addr, format, anchor, client->defaultPort);
        if (result.isFailure() && client->failure) std::fputs(client->failure, stderr);
        return result;
    }
    std::printf("HTAccess: name scheme `%s' unknown by this browser version.\n",
                HTString_visible(scheme).c_str());
    return HTLoadResult::failed(HTLoadFailure::Refused);
}

int HTAccess_adviseLogin(const char* scheme, char* hostText) {
    char* at = std::strchr(hostText, '@');
    char* colon = std::strchr(hostText, ':');
    const char* user = nullptr;
    char* host = hostText;
    const char* port = nullptr;
    if (at) {
        *at = '\0';
        user = hostText;
        host = at + 1;
    }
    // An IPv6 literal's colons are its own: the port follows its brackets.
    if (*host == '[') {
        const std::size_t portColon = HTAddress_portColon(host);
        colon = portColon == std::string_view::npos ? nullptr : host + portColon;
    }
    if (colon) {
        *colon = '\0';
        port = colon + 1;
    }
    std::fprintf(stderr, "Sorry, this browser was compiled without the %s access option.\n",
                 scheme);
    // The host, port and user name come from the address: shown, not obeyed.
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
        HTTrace_write(stderr, "HTBrowse: Document already in memory.\n");
        HText_makeCurrent(text);
        return TRUE;
    }

    // A form's reply fetched again sends the form again: only with the
    // user's word.
    if (!parent->postType.empty() && !state.sendingForm && state.resendCheck &&
        !state.resendCheck(address))
        return FALSE;

    // Only clients that hand back a descriptor set the format; plain text is
    // the reading for anything that does not.
    HTParentAnchor* shown = HText_current ? HText_currentAnchor : nullptr;
    int format = FORMAT_PLAINTEXT;
    HTLoad_beginDocument();
    HTLoadResult result = HTAccess_open(address, &format, parent);
    const bool descriptor = result.kind == HTLoad::Descriptor;
    if (descriptor) {
        HTTrace_write(stdout, "QAV: Opened `%s' as fd %d\n", address, result.descriptor);
        result = readDescriptor(format, address, parent, result.descriptor);
    }
    // A text that passed its limit makes the load incomplete, however its
    // client saw the transfer end: a server's own reply after the reading
    // stopped, or the end of the data in the block that took the text past
    // the limit, changes nothing.
    if (HTLoad_textTooLarge() && (result.kind == HTLoad::Done || result.isPartial()))
        result = HTLoadResult::tooLarge();
    if (HTSocket_interruptPending()) {
        result = abandonLoad(parent, shown);
    } else if (result.kind == HTLoad::FailedDocument) {
        // The document tells the user why the load failed: it stays shown.
        // Only a first document counts, as a failed first load would.
        if (!shown) state.firstLoadFailed = true;
    } else if (result.isFailure()) {
        // A client that fails after it began the document (a server that
        // never answered) leaves nothing of it behind either.
        abandonLoad(parent, shown);
    }
    // An incomplete document is shown, but its fetch did not succeed.
    HTLog_write(address, result.kind == HTLoad::Failed || result.kind == HTLoad::FailedDocument ||
                             result.kind == HTLoad::NoData || result.kind == HTLoad::Partial);

    state.incomplete.erase(parent);
    switch (result.kind) {
    case HTLoad::Descriptor:
    case HTLoad::FailedDocument:
        return TRUE;
    case HTLoad::Partial:
        // What arrived stays shown, as the current document; the user is
        // told that it is not the whole.
        state.incomplete.insert(parent);
        std::fflush(stdout);
        std::fprintf(stderr, "QAV: `%s' is incomplete: %s\n",
                     HTString_visible(HTTrace_withoutHidden(address)).c_str(),
                     HTString_visible(incompleteReason(result)).c_str());
        return TRUE;
    case HTLoad::Done:
        if (!descriptor) HTTrace_write(stdout, "HTAccess: `%s' has been accessed.\n", address);
        return TRUE;
    case HTLoad::NoData:
        HTTrace_write(stdout, "HTAccess: `%s' has been accessed, No data left.\n", address);
        return FALSE;
    case HTLoad::Failed:
        break;
    }
    return HTAccess_reportFailure(address);
}

void HTAccess_setFirstFailureNote(const std::string& note) {
    state.firstFailureNote = note;
}

bool HTAccess_isIncomplete(const HTParentAnchor* anchor) {
    return state.incomplete.count(anchor) != 0;
}

int HTAccess_firstLoadFailed() {
    return state.firstLoadFailed;
}

int HTAccess_reportFailure(const char* address) {
    std::printf("\nQAV: Can't access `%s'\n",
                HTString_visibleLine(HTTrace_withoutHidden(address)).c_str());
    if (!HText_current) {
        std::fputs(state.firstFailureNote.c_str(), stdout);
        std::fflush(stdout);
        std::exit(ACCESS_FAILURE_STATUS);
    }
    return FALSE;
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

int HTAccess_post(const char* address, const std::string& contentType, const std::string& body) {
    HTParentAnchor* parent = HTAnchor_parentOf(HTAnchor_forAddress(address));
    if (!parent) return FALSE;
    parent->postType = contentType;
    parent->postBody = body;
    if (HText* text = HTAnchor_text(parent)) HText_free(text);
    state.sendingForm = true;
    const int shown = HTAccess_load(parent, address);
    state.sendingForm = false;
    return shown;
}

void HTAccess_setResendCheck(HTAccessResendCheck check) {
    state.resendCheck = check;
}

int HTAccess_search(char* keywords) {
    std::string address = currentAddress();
    HTAddress_addKeywords(address, keywords, true);
    return HTAccess_loadRelative(address.c_str());
}
