// Access log lines. State: none; the settings hold the open log
// (access_log) and the remote host's name.
#include "HTLog.h"

#include "HTSettings.h"
#include "HTTrace.h"

#include <cstdio>
#include <ctime>

std::string HTLog_field(const char* text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    for (const char* p = text; *p; ++p) {
        // Unsigned, so that a byte from 128 up passes unchanged instead of comparing below 32, as
        // it would where char is signed.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c == 127) {
            result += '%';
            // The high four bits come first, then the low: a line feed, 10, becomes %0A.
            result += hex[c >> 4];
            result += hex[c & 15];
        } else {
            result += *p;
        }
    }
    return result;
}

void HTLog_write(const char* rawAddress, bool failed) {
    // A form's values in the address are not the log's to keep.
    const std::string logged = HTLog_field(HTTrace_withoutHidden(rawAddress).c_str());
    const char* address = logged.c_str();
    std::time_t now = std::time(nullptr);
    const char* date = std::ctime(&now);
    if (!date) date = "";
    const std::string host = HTLog_field(remote_host ? remote_host : "local");
    const char* who = host.c_str();
    const char* what = failed ? "FAIL" : "GET";
    if (access_log) {
        std::fprintf(access_log, "%24.24s %s %s %s\n", date, who, what, address);
        std::fflush(access_log);
    }
    HTTrace_write(stderr, "Log: %24.24s %s %s %s\n", date, who, what, address);
}
