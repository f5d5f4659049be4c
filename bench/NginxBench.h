// A private nginx for the benchmarks that fetch from it: its directory under
// /tmp with the served tree in htdocs, a generated HTML document of a given
// size, servers on one loopback address, and its process started and
// stopped by the benchmark. Every server listens on a free port that the
// caller asks for with NginxBench::freePort.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Keeps each benchmark's mean wall time per run, to compare them afterwards.
class NginxBenchReporter : public benchmark::ConsoleReporter {
  public:
    // OO_Tabular by itself keeps the aligned table but leaves out the color that the library's
    // default options add.
    NginxBenchReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A failed run carries no usable time, so it must not replace a figure already stored
            // under its name.
            if (run.error_occurred) continue;
            // The accumulated time is a sum over the iterations, so 2 s over 400 iterations is
            // stored as 0.005. The key holds no arguments: a later run of the same function
            // overwrites the earlier one.
            seconds[run.run_name.function_name] =
                run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    std::map<std::string, double> seconds;
};

class NginxBench {
  public:
    explicit NginxBench(const char* host) : host_(host) {
        char tmpl[] = "/tmp/qav-bench-nginx-XXXXXX";
        if (mkdtemp(tmpl)) dir_ = tmpl;
        std::filesystem::create_directory(dir_ + "/htdocs");
    }
    ~NginxBench() { stop(); }

    const std::string& dir() const { return dir_; }
    std::string htdocs() const { return dir_ + "/htdocs"; }

    // Binding to port 0 makes the kernel choose a port, which getsockname writes back into addr.
    // The socket is closed so that nginx can bind the port itself.
    int freePort() const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = address(0);
        socklen_t len = sizeof addr;
        bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        close(fd);
        return ntohs(addr.sin_port);
    }

    // Sections of headings, paragraphs, references and lists, repeated up
    // to `bytes`, so that parsing and layout see a realistic mix.
    static void writeDocument(const std::string& path, long bytes) {
        std::ofstream out(path, std::ios::binary);
        out << "<TITLE>Generated document</TITLE>\n<H1>Generated document</H1>\n";
        long written = 0;
        // Only whole sections are written and the title is not counted, so the file runs past
        // `bytes`: a section with a one-digit number has 1444 bytes, so asking for 2000 writes
        // two, 2888 bytes.
        for (long n = 1; written < bytes; ++n) {
            std::string s = "<H2>Section " + std::to_string(n) + "</H2>\n<P>";
            for (int w = 0; w < 12; ++w) {
                s += "The quick brown fox jumps over the lazy dog while the browser lays out "
                     "words in lines of the page width. ";
            }
            s += "See <A HREF=\"part" + std::to_string(n) + ".html\">part " + std::to_string(n) +
                 "</A> for more.\n<UL>\n<LI>first item of the list\n<LI>second item with "
                 "<B>bold</B> text\n</UL>\n<XMP>literal text   with  blanks\n</XMP>\n";
            out << s;
            written += static_cast<long>(s.size());
        }
    }

    // Starts nginx with the given server blocks (each a "server { ... }"
    // with its listen line) and waits until every port in `ports` answers.
    bool start(const std::string& servers, std::initializer_list<int> ports) {
        const char* candidates[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};
        const char* nginx = nullptr;
        // There is no break, so the last executable candidate wins: /usr/bin/nginx if both exist.
        for (const char* c : candidates)
            if (access(c, X_OK) == 0) nginx = c;
        // stop() clears dir_, so a stopped object cannot be started again.
        if (!nginx || dir_.empty()) {
            std::fprintf(stderr, "nginx is not installed\n");
            return false;
        }
        {
            // The inner scope closes the file, and so flushes it, before nginx reads it.
            std::ofstream conf(dir_ + "/nginx.conf");
            // Without daemon and master process, the forked child is the one nginx process, so
            // pid_ is what stop() must signal and wait for. The logs and temporary paths stay
            // inside dir_, away from the system's own.
            conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                 << (geteuid() == 0 ? "user root root;\n" : "") << "pid " << dir_
                 << "/nginx.pid;\nerror_log " << dir_ << "/error.log;\n"
                 << "events { worker_connections 64; }\nhttp {\n"
                 << "  access_log " << dir_ << "/access.log;\n"
                 << "  client_body_temp_path " << dir_ << "/client_body;\n"
                 << "  proxy_temp_path " << dir_ << "/proxy;\n"
                 << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n"
                 << "  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
                 << "  scgi_temp_path " << dir_ << "/scgi;\n"
                 << "  types { text/html html; text/plain txt; }\n"
                 << "  sendfile on;\n"
                 << servers << "}\n";
        }
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            const std::string errorLog = dir_ + "/error.log", conf = dir_ + "/nginx.conf";
            // The -p prefix makes relative paths in the server blocks, such as a root of htdocs,
            // resolve inside dir_.
            execl(nginx, nginx, "-p", dir_.c_str(), "-e", errorLog.c_str(), "-c", conf.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if execl fails; _exit avoids flushing the parent's copied stdio buffers
            // and running its exit handlers.
            _exit(127);
        }
        for (int port : ports) {
            // Up to 1000 tries with 10 ms between them give each port about ten seconds.
            for (int i = 0; i < 1000 && !canConnect(port); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!canConnect(port)) {
                std::fprintf(stderr, "nginx did not start (see %s/error.log)\n", dir_.c_str());
                // The directory is left in place so that the error log can be read until stop()
                // removes it.
                return false;
            }
        }
        return true;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waiting reaps the child and makes sure it no longer writes to the directory removed
            // below.
            waitpid(pid_, nullptr, 0);
            // A second call, such as the destructor's after an explicit stop(), then signals
            // nothing.
            pid_ = -1;
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
        dir_.clear();
    }

    // A command run through the shell; true on exit status 0.
    static bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

    // A private authority and a certificate it signs for the address
    // `host`, made with the openssl command in dir: ca.pem, server.pem and
    // server.key.
    static bool makeCertificates(const std::string& dir, const std::string& host) {
        const std::string quiet = " >/dev/null 2>&1";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        return shell("openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + dir +
                     "/ca.pem -subj /CN=bench-authority -days 2" + quiet) &&
               shell("openssl req" + ec + " -keyout " + dir + "/server.key -out " + dir +
                     "/server.csr -subj /CN=" + host + quiet) &&
               shell("printf 'subjectAltName=IP:" + host + "\\n' >" + dir + "/ext") &&
               shell("openssl x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " +
                     dir + "/ca.key -CAcreateserial -days 2 -extfile " + dir + "/ext -out " + dir +
                     "/server.pem" + quiet);
    }

    static bool sameFile(const std::string& a, const std::string& b) {
        std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
        // The four-iterator form also compares lengths, so a file that is only a prefix of the
        // other is unequal. A file that cannot be opened reads as empty.
        return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                          std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
    }

  private:
    sockaddr_in address(int port) const {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // inet_addr already returns network byte order, so only the port needs htons; host_ must
        // be a dotted IPv4 address.
        addr.sin_addr.s_addr = inet_addr(host_);
        return addr;
    }

    bool canConnect(int port) const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = address(port);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }

    // Only the pointer is kept, so the string must outlive this object.
    const char* host_;
    std::string dir_;
    pid_t pid_ = -1;
};
