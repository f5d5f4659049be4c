// The HTTP client: connect, send one request line, read the reply to the
// end of the connection as HTML. No state. What holds: a target holding a
// control character is refused before anything is sent.
#include "HTTP.h"

#include "HTAddress.h"
#include "HTFormat.h"
#include "HTLoad.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTString.h"
#include "HTTCP.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Reports the failed call while keeping its errno through the trace line
// written before, then releases the socket.
int failAndClose(int fd, int savedErrno, const char* callName) {
    errno = savedErrno;
    int result = HTTCP_reportError(callName);
    if (fd >= 0) HTSocket_close(fd);
    return result;
}

} // namespace

int HTTP_open(const char* address, const char* gateway, HTParentAnchor* anchor) {
    if (!address) return LOAD_NO_ADDRESS;
    if (!*address) return LOAD_EMPTY_ADDRESS;

    // Through a gateway the whole address is the target; otherwise the path
    // with its search part, without the anchor part.
    const std::string target =
        gateway ? std::string(address) : HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION);
    if (HTString_hasControlCharacter(target)) {
        if (trace_on) fputs("HTTP: Refusing address with a control character.\n", stdout);
        return HTTP_REFUSED_ADDRESS;
    }

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = HTSocket_htons(HTTP_DEFAULT_PORT);

    if (trace_on) {
        if (gateway)
            fprintf(stderr, "HTTPAccess: Using gateway %s for %s\n", gateway, address);
        else
            fprintf(stderr, "HTTPAccess: Direct access for %s\n", address);
    }

    const std::string host = HTAddress_parse(gateway ? gateway : address, "", ADDR_HOST);
    if (HTTCP_parseAddress(&server, host.c_str()) != 0) return -1;

    const int fd = HTSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0 || HTSocket_connect(fd, &server, sizeof server) < 0) {
        const int savedErrno = errno;
        if (trace_on) printf("HTTP: Unable to connect to remote host for `%s'.\n", address);
        return failAndClose(fd, savedErrno, fd < 0 ? "socket" : "connect");
    }
    if (trace_on) printf("HTTP connected, socket %d\n", fd);

    const std::string request = "GET " + target + "\r\n";
    if (trace_on) printf("HTTP writing command `%s' to socket %d\n", request.c_str(), fd);

    if (HTSocket_write(fd, request.data(), request.size()) < 0) {
        const int savedErrno = errno;
        if (trace_on) fputs("HTTPAccess: Unable to send command.\n", stdout);
        return failAndClose(fd, savedErrno, "send");
    }

    // The reply is the document itself, up to the closing of the connection.
    HTFormat_parse(FORMAT_HTML, anchor, fd);
    // A server that takes the request and never answers has not given an
    // empty document: the load fails as an unreachable server does. One
    // that stops part way has given what arrived.
    if (HTFormat_timedOutBeforeData()) {
        if (trace_on) printf("HTTP: No reply within the time limit for `%s'.\n", address);
        return failAndClose(fd, ETIMEDOUT, "recv");
    }

    if (trace_on) printf("HTTP: close socket %d.\n", fd);
    HTSocket_close(fd);
    return LOAD_DONE;
}
