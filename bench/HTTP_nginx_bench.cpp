// Fetching a large document over HTTP from nginx on loopback against reading
// the same file locally, both with `qav -n` as a user would run it. The
// network path must cost little beyond the parsing and layout both share:
// the ratio of the wall times is printed and must stay within kRatioLimit.
#include "QavRun.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kHost = "127.0.0.21";
constexpr long kDocumentBytes = 20L * 1024 * 1024;
constexpr double kRatioLimit = 1.3;

std::string g_dir;     // nginx's private directory
std::string g_httpUrl; // the document over HTTP
std::string g_fileUrl; // the same document as a local file
pid_t g_nginx = -1;

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = inet_addr(kHost);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool canConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = inet_addr(kHost);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Sections of headings, paragraphs, references and lists, repeated up to the
// wanted size, so that parsing and layout see a realistic mix.
void writeDocument(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "<TITLE>Generated document</TITLE>\n<H1>Generated document</H1>\n";
    long written = 0;
    for (long n = 1; written < kDocumentBytes; ++n) {
        std::string s = "<H2>Section " + std::to_string(n) + "</H2>\n<P>";
        for (int w = 0; w < 12; ++w) {
            s += "The quick brown fox jumps over the lazy dog while the browser lays out "
                 "words in lines of the page width. ";
        }
        s += "See <A HREF=\"part" + std::to_string(n) + ".html\">part " + std::to_string(n) +
             "</A> for more.\n<UL>\n<LI>first item of the list\n<LI>second item with "
             "<B>bold</B> text\n</UL>\n<XMP>literal text   with  blanks\n</XMP>\n";
        out << s;
        written += static_cast<long>(s.size());
    }
}

bool startNginx() {
    const char* candidates[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};
    const char* nginx = nullptr;
    for (const char* c : candidates)
        if (access(c, X_OK) == 0) nginx = c;
    if (!nginx) {
        std::fprintf(stderr, "nginx is not installed\n");
        return false;
    }
    char tmpl[] = "/tmp/qav-bench-nginx-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    g_dir = tmpl;
    std::filesystem::create_directory(g_dir + "/htdocs");
    const std::string doc = g_dir + "/htdocs/large.html";
    writeDocument(doc);
    const int port = freePort();
    {
        std::ofstream conf(g_dir + "/nginx.conf");
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << (geteuid() == 0 ? "user root root;\n" : "") << "pid " << g_dir
             << "/nginx.pid;\nerror_log " << g_dir << "/error.log;\n"
             << "events { worker_connections 64; }\nhttp {\n"
             << "  access_log " << g_dir << "/access.log;\n"
             << "  client_body_temp_path " << g_dir << "/client_body;\n"
             << "  proxy_temp_path " << g_dir << "/proxy;\n"
             << "  fastcgi_temp_path " << g_dir << "/fastcgi;\n"
             << "  uwsgi_temp_path " << g_dir << "/uwsgi;\n"
             << "  scgi_temp_path " << g_dir << "/scgi;\n"
             << "  sendfile on;\n"
             << "  server { listen " << kHost << ":" << port << "; root " << g_dir
             << "/htdocs; }\n}\n";
    }
    g_nginx = fork();
    if (g_nginx == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        const std::string errorLog = g_dir + "/error.log", conf = g_dir + "/nginx.conf";
        execl(nginx, nginx, "-p", g_dir.c_str(), "-e", errorLog.c_str(), "-c", conf.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 1000 && !canConnect(port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!canConnect(port)) {
        std::fprintf(stderr, "nginx did not start (see %s/error.log)\n", g_dir.c_str());
        return false;
    }
    g_httpUrl = "http://" + std::string(kHost) + ":" + std::to_string(port) + "/large.html";
    g_fileUrl = "file:" + doc;
    return true;
}

void stopNginx() {
    if (g_nginx > 0) {
        kill(g_nginx, SIGTERM);
        waitpid(g_nginx, nullptr, 0);
    }
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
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

// Keeps each benchmark's mean wall time per run, to compare them afterwards.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            seconds[run.run_name.function_name] =
                run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    if (!startNginx()) {
        stopNginx();
        return 1;
    }
    // Both ways must give the same pages, or the timings compare nothing.
    const std::string localOut = g_dir + "/local.out", httpOut = g_dir + "/http.out";
    if (!runQav(g_fileUrl, localOut.c_str()) || !runQav(g_httpUrl, httpOut.c_str()) ||
        std::filesystem::file_size(localOut) < kDocumentBytes / 2 || !sameFile(localOut, httpOut)) {
        std::fprintf(stderr, "qav gave different or short output for the two ways\n");
        stopNginx();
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
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    stopNginx();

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
