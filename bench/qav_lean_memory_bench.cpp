// Peak memory of qav -n, which keeps no anchors per reference, on the two
// shapes that used to grow without bound:
// - a 29 MB document of 1,000,000 distinct references (goal: 32 MB peak);
// - a Gopher menu that never ends, served on loopback (127.0.0.178) as fast
//   as qav reads it, read for QAV_BENCH_SECONDS seconds, 60 by default
//   (goal: 64 MB peak).
// Peak memory is the child's own maximum resident size from wait4, so the
// benchmark's memory does not count. QAV_BENCH_BINARY names another qav
// binary to measure (a reference build). The lines of a -n run are kept in
// a temporary file until the end; the menu's go to TMPDIR, which must have
// room for a few GB.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr long REFERENCES = 1'000'000;
constexpr long DOCUMENT_PEAK_GOAL_KB = 32 * 1024;
constexpr long MENU_PEAK_GOAL_KB = 64 * 1024;
constexpr const char* MENU_HOST = "127.0.0.178";

const char* binary() {
    const char* other = std::getenv("QAV_BENCH_BINARY");
    return other && *other ? other : QAV_BINARY;
}

// Starts `qav -n address` with its output into `output`.
pid_t startQav(const std::string& address, const std::string& output) {
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        execl(binary(), binary(), "-n", address.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits for the child; its peak resident size in KB, and its status.
long peakOf(pid_t pid, int* status) {
    rusage usage{};
    wait4(pid, status, 0, &usage);
    return usage.ru_maxrss;
}

void report(const char* what, long peakKb, long goalKb, const char* extra) {
    std::printf("%-44s peak %7.1f MB  goal %5.1f MB  %s%s\n", what, peakKb / 1024.0,
                goalKb / 1024.0, peakKb <= goalKb ? "met" : "MISSED", extra);
}

void documentOfReferences(const std::filesystem::path& dir) {
    const std::string path = (dir / "references.html").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << "<TITLE>A million references</TITLE>\n";
        char line[64];
        for (long i = 0; i < REFERENCES; ++i) {
            int n = std::snprintf(line, sizeof line, "<A HREF=\"u%07ld.html\">l</A>\n", i);
            out.write(line, n);
        }
    }
    const auto size = std::filesystem::file_size(path);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    const long peak = peakOf(startQav(path, (dir / "references.out").string()), &status);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char extra[128];
    std::snprintf(extra, sizeof extra, "  (%.1f MB document, %.2f s, exit %d)",
                  static_cast<double>(size) / (1024.0 * 1024.0), seconds,
                  WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    report("qav -n, 1,000,000 distinct references", peak, DOCUMENT_PEAK_GOAL_KB, extra);
}

// Serves one endless menu of distinct items to the first connection, until
// the reader goes away; counts the bytes sent.
void serveMenu(int listener, std::atomic<long long>* sent) {
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) return;
    char request[4096];
    if (read(conn, request, sizeof request) <= 0) {
        close(conn);
        return;
    }
    std::string block;
    for (long item = 0;; item += 1000) {
        block.clear();
        char line[128];
        for (long k = item; k < item + 1000; ++k) {
            int n =
                std::snprintf(line, sizeof line, "1Item %ld\t/s%ld\t%s\t70\r\n", k, k, MENU_HOST);
            block.append(line, static_cast<std::size_t>(n));
        }
        for (std::size_t done = 0; done < block.size();) {
            ssize_t n = send(conn, block.data() + done, block.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                close(conn);
                return;
            }
            done += static_cast<std::size_t>(n);
            *sent += n;
        }
    }
}

void endlessMenu(const std::filesystem::path& dir, int seconds) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, MENU_HOST, &at.sin_addr);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener, 1) != 0) {
        std::perror("endless menu: listen");
        return;
    }
    socklen_t length = sizeof at;
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
    std::atomic<long long> sent{0};
    std::thread server(serveMenu, listener, &sent);
    const std::string address =
        std::string("gopher://") + MENU_HOST + ":" + std::to_string(ntohs(at.sin_port)) + "/1";
    pid_t pid = startQav(address, (dir / "menu.out").string());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    kill(pid, SIGKILL);
    int status = 0;
    const long peak = peakOf(pid, &status);
    server.join();
    close(listener);
    char extra[128];
    std::snprintf(extra, sizeof extra, "  (%.0f MB of menu in %d s)",
                  static_cast<double>(sent.load()) / (1024.0 * 1024.0), seconds);
    report("qav -n, endless Gopher menu", peak, MENU_PEAK_GOAL_KB, extra);
}

} // namespace

int main() {
    const char* given = std::getenv("QAV_BENCH_SECONDS");
    const int seconds = given && std::atoi(given) > 0 ? std::atoi(given) : 60;
    char pattern[] = "/tmp/qav_lean_memory_XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    std::printf("binary: %s\n", binary());
    documentOfReferences(dir);
    endlessMenu(dir, seconds);
    std::filesystem::remove_all(dir);
    return 0;
}
