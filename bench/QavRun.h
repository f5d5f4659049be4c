// Running the built qav as a user would, for the benchmarks that time the
// whole program: `qav -n address` with its standard output sent to a file.
// QAV_BINARY is defined by the benchmarks' build.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Runs `qav -n address` with its output into `output`; true on exit status 0.
inline bool runQav(const std::string& address, const char* output = "/dev/null") {
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        execl(QAV_BINARY, QAV_BINARY, "-n", address.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
