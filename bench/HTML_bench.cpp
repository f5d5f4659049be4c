// Parses and lays out generated HTML of 10 MB and 50 MB: headings,
// paragraphs with entities, lists, glossaries, literal blocks, and an anchor
// with HREF about every 300 bytes, nearly all to distinct addresses. Each
// size runs in its own child process, non-interactive with the document's
// own output sent to /dev/null, and reports its throughput and peak memory.
// Then 16 MB of plain paragraphs read from a file as a page is, once as a
// later document (a DOCTYPE: its blanks collapse) and once without: the
// later one may take at most LATER_LIMIT times as long (medians of runs).
#include "HTAnchor.h"
#include "HTFormat.h"
#include "HTSettings.h"
#include "HText.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr long MB = 1024L * 1024L;

// Appends one block of about 300 bytes holding one reference; every tenth
// reference repeats an earlier address, the rest are new.
void appendBlock(std::string& html, long n) {
    const std::string id = std::to_string(n % 10 == 9 ? n / 2 : n);
    switch (n % 6) {
    case 0:
        html += "<H2>Section " + id + "</H2>\n<P>The opening words of a part, with &amp; and ";
        html += "&lt;angle&gt; brackets, that run on long enough to be broken over lines by ";
        html += "the layout <A HREF=\"part" + id + ".html\">part " + id + "</A> here.\n";
        break;
    case 1:
        html += "<UL>\n<LI>An item of the list that says a little\n<LI>A second item with ";
        html += "<A HREF=\"/items/" + id + ".html\" TYPE=Item>a reference</A> inside\n";
        html += "<LI>The third and last item of this list, somewhat longer than the rest\n</UL>\n";
        break;
    case 2:
        html += "<DL>\n<DT>Term " + id + "<DD>The definition of the term, written out at ";
        html += "length so that it wraps onto a second line under the definition column\n";
        html +=
            "<DT>Other<DD>See <A HREF=\"http://host" + id + ".example/\">elsewhere</A>\n</DL>\n";
        break;
    case 3:
        html += "<XMP>\n  int main() {\n      return 0; // <b> & stays\n  }\n</XMP>\n";
        html += "<P>After the example a paragraph continues with <A NAME=n" + id + " HREF=\"#n";
        html += id + "\">a local mark</A> and then more ordinary words to fill it out.\n";
        break;
    case 4:
        html += "<DL COMPACT><DT>x<DD>compact glossary entry</DL><UL COMPACT><LI>compact item";
        html += "</UL>\n<H3>Minor heading</H3>\nText &bullet; with a bullet and ";
        html += "<A HREF=\"../up/" + id + ".html\">a relative one</A> for good measure.\n";
        break;
    default:
        html += "<ADDRESS>Somebody, somewhere</ADDRESS>\n<P>A closing paragraph of plain prose ";
        html += "that goes on for a while to make the line breaker work; it names <A HREF=\"";
        html += "gopher://g.example/1/" + id + "\">a menu</A> and stops.\n";
        break;
    }
}

std::string generate(long bytes) {
    std::string html;
    html.reserve(static_cast<std::size_t>(bytes + 1024));
    html += "<TITLE>Generated document</TITLE>\n<H1>Generated</H1>\n";
    for (long n = 0; static_cast<long>(html.size()) < bytes; ++n)
        appendBlock(html, n);
    return html;
}

// Runs in the child: parse one document, then report on `report`.
int measure(long megabytes, FILE* report) {
    std::string html = generate(megabytes * MB);
    interactive = FALSE;
    page_height = 24;
    HTParentAnchor* anchor = HTAnchor_parentOf(HTAnchor_forAddress(
        ("http://bench.host/doc" + std::to_string(megabytes) + ".html").c_str()));
    std::size_t at = 0;
    auto start = std::chrono::steady_clock::now();
    HTML_parseFrom(anchor, [&]() -> int {
        return at < html.size() ? static_cast<unsigned char>(html[at++]) : EOF;
    });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    HText* text = HTAnchor_text(anchor);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double mb = static_cast<double>(html.size()) / MB;
    fprintf(report,
            "HTML %3ld MB: %.2f s, %.1f MB/s, %ld lines, %ld numbered anchors, peak RSS %.1f MB "
            "(input text %.1f MB of it)\n",
            megabytes, seconds, mb / seconds, text ? text->lineCount : -1L,
            text ? text->anchorCount : -1L, usage.ru_maxrss / 1024.0, mb);
    fprintf(report, "SECONDS %ld %.6f\n", megabytes, seconds);
    return 0;
}

constexpr double LATER_LIMIT = 1.15;
constexpr int PARAGRAPH_RUNS = 11;

// Plain paragraphs of short words, lines of about 70 bytes.
std::string paragraphs(long bytes, bool later) {
    static const char* const words[] = {"the",   "quick", "brown",   "fox",     "jumps", "over",
                                        "a",     "lazy",  "dog",     "and",     "then",  "some",
                                        "words", "of",    "various", "lengths", "in",    "text"};
    std::string html = later ? "<!DOCTYPE html>\n<title>t</title>\n" : "<title>t</title>\n";
    unsigned seed = 1;
    while (static_cast<long>(html.size()) < bytes) {
        html += "<p>";
        for (int line = 0; line < 6; ++line) {
            for (int w = 0; w < 11; ++w) {
                seed = seed * 1103515245u + 12345u;
                if (w > 0) html += ' ';
                html += words[(seed >> 16) % (sizeof words / sizeof *words)];
            }
            html += '\n';
        }
    }
    return html;
}

// Runs in the child: the paragraphs read from a file, PARAGRAPH_RUNS times;
// reports the median.
int measureParagraphs(bool later, FILE* report) {
    const std::string html = paragraphs(16 * MB, later);
    interactive = FALSE;
    page_height = 24;
    const int fd = memfd_create("paragraphs", 0);
    if (fd < 0 || write(fd, html.data(), html.size()) != static_cast<ssize_t>(html.size()))
        return 1;
    std::vector<double> times;
    for (int run = 0; run < PARAGRAPH_RUNS; ++run) {
        if (lseek(fd, 0, SEEK_SET) != 0) return 1;
        HTParentAnchor* anchor = HTAnchor_parentOf(
            HTAnchor_forAddress(("http://bench.host/p" + std::to_string(run) + ".html").c_str()));
        auto start = std::chrono::steady_clock::now();
        HTFormat_parse(FORMAT_HTML, anchor, fd);
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        HText_freeAll();
    }
    std::nth_element(times.begin(), times.begin() + PARAGRAPH_RUNS / 2, times.end());
    const double median = times[PARAGRAPH_RUNS / 2];
    fprintf(report, "HTML paragraphs, 16 MB, %s: %.1f ms (median of %d)\n",
            later ? "later document" : "early dialect", median * 1000, PARAGRAPH_RUNS);
    fprintf(report, "SECONDS 0 %.6f\n", median);
    return 0;
}

double runChild(const std::function<int(FILE*)>& work) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    fflush(stdout); // or the child would write the parent's buffered lines again
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        FILE* report = fdopen(pipeFds[1], "w");
        // The document's first page goes to stdout; it is not the figure.
        if (!freopen("/dev/null", "w", stdout)) return 1;
        int status = work(report);
        fclose(report);
        _exit(status);
    }
    close(pipeFds[1]);
    FILE* in = fdopen(pipeFds[0], "r");
    char line[512];
    double seconds = -1;
    while (fgets(line, sizeof line, in)) {
        long size;
        double s;
        if (sscanf(line, "SECONDS %ld %lf", &size, &s) == 2)
            seconds = s;
        else
            fputs(line, stdout);
    }
    fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    return seconds;
}

double runChild(long megabytes) {
    return runChild([megabytes](FILE* report) { return measure(megabytes, report); });
}

} // namespace

int main() {
    double small = runChild(10);
    double large = runChild(50);
    if (small <= 0 || large <= 0) {
        printf("HTML bench failed\n");
        return 1;
    }
    double ratio = large / small;
    printf("HTML scaling: 50 MB took %.2f times as long as 10 MB (linear is 5, limit 6): %s\n",
           ratio, ratio <= 6.0 ? "ok" : "TOO SLOW");
    const double early = runChild([](FILE* report) { return measureParagraphs(false, report); });
    const double later = runChild([](FILE* report) { return measureParagraphs(true, report); });
    if (early <= 0 || later <= 0) {
        printf("HTML bench failed\n");
        return 1;
    }
    const double laterRatio = later / early;
    printf("HTML paragraphs: the later document took %.2f times as long (limit %.2f): %s\n",
           laterRatio, LATER_LIMIT, laterRatio <= LATER_LIMIT ? "ok" : "TOO SLOW");
    return ratio <= 6.0 && laterRatio <= LATER_LIMIT ? 0 : 1;
}
