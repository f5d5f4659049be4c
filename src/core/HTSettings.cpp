// The global settings with their initial values, and putting them back.
// State: the settings themselves; start-up writes them, everyone reads.
// NEWS_HOST points into a copy of the environment's value held here, so
// that a later change of the environment cannot leave it dangling.
#include "HTSettings.h"

#include <cstdlib>
#include <string>

namespace {

struct SettingsState {
    std::string newsHost; // what NEWS_HOST points to
};

SettingsState& state() {
    static SettingsState s;
    return s;
}

const char* newsHostFromEnvironment() {
    const char* value = std::getenv("NNTPSERVER");
    state().newsHost = value && *value ? value : NEWS_HOST_DEFAULT;
    return state().newsHost.c_str();
}

} // namespace

int trace_on = 0;
int page_width = 79;
int page_height = -1;
int show_reference_numbers = 1;
int interactive = 1;
FILE* access_log = nullptr;
const char* remote_host = nullptr;
const char* reference_format = "[%d]";
const char* end_mark = "     [End]";
const char* log_file_name = nullptr;
int utf8_layout = 0;
long long max_document = MAX_DOCUMENT_DEFAULT;
int today_http = 0;
const char* NEWS_HOST = newsHostFromEnvironment();

void HTSettings_reset() {
    trace_on = 0;
    page_width = 79;
    page_height = -1;
    show_reference_numbers = 1;
    interactive = 1;
    access_log = nullptr;
    remote_host = nullptr;
    reference_format = "[%d]";
    end_mark = "     [End]";
    log_file_name = nullptr;
    utf8_layout = 0;
    max_document = MAX_DOCUMENT_DEFAULT;
    today_http = 0;
    NEWS_HOST = newsHostFromEnvironment();
}
