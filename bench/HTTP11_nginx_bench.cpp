// Today's HTTP from nginx on loopback, side by side in one run: a 10 MB
// HTML document over http (QAV_HTTP=1.1) and over https, each plain and
// gzip-compressed (nginx sends the file compressed beforehand, gzip_static:
// compressing 10 MB as it is sent takes nginx itself longer than qav's
// whole reading, and would time the server), against the
// same document read by qav from a local file, and against the other
// terminal browsers installed (w3m, elinks, links) dumping the same
// addresses; and a three-line page over https, where the TLS set-up and
// the trust store dominate. Goals: each 10 MB row at most kFileRatioLimit
// times qav's file time and at most kOthersRatioLimit times the fastest
// other browser's on the same address; the small page at most
// kSmallRatioLimit times the fastest other's. Every figure is the median of
// interleaved rounds.
#include "NginxBench.h"
#include "QavRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kHost = "127.0.1.50";
constexpr long kDocumentBytes = 10L * 1024 * 1024;
constexpr double kFileRatioLimit = 1.15;
constexpr double kOthersRatioLimit = 0.2;
constexpr double kSmallRatioLimit = 0.7;
// Rounds of every row, and runs of the small page in each round.
constexpr int kRounds = 7;
constexpr int kSmallRepeats = 5;

// One address fetched by every program: qav's row and the others'.
struct Address {
    const char* row; // the row's name, "http_gzip" and so on
    std::string url;
};

struct Command {
    std::string name; // the row's name: "<program>_<address>"
    std::string line; // a shell command, or "" for qav
    std::string url;  // for qav
};

// The median of a row's times, in seconds.
double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

double timeOnce(const Command& command, bool* ok) {
    const auto start = std::chrono::steady_clock::now();
    *ok = command.line.empty() ? runQav(command.url) : NginxBench::shell(command.line);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool installed(const char* program) {
    return NginxBench::shell(std::string("command -v ") + program + " >/dev/null 2>&1");
}

} // namespace

int main() {
    NginxBench nginx(kHost);
    NginxBench::writeDocument(nginx.htdocs() + "/large.html", kDocumentBytes);
    {
        std::FILE* small = std::fopen((nginx.htdocs() + "/small.html").c_str(), "w");
        if (!small) return 1;
        std::fputs("<TITLE>Small</TITLE>\n<H1>A small page</H1>\n<P>Three lines of it.\n", small);
        std::fclose(small);
    }
    if (!NginxBench::shell("gzip -k -6 " + nginx.htdocs() + "/large.html")) {
        std::fprintf(stderr, "the gzip command failed\n");
        return 1;
    }
    if (!NginxBench::makeCertificates(nginx.dir(), kHost)) {
        std::fprintf(stderr, "the openssl command failed\n");
        return 1;
    }
    int ports[4];
    for (int& port : ports) {
        port = nginx.freePort();
        for (int* other = ports; other < &port; ++other)
            while (*other == port)
                port = nginx.freePort();
    }
    const std::string host = kHost;
    const std::string root = " root " + nginx.htdocs() + ";";
    // TLS 1.3 as today's servers offer it (this nginx offers only 1.2 by
    // default): one round trip fewer before the request.
    const std::string tls = " ssl_protocols TLSv1.2 TLSv1.3; ssl_certificate " + nginx.dir() +
                            "/server.pem; ssl_certificate_key " + nginx.dir() + "/server.key;";
    const std::string gzip = " gzip_static on;";
    auto listen = [&](int port, bool secure) {
        return "  server { listen " + host + ":" + std::to_string(port) + (secure ? " ssl;" : ";") +
               root + (secure ? tls : "");
    };
    const std::string servers = listen(ports[0], false) + " }\n" + listen(ports[1], false) + gzip +
                                " }\n" + listen(ports[2], true) + " }\n" + listen(ports[3], true) +
                                gzip + " }\n";
    if (!nginx.start(servers, {ports[0], ports[1], ports[2], ports[3]})) return 1;
    setenv("SSL_CERT_FILE", (nginx.dir() + "/ca.pem").c_str(), 1);
    setenv("QAV_HTTP", "1.1", 1);
    auto url = [&](const char* scheme, int port, const char* path) {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
    };
    const std::vector<Address> large = {
        {"http", url("http", ports[0], "/large.html")},
        {"http_gzip", url("http", ports[1], "/large.html")},
        {"https", url("https", ports[2], "/large.html")},
        {"https_gzip", url("https", ports[3], "/large.html")},
    };
    const Address small = {"https_small", url("https", ports[2], "/small.html")};
    const std::string file = nginx.htdocs() + "/large.html";

    // Every address must give qav the file's own output before it is timed.
    const std::string fileOut = nginx.dir() + "/file.out", netOut = nginx.dir() + "/net.out";
    if (!runQav(file, fileOut.c_str()) ||
        std::filesystem::file_size(fileOut) < static_cast<std::uintmax_t>(kDocumentBytes / 2)) {
        std::fprintf(stderr, "qav could not read the local document\n");
        return 1;
    }
    for (const Address& a : large) {
        if (!runQav(a.url, netOut.c_str()) || !NginxBench::sameFile(fileOut, netOut)) {
            std::fprintf(stderr, "qav gave other output for %s than for the file\n", a.url.c_str());
            return 1;
        }
    }

    // The others' settings and caches go to a home of their own.
    const std::string home = nginx.dir() + "/home";
    std::filesystem::create_directory(home);
    const std::string env = "HOME=" + home + " TERM=dumb ";
    const std::string quiet = " >/dev/null 2>&1 </dev/null";
    const std::string ca = nginx.dir() + "/ca.pem";
    auto otherLine = [&](const std::string& program, const std::string& address) {
        if (program == "w3m")
            return env + "w3m -o ssl_verify_server=1 -o ssl_ca_file=" + ca + " -dump " + address +
                   quiet;
        if (program == "elinks")
            return env + "elinks -no-home -eval 'set connection.ssl.cert_verify = 0' -dump " +
                   address + quiet;
        return env + "links -ssl.certificates 0 -dump " + address + quiet;
    };
    std::vector<std::string> others;
    for (const char* program : {"w3m", "elinks", "links"}) {
        if (!installed(program))
            std::printf("%s: not installed\n", program);
        else if (!NginxBench::shell(otherLine(program, small.url)))
            std::printf("%s: installed, but its dump of the https page failed\n", program);
        else
            others.push_back(program);
    }

    std::vector<Command> commands;
    commands.push_back({"qav_file", "", file});
    std::vector<Address> all = large;
    all.push_back(small);
    for (const Address& a : all) {
        commands.push_back({std::string("qav_") + a.row, "", a.url});
        for (const std::string& program : others)
            commands.push_back({program + "_" + a.row, otherLine(program, a.url), ""});
    }
    // Rounds of every row in turn, each row's figure the median of its
    // rounds: a machine busy with other work slows the rows of a round
    // alike, and a busy moment moves a median little.
    std::map<std::string, std::vector<double>> times;
    bool ranAll = true;
    for (int round = 0; round < kRounds; ++round) {
        for (const Command& command : commands) {
            const bool isSmall = command.name.find("small") != std::string::npos;
            for (int again = 0; again < (isSmall ? kSmallRepeats : 1); ++again) {
                bool ran = false;
                times[command.name].push_back(timeOnce(command, &ran));
                ranAll = ranAll && ran;
            }
        }
    }
    nginx.stop();
    if (!ranAll) std::printf("a run failed: its row's figures are not to be trusted\n");
    std::map<std::string, double> seconds;
    std::printf("%-24s %10s %10s\n", "row", "median ms", "runs");
    for (const Command& command : commands) {
        seconds[command.name] = median(times[command.name]);
        std::printf("%-24s %10.2f %10zu\n", command.name.c_str(), seconds[command.name] * 1000,
                    times[command.name].size());
    }
    bool ok = true;
    // The fastest other browser on the row's address: its name and time.
    auto fastestOn = [&](const char* row) {
        std::pair<std::string, double> best{"", 0};
        for (const std::string& program : others) {
            const std::string name = program + "_" + row;
            if (seconds.count(name) && (best.first.empty() || seconds[name] < best.second))
                best = {program, seconds[name]};
        }
        return best;
    };
    std::printf("\nqav file: %.4f s per run\n", seconds["qav_file"]);
    for (const Address& a : all) {
        const std::string name = std::string("qav_") + a.row;
        if (!seconds.count(name)) {
            std::printf("%s: failed\n", name.c_str());
            ok = false;
            continue;
        }
        const double t = seconds[name];
        const bool isSmall = &a == &all.back();
        std::printf("qav %s: %.4f s per run", a.row, t);
        if (!isSmall) {
            const double ratio = t / seconds["qav_file"];
            std::printf(", %.3fx the file (limit %.2f) %s", ratio, kFileRatioLimit,
                        ratio <= kFileRatioLimit ? "ok" : "TOO SLOW");
            ok = ok && ratio <= kFileRatioLimit;
        }
        const auto [fastest, theirs] = fastestOn(a.row);
        if (!fastest.empty()) {
            const double limit = isSmall ? kSmallRatioLimit : kOthersRatioLimit;
            const double ratio = t / theirs;
            std::printf(", %.3fx %s's %.4f s (limit %.2f) %s", ratio, fastest.c_str(), theirs,
                        limit, ratio <= limit ? "ok" : "TOO SLOW");
            ok = ok && ratio <= limit;
        }
        std::printf("\n");
    }
    if (others.empty()) std::printf("no other browser is installed: nothing to compare\n");
    return ok ? 0 : 1;
}
