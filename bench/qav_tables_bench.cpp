// The speed of qav -n -w79 on documents of tables, side by side with the
// other terminal browsers' -dump at the same width (w3m, links, elinks,
// those installed): a real page of today's web made of one wide table of
// 10,000 cells (read where it lies, never copied: the directory of the
// measured pages is QAV_BENCH_PAGES, by default ../shared/pages beside the
// source tree), and a generated 10 MB document of many tables (data tables
// with links, bordered ones with spans, page-layout tables). Each row prints
// every browser's median of RUNS runs (taken in turns) and qav's time over
// the fastest other's, with the goal beside it. All run in the C locale.
// QAV_BENCH_BINARY names another qav binary to measure; QAV_BENCH_KEEP, when
// set, keeps the generated document in that directory.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int RUNS = 9;
constexpr long MB = 1024L * 1024L;
constexpr double GOAL = 0.2; // qav / the fastest other browser, wall time

const char* const PAGE = "h36-compat-table-es5.html";

const char* words[] = {"table", "cell", "row", "column", "width", "value", "link", "data"};

// Tables of three kinds in turn, up to `bytes`.
void writeTables(const std::string& path, long bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "<!DOCTYPE html>\n<TITLE>Tables</TITLE>\n<H1>Generated tables</H1>\n";
    long written = 0, table = 0, word = 0;
    while (written < bytes) {
        std::string block = "<H2>Table " + std::to_string(++table) + "</H2>\n";
        switch (table % 3) {
        case 0: // data: a heading row, 20 rows of 5 cells, a link in each row
            block += "<TABLE>\n<TR><TH>Name<TH>Size<TH>Kind<TH>Owner<TH>Note</TR>\n";
            for (int r = 0; r < 20; ++r) {
                block += "<TR><TD><A HREF=\"f" + std::to_string(r) + ".html\">file" +
                         std::to_string(r) + "</A><TD ALIGN=right>" + std::to_string(r * 37) +
                         "<TD>text<TD>user<TD>";
                for (int k = 0; k < 6; ++k) {
                    block += words[word++ % 8];
                    block += ' ';
                }
                block += "</TR>\n";
            }
            break;
        case 1: // bordered, with a caption and spans
            block += "<TABLE BORDER=1><CAPTION>Spans</CAPTION>\n<TR><TH COLSPAN=2>both<TH>third\n";
            for (int r = 0; r < 10; ++r) {
                block += "<TR><TD ROWSPAN=2>tall " + std::to_string(r) +
                         "<TD>a longer cell of several words that wrap<TD>x\n<TR><TD>b<TD>y\n";
            }
            break;
        default: // page layout: a menu beside paragraphs
            block += "<TABLE><TR><TD><UL><LI><A HREF=\"a.html\">Home</A><LI><A "
                     "HREF=\"b.html\">News</A></UL><TD>";
            for (int p = 0; p < 4; ++p) {
                block += "<P>";
                for (int k = 0; k < 40; ++k) {
                    block += words[word++ % 8];
                    block += ' ';
                }
            }
            break;
        }
        block += "</TABLE>\n";
        out << block;
        written += static_cast<long>(block.size());
    }
}

double runOnce(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("LC_ALL", "C", 1);
        setenv("QAV_HOME", "file:/dev/null", 1);
        std::vector<std::string> all = args;
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Browser {
    const char* name;
    std::vector<std::string> (*args)(const std::string& qav, const std::string& path);
};

const Browser browsers[] = {
    {"qav",
     [](const std::string& qav, const std::string& path) {
         return std::vector<std::string>{qav, "-n", "-w79", "file:" + path};
     }},
    {"w3m",
     [](const std::string&, const std::string& path) {
         return std::vector<std::string>{"w3m", "-dump", "-cols", "79", "-T", "text/html", path};
     }},
    {"links",
     [](const std::string&, const std::string& path) {
         return std::vector<std::string>{"links", "-dump", "-width", "79", path};
     }},
    {"elinks",
     [](const std::string&, const std::string& path) {
         return std::vector<std::string>{"elinks", "-no-home", "-dump", "-dump-width", "79", path};
     }},
};

bool installed(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    const char* override = std::getenv("QAV_BENCH_BINARY");
    const std::string qav = override && *override ? override : QAV_BINARY;
    const char* pagesEnv = std::getenv("QAV_BENCH_PAGES");
    const fs::path pages = pagesEnv && *pagesEnv
                               ? fs::path(pagesEnv)
                               : fs::path(QAV_SOURCE_DIR) / ".." / "shared" / "pages";
    fs::path dir = fs::temp_directory_path() / ("qav-tables-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    std::vector<const Browser*> present;
    for (const Browser& b : browsers)
        if (b.name == std::string("qav") || installed(b.name)) present.push_back(&b);
    if (present.size() < 2) {
        std::printf("none of w3m, links, elinks is installed to measure against\n");
        return 1;
    }

    struct Row {
        std::string label;
        std::string path;
    };
    std::vector<Row> rows;
    const fs::path page = pages / PAGE;
    if (fs::exists(page))
        rows.push_back({"700 KB table page", page.string()});
    else
        std::printf("(%s not found: set QAV_BENCH_PAGES to its directory)\n", page.c_str());
    const std::string generated = (dir / "tables10.html").string();
    writeTables(generated, 10 * MB);
    rows.push_back({"generated tables, 10 MB", generated});

    std::printf("qav: %s; median of %d runs, seconds; C locale, width 79\n", qav.c_str(), RUNS);
    std::printf("%-26s", "document");
    for (const Browser* b : present)
        std::printf(" %9s", b->name);
    std::printf(" %9s %6s %s\n", "qav/best", "goal", "");
    bool allMet = true;
    for (const Row& row : rows) {
        std::vector<std::vector<double>> times(present.size());
        for (int run = 0; run < RUNS; ++run) {
            // Each run takes the browsers in another order.
            for (std::size_t k = 0; k < present.size(); ++k) {
                const std::size_t i = (k + static_cast<std::size_t>(run)) % present.size();
                times[i].push_back(runOnce(present[i]->args(qav, row.path)));
            }
        }
        std::printf("%-26s", row.label.c_str());
        double best = 0;
        double mine = 0;
        for (std::size_t i = 0; i < present.size(); ++i) {
            const double m = median(times[i]);
            std::printf(" %9.4f", m);
            if (i == 0)
                mine = m;
            else if (m > 0 && (best == 0 || m < best))
                best = m;
        }
        const double ratio = best > 0 ? mine / best : 0;
        const bool met = mine > 0 && ratio <= GOAL;
        allMet = allMet && met;
        std::printf(" %9.3f %6.2f %s\n", ratio, GOAL, met ? "met" : "NOT met");
    }
    const char* keep = std::getenv("QAV_BENCH_KEEP");
    if (keep && *keep) {
        fs::create_directories(keep);
        fs::copy_file(generated, fs::path(keep) / "tables10.html",
                      fs::copy_options::overwrite_existing);
    }
    fs::remove_all(dir);
    std::printf("%s\n", allMet ? "every goal met" : "a goal is not met");
    return 0;
}
