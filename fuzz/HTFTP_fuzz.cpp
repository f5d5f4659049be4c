// Fuzz target: arbitrary bytes as an FTP server's replies and name listing.
// The first two bytes say how many of the rest are control bytes: replies are
// read from them until one fails, then the rest is read as a listing. What must
// hold: a reply line of at most 256 bytes, a class within the reply code's
// range, a listing result of Done or a failure, no control byte in its lines.
#include "FuzzSupport.h"
#include "HTAnchor.h"
#include "HTFTP.h"
#include "HTLoad.h"
#include "HTSettings.h"
#include "HText.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A descriptor that reads the given bytes, then the end of data.
int bytesDescriptor(const uint8_t* data, size_t size) {
    int fd = memfd_create("fuzz-input", 0);
    if (fd < 0) return -1;
    if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzSetUpOnce();
    static HTParentAnchor* anchor =
        HTAnchor_parentOf(HTAnchor_forAddress("file://fuzz.host/pub/dir"));
    if (size < 2) return 0;

    trace_on = (data[0] & 0x80) != 0;
    size_t controlSize = ((data[0] & 0x7f) << 8 | data[1]) % (size - 1);
    const uint8_t* control = data + 2;
    const uint8_t* listing = control + controlSize;
    size_t listingSize = size - 2 - controlSize;

    int controlFd = bytesDescriptor(control, controlSize);
    int dataFd = bytesDescriptor(listing, listingSize);
    if (controlFd < 0 || dataFd < 0) abort();

    HTFTP_adoptConnection(controlFd, 0x0100007f);
    // Stops at the first failure, or once as many replies have been read as
    // could fit in the bytes (every reply takes at least one).
    for (size_t n = 0; n <= controlSize; ++n) {
        int status = HTFTP_response(nullptr);
        if (std::strlen(HTFTP_replyLine()) > FTP_REPLY_LINE_SIZE) abort();
        if (status < 0) {
            if (status != -1) abort();
            break;
        }
        if (status > 999) abort();
    }
    // A failed reply drops the connection; the listing's closing reply then
    // needs one, reading the end of data.
    if (HTFTP_connectionCount() == 0) HTFTP_adoptConnection(bytesDescriptor(nullptr, 0), 1);
    HTFTP_adoptDataSocket(dataFd);
    const HTLoadResult result = HTFTP_readDirectory(anchor, "file://fuzz.host/pub/dir");
    if (result.kind != HTLoad::Done && result.kind != HTLoad::Partial &&
        result.kind != HTLoad::Failed)
        abort();
    layoutOf(anchor); // no name may reach the terminal as a control
    HTFTP_reset();
    HText_freeAll();
    trace_on = FALSE;
    return 0;
}
