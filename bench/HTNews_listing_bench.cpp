// Listing a newsgroup of 1,000 articles from a real news server (INN, a
// private instance on 127.0.0.202, port 119), with `qav -n` as a user would
// run it: on loopback, and through a proxy on 127.0.0.201 that delays every
// byte by 25 ms each way (a round trip of 50 ms), as a distant server would.
// w3m and elinks, when installed, list the same group the same ways as
// measuring sticks. Goals: at most 50 ms on loopback, and at most four round
// trips' time through the proxy.
//
// Each case runs several times; the fastest run counts. The servers are the
// test suite's own helpers (tests/support), started as programs; innd must
// be started as root.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr const char* SERVER_HOST = "127.0.0.202";
constexpr const char* PROXY_HOST = "127.0.0.201";
constexpr const char* GROUP = "local.bench";
constexpr int ARTICLES = 1000;
constexpr double ONE_WAY_DELAY = 0.025; // seconds
constexpr double LOOPBACK_GOAL_MS = 50;
constexpr double ROUND_TRIPS_GOAL = 4;
constexpr int RUNS = 5;
constexpr const char* OUTPUT = "/tmp/qav-news-listing-bench.out";

// A helper program of the test suite: its standard input is a pipe that
// keeps it serving, its first line of output says it is ready.
struct Helper {
    pid_t pid = -1;
    int input = -1;
    std::string firstLine;

    Helper(const std::vector<std::string>& args) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        input = toChild[1];
        char c;
        while (read(fromChild[0], &c, 1) == 1 && c != '\n')
            firstLine += c;
        close(fromChild[0]);
    }
    ~Helper() {
        if (input >= 0) close(input); // the end of its input stops it
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

// Runs the program with its output into OUTPUT and the variable set; the
// wall time in milliseconds, or a negative value when it failed.
double timedRun(const std::vector<std::string>& args, const std::string& variable = "") {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(OUTPUT, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDWR);
        dup2(out, 1);
        dup2(null, 0);
        dup2(null, 2);
        if (!variable.empty()) putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

std::string output() {
    std::ifstream in(OUTPUT, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fastest of RUNS runs, each checked to have listed the newest article.
double fastest(const std::vector<std::string>& args, const std::string& variable,
               const std::string& newest) {
    double best = -1;
    for (int run = 0; run < RUNS; ++run) {
        const double ms = timedRun(args, variable);
        if (ms < 0 || output().find(newest) == std::string::npos) return -1;
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

bool installed(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

void report(const char* who, double loopback, double delayed) {
    const double roundTrip = 2000 * ONE_WAY_DELAY;
    if (loopback < 0 || delayed < 0) {
        std::printf("%-8s failed to list the group\n", who);
        return;
    }
    std::printf("%-8s loopback %7.1f ms    50 ms round trip %7.1f ms (%.1f round trips)\n", who,
                loopback, delayed, delayed / roundTrip);
}

} // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    const std::string support = std::string(QAV_SOURCE_DIR) + "/tests/support/";
    Helper inn(
        {"python3", support + "inn_server.py", SERVER_HOST, GROUP, std::to_string(ARTICLES)});
    if (inn.firstLine != "ready") {
        std::printf("news server not started: %s\n", inn.firstLine.c_str());
        return 1;
    }
    Helper proxy({"python3", support + "delay_proxy.py", PROXY_HOST, SERVER_HOST, "119",
                  std::to_string(ONE_WAY_DELAY)});
    if (proxy.firstLine.empty()) {
        std::printf("delaying proxy not started\n");
        return 1;
    }
    const std::string direct = SERVER_HOST;
    const std::string delayed = std::string(PROXY_HOST) + ":" + proxy.firstLine;
    const std::string newest = "Article " + std::to_string(ARTICLES);

    std::printf("Listing %s (%d articles) from INN\n", GROUP, ARTICLES);
    const double qavLoopback =
        fastest({QAV_BINARY, "-n", std::string("news:") + GROUP}, "NNTPSERVER=" + direct, newest);
    const double qavDelayed =
        fastest({QAV_BINARY, "-n", std::string("news:") + GROUP}, "NNTPSERVER=" + delayed, newest);
    report("qav", qavLoopback, qavDelayed);
    for (const char* other : {"w3m", "elinks"}) {
        if (!installed(other)) {
            std::printf("%-8s not installed\n", other);
            continue;
        }
        report(other, fastest({other, "-dump", "nntp://" + direct + "/" + GROUP}, "", newest),
               fastest({other, "-dump", "nntp://" + delayed + "/" + GROUP}, "", newest));
    }
    const double roundTrips = qavDelayed / (2000 * ONE_WAY_DELAY);
    const bool met = qavLoopback >= 0 && qavLoopback <= LOOPBACK_GOAL_MS && qavDelayed >= 0 &&
                     roundTrips <= ROUND_TRIPS_GOAL;
    std::printf("goal: at most %.0f ms on loopback and %.0f round trips through the proxy: %s\n",
                LOOPBACK_GOAL_MS, ROUND_TRIPS_GOAL, met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
