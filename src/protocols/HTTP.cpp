// The HTTP client: connect, send one request line, read the reply to the
// end of the connection as HTML. No state. What holds: a target holding a
// control character is refused before anything is sent.
#include "HTTP.h"

#include "HTAddress.h"
#include "HTConnect.h"
#include "HTFormat.h"
#include "HTSettings.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTTrace.h"

#include <cstdio>
#include <string>

HTLoadResult HTTP_open(const char* address, const char* gateway, HTParentAnchor* anchor,
                       int defaultPort) {
    return HTTP_openOver(address, gateway, anchor, defaultPort, HTTransport_plain);
}

HTLoadResult HTTP_openOver(const char* address, const char* gateway, HTParentAnchor* anchor,
                           int defaultPort, HTTransportOpener opener) {
    if (!address) return HTLoadResult::failed(HTLoadFailure::NoAddress);
    if (!*address) return HTLoadResult::failed(HTLoadFailure::EmptyAddress);

    // Through a gateway the whole address is the target; otherwise the path
    // with its search part, without the anchor part.
    const std::string target =
        gateway ? std::string(address) : HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION);
    if (HTString_hasControlCharacter(target)) {
        HTTrace_write(stdout, "HTTP: Refusing address with a control character.\n");
        return HTLoadResult::failed(HTLoadFailure::RefusedAddress, -HTTP_REFUSED_ADDRESS);
    }

    if (gateway)
        HTTrace_write(stderr, "HTTPAccess: Using gateway %s for %s\n", gateway, address);
    else
        HTTrace_write(stderr, "HTTPAccess: Direct access for %s\n", address);

    // Connect.
    const std::string host = HTAddress_parse(gateway ? gateway : address, "", ADDR_HOST);
    const HTConnection connection = HTConnect_open(host.c_str(), defaultPort, opener);
    if (connection.step == HTConnectStep::Host)
        return HTLoadResult::failed(HTLoadFailure::HostNotFound);
    if (!connection.connected()) {
        HTTrace_write(stdout, "HTTP: Unable to connect to remote host for `%s'.\n", address);
        return HTLoadResult::systemFailure(connection.reportError(connection.failedCall()));
    }
    HTTransport& transport = *connection.transport;
    HTTrace_write(stdout, "HTTP connected, socket %d\n", transport.descriptor());

    // Send.
    const std::string request = "GET " + target + "\r\n";
    HTTrace_write(stdout, "HTTP writing command `%s' to socket %d\n", request.c_str(),
                  transport.descriptor());
    if (transport.write(request.data(), request.size()) < 0) {
        const HTLoadResult failed = HTLoadResult::systemFailure(-errno);
        HTTrace_write(stdout, "HTTPAccess: Unable to send command.\n");
        errno = failed.error;
        HTTCP_reportError("send");
        return failed;
    }

    // Read the reply and lay it out: the document itself, up to the closing
    // of the connection.
    const HTTransferEnd ended = HTFormat_parseTransport(FORMAT_HTML, anchor, transport);
    // A server that takes the request and never answers has not given an
    // empty document: the load fails as an unreachable server does. One
    // whose connection is cut part way has given what arrived, which is
    // shown as an incomplete document.
    if (ended.timedOutBeforeData()) {
        HTTrace_write(stdout, "HTTP: No reply within the time limit for `%s'.\n", address);
        errno = ETIMEDOUT;
        return HTLoadResult::systemFailure(HTTCP_reportError("recv"));
    }

    HTTrace_write(stdout, "HTTP: close socket %d.\n", transport.descriptor());
    transport.close();
    return ended.loadResult();
}
