// Times qav -n as a whole process reading news from a scripted news server
// on loopback (127.0.0.128) that answers at full speed: lists of 10,000 and
// 100,000 groups, and articles of 1 MB and 10 MB. Prints the wall time, the
// time per group and per byte, and whether each stays flat within 2x from
// the smaller case to the larger.
//
// Then the processor time (user and system, of the qav process) per MB of
// the 10 MB article, against the same bytes served as an HTTP document by
// the same kind of server: the news client's reading and layout should cost
// at most NEWS_TO_HTTP times what the HTTP client's do.
//
// Each case runs several times with qav's output thrown away; the fastest
// run counts.

#include <arpa/inet.h>
#include <netinet/in.h>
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
#include <string>
#include <thread>

namespace {

constexpr const char* HOST = "127.0.0.128";
constexpr int RUNS = 3;
constexpr double FLAT = 2.0;         // the larger case may cost at most this much more per unit
constexpr double NEWS_TO_HTTP = 1.5; // processor time per MB, news against HTTP
// The processor times of a whole run are a few tens of milliseconds and
// vary with the machine's load: the pair takes the least of more runs.
constexpr int PAIR_RUNS = 9;

// A one-reply server: greets every connection (a news server; an HTTP one
// does not), answers the first command with `reply` and closes. It serves
// until stopped.
class NewsServer {
  public:
    explicit NewsServer(std::string reply, bool greets = true)
        : reply_(std::move(reply)), greets_(greets) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr(HOST);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("bench server");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~NewsServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string hostSpec() const { return std::string(HOST) + ":" + std::to_string(port_); }

  private:
    void serve() {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            static const char greeting[] = "200 bench news ready\r\n";
            bool ok = !greets_ || writeAll(fd, greeting, sizeof greeting - 1);
            char buffer[512];
            long got = 0;
            while (ok && std::memchr(buffer, '\n', static_cast<std::size_t>(got)) == nullptr) {
                const ssize_t n =
                    ::read(fd, buffer + got, sizeof buffer - static_cast<std::size_t>(got));
                if (n <= 0) break;
                got += n;
                if (got == static_cast<long>(sizeof buffer)) break;
            }
            if (ok) writeAll(fd, reply_.data(), reply_.size());
            ::close(fd);
            if (stopping_) return;
        }
    }
    static bool writeAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string reply_;
    bool greets_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct Times {
    double wall = 1e30;      // seconds, the fastest run
    double processor = 1e30; // user and system seconds of qav, the least
};

// The fastest of `runs` runs of qav -n on the address.
Times timeQav(const std::string& hostSpec, const std::string& address, int runs = RUNS) {
    Times best;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            setenv("NNTPSERVER", hostSpec.c_str(), 1);
            execl(QAV_BINARY, "qav", "-n", address.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "qav failed on %s (status %d)\n", address.c_str(), status);
            std::exit(1);
        }
        auto secondsOf = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        const double processor = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
        if (seconds < best.wall) best.wall = seconds;
        if (processor < best.processor) best.processor = processor;
    }
    return best;
}

std::string groupList(long groups) {
    std::string reply = "215 list follows\r\n";
    char line[96];
    for (long n = 0; n < groups; ++n) {
        const int size = std::snprintf(
            line, sizeof line, "comp.bench.group%07ld %010ld %010ld y\r\n", n, n * 7 + 100, n + 1);
        reply.append(line, static_cast<std::size_t>(size));
    }
    return reply + ".\r\n";
}

// An article of about `bytes` bytes of body: text lines of 72 characters,
// every tenth with a message identifier that becomes a link.
std::string article(long bytes) {
    std::string reply = "220 0 <bench@host> article\r\n"
                        "From: Bench Poster <bench@host>\r\nSubject: Benchmark article\r\n"
                        "Newsgroups: comp.bench,comp.other\r\n\r\n";
    long body = 0;
    for (long n = 0; body < bytes; ++n) {
        const std::string line =
            n % 10 == 0
                ? "see <" + std::to_string(n) + "@bench.host> for the earlier part of this\r\n"
                : std::string("the quick brown fox jumps over the lazy dog, line after "
                              "line of news.\r\n");
        reply += line;
        body += static_cast<long>(line.size());
    }
    return reply + ".\r\n";
}

struct Case {
    const char* name;
    long units;
    double seconds;
};

// Prints both cases of a pair and how the cost per unit grows between them.
void report(const char* unit, const Case& small, const Case& large) {
    const double a = small.seconds / static_cast<double>(small.units);
    const double b = large.seconds / static_cast<double>(large.units);
    for (const Case* c : {&small, &large}) {
        std::printf("%-26s %10ld %-6s %8.3f s  %10.1f ns/%s\n", c->name, c->units, unit, c->seconds,
                    c->seconds * 1e9 / static_cast<double>(c->units), unit);
    }
    std::printf("%-26s %.2fx per %s (%s within %.0fx)\n\n", "  growth", b / a, unit,
                b / a <= FLAT ? "flat" : "NOT flat", FLAT);
}

} // namespace

int main() {
    std::printf("qav -n against a scripted news server on %s, best of %d runs\n\n", HOST, RUNS);
    Case groups[2] = {{"list of 10,000 groups", 10000, 0}, {"list of 100,000 groups", 100000, 0}};
    for (Case& c : groups) {
        NewsServer server(groupList(c.units));
        c.seconds = timeQav(server.hostSpec(), "news:*").wall;
    }
    report("group", groups[0], groups[1]);

    Case articles[2] = {{"article of 1 MB", 1L << 20, 0}, {"article of 10 MB", 10L << 20, 0}};
    for (Case& c : articles) {
        const std::string reply = article(c.units);
        c.units = static_cast<long>(reply.size());
        NewsServer server(reply);
        c.seconds = timeQav(server.hostSpec(), "news:bench@host").wall;
    }
    report("byte", articles[0], articles[1]);

    // The 10 MB article as news, and the same bytes as an HTTP document.
    const std::string reply = article(10L << 20);
    double newsProcessor = 0;
    {
        NewsServer news(reply);
        newsProcessor = timeQav(news.hostSpec(), "news:bench@host", PAIR_RUNS).processor;
    }
    NewsServer http(reply, false);
    const Times httpTimes = timeQav("", "http://" + http.hostSpec() + "/article", PAIR_RUNS);
    const double megabytes = static_cast<double>(reply.size()) / (1 << 20);
    const double newsPerMB = newsProcessor * 1e3 / megabytes;
    const double httpPerMB = httpTimes.processor * 1e3 / megabytes;
    std::printf("%-26s %8.2f ms/MB processor time\n", "article as news", newsPerMB);
    std::printf("%-26s %8.2f ms/MB processor time\n", "same bytes over HTTP", httpPerMB);
    std::printf("%-26s %.2fx (%s within %.1fx)\n", "  news against HTTP", newsPerMB / httpPerMB,
                newsPerMB <= NEWS_TO_HTTP * httpPerMB ? "is" : "NOT", NEWS_TO_HTTP);
    return 0;
}
