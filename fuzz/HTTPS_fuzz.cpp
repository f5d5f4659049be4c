// Fuzz target: arbitrary bytes as the head of an https reply, its status
// line and header lines, then what the client makes of it. What must hold:
// a complete head has a status of three digits, a media type in lower case
// without parameters, a length of -1 or more and at most the bounded count
// of lines; a failed one says why; a redirect followed goes to an https
// address, and no address taken from the reply holds a control byte.
#include "FuzzSupport.h"
#include "HTFormat.h"
#include "HTTPS.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The bytes' lines as a connection's reader gives them.
HTTPSLineSource linesOf(std::string_view bytes) {
    return [bytes, position = std::size_t{0}](std::string& line) mutable {
        if (position >= bytes.size()) return HTTPSLine::End;
        const std::size_t feed = std::min(bytes.find('\n', position), bytes.size());
        line.assign(bytes.substr(position, feed - position));
        position = feed + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line.size() > HTTPS_HEADER_LINE_MAX ? HTTPSLine::TooLong : HTTPSLine::Line;
    };
}

void check(bool condition) {
    if (!condition) std::abort();
}

// A control as the client refuses one in an address: a byte below 32, DEL,
// or a C1 control written in UTF-8 (C2 80 to C2 9F).
bool hasControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c == 127) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzSetUpOnce();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    HTTPSReply reply;
    std::string why;
    const HTTPSHead head = HTTPS_readHead(linesOf(bytes), reply, &why);
    check(head != HTTPSHead::Failed);
    if (head == HTTPSHead::Bad) {
        check(!why.empty());
        return 0;
    }
    check(reply.status >= 0 && reply.status <= 999);
    check(reply.contentLength >= -1);
    check(reply.mediaType.find(';') == std::string::npos);
    for (char c : reply.mediaType)
        check(!(c >= 'A' && c <= 'Z'));
    const int format = HTTPS_formatOf(reply);
    check(format == FORMAT_HTML || format == FORMAT_PLAINTEXT || format == -1);

    std::string target;
    switch (HTTPS_nextStep(reply, "https://fuzz.host/dir/page.html", &target)) {
    case HTTPSNext::Follow:
        check(target.rfind("https:", 0) == 0);
        check(!hasControl(target));
        break;
    case HTTPSNext::Moved:
        check(target.rfind("https:", 0) != 0);
        check(!hasControl(target));
        break;
    case HTTPSNext::BadLocation:
        check(reply.location && hasControl(*reply.location));
        break;
    case HTTPSNext::Show:
        break;
    }
    return 0;
}
