// The speed and memory goals of qav -n -w79 as a whole process, side by side
// with links -dump -width 79 (the yardstick) and cat (one pass over the
// bytes), on generated documents of five shapes. Each row runs PAIRS pairs
// (qav then the other, alternating which goes first) and prints the median
// of the per-pair ratios with the goal beside it.
//
// Peak memory is measured by /usr/bin/time, so that the benchmark's own
// memory, which the kernel carries into a forked child, does not count.
// QAV_BENCH_BINARY names another qav binary to measure (a reference build);
// QAV_BENCH_KEEP, when set, keeps the generated documents in that directory
// (to compare the output of two builds over them).
//
// Every row against links runs both in the C locale. A second table times
// qav in a UTF-8 locale (C.UTF-8), where it counts columns by display
// width, against the same qav in the C locale, on an ASCII document and on
// one that is mostly multibyte text (LOCALE_PAIRS pairs).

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

constexpr int PAIRS = 5;
// The locale table compares two runs of one binary whose true ratio is
// near 1, so a busy moment in one pair moves its median far more than in
// a row against links: it takes more pairs (each run lasts a tenth of a
// second).
constexpr int LOCALE_PAIRS = 11;
constexpr long MB = 1024L * 1024L;
constexpr double WALL_GOAL = 0.2;           // qav/links wall time
constexpr double MEMORY_GOAL = 0.25;        // qav/links peak memory
constexpr double CAT_GOAL = 20;             // qav/cat wall time, on the 10 MB HTML
constexpr double UTF8_ASCII_GOAL = 1.1;     // UTF-8 locale/C locale, an ASCII document
constexpr double UTF8_MULTIBYTE_GOAL = 1.5; // the same, a mostly multibyte document

const char* words[] = {"hypertext", "browser", "document", "terminal", "anchor",
                       "reference", "page",    "style",    "network",  "line",
                       "address",   "server",  "index",    "the",      "of"};

// The words of a generated HTML document: fifteen for its paragraphs, and
// those of the headings, references, list items, glossary and literal text.
struct Wording {
    const char* const* words;
    const char* head;    // the title and the first heading
    const char* section; // before the section's number
    const char* see;     // before each reference
    const char* part;    // a reference's text, before its number
    const char* after;   // after each reference
    const char* item;    // a list item, around its number
    const char* itemEnd;
    const char* glossary; // the glossary entry
    const char* literal;  // the literal line
};

const Wording ascii = {words,
                       "<TITLE>Generated benchmark document</TITLE>\n<H1>Benchmark</H1>\n",
                       "Section ",
                       "see ",
                       "part ",
                       ".\n",
                       "List item ",
                       " of section with some text\n",
                       "<DT>term<DD>A definition of the term in a glossary.\n",
                       "    literal text   keeps   its spaces\n"};

// Words that are mostly multibyte UTF-8: Japanese (three bytes, two columns
// each), Greek and Cyrillic (two bytes, one column) and accented Latin, in
// the proportions of a page of mixed text.
const char* const multibyteWords[] = {"\u65e5\u672c\u8a9e\u306e\u6587\u66f8",
                                      "\u7aef\u672b\u3067\u8aad\u3080",
                                      "\u53c2\u7167",
                                      "\u30da\u30fc\u30b8",
                                      "\u03ba\u03b5\u03af\u03bc\u03b5\u03bd\u03bf",
                                      "\u03c3\u03b5\u03bb\u03af\u03b4\u03b1",
                                      "\u0441\u0442\u0440\u0430\u043d\u0438\u0446\u0430",
                                      "\u0441\u0441\u044b\u043b\u043a\u0430",
                                      "caf\u00e9",
                                      "\u00e9l\u00e8ve",
                                      "\u00fcber",
                                      "na\u00efve",
                                      "fa\u00e7ade",
                                      "\u6a19\u6e96\u306e\u884c",
                                      "\u691c\u7d22"};

const Wording multibyte = {
    multibyteWords,
    "<TITLE>\u751f\u6210\u3057\u305f\u6587\u66f8</TITLE>\n<H1>Caf\u00e9 \u00e9l\u00e8ve</H1>\n",
    "\u7bc0 ",
    "",
    "\u90e8 ",
    "\u3002\n",
    "\u9805\u76ee ",
    " \u306e\u8aac\u660e\u3067\u3059\n",
    "<DT>\u7528\u8a9e<DD>\u7528\u8a9e\u306e\u5b9a\u7fa9\u3002\n",
    "    \u6587\u5b57   \u305d\u306e\u307e\u307e   \u7a7a\u767d\n"};

// A paragraph-rich document in the HTML this browser reads: headings,
// paragraphs with references, lists, glossaries and literal examples.
void writeHtmlIn(const Wording& w, const std::string& path, long bytes) {
    std::ofstream out(path, std::ios::binary);
    out << w.head;
    long written = 0, section = 0, word = 0;
    while (written < bytes) {
        std::string block = "<H2>" + (w.section + std::to_string(++section)) + "</H2>\n<P>";
        for (int sentence = 0; sentence < 8; ++sentence) {
            for (int k = 0; k < 12; ++k) {
                block += w.words[word++ % 15];
                block += ' ';
            }
            block += w.see;
            block += "<A HREF=\"doc" + std::to_string(section % 5000) + ".html#s" +
                     std::to_string(sentence) + "\">" + w.part + std::to_string(sentence) + "</A>" +
                     w.after;
        }
        block += "<UL>\n";
        for (int k = 0; k < 4; ++k)
            block += "<LI>" + (w.item + std::to_string(k)) + w.itemEnd;
        block += "</UL>\n<DL>\n";
        block += w.glossary;
        block += "</DL>\n<XMP>\n";
        block += w.literal;
        block += "</XMP>\n";
        out << block;
        written += static_cast<long>(block.size());
    }
}

void writeHtml(const std::string& path, long bytes) {
    writeHtmlIn(ascii, path, bytes);
}

void writeMultibyteHtml(const std::string& path, long bytes) {
    writeHtmlIn(multibyte, path, bytes);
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

// A source listing page: one literal block of about 8 MB with an anchor on
// every line (about 62,000 of them), as a code browser makes.
void writeListing(const std::string& path, long bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "<TITLE>listing.c</TITLE>\n<H1>listing.c</H1>\n<PRE>\n";
    long written = 0, n = 0, lines = bytes / 135;
    while (written < bytes) {
        ++n;
        // Put together piece by piece, clear of a false warning of the
        // compiler about chained string additions.
        const std::string number = std::to_string(n);
        std::string line;
        if (n % 50 == 0) {
            line = "\n";
        } else {
            line += "<A NAME=\"l";
            line += number;
            line += "\" HREF=\"#l";
            line += number;
            line += "\">";
            line += number;
            line += "</A>    if (count &gt; limit) { total += value[";
            line += number;
            line += "]; /* keep the running sum of the block */ }\n";
        }
        out << line;
        written += static_cast<long>(line.size());
        if (n > 2 * lines) break;
    }
    out << "</PRE>\n";
}

// A language reference page of about 4 MB with about 15,000 references:
// numbered sections, prose, glossaries of terms and literal examples.
void writeReference(const std::string& path, long bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "<TITLE>Language reference</TITLE>\n<H1>The language reference</H1>\n";
    long written = 0, section = 0, word = 0;
    while (written < bytes) {
        ++section;
        std::string block = "<H3>" + std::to_string(section) + ". Statement form " +
                            std::to_string(section) + "</H3>\n<P>";
        for (int k = 0; k < 70; ++k) {
            block += words[word++ % 15];
            block += k % 11 == 10 ? ".\n" : " ";
        }
        block += "See <A HREF=\"#sec" + std::to_string(section + 1) + "\">the next form</A>.\n";
        block += "<DL>\n<DT>operand<DD>The value the statement works on, as in " +
                 std::string("<A HREF=\"types.html#int\">integer types</A>.\n</DL>\n");
        block += "<XMP>\n    result = operand + " + std::to_string(section) +
                 ";\n    print(result)\n</XMP>\n<P>Details: ";
        for (int k = 0; k < 60; ++k) {
            block += words[word++ % 15];
            block += ' ';
        }
        block += "\n";
        out << block;
        written += static_cast<long>(block.size());
    }
}

struct Measure {
    double seconds = 0;
    double peakMB = 0;
    int status = 0;
};

// Runs a command with its output thrown away, under /usr/bin/time, in the
// locale named (LC_ALL).
Measure run(const std::vector<std::string>& args, const std::string& timeFile,
            const char* locale = "C") {
    Measure m;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("LC_ALL", locale, 1);
        std::vector<std::string> all = {"/usr/bin/time", "-o", timeFile, "-f", "%x %M"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(timeFile);
    long kb = 0;
    in >> m.status >> kb;
    m.peakMB = static_cast<double>(kb) / 1024.0;
    return m;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const char* verdict(double value, double goal) {
    return value <= goal ? "met" : "NOT met";
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    const char* override = std::getenv("QAV_BENCH_BINARY");
    const std::string qav = override && *override ? override : QAV_BINARY;
    const char* keep = std::getenv("QAV_BENCH_KEEP");
    fs::path dir = fs::temp_directory_path() / ("qav-goals-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string timeFile = (dir / "time.out").string();
    if (std::system("command -v links >/dev/null 2>&1") != 0 || !fs::exists("/usr/bin/time")) {
        std::printf("links and /usr/bin/time are needed: apt-get install links time\n");
        return 1;
    }

    struct Row {
        const char* label;
        const char* file;
        void (*write)(const std::string&, long);
        long bytes;
        bool catGoal;
    } rows[] = {
        {"generated HTML, 10 MB", "doc10.html", writeHtml, 10 * MB, true},
        {"generated HTML, 50 MB", "doc50.html", writeHtml, 50 * MB, false},
        {"plain text, 10 MB", "doc10.txt", writeText, 10 * MB, false},
        {"8 MB listing, anchor per line", "listing.html", writeListing, 8 * MB, false},
        {"4 MB reference, 15,000 refs", "reference.html", writeReference, 4 * MB, false},
    };

    std::printf("qav: %s; median of %d pairs\n", qav.c_str(), PAIRS);
    std::printf("%-30s %8s %8s %7s %8s %8s %7s %8s %7s\n", "document", "qav s", "links s", "wall",
                "qav MB", "links MB", "memory", "cat s", "/cat");
    bool allMet = true;
    for (const Row& row : rows) {
        std::string path = (dir / row.file).string();
        row.write(path, row.bytes);
        std::vector<double> qavWall, linksWall, catWall, wallRatio, memoryRatio, catRatio;
        std::vector<double> qavPeak, linksPeak;
        const std::vector<std::string> qavArgs = {qav, "-n", "-w79", path};
        const std::vector<std::string> linksArgs = {"links", "-dump", "-width", "79", path};
        const std::vector<std::string> catArgs = {"/bin/cat", path};
        for (int pair = 0; pair < PAIRS; ++pair) {
            Measure q, l, c;
            if (pair % 2 == 0) {
                q = run(qavArgs, timeFile);
                l = run(linksArgs, timeFile);
            } else {
                l = run(linksArgs, timeFile);
                q = run(qavArgs, timeFile);
            }
            c = run(catArgs, timeFile);
            if (q.status != 0 || l.status != 0) {
                std::printf("%s: exit status qav %d, links %d\n", row.label, q.status, l.status);
            }
            qavWall.push_back(q.seconds);
            linksWall.push_back(l.seconds);
            catWall.push_back(c.seconds);
            qavPeak.push_back(q.peakMB);
            linksPeak.push_back(l.peakMB);
            wallRatio.push_back(q.seconds / l.seconds);
            memoryRatio.push_back(q.peakMB / l.peakMB);
            catRatio.push_back(q.seconds / c.seconds);
        }
        double wall = median(wallRatio), memory = median(memoryRatio), cat = median(catRatio);
        std::printf("%-30s %8.3f %8.3f %7.3f %8.1f %8.1f %7.3f %8.4f %7.1f\n", row.label,
                    median(qavWall), median(linksWall), wall, median(qavPeak), median(linksPeak),
                    memory, median(catWall), cat);
        std::printf("%-30s wall %s (goal %.2f), memory %s (goal %.2f)", "",
                    verdict(wall, WALL_GOAL), WALL_GOAL, verdict(memory, MEMORY_GOAL), MEMORY_GOAL);
        allMet = allMet && wall <= WALL_GOAL && memory <= MEMORY_GOAL;
        if (row.catGoal) {
            std::printf(", /cat %s (goal %.0f)", verdict(cat, CAT_GOAL), CAT_GOAL);
            allMet = allMet && cat <= CAT_GOAL;
        }
        std::printf("\n");
        if (keep && *keep) {
            fs::create_directories(keep);
            fs::copy_file(path, fs::path(keep) / row.file, fs::copy_options::overwrite_existing);
        }
        fs::remove(path);
    }

    // The UTF-8 layout against the byte layout, the same binary.
    struct LocaleRow {
        const char* label;
        const char* file;
        void (*write)(const std::string&, long);
        double goal;
    } localeRows[] = {
        {"ASCII HTML, 10 MB", "ascii10.html", writeHtml, UTF8_ASCII_GOAL},
        {"multibyte HTML, 10 MB", "multibyte10.html", writeMultibyteHtml, UTF8_MULTIBYTE_GOAL},
    };
    std::printf("\nmedian of %d pairs\n%-30s %8s %8s %7s %8s %8s\n", LOCALE_PAIRS, "document",
                "UTF-8 s", "C s", "ratio", "UTF-8 MB", "C MB");
    for (const LocaleRow& row : localeRows) {
        std::string path = (dir / row.file).string();
        row.write(path, 10 * MB);
        const std::vector<std::string> args = {qav, "-n", "-w79", path};
        std::vector<double> utf8Wall, cWall, ratio, utf8Peak, cPeak;
        for (int pair = 0; pair < LOCALE_PAIRS; ++pair) {
            Measure u, c;
            if (pair % 2 == 0) {
                u = run(args, timeFile, "C.UTF-8");
                c = run(args, timeFile, "C");
            } else {
                c = run(args, timeFile, "C");
                u = run(args, timeFile, "C.UTF-8");
            }
            if (u.status != 0 || c.status != 0)
                std::printf("%s: exit status UTF-8 %d, C %d\n", row.label, u.status, c.status);
            utf8Wall.push_back(u.seconds);
            cWall.push_back(c.seconds);
            ratio.push_back(u.seconds / c.seconds);
            utf8Peak.push_back(u.peakMB);
            cPeak.push_back(c.peakMB);
        }
        const double r = median(ratio);
        std::printf("%-30s %8.3f %8.3f %7.3f %8.1f %8.1f\n", row.label, median(utf8Wall),
                    median(cWall), r, median(utf8Peak), median(cPeak));
        std::printf("%-30s UTF-8/C %s (goal %.2f)\n", "", verdict(r, row.goal), row.goal);
        allMet = allMet && r <= row.goal;
        if (keep && *keep) {
            fs::create_directories(keep);
            fs::copy_file(path, fs::path(keep) / row.file, fs::copy_options::overwrite_existing);
        }
        fs::remove(path);
    }

    fs::remove_all(dir);
    std::printf("%s\n", allMet ? "every goal met" : "some goals NOT met");
    return 0;
}
