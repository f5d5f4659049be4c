// How soon the first lines of a slow document reach the user: a loopback
// server sends 2 MB of HTML at 200 KB/s, and the time from the start of qav
// to its first 24 lines of output (-n) or its first page (interactive, 23
// lines above the prompt) is measured, median of RUNS runs, with the goal of
// 50 ms beside it. QAV_BENCH_BINARY names another qav binary to measure.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* HOST = "127.0.0.200";
constexpr long DOCUMENT = 2L * 1024 * 1024;
constexpr long RATE = 200L * 1024; // bytes per second
constexpr long PIECE = 2048;       // bytes sent at a time
constexpr int RUNS = 5;
constexpr double GOAL_MS = 50;

std::string document() {
    std::string doc = "<TITLE>Slow document</TITLE>\n<H1>Slow</H1>\n";
    static const char* words[] = {"hypertext", "browser", "document", "terminal",
                                  "anchor",    "page",    "style",    "line"};
    long section = 0, word = 0;
    while (static_cast<long>(doc.size()) < DOCUMENT) {
        doc += "<H2>Section " + std::to_string(++section) + "</H2>\n<P>";
        for (int k = 0; k < 60; ++k) {
            doc += words[word++ % 8];
            doc += ' ';
        }
        doc += "<A HREF=\"next.html\">next</A>\n";
    }
    doc.resize(static_cast<std::size_t>(DOCUMENT));
    return doc;
}

// Serves one connection per run: reads the request line, then sends the
// document PIECE bytes at a time at RATE, until it is sent or the peer goes.
void serve(int listener, const std::string& doc, std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        char request[1024];
        long got = 0;
        while (got < static_cast<long>(sizeof request) &&
               !std::memchr(request, '\n', static_cast<std::size_t>(got))) {
            long n = read(fd, request + got, sizeof request - static_cast<std::size_t>(got));
            if (n <= 0) break;
            got += n;
        }
        auto start = Clock::now();
        for (long sent = 0; sent < static_cast<long>(doc.size()) && !stop; sent += PIECE) {
            auto due = start + std::chrono::microseconds(sent * 1000000 / RATE);
            std::this_thread::sleep_until(due);
            std::size_t n =
                std::min<std::size_t>(PIECE, doc.size() - static_cast<std::size_t>(sent));
            if (send(fd, doc.data() + sent, n, MSG_NOSIGNAL) < 0) break;
        }
        close(fd);
    }
}

// Starts qav on the address and returns the milliseconds until `lines`
// lines have come out of it; then ends it.
double firstLines(const std::string& qav, const std::string& address, bool interactive, int lines) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return -1;
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        std::vector<std::string> args = {qav, "-w79"};
        if (!interactive) args.push_back("-n");
        args.push_back(address);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    int seen = 0;
    double ms = -1;
    char buffer[65536];
    while (seen < lines) {
        long n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen += static_cast<int>(std::count(buffer, buffer + n, '\n'));
        if (seen >= lines)
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    close(in[1]);
    return ms;
}

} // namespace

int main() {
    const char* override = std::getenv("QAV_BENCH_BINARY");
    const std::string qav = override && *override ? override : QAV_BINARY;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, HOST, &address.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        std::perror("bind");
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = std::string("http://") + HOST + ":" +
                            std::to_string(ntohs(address.sin_port)) + "/slow.html";
    const std::string doc = document();
    std::atomic<bool> stop{false};
    std::thread server(serve, listener, std::cref(doc), std::ref(stop));

    std::printf("qav: %s; 2 MB at 200 KB/s from %s, median of %d runs\n", qav.c_str(), HOST, RUNS);
    struct Mode {
        const char* label;
        bool interactive;
        int lines;
    } modes[] = {{"-n, first 24 lines", false, 24}, {"interactive, first page", true, 23}};
    for (const Mode& mode : modes) {
        std::vector<double> ms;
        for (int r = 0; r < RUNS; ++r)
            ms.push_back(firstLines(qav, url, mode.interactive, mode.lines));
        std::sort(ms.begin(), ms.end());
        double median = ms[RUNS / 2];
        std::printf("%-26s %8.1f ms (goal %.0f ms: %s); runs", mode.label, median, GOAL_MS,
                    median >= 0 && median <= GOAL_MS ? "met" : "NOT met");
        for (double m : ms)
            std::printf(" %.1f", m);
        std::printf("\n");
    }
    stop = true;
    server.join();
    close(listener);
    return 0;
}
