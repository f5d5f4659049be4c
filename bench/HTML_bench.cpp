// Parses and lays out generated HTML of 10 MB and 50 MB: headings,
// paragraphs with entities, lists, glossaries, literal blocks, and an anchor
// with HREF about every 300 bytes, nearly all to distinct addresses. Each
// size runs in its own child process, non-interactive with the document's
// own output sent to /dev/null, and reports its throughput and peak memory.
#include "HTAnchor.h"
#include "HTFormat.h"
#include "HTSettings.h"
#include "HText.h"

#include <chrono>
#include <cstdio>
#include <string>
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

double runChild(long megabytes) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    fflush(stdout); // or the child would write the parent's buffered lines again
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        FILE* report = fdopen(pipeFds[1], "w");
        // The document's first page goes to stdout; it is not the figure.
        if (!freopen("/dev/null", "w", stdout)) return 1;
        int status = measure(megabytes, report);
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
    return ratio <= 6.0 ? 0 : 1;
}
