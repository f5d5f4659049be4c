// A 10 MB HTML document from nginx on loopback over https against the same
// document over http, both with `qav -n` as a user runs it, with a
// certificate from an authority the benchmark makes with the openssl command
// (handed to qav through SSL_CERT_FILE). TLS must cost little beside the
// parsing and layout both share: at most kTLSRatioLimit times the http time.
// The other terminal browsers that speak https and are installed (w3m,
// elinks, links) dump the same https document as measuring sticks: qav must
// take at most kOthersRatioLimit of the fastest one's time.
#include "NginxBench.h"
#include "QavRun.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kHost = "127.0.0.221";
constexpr long kDocumentBytes = 10L * 1024 * 1024;
constexpr double kTLSRatioLimit = 1.5;
constexpr double kOthersRatioLimit = 0.3;

std::string g_httpUrl;
std::string g_httpsUrl;

bool startNginx(NginxBench& nginx) {
    NginxBench::writeDocument(nginx.htdocs() + "/large.html", kDocumentBytes);
    if (!NginxBench::makeCertificates(nginx.dir(), kHost)) {
        std::fprintf(stderr, "the openssl command failed\n");
        return false;
    }
    const int httpPort = nginx.freePort();
    int httpsPort = nginx.freePort();
    while (httpsPort == httpPort)
        httpsPort = nginx.freePort();
    const std::string host = kHost;
    const std::string servers = "  server { listen " + host + ":" + std::to_string(httpPort) +
                                "; root " + nginx.htdocs() + "; }\n" + "  server { listen " + host +
                                ":" + std::to_string(httpsPort) + " ssl; root " + nginx.htdocs() +
                                ";\n" + "    ssl_certificate " + nginx.dir() + "/server.pem;\n" +
                                "    ssl_certificate_key " + nginx.dir() + "/server.key; }\n";
    if (!nginx.start(servers, {httpPort, httpsPort})) return false;
    g_httpUrl = "http://" + host + ":" + std::to_string(httpPort) + "/large.html";
    g_httpsUrl = "https://" + host + ":" + std::to_string(httpsPort) + "/large.html";
    setenv("SSL_CERT_FILE", (nginx.dir() + "/ca.pem").c_str(), 1);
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

// Another browser's dump of the https document, its output thrown away.
// Each is told where the authority is, or not to check, whichever it
// offers: the check costs nothing beside 10 MB of layout.
struct Other {
    const char* name;
    std::string command;
};

void fetchWithOther(benchmark::State& state, const Other* other) {
    for (auto _ : state) {
        if (!NginxBench::shell(other->command)) {
            state.SkipWithError("the browser failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kDocumentBytes);
}

bool installed(const char* program) {
    return NginxBench::shell(std::string("command -v ") + program + " >/dev/null 2>&1");
}

} // namespace

int main(int argc, char** argv) {
    NginxBench nginx(kHost);
    if (!startNginx(nginx)) return 1;
    const std::string httpOut = nginx.dir() + "/http.out", httpsOut = nginx.dir() + "/https.out";
    if (!runQav(g_httpUrl, httpOut.c_str()) || !runQav(g_httpsUrl, httpsOut.c_str()) ||
        std::filesystem::file_size(httpOut) < kDocumentBytes / 2 ||
        !NginxBench::sameFile(httpOut, httpsOut)) {
        std::fprintf(stderr, "qav gave different or short output over http and https\n");
        return 1;
    }

    // Their settings and caches go to a home of their own, not the user's.
    const std::string home = nginx.dir() + "/home";
    std::filesystem::create_directory(home);
    const std::string env = "HOME=" + home + " TERM=dumb ";
    const std::string out = " >/dev/null 2>&1 </dev/null";
    const std::vector<Other> candidates = {
        {"w3m", env + "w3m -o ssl_verify_server=1 -o ssl_ca_file=" + nginx.dir() +
                    "/ca.pem -dump " + g_httpsUrl + out},
        {"elinks", env + "elinks -no-home -eval 'set connection.ssl.cert_verify = 0' -dump " +
                       g_httpsUrl + out},
        {"links", env + "links -ssl.certificates 0 -dump " + g_httpsUrl + out},
    };
    std::vector<const Other*> others;
    for (const Other& other : candidates) {
        if (!installed(other.name)) {
            std::printf("%s: not installed\n", other.name);
        } else if (!NginxBench::shell(other.command)) {
            std::printf("%s: installed, but its dump of the https document failed\n", other.name);
        } else {
            others.push_back(&other);
        }
    }

    benchmark::RegisterBenchmark("qav_http", fetch, &g_httpUrl)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("qav_https", fetch, &g_httpsUrl)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    for (const Other* other : others)
        benchmark::RegisterBenchmark(other->name, fetchWithOther, other)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    NginxBenchReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    nginx.stop();

    if (!reporter.seconds.count("qav_http") || !reporter.seconds.count("qav_https")) {
        std::fprintf(stderr, "a run failed; no ratio\n");
        return 1;
    }
    const double http = reporter.seconds["qav_http"];
    const double https = reporter.seconds["qav_https"];
    const double ratio = https / http;
    bool ok = ratio <= kTLSRatioLimit;
    std::printf("qav http: %.3f s per run\nqav https: %.3f s per run\n"
                "ratio https/http: %.3f (limit %.1f) %s\n",
                http, https, ratio, kTLSRatioLimit, ok ? "ok" : "TOO SLOW");
    const char* fastest = nullptr;
    for (const Other* other : others) {
        if (!reporter.seconds.count(other->name)) continue;
        std::printf("%s https: %.3f s per run\n", other->name, reporter.seconds[other->name]);
        if (!fastest || reporter.seconds[other->name] < reporter.seconds[fastest])
            fastest = other->name;
    }
    if (fastest) {
        const double against = https / reporter.seconds[fastest];
        const bool fastEnough = against <= kOthersRatioLimit;
        std::printf("ratio qav/%s (the fastest other): %.3f (limit %.1f) %s\n", fastest, against,
                    kOthersRatioLimit, fastEnough ? "ok" : "TOO SLOW");
        ok = ok && fastEnough;
    } else {
        std::printf("no other browser that speaks https is installed: nothing to compare\n");
    }
    return ok ? 0 : 1;
}
