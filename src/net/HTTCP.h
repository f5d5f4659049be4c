// Network utilities shared by the protocol clients: turning a failed socket
// call into a negative result, filling an internet socket address from
// "host[:port]", printing an address, and the cached local host name.
#pragma once

#include <netinet/in.h>

// The negated errno, with a trace line naming the failed call.
int HTTCP_reportError(const char* callName);
// Fills the port (when the text names one; the caller's stays otherwise)
// and the internet address from "host[:port]", as the connection module
// takes it apart, with its trace lines. 0 on success; -1 (address
// unchanged) when the host is not found (an invalid dotted number
// included), or when the host text is too long or its port above 65535,
// or when the host has IPv6 addresses only (the connection module connects
// to those).
int HTTCP_parseAddress(sockaddr_in* address, const char* hostText);
// The dotted text of the address, in a static buffer.
const char* HTTCP_addressString(const sockaddr_in* address);
void HTTCP_lookupHostName();
const char* HTTCP_hostName();
