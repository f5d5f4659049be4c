// The terminal's codes for emphasis, from its terminfo entry (the tinfo
// library, loaded by name: libedit depends on it, so it is there wherever
// qav runs, and qav's package needs no dependency of its own for it). State:
// the codes, which the display reads for the whole run. Holds: every byte
// written for emphasis comes from the entry, its padding worked out by
// tputs; none comes from a document.
#include "HTTerminfo.h"

#include "HTSettings.h"
#include "HText.h"
#include "HTextDisplay.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#ifndef QAV_TINFO_LIBRARY
#error "QAV_TINFO_LIBRARY, the name of the tinfo library, must be defined by the build"
#endif

namespace {

// The three calls used, as the library declares them (term.h).
struct Tinfo {
    int (*setupterm)(const char* term, int descriptor, int* error) = nullptr;
    char* (*tigetstr)(const char* name) = nullptr;
    int (*tputs)(const char* text, int lines, int (*put)(int)) = nullptr;
};

bool loadTinfo(Tinfo& tinfo) {
    void* library = ::dlopen(QAV_TINFO_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (!library) return false;
    tinfo.setupterm = reinterpret_cast<decltype(tinfo.setupterm)>(::dlsym(library, "setupterm"));
    tinfo.tigetstr = reinterpret_cast<decltype(tinfo.tigetstr)>(::dlsym(library, "tigetstr"));
    tinfo.tputs = reinterpret_cast<decltype(tinfo.tputs)>(::dlsym(library, "tputs"));
    return tinfo.setupterm && tinfo.tigetstr && tinfo.tputs;
}

struct TerminfoState {
    Tinfo tinfo;
    HTextEmphasisCodes codes;
    std::string* collecting = nullptr; // where tputs puts the bytes of a code
};
TerminfoState state;

int collect(int c) {
    state.collecting->push_back(static_cast<char>(c));
    return c;
}

// The bytes of a string capability, its padding worked out; "" when the
// entry has none.
std::string code(const char* name) {
    char* value = state.tinfo.tigetstr(name);
    if (!value || value == reinterpret_cast<char*>(-1)) return std::string();
    std::string bytes;
    state.collecting = &bytes;
    state.tinfo.tputs(value, 1, collect);
    state.collecting = nullptr;
    return bytes;
}

} // namespace

bool HTTerminfo_showEmphasis() {
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    if ((noColor && *noColor) || !term || !*term || std::strcmp(term, "dumb") == 0) return false;
    if (!::isatty(STDOUT_FILENO)) return false;
    if (!loadTinfo(state.tinfo)) return false;
    int error = 0;
    if (state.tinfo.setupterm(nullptr, STDOUT_FILENO, &error) != 0) return false; // 0: OK
    HTextEmphasisCodes& codes = state.codes;
    codes.strong = code("bold");
    codes.reset = code("sgr0");
    if (codes.strong.empty() || codes.reset.empty()) return false;
    codes.emphasis = code("smul");
    if (codes.emphasis.empty()) codes.emphasis = codes.strong;
    codes.mark = code("rev");
    if (codes.mark.empty()) codes.mark = codes.strong;
    HTextDisplay_setEmphasisCodes(&codes);
    HText_recordEmphasis(TRUE);
    return true;
}
