// Gopher menus of 10,000 and 100,000 items sent at full speed by a scripted
// server on loopback to `qav -n`, as a user would run it. Nothing in reading,
// cutting or linking an item may grow with the menu: the time per item of
// the large menu must stay within kFlatLimit of the small one's.
#include "QavRun.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

constexpr const char* kHost = "127.0.0.86";
constexpr long kSmall = 10000;
constexpr long kLarge = 100000;
constexpr double kFlatLimit = 2.0;

// A menu of `items` items of every common type, each linking to a selector
// of its own on another host, ended by the "." line.
std::string makeMenu(long items) {
    static const char types[] = {'0', '1', '9', '7', '0', 'I'};
    std::string menu;
    for (long n = 1; n <= items; ++n) {
        const std::string number = std::to_string(n);
        menu += types[n % 6];
        menu += "Item " + number + " of the menu\t/dir/sub dir/file-" + number +
                ".txt\tgopher.example\t70\r\n";
    }
    menu += ".\r\n";
    return menu;
}

// Answers every connection with the current menu once the request line has
// arrived, then closes it.
class MenuServer {
  public:
    MenuServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = inet_addr(kHost);
        socklen_t len = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror("menu server");
            std::exit(1);
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~MenuServer() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    void setMenu(const std::string* menu) { menu_.store(menu); }
    std::string address() const {
        return "gopher://" + std::string(kHost) + ":" + std::to_string(port_) + "/";
    }

  private:
    void serve() {
        for (;;) {
            int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            char buf[1024];
            std::string request;
            for (ssize_t n;
                 request.find('\n') == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0;)
                request.append(buf, static_cast<size_t>(n));
            const std::string* menu = menu_.load();
            if (menu) send(fd, menu->data(), menu->size(), MSG_NOSIGNAL);
            close(fd);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<const std::string*> menu_{nullptr};
    std::thread thread_;
};

MenuServer* g_server = nullptr;
std::map<long, std::string> g_menus;

// The menu must arrive whole, or the timings measure nothing.
bool lastItemShown(long items) {
    char path[] = "/tmp/qav-bench-gopher-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    g_server->setMenu(&g_menus[items]);
    bool ok = runQav(g_server->address(), path);
    std::ifstream in(path, std::ios::binary);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    const std::string last =
        "Item " + std::to_string(items) + " of the menu[" + std::to_string(items) + "]\n";
    return ok && out.find(last) != std::string::npos;
}

void menu(benchmark::State& state) {
    const long items = state.range(0);
    g_server->setMenu(&g_menus[items]);
    for (auto _ : state) {
        if (!runQav(g_server->address())) {
            state.SkipWithError("qav failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// Keeps each run's mean wall time per item, to compare them afterwards.
class FlatReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const long items = std::stol(run.run_name.args);
            perItem[items] = run.real_accumulated_time / static_cast<double>(run.iterations) /
                             static_cast<double>(items);
        }
    }
    std::map<long, double> perItem;
};

} // namespace

int main(int argc, char** argv) {
    MenuServer server;
    g_server = &server;
    for (long items : {kSmall, kLarge})
        g_menus[items] = makeMenu(items);
    for (long items : {kSmall, kLarge}) {
        if (!lastItemShown(items)) {
            std::fprintf(stderr, "qav did not show the whole menu of %ld items\n", items);
            return 1;
        }
    }
    benchmark::RegisterBenchmark("gopher_menu", menu)
        ->Arg(kSmall)
        ->Arg(kLarge)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::Initialize(&argc, argv);
    FlatReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    if (!reporter.perItem.count(kSmall) || !reporter.perItem.count(kLarge)) {
        std::fprintf(stderr, "a run failed; no comparison\n");
        return 1;
    }
    const double small = reporter.perItem[kSmall] * 1e6, large = reporter.perItem[kLarge] * 1e6;
    const double ratio = large / small;
    std::printf("%ld items: %.3f us per item\n%ld items: %.3f us per item\n"
                "ratio large/small: %.2f (limit %.1f) %s\n",
                kSmall, small, kLarge, large, ratio, kFlatLimit,
                ratio <= kFlatLimit ? "ok" : "NOT FLAT");
    return ratio <= kFlatLimit ? 0 : 1;
}
