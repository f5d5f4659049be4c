#include "HTFTP.h"

#include "HTSettings.h"

#include <cstdio>
#include <unistd.h>

// The FTP client (control connections, login, PORT and RETR, directory
// listings) comes with its own piece of work. Until then no remote file can
// be fetched: every request fails with a negative result, and no descriptor
// is ever an FTP data socket.
int HTFTP_open(const char*, HTParentAnchor*) {
    return -1;
}

int HTFTP_close(int descriptor) {
    if (trace_on) std::printf("HTFTP: close socket %d: (not FTP data socket).\n", descriptor);
    return ::close(descriptor);
}
