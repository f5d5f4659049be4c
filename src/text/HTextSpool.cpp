// The spool of finished lines. State: the temporary file, the bytes not yet
// written to it, a sparse index of line starts, and the reader's buffer and
// position. Holds: each line is one record, a flag byte ('1' empty, '0' not),
// the printed bytes, and a newline that no printed byte can be (a line's text
// never holds a newline), so records are found by scanning for it.
#include "HTextSpool.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t BUFFER = 64 * 1024; // bytes written or read at a time
constexpr long INDEX_STEP = 1024;         // lines between two index entries

// Creates an anonymous file in the temporary directory: it vanishes with the
// process, whatever way it ends.
int anonymousFile() {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    return ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

[[noreturn]] void failed() {
    std::fprintf(stderr, "QAV: Can't keep the document's lines: %s\n", std::strerror(errno));
    std::fflush(stdout);
    std::exit(-1);
}

} // namespace

std::unique_ptr<HTextSpool> HTextSpool::open() {
    int fd = anonymousFile();
    if (fd < 0) return nullptr;
    auto spool = std::make_unique<HTextSpool>();
    spool->fd = fd;
    spool->out = std::make_unique_for_overwrite<char[]>(BUFFER);
    spool->in = std::make_unique_for_overwrite<char[]>(BUFFER);
    return spool;
}

HTextSpool::~HTextSpool() {
    if (fd >= 0) ::close(fd);
}

void HTextSpool::flush() {
    std::size_t done = 0;
    while (done < outUsed) {
        ssize_t n = ::pwrite(fd, out.get() + done, outUsed - done, written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failed();
        done += static_cast<std::size_t>(n);
        written += n;
    }
    outUsed = 0;
}

void HTextSpool::append(long offset, const char* text, std::size_t length, bool empty) {
    if (count % INDEX_STEP == 0) index.push_back(written + static_cast<long long>(outUsed));
    ++count;
    std::size_t blanks = offset > 0 ? static_cast<std::size_t>(offset) : 0;
    auto put = [&](const char* bytes, char fill, std::size_t n) {
        while (n > 0) {
            if (outUsed == BUFFER) flush();
            std::size_t piece = std::min(n, BUFFER - outUsed);
            if (bytes) {
                std::memcpy(out.get() + outUsed, bytes, piece);
                bytes += piece;
            } else {
                std::memset(out.get() + outUsed, fill, piece);
            }
            outUsed += piece;
            n -= piece;
        }
    };
    // Nearly every line fits in the buffer as it is: put together at once.
    if (blanks + length + 2 <= BUFFER - outUsed) {
        char* at = out.get() + outUsed;
        *at++ = empty ? '1' : '0';
        std::memset(at, ' ', blanks);
        std::memcpy(at + blanks, text, length);
        at[blanks + length] = '\n';
        outUsed += blanks + length + 2;
        return;
    }
    char flag = empty ? '1' : '0';
    put(&flag, 0, 1);
    put(nullptr, ' ', blanks);
    put(text, 0, length);
    put(nullptr, '\n', 1);
}

bool HTextSpool::fill() {
    // Keeps the unread part and reads behind it.
    if (readAt > 0) {
        std::memmove(in.get(), in.get() + readAt, readUsed - readAt);
        readFrom += static_cast<long long>(readAt);
        readUsed -= readAt;
        readAt = 0;
    }
    if (readUsed == BUFFER) return false; // the caller takes what is there
    long long at = readFrom + static_cast<long long>(readUsed);
    if (at >= written) return false;
    ssize_t n;
    do {
        n = ::pread(fd, in.get() + readUsed, BUFFER - readUsed, at);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) failed();
    readUsed += static_cast<std::size_t>(n);
    return true;
}

void HTextSpool::seek(long k) {
    assert(k >= 0 && k < count);
    flush();
    if (k < cursor || k >= cursor + INDEX_STEP) {
        cursor = k / INDEX_STEP * INDEX_STEP;
        readFrom = index[static_cast<std::size_t>(k / INDEX_STEP)];
        readUsed = 0;
        readAt = 0;
    }
    while (cursor < k) {
        const char* end = nullptr;
        while (!(end = static_cast<const char*>(
                     std::memchr(in.get() + readAt, '\n', readUsed - readAt)))) {
            readAt = readUsed; // a whole buffer of one line: skip what is there
            if (!fill()) failed();
        }
        readAt = static_cast<std::size_t>(end - in.get()) + 1;
        ++cursor;
    }
    if (readAt == readUsed) fill();
}

bool HTextSpool::isEmpty(long k) {
    seek(k);
    return in[readAt] == '1';
}

long HTextSpool::write(long from, long n, std::FILE* to) {
    long done = 0;
    if (n <= 0 || from >= count) return 0;
    seek(from);
    // The lines are gathered without their flags in the write buffer, which
    // seek has emptied and nothing appends to meanwhile, and written to `to`
    // a buffer at a time.
    auto emit = [&](const char* bytes, std::size_t length) {
        if (length > BUFFER - outUsed) {
            fwrite_unlocked(out.get(), 1, outUsed, to);
            outUsed = 0;
        }
        if (length > BUFFER) {
            fwrite_unlocked(bytes, 1, length, to);
            return;
        }
        std::memcpy(out.get() + outUsed, bytes, length);
        outUsed += length;
    };
    while (done < n && cursor < count) {
        if (readAt == readUsed && !fill()) failed();
        std::size_t start = readAt + 1; // past the flag
        if (start >= readUsed) {
            fill();
            continue;
        }
        // The printed bytes of the line, written as they come, buffer by
        // buffer when a line is longer than the buffer.
        for (;;) {
            const char* end =
                static_cast<const char*>(std::memchr(in.get() + start, '\n', readUsed - start));
            std::size_t stop = end ? static_cast<std::size_t>(end - in.get()) + 1 : readUsed;
            emit(in.get() + start, stop - start);
            readAt = stop;
            if (end) break;
            if (!fill()) failed();
            start = readAt;
        }
        ++cursor;
        ++done;
    }
    fwrite_unlocked(out.get(), 1, outUsed, to);
    outUsed = 0;
    return done;
}
