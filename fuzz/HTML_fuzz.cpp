// Fuzz target: arbitrary bytes through the SGML parser with the HTML
// document type into a real text object, non-interactive. An input whose
// first byte is 0x01 is parsed with tracing on, so the trace paths run too.
#include "HTAnchor.h"
#include "HTFormat.h"
#include "HTSettings.h"
#include "HText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        interactive = FALSE;
        // The first page is written to stdout while it is laid out.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)ready;
    static HTParentAnchor* anchor =
        HTAnchor_parentOf(HTAnchor_forAddress("http://fuzz.host/dir/doc.html"));

    size_t at = 0;
    trace_on = size > 0 && data[0] == 0x01;
    if (trace_on) at = 1;
    HTML_parseFrom(anchor, [&]() -> int { return at < size ? data[at++] : EOF; });
    trace_on = FALSE;
    // Each input frees its text object, so allocations balance and the leak
    // check sees only what was really lost.
    HText_freeAll();
    return 0;
}
