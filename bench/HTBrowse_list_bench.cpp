// Times the LIST command (HTBrowse_listReferences) on documents with 4,000
// and 40,000 references and prints the time per reference for each; the
// figure must stay flat as the document grows (within 3x), since listing
// looks every reference up by its number.
#include "HTAnchor.h"
#include "HTBrowse.h"
#include "HTSettings.h"
#include "HText.h"
#include "HTextDisplay.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr double FLAT_LIMIT = 3.0;

// Standard output goes to /dev/null while it is in place, so that what is
// measured is the listing and not the terminal.
class QuietStdout {
  public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int saved_ = -1;
};

// A document of n references, a third each to a place in a titled guide, to
// an untitled document and to a titled one, so that every form of a listing
// line is written.
HText* buildDocument(long n) {
    std::string base = "file://bench/list" + std::to_string(n) + "/";
    HTParentAnchor* parent = HTAnchor_parentOf(HTAnchor_forAddress((base + "index.html").c_str()));
    HTAnchor_setTitle(HTAnchor_parentOf(HTAnchor_forAddress((base + "guide.html").c_str())),
                      "Guide");
    HText* text = HText_new(parent);
    HText_startWriting(text);
    for (long i = 0; i < n; ++i) {
        std::string reference;
        switch (i % 3) {
        case 0:
            reference = base + "guide.html#s" + std::to_string(i);
            break;
        case 1:
            reference = base + "plain" + std::to_string(i) + ".html";
            break;
        default:
            reference = base + "titled" + std::to_string(i) + ".html";
            HTAnchor_setTitle(HTAnchor_parentOf(HTAnchor_forAddress(reference.c_str())),
                              ("Document " + std::to_string(i)).c_str());
        }
        HTChildAnchor* child =
            HTAnchor_findChildLinked(parent, nullptr, reference.c_str(), nullptr);
        HText_putText(text, "See ");
        HText_openAnchor(text, child);
        HText_putText(text, "this");
        HText_closeAnchor(text);
        HText_putText(text, ". ");
    }
    HText_finishWriting(text);
    return text;
}

HText* documentOf(long n) {
    static std::map<long, HText*> documents; // at most two text objects exist
    auto found = documents.find(n);
    if (found != documents.end()) return found->second;
    QuietStdout quiet;
    return documents[n] = buildDocument(n);
}

void BM_ListReferences(benchmark::State& state) {
    long n = state.range(0);
    HText* text = documentOf(n);
    {
        QuietStdout quiet;
        HText_makeCurrent(text);
        for (auto _ : state)
            HTBrowse_listReferences();
    }
    state.counters["per_reference"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListReferences)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Keeps the time per reference of every run, to compare the two sizes.
class FlatnessReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto found = run.counters.find("per_reference");
            if (found != run.counters.end())
                perReference[run.benchmark_name()] = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> perReference;
};

} // namespace

int main(int argc, char** argv) {
    page_height = 24;
    interactive = TRUE;
    benchmark::Initialize(&argc, argv);
    FlatnessReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double small = reporter.perReference["BM_ListReferences/4000"];
    double large = reporter.perReference["BM_ListReferences/40000"];
    if (small <= 0 || large <= 0) return 0; // a filter left one size out
    double ratio = large / small;
    std::printf("LIST: %.1f ns per reference at 4000, %.1f ns at 40000; ratio %.2f (limit %.1f)\n",
                small * 1e9, large * 1e9, ratio, FLAT_LIMIT);
    benchmark::Shutdown();
    return ratio <= FLAT_LIMIT ? 0 : 1;
}
