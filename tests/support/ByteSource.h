// A transport over fixed bytes for the tests of the readers stacked on an
// HTTP body, and a read of everything such a reader gives.
#pragma once

#include "HTTransport.h"

#include <algorithm>
#include <cerrno>
#include <string>

// A transport over fixed bytes, given out `step` bytes a read, then the end
// (or a failure with errno `error`).
class Bytes : public HTTransport {
  public:
    Bytes(std::string bytes, std::size_t step, int error = 0)
        : bytes_(std::move(bytes)), step_(step), error_(error) {}
    long read(void* buffer, std::size_t size) override {
        if (at_ == bytes_.size()) {
            if (!error_) return 0;
            errno = error_;
            return -1;
        }
        const std::size_t n = std::min({size, step_, bytes_.size() - at_});
        bytes_.copy(static_cast<char*>(buffer), n, at_);
        at_ += n;
        return static_cast<long>(n);
    }
    long write(const void*, std::size_t) override { return -1; }
    int close() override { return 0; }
    int descriptor() const override { return -1; }
    bool readyToRead() const override { return true; }

  private:
    std::string bytes_;
    std::size_t step_;
    int error_;
    std::size_t at_ = 0;
};

struct Read {
    std::string data;
    long end = 0; // 0 at a clean end, -1 when cut
    int error = 0;
    std::string fault;
};

// Everything a transport gives, read `room` bytes at a time.
inline Read readAll(HTTransport& body, std::string& fault, std::size_t room = 7) {
    Read r;
    char buffer[64];
    for (;;) {
        const long got = body.read(buffer, std::min(room, sizeof buffer));
        if (got <= 0) {
            r.end = got;
            r.error = got < 0 ? errno : 0;
            break;
        }
        r.data.append(buffer, static_cast<std::size_t>(got));
    }
    r.fault = fault;
    return r;
}
