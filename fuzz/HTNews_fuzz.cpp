// Fuzz target: arbitrary bytes as what a news host sends back to one load,
// read by the news client into a real text object. The first byte picks the
// address (an article, the list of groups, a group with or without a range)
// and turns tracing on when its high bit is set; the rest is the host's
// reply and data, served over a socket pair that ends after them. Every
// further connection the client tries is refused without a network.
#include "FuzzSupport.h"
#include "HTAnchor.h"
#include "HTNews.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HText.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// What a socket pair holds without the writer blocking: longer inputs are
// cut to it.
constexpr size_t LONGEST_INPUT = 64 * 1024;

const char* const ADDRESSES[] = {
    "news:1234@fuzz.host",  "news:*",
    "news:comp.fuzz",       "news:comp.fuzz/41-70",
    "news:comp.fuzz/50-50", "news:comp.fuzz/0x10-",
    "news:<a@b>",           "news:comp.fuzz/200-300",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzSetUpOnce();
    if (size == 0) return 0;
    if (size > LONGEST_INPUT) size = LONGEST_INPUT;

    const char* address = ADDRESSES[data[0] % (sizeof ADDRESSES / sizeof *ADDRESSES)];
    trace_on = (data[0] & 0x80) != 0;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    const int buffer = static_cast<int>(LONGEST_INPUT * 2);
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const ssize_t written = write(pair[1], data + 1, size - 1);
    shutdown(pair[1], SHUT_WR);
    if (written == static_cast<ssize_t>(size - 1)) {
        HTSocket_injectFailure(HTSocketCall::Connect, ECONNREFUSED, 0, -1);
        HTNews_useConnection(pair[0]);
        HTParentAnchor* anchor = HTAnchor_parentOf(HTAnchor_forAddress(address));
        HTNews_load(address, anchor, data[0] & 0x40 ? 2 : 0, 119);
        HTNews_reset();
        HTSocket_clearFailures();
    } else {
        close(pair[0]);
    }
    close(pair[1]);
    trace_on = 0;
    // Each input frees its text objects, so allocations balance and the leak
    // check sees only what was really lost.
    HText_freeAll();
    return 0;
}
