// Lays out generated documents of 10 MB and 50 MB through the text object:
// paragraphs alternately in Normal and Example, an anchor that leads
// somewhere every 200 characters, in non-interactive mode with the default
// non-interactive page height. Prints the layout speed, the memory the
// finished text holds, the peak resident size, the heap allocations made per
// thousand characters (lines and runs allocate; characters must not), and how
// the 50 MB time compares with five times the 10 MB time.

#include "HTAnchor.h"
#include "HTSettings.h"
#include "HTStyle.h"
#include "HText.h"
#include "HTextDisplay.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<long> allocations{0};

constexpr long ANCHOR_EVERY = 200;
constexpr long ANCHOR_LENGTH = 12;
constexpr long PARAGRAPH = 4000;

std::string generate(long bytes) {
    static const char* const words[] = {"the",   "browser", "shows", "a",     "page",
                                        "of",    "text",    "with",  "links", "numbered",
                                        "lines", "break",   "at",    "words", "margin"};
    std::string all;
    all.reserve(static_cast<std::size_t>(bytes));
    unsigned seed = 12345;
    long column = 0;
    while (static_cast<long>(all.size()) < bytes) {
        seed = seed * 1103515245u + 12345u;
        const char* word = words[(seed >> 16) % 15];
        all += word;
        column += static_cast<long>(std::char_traits<char>::length(word)) + 1;
        if (column > 64) { // Example keeps its lines, so give it some
            all += '\n';
            column = 0;
        } else {
            all += ' ';
        }
    }
    all.resize(static_cast<std::size_t>(bytes));
    return all;
}

// Heap bytes in use, so that the memory a finished text holds is measured
// even when it reuses what an earlier run freed.
long heapInUseKiB() {
    struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Result {
    double seconds;
    long heldKiB;
    long allocationsMade;
    long lines;
    long anchors;
};

Result layOut(const std::string& input, const std::vector<HTChildAnchor*>& children, int run) {
    HTStyle* styles[] = {HTStyleSheet_find(defaultStyleSheet, "Normal"),
                         HTStyleSheet_find(defaultStyleSheet, "Example")};
    std::string address = "http://bench/doc" + std::to_string(run);
    HTParentAnchor* parent = HTAnchor_parentOf(HTAnchor_forAddress(address.c_str()));

    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);

    long before = heapInUseKiB();
    long allocationsBefore = allocations.load();
    auto start = std::chrono::steady_clock::now();
    HText* text = HText_new(parent);
    HText_startWriting(text);
    long size = static_cast<long>(input.size());
    std::size_t child = 0;
    long paragraphs = 0;
    for (long pos = 0; pos < size;) {
        if (paragraphs) HText_endParagraph(text);
        HText_applyStyle(text, styles[paragraphs++ % 2]);
        for (long end = std::min(size, pos + PARAGRAPH); pos < end;) {
            HText_openAnchor(text, children[child++]);
            long anchorEnd = std::min(end, pos + ANCHOR_LENGTH);
            for (; pos < anchorEnd; ++pos)
                HText_putCharacter(text, input[std::size_t(pos)]);
            HText_closeAnchor(text);
            long stretchEnd = std::min(end, anchorEnd - ANCHOR_LENGTH + ANCHOR_EVERY);
            for (; pos < stretchEnd; ++pos)
                HText_putCharacter(text, input[std::size_t(pos)]);
        }
    }
    HText_finishWriting(text);
    auto end = std::chrono::steady_clock::now();
    Result result{std::chrono::duration<double>(end - start).count(), heapInUseKiB() - before,
                  allocations.load() - allocationsBefore, text->lineCount, text->anchorCount};

    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(null);
    HText_freeAll();
    return result;
}

} // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main() {
    interactive = 0;
    page_height = 16959;
    page_width = 79;
    HTextDisplay_showFirstPages(); // as start-up: the first page is written while built
    const long megabyte = 1024 * 1024;
    const long sizes[] = {10 * megabyte, 50 * megabyte};

    // Anchors, links and the input are made before any timing: anchors live
    // for the whole run and belong to the anchor module, not to the layout.
    std::string input = generate(sizes[1]);
    std::vector<HTChildAnchor*> children;
    HTParentAnchor* source = HTAnchor_parentOf(HTAnchor_forAddress("http://bench/links"));
    HTAnchor* target = HTAnchor_forAddress("http://bench/target");
    for (long i = 0; i <= sizes[1] / ANCHOR_EVERY; ++i) {
        HTChildAnchor* child = HTAnchor_findChild(source, nullptr);
        HTAnchor_link(child, target, nullptr);
        children.push_back(child);
    }

    double seconds[2] = {};
    int run = 0;
    for (int i = 0; i < 2; ++i) {
        std::string slice = input.substr(0, static_cast<std::size_t>(sizes[i]));
        Result best{};
        for (int repeat = 0; repeat < 2; ++repeat) {
            Result r = layOut(slice, children, run++);
            if (repeat == 0 || r.seconds < best.seconds) best = r;
        }
        seconds[i] = best.seconds;
        double mb = static_cast<double>(sizes[i]) / megabyte;
        std::printf(
            "HText layout %2.0f MB: %7.1f MB/s (%.3f s), %ld lines, %ld references, "
            "text holds %ld MiB of heap, %.2f allocations per 1000 characters, peak RSS %ld MiB\n",
            mb, mb / best.seconds, best.seconds, best.lines, best.anchors, best.heldKiB / 1024,
            1000.0 * static_cast<double>(best.allocationsMade) / static_cast<double>(sizes[i]),
            peakKiB() / 1024);
    }
    double ratio = seconds[1] / seconds[0];
    std::printf("HText layout scaling: 50 MB took %.2f times the 10 MB time (linear is 5, "
                "limit 6): %s\n",
                ratio, ratio <= 6.0 ? "linear" : "NOT LINEAR");
    return 0;
}
