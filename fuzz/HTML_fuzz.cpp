// Fuzz target: arbitrary bytes through the SGML parser with the HTML
// document type into a real text object, non-interactive. An input whose
// first byte is 0x01 is parsed with tracing on, so the trace paths run too;
// one whose next byte is 0x02 is laid out in the UTF-8 layout (by columns,
// bytes from 128 up read as characters), any other in the byte layout.
// Each input is parsed twice, character by character from a source and
// block by block from a descriptor, and the two layouts must agree; no
// line may hold a byte that would control the terminal.
#include "FuzzSupport.h"
#include "HTAnchor.h"
#include "HTCharset.h"
#include "HTFormat.h"
#include "HTSettings.h"
#include "HText.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzSetUpOnce();
    static HTParentAnchor* anchor =
        HTAnchor_parentOf(HTAnchor_forAddress("http://fuzz.host/dir/doc.html"));
    static HTParentAnchor* again =
        HTAnchor_parentOf(HTAnchor_forAddress("http://fuzz.host/dir/again.html"));

    size_t at = 0;
    trace_on = size > 0 && data[0] == 0x01;
    if (trace_on) at = 1;
    const bool utf8 = at < size && data[at] == 0x02;
    if (utf8) ++at;
    if (utf8 != (utf8_layout != 0)) {
        if (HTCharset_useLocale(utf8 ? "C.UTF-8" : "C") != utf8) std::abort();
        utf8_layout = utf8 ? 1 : 0;
    }
    const size_t start = at;
    HTML_parseFrom(anchor, [&]() -> int { return at < size ? data[at++] : EOF; });
    std::string single = layoutOf(anchor);

    int fd = memfd_create("fuzz-input", 0);
    if (fd >= 0) {
        if (write(fd, data + start, size - start) == static_cast<ssize_t>(size - start) &&
            lseek(fd, 0, SEEK_SET) == 0) {
            HTFormat_parse(FORMAT_HTML, again, fd);
            if (layoutOf(again) != single) std::abort(); // the two ways must agree
        }
        close(fd);
    }
    trace_on = FALSE;
    // Each input frees its text objects, so allocations balance and the leak
    // check sees only what was really lost.
    HText_freeAll();
    return 0;
}
