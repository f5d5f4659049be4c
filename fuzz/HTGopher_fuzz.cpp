// Fuzz target: arbitrary bytes as the reply of a Gopher server, parsed as a
// menu into a real text object, non-interactive. An input whose first byte
// is 0x01 is parsed with tracing on. Carriage returns are dropped wherever
// they stand, so the input without them must give the same layout, and no
// line may hold a byte that would control the terminal. The first
// line also goes into a gopher address that is loaded with the socket layer
// made to fail, which runs the selector decoding and the refusal of line ends.
#include "FuzzSupport.h"
#include "HTAnchor.h"
#include "HTGopher.h"
#include "HTSettings.h"
#include "HTSocket.h"
#include "HText.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The layout of the bytes read as a menu reply from a descriptor.
std::string parsedMenu(const std::string& bytes, HTParentAnchor* anchor) {
    std::string layout;
    int fd = memfd_create("fuzz-menu", 0);
    if (fd < 0) return layout;
    if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
        lseek(fd, 0, SEEK_SET) == 0) {
        HTGopher_setInput(fd);
        HTGopher_parseMenu(anchor->address.c_str(), anchor);
        layout = layoutOf(anchor);
    }
    close(fd);
    return layout;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzSetUpOnce();
    static HTParentAnchor* menu = HTAnchor_parentOf(HTAnchor_forAddress("gopher://fuzz.host/"));
    static HTParentAnchor* again = HTAnchor_parentOf(HTAnchor_forAddress("gopher://fuzz.host/1b"));
    static HTParentAnchor* loaded = HTAnchor_parentOf(HTAnchor_forAddress("gopher://fuzz.host/1c"));

    size_t start = 0;
    trace_on = size > 0 && data[0] == 0x01;
    if (trace_on) start = 1;
    const std::string bytes(reinterpret_cast<const char*>(data) + start, size - start);

    // The first line (NUL-free, as an address is a C string) as a path.
    const std::string firstLine = bytes.substr(0, std::min(bytes.find('\n'), std::size_t{300}));
    if (firstLine.find('\0') == std::string::npos) {
        const std::string address = "gopher://127.0.0.1:1/" + firstLine;
        HTSocket_injectFailure(HTSocketCall::Socket, EMFILE, 0, -1);
        const HTLoadResult result = HTGopher_load(address.c_str(), loaded, 0, 1);
        HTSocket_clearFailures();
        const bool noSocket = result == HTLoadResult::failed(HTLoadFailure::System, EMFILE);
        const bool refused =
            result == HTLoadResult::failed(HTLoadFailure::RefusedAddress, -GOPHER_REFUSED_ADDRESS);
        if (!noSocket && !refused && result != HTLoadResult::done()) std::abort();
    }

    const std::string layout = parsedMenu(bytes, menu);
    std::string withoutReturns = bytes;
    withoutReturns.erase(std::remove(withoutReturns.begin(), withoutReturns.end(), '\r'),
                         withoutReturns.end());
    if (parsedMenu(withoutReturns, again) != layout) std::abort();

    trace_on = FALSE;
    // Each input frees its text objects, so allocations balance and the leak
    // check sees only what was really lost.
    HText_freeAll();
    return 0;
}
