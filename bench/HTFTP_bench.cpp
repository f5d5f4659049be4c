// FTP with `qav -n` as a user runs it: a scripted server on 127.0.0.45 lists
// 10,000 and 100,000 names (time per name flat within kFlatLimit), and a 50 MB
// text file from vsftpd on 127.0.0.48 is timed against the same file read
// locally (at most kRatioLimit times as long, the same output). Each figure is
// the best of kRuns runs.
#include "QavRun.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kListingHost = "127.0.0.45";
constexpr const char* kVsftpdHost = "127.0.0.48";
constexpr long kFileBytes = 50L * 1024 * 1024;
constexpr double kFlatLimit = 2.0;
constexpr double kRatioLimit = 1.3;
constexpr int kRuns = 9;

// The host must be a dotted numeric address, because inet_addr looks up no names. Port 0 is for
// binding only and lets the kernel pick a free port.
sockaddr_in addressOf(const char* host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = inet_addr(host);
    return a;
}

// One send may take only part of a long listing, so the loop continues from the bytes already
// accepted. MSG_NOSIGNAL turns a connection closed by the peer into a false result instead of a
// SIGPIPE that would end the bench.
bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A scripted FTP server: every RETR is refused, every CWD accepted, and NLST
// of /listN sends N names. One session at a time, in its own thread.
class ListingServer {
  public:
    bool start() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Without this, bind could fail while connections of a run just finished are still in
        // TIME_WAIT.
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = addressOf(kListingHost, 21);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 4) != 0) {
            std::perror("listing server");
            return false;
        }
        // The thread starts only once the socket is listening, so a client may connect as soon as
        // start() returns true; until accept runs, it waits in the backlog.
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    void stop() {
        // The shutdown wakes the accept that serve() is blocked in; its error ends the loop, and
        // without that the join would wait forever. A session still open has to end first, since
        // converse() runs on the same thread.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable()) thread_.join();
    }

  private:
    void serve() {
        for (;;) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            converse(fd);
            close(fd);
        }
    }
    static std::string names(long count) {
        std::string all;
        all.reserve(static_cast<size_t>(count) * 14);
        char name[32];
        for (long n = 0; n < count; ++n) {
            // Zero padding keeps every line at 16 bytes for counts up to 1,000,000: n = 42 gives
            // file000042.txt plus CR LF. Time per name is thus compared over names of equal
            // length.
            int len = std::snprintf(name, sizeof name, "file%06ld.txt\r\n", n);
            all.append(name, static_cast<size_t>(len));
        }
        return all;
    }
    // Holds one control connection until the client closes it. PORT and CWD only record where to
    // connect and what to list; a later NLST uses both, so they must come before it.
    void converse(int fd) {
        std::string pending, directory;
        sockaddr_in port{};
        sendAll(fd, "220 ready\r\n");
        char buffer[4096];
        for (;;) {
            size_t end;
            // A read can end inside a command or bring several at once. Bytes after the first
            // newline stay in pending for the next round.
            while ((end = pending.find('\n')) == std::string::npos) {
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) return;
                pending.append(buffer, static_cast<size_t>(n));
            }
            std::string line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            if (line.rfind("USER", 0) == 0) {
                sendAll(fd, "331 password\r\n");
            } else if (line.rfind("PASS", 0) == 0) {
                sendAll(fd, "230 in\r\n");
            } else if (line.rfind("PORT ", 0) == 0) {
                int h[6];
                if (std::sscanf(line.c_str() + 5, "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3],
                                &h[4], &h[5]) != 6)
                    return;
                char host[32];
                std::snprintf(host, sizeof host, "%d.%d.%d.%d", h[0], h[1], h[2], h[3]);
                port = addressOf(host, h[4] * 256 + h[5]);
                sendAll(fd, "200 ok\r\n");
            } else if (line.rfind("RETR", 0) == 0) {
                sendAll(fd, "550 not a file\r\n");
            } else if (line.rfind("CWD ", 0) == 0) {
                // Takes the text between the command and the CR. For "CWD /list10000" the CR is at
                // 14, so 14 - 4 = 10 characters are kept: "/list10000".
                directory = line.substr(4, line.find('\r') - 4);
                sendAll(fd, "250 ok\r\n");
            } else if (line.rfind("NLST", 0) == 0) {
                sendAll(fd, "150 here\r\n");
                // Skips the five characters of "/list", so "/list10000" asks for 10,000 names.
                const std::string listing = names(std::atol(directory.c_str() + 5));
                int data = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in self = addressOf(kListingHost, 0);
                // In active mode the server opens the data connection. Binding first makes it come
                // from the same address as the control connection, on any free port.
                bind(data, reinterpret_cast<sockaddr*>(&self), sizeof self);
                if (connect(data, reinterpret_cast<sockaddr*>(&port), sizeof port) == 0)
                    sendAll(data, listing);
                // Closing the data connection is what marks the end of the listing, so it comes
                // before the 226 reply.
                close(data);
                sendAll(fd, "226 done\r\n");
            } else {
                sendAll(fd, "502 no\r\n");
            }
        }
    }
    int listener_ = -1;
    std::thread thread_;
};

// vsftpd, anonymous and active, serving ROOT; the listener and its
// per-login processes are stopped at the end.
class Vsftpd {
  public:
    explicit Vsftpd(std::string dir) : dir_(std::move(dir)) {}
    bool start() {
        const char* binary = "/usr/sbin/vsftpd";
        if (access(binary, X_OK) != 0) {
            std::fprintf(stderr, "vsftpd is not installed\n");
            return false;
        }
        std::filesystem::create_directories(dir_ + "/empty");
        // mkdtemp gives the directory mode 0700, which would keep vsftpd's unprivileged anonymous
        // user from reaching root below it.
        chmod(dir_.c_str(), 0755);
        chmod((dir_ + "/root").c_str(), 0755);
        {
            // The enclosing block closes the stream, and so flushes the file, before vsftpd is
            // started to read it. background=NO keeps the listener in the forked process, so that
            // pid_ stays the one to stop.
            std::ofstream conf(dir_ + "/vsftpd.conf");
            conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=" << kVsftpdHost
                 << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
                 << "anon_root=" << dir_ << "/root\nsecure_chroot_dir=" << dir_
                 << "/empty\nseccomp_sandbox=NO\nconnect_from_port_20=NO\n"
                 << "xferlog_enable=YES\nxferlog_file=" << dir_ << "/xfer.log\n"
                 << "vsftpd_log_file=" << dir_ << "/vsftpd.log\n";
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Start-up errors go to the descriptor of standard input.
            int out = open((dir_ + "/output.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            dup2(out, 0);
            dup2(out, 1);
            dup2(out, 2);
            const std::string conf = dir_ + "/vsftpd.conf";
            execl(binary, binary, conf.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied
            // from the parent, which would otherwise be run and written twice.
            _exit(127);
        }
        // Tries to connect up to 500 times, 10 ms apart, so it gives up after about five seconds.
        for (int i = 0; i < 500; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = addressOf(kVsftpdHost, 21);
            bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "vsftpd did not start (see %s/output.txt)\n", dir_.c_str());
        return false;
    }
    void stop() {
        if (pid_ <= 0) return;
        // Descendants are found by parent pid, so they go first: once the listener is dead its
        // children have another parent and can't be traced from pid_.
        killDescendants(pid_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    static void killDescendants(pid_t parent) {
        DIR* proc = opendir("/proc");
        if (!proc) return;
        std::vector<pid_t> children;
        while (dirent* entry = readdir(proc)) {
            pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
            // The process name stands in parentheses and may itself hold spaces or parentheses, so
            // the fields are read after the last one. "812 (vsftpd) S 640" yields state S and
            // parent 640.
            size_t close = text.rfind(')');
            if (close == std::string::npos) continue;
            char state;
            int ppid = 0;
            if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
                ppid == parent)
                children.push_back(pid);
        }
        closedir(proc);
        for (pid_t child : children) {
            killDescendants(child);
            kill(child, SIGTERM);
        }
    }
    std::string dir_;
    pid_t pid_ = -1;
};

// Seconds for `qav -n address` with its output into `output`; negative when
// qav did not end with status 0.
double timeQav(const std::string& address, const std::string& output = "/dev/null") {
    auto start = std::chrono::steady_clock::now();
    bool ok = runQav(address, output.c_str());
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1;
}

// Other load on the machine can only lengthen a run, so the minimum is the steadiest figure. A
// single failed run makes the whole result -1.
double best(const std::string& address) {
    double fastest = 1e30;
    for (int r = 0; r < kRuns; ++r) {
        double s = timeQav(address);
        if (s < 0) return -1;
        fastest = std::min(fastest, s);
    }
    return fastest;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    // Given both end iterators, equal also rejects a file that is merely the beginning of the
    // other. Files that can't be opened read as empty and would match, so the caller checks the
    // runs and the size first.
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    long written = 0;
    // Stops after the first line that reaches kFileBytes, so the file may exceed it by part of a
    // line. Numbered lines make a lost or repeated stretch show up in the comparison.
    for (long n = 1; written < kFileBytes; ++n) {
        std::string line = "Line " + std::to_string(n) +
                           " of a large plain text file fetched over FTP and read locally.\n";
        out << line;
        written += static_cast<long>(line.size());
    }
}

} // namespace

int main() {
    bool ok = true;

    ListingServer listing;
    if (!listing.start()) return 1;
    const long sizes[] = {10000, 100000};
    double perName[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const std::string address =
            "file://" + std::string(kListingHost) + "/list" + std::to_string(sizes[k]);
        double seconds = best(address);
        if (seconds < 0) {
            std::fprintf(stderr, "qav failed on %s\n", address.c_str());
            ok = false;
            break;
        }
        perName[k] = seconds / static_cast<double>(sizes[k]);
        std::printf("listing of %6ld names: %.3f s, %.2f us per name\n", sizes[k], seconds,
                    perName[k] * 1e6);
    }
    listing.stop();
    if (ok) {
        // For example, 5 us per name for the small listing and 8 us for the large give 1.6, within
        // the limit of 2. A failed run never gets here, so the divisor isn't the initial zero.
        double flat = perName[1] / perName[0];
        std::printf("per-name time 100,000 / 10,000: %.2f (limit %.1f) %s\n", flat, kFlatLimit,
                    flat <= kFlatLimit ? "ok" : "NOT FLAT");
        ok = flat <= kFlatLimit;
    }

    char tmpl[] = "/tmp/qav-bench-ftp-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/root/pub");
    const std::string file = dir + "/root/pub/large.txt";
    writeText(file);
    chmod(file.c_str(), 0644);
    Vsftpd vsftpd(dir);
    if (!vsftpd.start()) {
        // A start that timed out leaves a process behind, which must end before its directory is
        // removed. If none was forked, stop() does nothing.
        vsftpd.stop();
        std::filesystem::remove_all(dir);
        return 1;
    }
    const std::string ftpAddress = "file://" + std::string(kVsftpdHost) + "/pub/large.txt";
    const std::string localAddress = "file:" + file;
    const std::string localOut = dir + "/local.out", ftpOut = dir + "/ftp.out";
    // The order matters: file_size throws for a missing file, so both runs must have succeeded
    // before it is called. The size check keeps two equally short outputs from passing as the
    // same.
    bool same = timeQav(localAddress, localOut) >= 0 && timeQav(ftpAddress, ftpOut) >= 0 &&
                std::filesystem::file_size(localOut) > kFileBytes / 2 && sameFile(localOut, ftpOut);
    if (!same) {
        std::fprintf(stderr, "qav gave different or short output for the two ways\n");
        ok = false;
    } else {
        // Alternated, so that a busy moment of the machine falls on both.
        double local = 1e30, ftp = 1e30;
        for (int r = 0; r < kRuns; ++r) {
            // A failed run returns -1, which min then keeps to the end, so the tests for values
            // above zero below turn it into a failure.
            local = std::min(local, timeQav(localAddress));
            ftp = std::min(ftp, timeQav(ftpAddress));
        }
        double ratio = ftp / local;
        std::printf("50 MB file read locally: %.3f s\n50 MB file over FTP (vsftpd): %.3f s\n"
                    "ratio ftp/local: %.3f (limit %.1f) %s\n",
                    local, ftp, ratio, kRatioLimit, ratio <= kRatioLimit ? "ok" : "TOO SLOW");
        ok = ok && local > 0 && ftp > 0 && ratio <= kRatioLimit;
    }
    vsftpd.stop();
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
