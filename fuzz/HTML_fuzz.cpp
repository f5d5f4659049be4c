// Fuzz target: arbitrary bytes through the SGML parser with the HTML
// document type into a real text object, non-interactive. An input whose
// first byte is 0x01 is parsed with tracing on, so the trace paths run too.
// Each input is parsed twice, character by character from a source and
// block by block from a descriptor, and the two layouts must agree; no
// line may hold a byte that would control the terminal.
#include "HTAnchor.h"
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

namespace {

// Every finished line with its offset, as the text object holds it.
std::string layoutOf(HTParentAnchor* anchor) {
    std::string all;
    const HText* text = HTAnchor_text(anchor);
    if (!text) return all;
    for (const HTextLine* line = text->openLine->next; line != text->openLine; line = line->next) {
        all += std::to_string(line->offset) + ":";
        all.append(line->text, static_cast<std::size_t>(line->size));
        // No byte of a line may control the terminal: every one below 32,
        // and DEL, entered the line as a mark (tabs and newlines lay out).
        for (long i = 0; i < line->size; ++i) {
            unsigned char c = static_cast<unsigned char>(line->text[i]);
            if (c < 32 || c == 127) std::abort();
        }
        all += '\n';
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        interactive = FALSE;
        // The first page is written to stdout while it is laid out.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)ready;
    static HTParentAnchor* anchor =
        HTAnchor_parentOf(HTAnchor_forAddress("http://fuzz.host/dir/doc.html"));
    static HTParentAnchor* again =
        HTAnchor_parentOf(HTAnchor_forAddress("http://fuzz.host/dir/again.html"));

    size_t at = 0;
    trace_on = size > 0 && data[0] == 0x01;
    if (trace_on) at = 1;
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
