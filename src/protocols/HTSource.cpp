// The source shown as a document. State: none. Holds: the bytes shown are
// the document's own source as kept, read as any plain-text document is.
#include "HTSource.h"

#include "HTAnchor.h"
#include "HTFormat.h"
#include "HTString.h"
#include "HTTransport.h"
#include "HText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The kept source as a transport the format dispatch reads.
class SourceBytes final : public HTTransport {
  public:
    explicit SourceBytes(std::string_view bytes) : left_(bytes) {}
    long read(void* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, left_.size());
        std::memcpy(buffer, left_.data(), n);
        left_.remove_prefix(n);
        return static_cast<long>(n);
    }
    long write(const void*, std::size_t) override {
        errno = EBADF;
        return -1;
    }
    int close() override { return 0; }
    int descriptor() const override { return -1; }
    bool readyToRead() const override { return true; }

  private:
    std::string_view left_;
};

} // namespace

std::string HTSource_addressOf(const char* address) {
    return std::string(HTSOURCE_PREFIX) + (address ? address : "");
}

HTLoadResult HTSource_load(const char* address, HTParentAnchor* anchor) {
    const std::size_t prefix = std::strlen(HTSOURCE_PREFIX);
    if (!address || std::strncmp(address, HTSOURCE_PREFIX, prefix) != 0)
        return HTLoadResult::failed(HTLoadFailure::RefusedAddress, EINVAL);
    const char* of = address + prefix;
    HTParentAnchor* document = HTAnchor_parentOf(HTAnchor_forAddress(of));
    const HText* text = HTAnchor_text(document);
    // A copy: the dispatch may free the text object that keeps the source
    // (at most two stay in memory).
    const std::optional<std::string> source = HText_source(text);
    if (!source) {
        std::fprintf(stderr, "The source of `%s' is not in memory: open it, then ask again.\n",
                     HTString_visible(of).c_str());
        return HTLoadResult::failed(HTLoadFailure::Refused);
    }
    const char* title = HTAnchor_title(document);
    HTAnchor_setTitle(anchor, (std::string("Source of ") + (title ? title : of)).c_str());
    SourceBytes transport(*source);
    HTFormat_parseTransport(FORMAT_PLAINTEXT, anchor, transport);
    return HTLoadResult::done();
}
