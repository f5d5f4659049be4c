// Global settings of a run: read from the command line at start-up and
// consulted by every layer. They live in the core so that the text object,
// the parsers and the protocol clients can read them without depending on
// the browser front end. Only start-up writes them (and tests).
#pragma once

#include <cstdio>

constexpr int TRUE = 1;
constexpr int FALSE = 0;

extern int trace_on;                 // trace messages are written when non-zero ("-v")
extern int page_width;               // screen width in columns ("-w")
extern int page_height;              // screen height, prompt line included; -1 = not given ("-p")
extern int show_reference_numbers;   // append the reference mark to numbered anchors ("-na" clears)
extern int interactive;              // read commands from the user ("-n" clears)
extern FILE* access_log;             // the access log, or null
extern const char* remote_host;      // "-h": host named in log lines, or null
extern const char* reference_format; // "-a": printf format of the reference mark
extern const char* end_mark;         // written under the last line of a short page
extern const char* log_file_name;    // "-l": base name of the access log, or null
// The locale's character set is UTF-8 (HTCharset_detectLocale at start-up):
// the text object counts columns by display width, not bytes.
extern int utf8_layout;
// The most bytes a document's text may hold (QAV_MAX_DOCUMENT, read at
// start-up): a document that goes on past it is shown as far as the limit
// and reported incomplete (see HTLoad_noteTextSize).
extern long long max_document;
constexpr long long MAX_DOCUMENT_DEFAULT = 268435456; // 256 MB
// http: addresses speak today's HTTP/1.1 on port 80 (QAV_HTTP=1.1 or
// --http=1.1) instead of the early one-line request on port 2784.
extern int today_http;

// The news host, "host[:port]": the environment variable NNTPSERVER when it
// is set and not empty (the variable news readers share), otherwise "news".
// The port is 119 unless the setting names one. Read at start-up and again
// by HTSettings_reset.
extern const char* NEWS_HOST;
constexpr const char* NEWS_HOST_DEFAULT = "news";

// Puts every setting back to its initial value (for tests).
void HTSettings_reset();
