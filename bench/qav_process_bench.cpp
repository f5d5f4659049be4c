// Times qav -n -w79 as a whole process on generated documents (HTML of 10 MB
// and 50 MB, plain text of 10 MB) next to an independent terminal browser,
// links -dump -width 79, on the same files, and prints wall time, throughput,
// peak memory and the ratios qav/links.
//
// Each command runs several times with its output thrown away; the fastest
// run's wall time and the largest peak resident size are reported.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int RUNS = 3;
constexpr long MB = 1024L * 1024L;

struct Measure {
    double seconds = 0; // best wall time
    double peakMB = 0;  // largest peak resident size
    int status = 0;
};

// A paragraph-rich document in the HTML this browser reads: headings,
// paragraphs with references, lists, glossaries and literal examples.
void writeHtml(const std::string& path, long bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "<TITLE>Generated benchmark document</TITLE>\n<H1>Benchmark</H1>\n";
    static const char* words[] = {"hypertext", "browser", "document", "terminal", "anchor",
                                  "reference", "page",    "style",    "network",  "line",
                                  "address",   "server",  "index",    "the",      "of"};
    long written = 0, section = 0, word = 0;
    while (written < bytes) {
        std::string block = "<H2>Section " + std::to_string(++section) + "</H2>\n<P>";
        for (int sentence = 0; sentence < 8; ++sentence) {
            for (int k = 0; k < 12; ++k) {
                block += words[word++ % 15];
                block += ' ';
            }
            block += "see <A HREF=\"doc" + std::to_string(section % 5000) + ".html#s" +
                     std::to_string(sentence) + "\">part " + std::to_string(sentence) + "</A>.\n";
        }
        block += "<UL>\n";
        for (int k = 0; k < 4; ++k)
            block += "<LI>List item " + std::to_string(k) + " of section with some text\n";
        block += "</UL>\n<DL>\n<DT>term<DD>A definition of the term in a glossary.\n</DL>\n";
        block += "<XMP>\n    literal text   keeps   its spaces\n</XMP>\n";
        out << block;
        written += static_cast<long>(block.size());
    }
}

void writeText(const std::string& path, long bytes) {
    std::ofstream out(path, std::ios::binary);
    long written = 0, n = 0;
    while (written < bytes) {
        std::string line = "Line " + std::to_string(++n) +
                           " of plain text, laid out as it comes in the Example style.\n";
        out << line;
        written += static_cast<long>(line.size());
    }
}

Measure run(const std::vector<std::string>& args) {
    Measure m;
    m.seconds = 1e30;
    for (int r = 0; r < RUNS; ++r) {
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m.seconds = std::min(m.seconds, seconds);
        m.peakMB = std::max(m.peakMB, usage.ru_maxrss / 1024.0); // ru_maxrss is in KB
        m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return m;
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("qav-process-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    struct Input {
        const char* label;
        std::string path;
        long bytes;
        bool html;
    } inputs[] = {
        {"HTML 10 MB", (dir / "doc10.html").string(), 10 * MB, true},
        {"HTML 50 MB", (dir / "doc50.html").string(), 50 * MB, true},
        {"text 10 MB", (dir / "doc10.txt").string(), 10 * MB, false},
    };

    std::printf("%-11s %-6s %9s %9s %9s %7s\n", "input", "prog", "wall s", "MB/s", "peak MB",
                "status");
    bool linksMissing = std::system("command -v links >/dev/null 2>&1") != 0;
    for (Input& in : inputs) {
        if (in.html)
            writeHtml(in.path, in.bytes);
        else
            writeText(in.path, in.bytes);
        double size = static_cast<double>(fs::file_size(in.path)) / MB;

        Measure qav = run({QAV_BINARY, "-n", "-w79", in.path});
        std::printf("%-11s %-6s %9.3f %9.1f %9.1f %7d\n", in.label, "qav", qav.seconds,
                    size / qav.seconds, qav.peakMB, qav.status);
        if (linksMissing) {
            std::printf("%-11s %-6s (not installed: apt-get install links)\n", in.label, "links");
        } else {
            Measure links = run({"links", "-dump", "-width", "79", in.path});
            std::printf("%-11s %-6s %9.3f %9.1f %9.1f %7d\n", in.label, "links", links.seconds,
                        size / links.seconds, links.peakMB, links.status);
            std::printf("%-11s qav/links: wall %.3fx (goal 0.2x), peak memory %.3fx (goal 0.5x)\n",
                        in.label, qav.seconds / links.seconds, qav.peakMB / links.peakMB);
        }
        fs::remove(in.path);
    }
    fs::remove_all(dir);
    return 0;
}
