// The spool of finished lines. State: the temporary file, the bytes not yet
// written to it, a sparse index of line starts, and the reader's buffer and
// position. Holds: the file is the lines exactly as printed, each ended by a
// newline that no line's text holds, so lines are found by scanning for it;
// a line's text never ends in a blank (trailing blanks are cut), so a line
// is empty exactly when nothing but blanks comes before its newline.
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

void HTextSpool::append(long offset, const char* text, std::size_t length) {
    assert(length == 0 || text[length - 1] != ' ');
    if (count % INDEX_STEP == 0) index.push_back(written + static_cast<long long>(outUsed));
    ++count;
    std::size_t blanks = offset > 0 ? static_cast<std::size_t>(offset) : 0;
    // Nearly every line fits in the buffer as it is: put together at once.
    if (blanks + length + 1 <= BUFFER - outUsed) {
        char* at = out.get() + outUsed;
        std::memset(at, ' ', blanks);
        std::memcpy(at + blanks, text, length);
        at[blanks + length] = '\n';
        outUsed += blanks + length + 1;
        return;
    }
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
    char last = ' ';           // the byte before the line's newline; a blank when none
    std::size_t from = readAt; // the line's bytes in the buffer begin here
    std::size_t at = readAt;   // and have been searched up to here
    bool whole = true;         // the line still begins at readAt
    for (;;) {
        const char* end = static_cast<const char*>(std::memchr(in.get() + at, '\n', readUsed - at));
        if (end) {
            std::size_t e = static_cast<std::size_t>(end - in.get());
            if (e > from) last = in[e - 1];
            break;
        }
        if (readUsed > from) last = in[readUsed - 1];
        if (readAt == 0 && readUsed == BUFFER) {
            // A line longer than the buffer: its beginning is let go, and the
            // reader finds its place again from the index next time.
            whole = false;
            readAt = readUsed;
        }
        at = readUsed - readAt; // what fill keeps has been searched
        if (!fill()) failed();
        from = 0;
    }
    if (!whole) cursor = count + INDEX_STEP; // past any line: seek starts from the index
    return last == ' ';
}

long HTextSpool::write(long from, long n, std::FILE* to) {
    if (n <= 0 || from >= count) return 0;
    seek(from);
    long done = 0;
    while (done < n && cursor < count) {
        if (readAt == readUsed && !fill()) failed();
        const char* begin = in.get() + readAt;
        const char* stop = in.get() + readUsed;
        const char* end = static_cast<const char*>(std::memchr(begin, '\n', stop - begin));
        if (!end) {
            // No whole line in what is read: read on behind it, or, when the
            // buffer is full of one line, write that much of it now.
            if (readAt == 0 && readUsed == BUFFER) {
                fwrite_unlocked(begin, 1, readUsed, to);
                readAt = readUsed;
            }
            if (!fill()) failed();
            continue;
        }
        // As many whole lines as are read and wanted go out in one write.
        const char* through = end + 1;
        for (++done, ++cursor; done < n && cursor < count; ++done, ++cursor) {
            end = static_cast<const char*>(std::memchr(through, '\n', stop - through));
            if (!end) break;
            through = end + 1;
        }
        fwrite_unlocked(begin, 1, static_cast<std::size_t>(through - begin), to);
        readAt = static_cast<std::size_t>(through - in.get());
    }
    return done;
}
