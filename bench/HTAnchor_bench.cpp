// Registering documents and finding children must not slow down as the
// registry grows: each run times new, distinct addresses (or tags) against
// a registry (or parent) that already holds everything the runs before it
// made, and prints the time per operation. The figures for 20,000 and
// 200,000 should stay within a factor of two of each other.
#include "HTAnchor.h"

#include <malloc.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Processor time of this process, so that other programs on the machine do
// not count.
double cpuNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The runs allocate memory at the same rate per operation, but a small run
// may reuse pages that an earlier run freed while a large one must have
// fresh pages mapped by the kernel. Mapping and touching enough heap first,
// and keeping it, puts every run on already-mapped memory, so the figures
// compare the registry and not the kernel's page faults.
void warmHeap() {
    constexpr std::size_t block = 1 << 20;
    constexpr int blocks = 512;
    mallopt(M_MMAP_THRESHOLD, 32 << 20); // the index arrays come from the heap too
    mallopt(M_TRIM_THRESHOLD, 1 << 30);  // freed memory stays mapped
    std::vector<void*> held;
    for (int i = 0; i < blocks; ++i) {
        void* p = std::malloc(block);
        if (!p) break;
        std::memset(p, 1, block);
        held.push_back(p);
    }
    for (void* p : held)
        std::free(p);
}

std::vector<std::string> names(const std::string& prefix, long count) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i)
        out.push_back(prefix + std::to_string(i) + ".html");
    return out;
}

template <typename F> double nsPerOp(const std::vector<std::string>& keys, F&& op) {
    double start = cpuNanoseconds();
    for (const std::string& k : keys)
        op(k.c_str());
    return (cpuNanoseconds() - start) / static_cast<double>(keys.size());
}

} // namespace

int main() {
    const long sizes[] = {20000, 200000};
    long sink = 0;
    warmHeap();

    for (long n : sizes) {
        auto addresses = names("http://bench.host/" + std::to_string(n) + "/doc", n);
        double ns = nsPerOp(
            addresses, [&](const char* a) { sink += HTAnchor_isParent(HTAnchor_forAddress(a)); });
        printf("HTAnchor_forAddress, %7ld distinct addresses: %8.1f ns/op\n", n, ns);
    }

    HTParentAnchor* parent = HTAnchor_parentOf(HTAnchor_forAddress("http://bench.host/parent"));
    for (long n : sizes) {
        auto tags = names("tag" + std::to_string(n) + "-", n);
        double ns =
            nsPerOp(tags, [&](const char* t) { sink += HTAnchor_findChild(parent, t) != nullptr; });
        printf("HTAnchor_findChild,  %7ld distinct tags:      %8.1f ns/op\n", n, ns);
    }

    // Every call must have returned an anchor; this also keeps the loops
    // from being optimised away.
    const long expected = 2 * (sizes[0] + sizes[1]);
    if (sink != expected) {
        fprintf(stderr, "HTAnchor_bench: %ld of %ld calls returned an anchor\n", sink, expected);
        return 1;
    }
    return 0;
}
