// FTP client: files and directory listings from another host over an
// anonymous login, in active mode (the server connects back to a port of
// ours named by PORT). Reached through ftp addresses and through local file
// access for another host's files; the control connections stay logged in
// for the rest of the run, one per server address and port.
#pragma once

#include "HTLoad.h"
#include "HTReader.h"

#include <cerrno>
#include <cstdint>

struct HTParentAnchor;

// The scheme of the addresses that name an FTP server outright, whose host
// part may hold a port; the client serves another host's files too.
constexpr const char* FTP_SCHEME = "ftp";
// What HTFTP_connect gives for a host that cannot be found.
constexpr int FTP_HOST_NOT_FOUND = -3;
// A reply line is read into a buffer of this many bytes (NUL not counted); a
// longer line is cut there and its rest read as a further line.
constexpr int FTP_REPLY_LINE_SIZE = 256;
// A reply of more lines than this fails: a server that sends continuation
// lines for ever must not hold the load for ever.
constexpr int FTP_REPLY_LINE_LIMIT = 4096;
// A name of a directory listing of up to this many characters is one
// reference to the whole name; a longer one is shown as text.
constexpr int FTP_NAME_LIMIT = 1024;
// Commands with an argument are composed in a buffer of this many bytes, NUL
// included; a path that does not fit in every command is refused. It holds
// a listed name of FTP_NAME_LIMIT in a directory of as long a path.
constexpr int FTP_COMMAND_SIZE = 2 * FTP_NAME_LIMIT + 16;
// The result for an address whose path (its "%" escapes undone) holds a
// byte below 32 (it would add commands of its own to the control
// connection) or does not fit in the command buffer: refused before
// anything is sent.
constexpr int FTP_REFUSED_ADDRESS = -EINVAL;

// A data descriptor for a file, Done for a listing, or a failure. The
// control connection goes to the port an ftp address names, or else to
// `port` (the caller's default; in another host's file address a port in
// the host part is not honoured, the host part being the host's name whole).
HTLoadResult HTFTP_open(const char* address, HTParentAnchor* anchor, int port);
// Ends an FTP transfer on the data socket: 2 when the server confirms it,
// else a negative value. Any other descriptor is simply closed.
int HTFTP_close(int descriptor);

// ---- Inner operations, for the tests and the fuzz target -----------------

// Sends the command (null: none) on the current connection and reads the
// reply: its class (code / 100), or a negative value.
int HTFTP_response(const char* command);
// The last reply line read, NUL-terminated, line end included.
const char* HTFTP_replyLine();
// Finds or makes the logged-in control connection for the address's host,
// on `port` when it is made; its socket or a negative value
// (FTP_HOST_NOT_FOUND, minus errno, or a refused login's class negated).
int HTFTP_connect(const char* address, int port);
// The listening socket for the next transfer, or a negative value; its PORT
// command is then HTFTP_portCommand().
int HTFTP_openMasterSocket();
int HTFTP_closeMasterSocket();
const char* HTFTP_portCommand();
// Reads the name list from the data socket into a listing document: Done
// when the names came to their clean end and the server's closing reply is
// of class 2; otherwise Partial, the names that came kept (as
// HTFTP_transferResult gives it).
HTLoadResult HTFTP_readDirectory(HTParentAnchor* anchor, const char* address);
// The result of the latest transfer, once its closing reply has been read
// (by HTFTP_close or the listing), given how its data connection ended:
// Done when the data came to its clean end and the server confirmed it;
// otherwise Partial, with the server's reply when it did not confirm and
// the errno of the data read that failed.
HTLoadResult HTFTP_transferResult(const HTTransferEnd& data);
// True for the data socket of the transfer under way.
bool HTFTP_isDataSocket(int descriptor);

// Test hooks. HTFTP_adoptConnection makes an already connected socket a
// logged-in control connection for the given server address (network order)
// and the current one; HTFTP_adoptDataSocket makes a socket the data socket.
// HTFTP_reset closes every socket the client holds and forgets them all.
void HTFTP_adoptConnection(int socket, std::uint32_t inetAddress);
void HTFTP_adoptDataSocket(int socket);
// The number of control connections in the list.
int HTFTP_connectionCount();
void HTFTP_reset();
