// The plain transport: the socket services' read, write and close on one
// descriptor. State: the descriptor (-1 once closed) and whether it is
// owned.
#include "HTTransport.h"

#include "HTSocket.h"

#include <poll.h>

namespace {

class PlainTransport final : public HTTransport {
  public:
    PlainTransport(int descriptor, bool owned) : descriptor_(descriptor), owned_(owned) {}
    ~PlainTransport() override { close(); }
    // A copy would hold the same descriptor, and an owning pair would close it twice.
    PlainTransport(const PlainTransport&) = delete;
    PlainTransport& operator=(const PlainTransport&) = delete;

    long read(void* buffer, std::size_t size) override {
        return HTSocket_read(descriptor_, buffer, size);
    }
    long write(const void* bytes, std::size_t length) override {
        return HTSocket_write(descriptor_, bytes, length);
    }
    int close() override {
        if (descriptor_ < 0) return 0;
        const int fd = descriptor_;
        // Cleared before the release, so a later close or the destructor stops at the test above
        // even when HTSocket_close fails, and cannot hit a reused descriptor number.
        descriptor_ = -1;
        return owned_ ? HTSocket_close(fd) : 0;
    }
    int descriptor() const override { return descriptor_; }
    bool readyToRead() const override {
        pollfd ready{descriptor_, POLLIN, 0};
        // The zero timeout makes poll return at once; it reports a hang-up or error unasked, so
        // those count as ready too.
        return ::poll(&ready, 1, 0) == 1;
    }

  private:
    int descriptor_;
    bool owned_;
};

} // namespace

// The host goes unused; the parameter is there to fit HTTransportOpener.
std::unique_ptr<HTTransport> HTTransport_plain(int descriptor, const std::string&) {
    return std::make_unique<PlainTransport>(descriptor, true);
}

std::unique_ptr<HTTransport> HTTransport_borrowed(int descriptor) {
    return std::make_unique<PlainTransport>(descriptor, false);
}
