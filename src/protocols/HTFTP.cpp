// FTP client. State: the logged-in control connections by server address, the
// current one, the master and data sockets, the last reply line, the shared
// reader over each of the control and data connections, and why the load's
// latest step failed. What must hold:
// between loads every listed connection is logged in and in step (one that lost
// step is dropped); no command holds a byte below 32 or exceeds FTP_COMMAND_SIZE.
#include "HTFTP.h"

#include "HTAddress.h"
#include "HTAnchor.h"
#include "HTConnect.h"
#include "HTLoad.h"
#include "HTReader.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HTStyle.h"
#include "HTTCP.h"
#include "HTTrace.h"
#include "HText.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int END_OF_DATA = HTREADER_END;
// The largest reply code kept: more digits are read but not added, so that a
// long run of digits cannot overflow the number.
constexpr int REPLY_CODE_LIMIT = 99999;
constexpr int SERVICE_CLOSING = 421;

struct Connection {
    HTSocketAddress server; // the server's address and control port
    std::unique_ptr<HTTransport> control;
    bool lost = false; // out of step with its server: closed at the end of the load
    int lostError = 0; // why: errno of the failed call, or 0 (closed, or a reply out of step)
};

struct FTPState {
    std::list<Connection> connections; // newest first
    Connection* current = nullptr;
    bool reused = false; // the current connection was found in the list
    int masterSocket = -1;
    int dataSocket = -1;
    std::unique_ptr<HTTransport> data; // over the data socket while a listing is read
    std::string portCommand;
    char replyLine[FTP_REPLY_LINE_SIZE + 1] = "";
    HTReader control; // reads the current connection
    HTReader dataInput;
    HTLoadResult failure; // why the load's latest step failed, when it recorded it
    // The latest transfer's closing reply: whether it confirmed the
    // transfer, and else its line (without the line end) when one came.
    bool confirmed = false;
    std::string closingReply;
    HTStyle* heading = nullptr;
    HTStyle* listCompact = nullptr;
};

FTPState state;

// Makes the connection current, its replies read from the start of its
// next byte.
void makeCurrent(Connection* connection) {
    state.current = connection;
    state.control.attach(connection ? connection->control.get() : nullptr);
}

// Closes the connection's socket and removes it from the list.
void discard(Connection* connection) {
    if (!connection) return;
    if (state.current == connection) makeCurrent(nullptr);
    state.connections.remove_if([connection](const Connection& c) { return &c == connection; });
}

// A connection that lost step during the load is not kept for the next: a
// later reply would otherwise be taken as the answer to a later command.
int settle(int result) {
    if (state.current && state.current->lost) {
        HTTrace_write(stdout, "FTP: Connection to %s lost, closed.\n",
                      HTConnect_addressText(state.current->server).c_str());
        discard(state.current);
    }
    return result;
}

int lostConnection(int error = 0) {
    if (state.current) {
        state.current->lost = true;
        state.current->lostError = error;
    }
    state.failure = HTLoadResult::failed(HTLoadFailure::Lost, error);
    return -1;
}

// The failed call's report (HTTCP_reportError), kept as the load's failure.
int systemError(const char* callName) {
    const int result = HTTCP_reportError(callName);
    state.failure = HTLoadResult::systemFailure(result);
    return result;
}

// The load's result for a failed step: what the step recorded (a host not
// found, a failed call, a lost connection), or else the server's refusal
// (a reply of the wrong class).
HTLoadResult failureOf() {
    if (state.failure.failure != HTLoadFailure::None) return state.failure;
    return HTLoadResult::failed(HTLoadFailure::Refused);
}

// A kept connection found closed by its server is worth one new login; one
// that ran out of time, or a load the user interrupted, is not.
bool worthNewLogin(const Connection* connection) {
    return connection && connection->lost && connection->lostError != ETIMEDOUT &&
           connection->lostError != EINTR && !HTSocket_interruptPending();
}

bool isWhiteSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads "%d%c" from the line: white space, a decimal number, the character
// after it. False when there is no number; `after` is left alone when the
// number ends the line.
bool readReplyCode(const char* line, int* code, int* after) {
    const char* p = line;
    while (isWhiteSpace(*p))
        ++p;
    if (*p < '0' || *p > '9') return false;
    int number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (number <= REPLY_CODE_LIMIT / 10) number = number * 10 + (*p - '0');
    }
    *code = number;
    if (*p) *after = static_cast<unsigned char>(*p);
    return true;
}

std::string command(const char* verb, const std::string& argument) {
    std::string result = verb;
    result += ' ';
    result += argument;
    result += "\r\n";
    assert(result.size() < static_cast<std::size_t>(FTP_COMMAND_SIZE));
    return result;
}

// Waits for the server's data connection. A connection from any other
// address is closed and the wait goes on, but no new wait begins once a
// network time limit has passed since the first: others connecting cannot
// hold the load for ever.
int acceptData(const HTSocketAddress& server) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(HTSocket_timeout());
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = ETIMEDOUT;
            return systemError("accept");
        }
        HTSocketAddress peer;
        peer.length = sizeof peer.storage;
        int socket = HTSocket_accept(state.masterSocket, peer.get(), &peer.length);
        if (socket < 0) return systemError("accept");
        if (peer.sameHost(server)) return socket;
        HTTrace_write(stdout, "FTP: Refused data connection from %s, not the server\n",
                      HTConnect_addressText(peer).c_str());
        HTSocket_close(socket);
    }
}

// One line of a listing, as far as its buffer holds it.
struct ListingLine {
    int length = END_OF_DATA; // characters stored, or END_OF_DATA before any
    bool goesOn = false;      // the line is longer: the next call reads on
};

// Collects one listing line, or the next FTP_NAME_LIMIT characters of a
// longer one, into `line` (room for FTP_NAME_LIMIT characters).
ListingLine readListingLine(char* line) {
    ListingLine got;
    int length = 0;
    for (;;) {
        int ch = state.dataInput.next();
        if (ch == END_OF_DATA) {
            if (length > 0) got.length = length;
            return got;
        }
        got.length = length;
        if (ch == '\n') return got;
        if (ch == '\r') {
            int after = state.dataInput.next();
            if (after != '\n')
                HTTrace_write(stdout, "Warning: No newline but %d after carriage return.\n", after);
            return got;
        }
        line[length++] = static_cast<char>(ch);
        if (length == FTP_NAME_LIMIT) {
            // A name of exactly the limit takes its line end with it.
            int following = state.dataInput.peek();
            if (following == '\n' || following == '\r' || following == END_OF_DATA) continue;
            got.length = length;
            got.goesOn = true;
            return got;
        }
    }
}

// Reads the server's closing reply of a transfer and keeps what it said;
// its class, or a negative value when none came.
int readClosingReply() {
    const int status = HTFTP_response(nullptr);
    state.confirmed = status == 2;
    state.closingReply.clear();
    if (status > 0 && !state.confirmed) {
        std::string_view line(state.replyLine);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        state.closingReply.assign(line);
    }
    return status;
}

// The text holds a control character, which would end or split a command.
bool hasControlByte(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 32) return true;
    }
    return false;
}

// The path of a file or directory as the server names it: the address's
// path with its escapes undone (a listing escapes "#", "?" and "%" in the
// names it links to).
std::string serverPath(const char* address) {
    return HTAddress_unescape(HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION));
}

// True when a path fits in every command it goes into: "RETR " + path + CRLF
// is the longest.
bool fitsCommand(std::size_t pathLength) {
    return pathLength + sizeof "RETR \r\n" <= static_cast<std::size_t>(FTP_COMMAND_SIZE);
}

int login(Connection* connection) {
    int status = HTFTP_response(nullptr);
    if (status == 2) status = HTFTP_response("USER anonymous\r\n");
    if (status == 3) {
        // The host name has at most 64 characters: the command fits.
        const std::string pass = std::string("PASS anon@") + HTTCP_hostName() + "\r\n";
        assert(pass.size() < static_cast<std::size_t>(FTP_COMMAND_SIZE));
        status = HTFTP_response(pass.c_str());
    }
    if (status == 3) status = HTFTP_response("ACCT noaccount\r\n");
    if (status == 2) {
        HTTrace_write(stdout, "FTP: Logged in.\n");
        return connection->control->descriptor();
    }
    HTTrace_write(stdout, "FTP: Login fail: %s", state.replyLine);
    discard(connection);
    return status < 0 ? status : -status;
}

} // namespace

const char* HTFTP_replyLine() {
    return state.replyLine;
}

const char* HTFTP_portCommand() {
    return state.portCommand.c_str();
}

int HTFTP_response(const char* cmd) {
    assert(state.current);
    if (cmd) {
        HTTrace_write(stdout, "  Tx: %s", cmd);
        long status = state.current->control->write(cmd, std::strlen(cmd));
        if (status < 0) {
            const int error = errno;
            HTTrace_write(stdout, "FTP: Error %d sending command", static_cast<int>(status));
            lostConnection(error);
            return static_cast<int>(status);
        }
    }
    int code = 0, after = 0;
    for (int lines = 0; lines < FTP_REPLY_LINE_LIMIT; ++lines) {
        // A line ends at its line feed or after FTP_REPLY_LINE_SIZE bytes; the
        // data's end, or a byte of 128 or more, before it ends loses the
        // connection (what came of the line is kept, for a trace).
        int length = 0;
        for (;;) {
            int ch = state.control.next();
            if (ch == END_OF_DATA || ch >= 128) {
                state.replyLine[length] = '\0';
                return lostConnection(state.control.error());
            }
            state.replyLine[length++] = static_cast<char>(ch);
            if (ch == '\n' || length == FTP_REPLY_LINE_SIZE) break;
        }
        state.replyLine[length] = '\0';
        HTTrace_write(stdout, "    Rx: %s", state.replyLine);
        // A reply must begin with its code; a continuation line without one
        // leaves the code and the character after it in force.
        if (!readReplyCode(state.replyLine, &code, &after) && lines == 0) return lostConnection();
        if (after != '-') {
            // 421: the server is closing the connection.
            if (code == SERVICE_CLOSING) lostConnection();
            return code / 100;
        }
    }
    return lostConnection();
}

int HTFTP_connect(const char* address, int port) {
    if (!address || !*address) return -1;
    HTTrace_write(stdout, "FTP: Looking for %s\n", address);

    // An ftp address may name the port; in another host's file address the
    // whole host part names the host: a ":port" in it is part of the name,
    // which then is not found.
    const std::string hostText = HTAddress_parse(address, "", ADDR_HOST);
    const HTPortRule rule = HTAddress_parse(address, "", ADDR_SCHEME) == FTP_SCHEME
                                ? HTPortRule::Taken
                                : HTPortRule::PartOfName;
    const HTHost host = HTConnect_resolve(hostText.c_str(), port, rule);
    if (host.status != HTHostStatus::Found) {
        HTTrace_write(stdout, "FTP: Can't find internet node name `%s'.\n", hostText.c_str());
        state.failure = HTLoadResult::failed(HTLoadFailure::HostNotFound);
        return FTP_HOST_NOT_FOUND;
    }
    HTTrace_write(stdout, "FTP: Parsed remote address as port %d, inet %s\n", host.port,
                  HTConnect_addressText(host.addresses.front()).c_str());

    // A connection to any of the host's addresses serves.
    state.reused = false;
    for (Connection& c : state.connections) {
        if (std::find(host.addresses.begin(), host.addresses.end(), c.server) !=
            host.addresses.end()) {
            HTTrace_write(stdout, "FTP: Already have connection for %s.\n",
                          HTConnect_addressText(c.server).c_str());
            makeCurrent(&c);
            state.reused = true;
            return c.control->descriptor();
        }
        HTTrace_write(stdout, "FTP: Existing connection is %s\n",
                      HTConnect_addressText(c.server).c_str());
    }

    HTConnection connection = HTConnect_to(host);
    if (!connection.connected()) {
        const int result = connection.reportError(connection.failedCall());
        state.failure = HTLoadResult::systemFailure(result);
        if (connection.step == HTConnectStep::Connect)
            HTTrace_write(stdout, "FTP: Unable to connect to remote host for `%s'.\n", address);
        return result;
    }
    HTTrace_write(stdout, "FTP connected, socket %d\n", connection.transport->descriptor());
    // The record heads the list from now on; a failed login removes it.
    state.connections.push_front(Connection{connection.peer, std::move(connection.transport)});
    makeCurrent(&state.connections.front());
    return login(state.current);
}

int HTFTP_closeMasterSocket() {
    int status = HTSocket_close(state.masterSocket);
    HTTrace_write(stdout, "FTP: Closed master socket %d\n", state.masterSocket);
    state.masterSocket = -1;
    if (status < 0) return systemError("close master socket");
    return status;
}

int HTFTP_openMasterSocket() {
    assert(state.current);
    // The listening socket is of the control connection's family (its
    // server's), on its local address.
    const int family = state.current->server.family() == AF_INET6 ? AF_INET6 : AF_INET;
    int socket = HTSocket_socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (socket < 0) return systemError("socket for master socket");
    HTTrace_write(stdout, "FTP: Opened master socket number %d\n", socket);

    // Reports the failed call (its errno kept past the close) and releases
    // the new socket.
    auto fail = [socket](const char* call) {
        int result = systemError(call);
        HTSocket_close(socket);
        return result;
    };

    HTSocketAddress local;
    local.length = sizeof local.storage;
    if (HTSocket_getsockname(state.current->control->descriptor(), local.get(), &local.length) < 0)
        return fail("getsockname");
    HTTrace_write(stdout, "FTP: This host is %s\n", HTConnect_addressText(local).c_str());

    local.setPort(0);
    if (HTSocket_bind(socket, local.get(), local.length) < 0) return fail("bind");
    local.length = sizeof local.storage;
    if (HTSocket_getsockname(socket, local.get(), &local.length) < 0) return fail("getsockname");
    const std::string localText = HTConnect_addressText(local);
    HTTrace_write(stdout, "FTP: bound to port %d on %s\n", local.port(), localText.c_str());

    if (state.masterSocket >= 0) HTFTP_closeMasterSocket();
    state.masterSocket = socket;

    // PORT names an IPv4 address and port byte by byte; EPRT (RFC 2428) an
    // address of either family as text: the one an IPv6 connection uses.
    const int port = local.port();
    char text[FTP_COMMAND_SIZE];
    if (local.family() == AF_INET6) {
        std::snprintf(text, sizeof text, "EPRT |2|%s|%d|\r\n", localText.c_str(), port);
    } else {
        const auto& inet = reinterpret_cast<const sockaddr_in&>(local.storage);
        const auto* a = reinterpret_cast<const unsigned char*>(&inet.sin_addr.s_addr);
        std::snprintf(text, sizeof text, "PORT %d,%d,%d,%d,%d,%d\r\n", a[0], a[1], a[2], a[3],
                      (port >> 8) & 255, port & 255);
    }
    state.portCommand = text;

    if (HTSocket_listen(socket, 1) < 0) {
        state.masterSocket = -1;
        return fail("listen");
    }
    HTTrace_write(stdout, "TCP: Master socket(), bind() and listen() all OK\n");
    return socket;
}

HTLoadResult HTFTP_readDirectory(HTParentAnchor* anchor, const char* address) {
    HText* text = HText_new(anchor);
    if (!text) { // no memory for the document: the transfer is abandoned
        HTSocket_close(state.dataSocket);
        state.dataSocket = -1;
        lostConnection();
        return failureOf();
    }
    std::string path = HTAddress_parse(address, "", ADDR_PATH | ADDR_PUNCTUATION);
    HText_startWriting(text);
    if (!state.heading) state.heading = HTStyleSheet_find(defaultStyleSheet, "Heading1");
    if (!state.listCompact) state.listCompact = HTStyleSheet_find(defaultStyleSheet, "ListCompact");

    HTAnchor_setTitle(anchor, "Directory of ");
    HTAnchor_appendTitle(anchor, address);
    HText_applyStyle(text, state.heading);
    HText_putText(text, path.c_str());
    HText_applyStyle(text, state.listCompact);
    state.data = HTTransport_borrowed(state.dataSocket);
    // The listing is shown as far as it came before each wait for more, as
    // a document is.
    state.dataInput.flushOutputBeforeWaiting(true);
    state.dataInput.endAtTextLimit(true);
    state.dataInput.attach(state.data.get());

    const bool slashEnds = !path.empty() && path.back() == '/';
    const std::size_t directoryLength = serverPath(address).size() + (slashEnds ? 0 : 1);
    std::string link;
    std::vector<char> line(FTP_NAME_LIMIT);
    for (;;) {
        HText_endParagraph(text);
        ListingLine got = readListingLine(line.data());
        if (got.length == END_OF_DATA) break;
        assert(got.length >= 0 && got.length <= FTP_NAME_LIMIT);
        const std::string_view name(line.data(), static_cast<std::size_t>(got.length));
        // A name longer than the limit, one whose file's path would not fit
        // in the command that fetches it, or one holding a control byte,
        // which no command may carry, is shown as text: its link could
        // not open the file it names.
        if (got.goesOn || !fitsCommand(directoryLength + name.size()) || hasControlByte(name)) {
            HText_putCharacters(text, name.data(), got.length);
            while (got.goesOn) {
                got = readListingLine(line.data());
                if (got.length == END_OF_DATA) break;
                HText_putCharacters(text, line.data(), got.length);
            }
            continue;
        }
        // The name is escaped into the address, so that "#" or "?" in it is
        // part of the file's name, not an anchor or a search.
        link.assign(path);
        if (!slashEnds) link += '/';
        HTAddress_appendEscaped(link, name);
        HTChildAnchor* child = HTAnchor_findChildLinked(anchor, nullptr, link.c_str(), nullptr);
        HText_openAnchor(text, child);
        HText_putCharacters(text, name.data(), got.length);
        HText_closeAnchor(text);
    }
    HText_finishWriting(text);

    const HTTransferEnd data = state.dataInput.transfer();
    state.dataInput.attach(nullptr);
    state.data.reset();
    HTSocket_close(state.dataSocket);
    state.dataSocket = -1;
    readClosingReply();
    return HTFTP_transferResult(data);
}

HTLoadResult HTFTP_transferResult(const HTTransferEnd& data) {
    if (state.confirmed && !data.cut()) return HTLoadResult::done();
    return HTLoadResult::partial(data.error, state.closingReply);
}

bool HTFTP_isDataSocket(int descriptor) {
    return descriptor >= 0 && descriptor == state.dataSocket;
}

HTLoadResult HTFTP_open(const char* address, HTParentAnchor* anchor, int port) {
    if (!address) return HTLoadResult::failed(HTLoadFailure::NoAddress);
    if (!*address) return HTLoadResult::failed(HTLoadFailure::EmptyAddress);
    const std::string path = serverPath(address);
    if (hasControlByte(path) || !fitsCommand(path.size())) {
        HTTrace_write(stdout, "FTP: Refusing path of address `%s'.\n", address);
        return HTLoadResult::failed(HTLoadFailure::RefusedAddress, -FTP_REFUSED_ADDRESS);
    }

    // Connect, or find the connection kept from an earlier load. That one
    // may have been closed by its server since (an idle time-out): when the
    // first command finds it lost, the load logs in once more on a new one.
    int status = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        state.failure = HTLoadResult{};
        status = HTFTP_connect(address, port);
        if (status < 0) return failureOf();
        const bool reused = state.reused;
        status = HTFTP_openMasterSocket();
        if (status < 0) return failureOf();
        status = HTFTP_response(state.portCommand.c_str());
        if (status == 2 || !reused || !worthNewLogin(state.current)) break;
        settle(status);
    }
    if (status != 2) {
        settle(status);
        return failureOf();
    }
    HTTrace_write(stdout, "FTP: Port defined.\n");

    // Send: the file, or else the directory.
    bool directory = false;
    status = HTFTP_response(command("RETR", path).c_str());
    if (status >= 0 && status != 1) {
        status = HTFTP_response(command("CWD", path).c_str());
        if (status == 2) {
            directory = true;
            status = HTFTP_response("NLST\r\n");
        }
    }
    if (status != 1) {
        settle(status);
        return failureOf();
    }

    // Read the reply: the data connection, a listing laid out here or a
    // file handed back.
    int socket = acceptData(state.current->server);
    if (socket < 0) {
        // The server has begun the transfer (its 1xx came): its closing
        // reply will come when it gives up, and would be read as the answer
        // to the next load's first command. The connection is not kept.
        state.current->lost = true;
        state.current->lostError = state.failure.error;
        settle(socket);
        return failureOf();
    }
    HTTrace_write(stdout, "TCP: Accepted new socket %d\n", socket);
    state.dataSocket = socket;

    if (directory) {
        const HTLoadResult listed = HTFTP_readDirectory(anchor, address);
        settle(0);
        return listed;
    }
    return HTLoadResult::fromDescriptor(socket);
}

int HTFTP_close(int descriptor) {
    if (HTFTP_isDataSocket(descriptor)) {
        int closed = HTSocket_close(descriptor);
        HTTrace_write(stdout, "FTP: Closing data socket %d\n", descriptor);
        if (closed < 0) HTTCP_reportError("close");
        state.dataSocket = -1;
        state.confirmed = false;
        state.closingReply.clear();
        if (!state.current) return -1;
        int status = readClosingReply();
        return settle(status == 2 ? 2 : (status < 0 ? status : -status));
    }
    HTTrace_write(stdout, "HTFTP: close socket %d: (not FTP data socket).\n", descriptor);
    return HTSocket_close(descriptor);
}

void HTFTP_adoptConnection(int socket, std::uint32_t inetAddress) {
    // Its port is not known (0): no later connect finds it.
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = inetAddress;
    state.connections.push_front(
        Connection{HTSocketAddress::of(server), HTTransport_plain(socket)});
    makeCurrent(&state.connections.front());
}

void HTFTP_adoptDataSocket(int socket) {
    state.dataSocket = socket;
}

int HTFTP_connectionCount() {
    return static_cast<int>(state.connections.size());
}

void HTFTP_reset() {
    makeCurrent(nullptr);
    state.connections.clear();
    if (state.masterSocket >= 0) HTSocket_close(state.masterSocket);
    state.dataInput.attach(nullptr);
    state.data.reset();
    if (state.dataSocket >= 0) HTSocket_close(state.dataSocket);
    state.masterSocket = state.dataSocket = -1;
    state.portCommand.clear();
    state.replyLine[0] = '\0';
    state.failure = HTLoadResult{};
    state.confirmed = false;
    state.closingReply.clear();
}
