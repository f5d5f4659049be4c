// Fetching a large document over HTTP from nginx on loopback against reading
// the same file locally, both with `qav -n` as a user would run it. The
// network path must cost little beyond the parsing and layout both share:
// the ratio of the wall times is printed and must stay within kRatioLimit.
#include "NginxBench.h"
#include "QavRun.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kHost = "127.0.0.21";
constexpr long kDocumentBytes = 20L * 1024 * 1024;
constexpr double kRatioLimit = 1.3;

std::string g_httpUrl; // the document over HTTP
std::string g_fileUrl; // the same document as a local file

bool startNginx(NginxBench& nginx) {
    const std::string doc = nginx.htdocs() + "/large.html";
    NginxBench::writeDocument(doc, kDocumentBytes);
    const int port = nginx.freePort();
    const std::string server = "  server { listen " + std::string(kHost) + ":" +
                               std::to_string(port) + "; root " + nginx.htdocs() + "; }\n";
    if (!nginx.start(server, {port})) return false;
    g_httpUrl = "http://" + std::string(kHost) + ":" + std::to_string(port) + "/large.html";
    g_fileUrl = "file:" + doc;
    return true;
}

void fetch(benchmark::State& state, const std::string* address) {
    for (auto _ : state) {
        if (!runQav(*address)) {
            state.SkipWithError("qav failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kDocumentBytes);
}

} // namespace

int main(int argc, char** argv) {
    NginxBench nginx(kHost);
    if (!startNginx(nginx)) return 1;
    // Both ways must give the same pages, or the timings compare nothing.
    const std::string localOut = nginx.dir() + "/local.out", httpOut = nginx.dir() + "/http.out";
    if (!runQav(g_fileUrl, localOut.c_str()) || !runQav(g_httpUrl, httpOut.c_str()) ||
        std::filesystem::file_size(localOut) < kDocumentBytes / 2 ||
        !NginxBench::sameFile(localOut, httpOut)) {
        std::fprintf(stderr, "qav gave different or short output for the two ways\n");
        return 1;
    }
    benchmark::RegisterBenchmark("local_file", fetch, &g_fileUrl)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("http_nginx", fetch, &g_httpUrl)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::Initialize(&argc, argv);
    NginxBenchReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    nginx.stop();

    if (!reporter.seconds.count("local_file") || !reporter.seconds.count("http_nginx")) {
        std::fprintf(stderr, "a run failed; no ratio\n");
        return 1;
    }
    const double local = reporter.seconds["local_file"];
    const double http = reporter.seconds["http_nginx"];
    const double ratio = http / local;
    std::printf("local file: %.3f s per run\nhttp (nginx): %.3f s per run\n"
                "ratio http/local: %.3f (limit %.1f) %s\n",
                local, http, ratio, kRatioLimit, ratio <= kRatioLimit ? "ok" : "TOO SLOW");
    return ratio <= kRatioLimit ? 0 : 1;
}
