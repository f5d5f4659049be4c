// The line stores and the line format. State: each store's lines; the
// spool's temporary file, the bytes not yet written to it, the bytes kept in
// memory once the file could not take them, a sparse index of line starts,
// and the reader's buffer and position. Holds: the file followed by the
// bytes in memory is the lines exactly as printed, each ended by a newline
// that no line's text holds, so lines are found by scanning for it; a line's
// text never ends in a blank (trailing blanks are cut), so a line is empty
// exactly when nothing but blanks comes before its newline.
#include "HTextStore.h"

#include "HText.h"
#include "HTString.h"
#include "HTTrace.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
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

// How the line writer's buffer reaches its file: standard I/O, or the
// spool's descriptor at the spool's end.
void toStream(void* to, const char* bytes, std::size_t n) {
    // The stream is not locked each time: the program has one thread.
    fwrite_unlocked(bytes, 1, n, static_cast<std::FILE*>(to));
}

} // namespace

HTextLineWriter::HTextLineWriter(std::size_t size, Drain drainTo, void* target)
    : buffer(std::make_unique_for_overwrite<char[]>(size)), capacity(size), drain(drainTo),
      to(target) {}

// A line holds no NUL (a NUL from the document entered it as the control
// mark), so the whole line is written.
void HTextLineWriter::putInPieces(const HTextLine& line, std::size_t blanks) {
    putBytes(nullptr, ' ', blanks);
    putBytes(line.text, 0, static_cast<std::size_t>(line.size));
    putBytes(nullptr, '\n', 1);
}

void HTextLineWriter::putBytes(const char* bytes, char fill, std::size_t n) {
    while (n > 0) {
        if (used == capacity) flush();
        std::size_t piece = std::min(n, capacity - used);
        if (bytes) {
            std::memcpy(buffer.get() + used, bytes, piece);
            bytes += piece;
        } else {
            std::memset(buffer.get() + used, fill, piece);
        }
        used += piece;
        n -= piece;
    }
}

void HTextLineWriter::flush() {
    if (used == 0) return;
    drain(to, buffer.get(), used);
    used = 0;
}

namespace {

// Lines written from memory are put together in a buffer of this many bytes
// first: a page of lines costs a write or two, not three per line.
constexpr std::size_t PAGE_BUFFER = 16 * 1024;

// The lines in memory: the records, with their characters packed in the
// store's blocks.
class MemoryStore final : public HTextStore {
  public:
    void append(HTextLine& line) override {
        assert(&line == &records[static_cast<std::size_t>(count)]);
        line.text = line.size > 0 ? chars.keep(line.text, static_cast<std::size_t>(line.size)) : "";
        ++count;
    }

    bool isEmpty(long k) override {
        assert(k >= 0 && k < count);
        return records[static_cast<std::size_t>(k)].size == 0;
    }

    long write(long from, long n, std::FILE* out) override {
        long written = 0;
        writer.setTarget(out);
        for (; written < n && from + written < count; ++written)
            writer.put(records[static_cast<std::size_t>(from + written)]);
        writer.flush();
        return written;
    }

    long lineOfCharacter(long position) override {
        // The lines are walked rather than indexed: a selection is rare, and
        // an index would cost memory on every line of every document.
        long end = 0;
        for (long n = 0; n < count; ++n) {
            end += records[static_cast<std::size_t>(n)].size + 1;
            if (end > position) return n;
        }
        return 0;
    }

    const HTextLine* lineAt(long k) override {
        assert(k >= 0 && k < count);
        return &records[static_cast<std::size_t>(k)];
    }

  private:
    HTStringStore chars{256 * 1024}; // the finished lines' characters
    HTextLineWriter writer{PAGE_BUFFER, toStream, nullptr};
};

// Hands the spool's buffer to its file, at its end.
void toSpoolFile(void* to, const char* bytes, std::size_t n);

// Bytes appended in blocks of BUFFER that never move, and read back from any
// position: the spool's lines that its file could not take.
class SpoolTail {
  public:
    void append(const char* bytes, std::size_t n) {
        while (n > 0) {
            const std::size_t at = static_cast<std::size_t>(size_ % BUFFER);
            if (at == 0) blocks.push_back(std::make_unique_for_overwrite<char[]>(BUFFER));
            const std::size_t piece = std::min(n, BUFFER - at);
            std::memcpy(blocks.back().get() + at, bytes, piece);
            bytes += piece;
            n -= piece;
            size_ += static_cast<long long>(piece);
        }
    }
    // Copies up to n bytes from position `from` (below size()); the count.
    std::size_t read(long long from, char* into, std::size_t n) const {
        const char* block = blocks[static_cast<std::size_t>(from / BUFFER)].get();
        const std::size_t at = static_cast<std::size_t>(from % BUFFER);
        const std::size_t piece =
            std::min({n, BUFFER - at, static_cast<std::size_t>(size_ - from)});
        std::memcpy(into, block + at, piece);
        return piece;
    }
    long long size() const { return size_; }

  private:
    std::vector<std::unique_ptr<char[]>> blocks;
    long long size_ = 0;
};

// The lines in a temporary file, each as it is printed, so that pages are
// written from the file in the end; in memory only the records of the first
// line and of the latest block or two.
class SpoolStore final : public HTextStore {
  public:
    explicit SpoolStore(int descriptor)
        : fd(descriptor), in(std::make_unique_for_overwrite<char[]>(BUFFER)) {}
    SpoolStore(const SpoolStore&) = delete;
    SpoolStore& operator=(const SpoolStore&) = delete;
    ~SpoolStore() override { ::close(fd); }

    void append(HTextLine& line) override {
        assert(line.size == 0 || line.text[line.size - 1] != ' ');
        if (count % INDEX_STEP == 0)
            index.push_back(stored() + static_cast<long long>(writer.buffered()));
        ++count;
        writer.put(line);
        line.text = "";
        records.releaseOld();
    }

    bool isEmpty(long k) override {
        seek(k);
        char last = ' ';           // the byte before the line's newline; a blank when none
        std::size_t from = readAt; // the line's bytes in the buffer begin here
        std::size_t at = readAt;   // and have been searched up to here
        bool whole = true;         // the line still begins at readAt
        for (;;) {
            const char* end =
                static_cast<const char*>(std::memchr(in.get() + at, '\n', readUsed - at));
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

    long write(long from, long n, std::FILE* to) override {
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

    long lineOfCharacter(long) override { return 0; }

    // Appends the bytes to the file (toSpoolFile). A file that cannot take
    // them (a full file system, a file size limit) takes nothing more: the
    // rest of this write and every later one is kept in memory behind the
    // bytes the file holds, and the document is read back as before. The
    // lines are not lost, and a document that fits in memory is written
    // whole.
    void drainToFile(const char* bytes, std::size_t n) {
        std::size_t done = 0;
        while (done < n && !fileFull) {
            ssize_t w = ::pwrite(fd, bytes + done, n - done, written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                HTTrace_write(stderr, "HText: Spool file full (%s), lines kept in memory.\n",
                              std::strerror(w < 0 ? errno : EIO));
                fileFull = true;
                break;
            }
            done += static_cast<std::size_t>(w);
            written += w;
        }
        tail.append(bytes + done, n - done);
    }

  private:
    // Makes line k the reader's next line.
    void seek(long k) {
        assert(k >= 0 && k < count);
        writer.flush();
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

    // Reads more of the file; false at its end.
    bool fill() {
        // Keeps the unread part and reads behind it.
        if (readAt > 0) {
            std::memmove(in.get(), in.get() + readAt, readUsed - readAt);
            readFrom += static_cast<long long>(readAt);
            readUsed -= readAt;
            readAt = 0;
        }
        if (readUsed == BUFFER) return false; // the caller takes what is there
        long long at = readFrom + static_cast<long long>(readUsed);
        if (at >= stored()) return false;
        if (at >= written) {
            readUsed += tail.read(at - written, in.get() + readUsed, BUFFER - readUsed);
            return true;
        }
        // Only what the file holds is read from it; the rest is in memory.
        const std::size_t wanted =
            std::min(BUFFER - readUsed, static_cast<std::size_t>(written - at));
        ssize_t n;
        do {
            n = ::pread(fd, in.get() + readUsed, wanted, at);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) failed();
        readUsed += static_cast<std::size_t>(n);
        return true;
    }

    int fd;
    // The bytes stored: those in the file and those kept in memory after
    // them, together the lines as printed.
    long long stored() const { return written + tail.size(); }

    long long written = 0; // bytes in the file
    bool fileFull = false; // a write failed: later bytes go to the tail
    SpoolTail tail;        // the bytes after the file's, in memory
    HTextLineWriter writer{BUFFER, toSpoolFile, this};
    // Where every INDEX_STEP-th line begins in the file, so that the reader
    // can go back without keeping an entry per line.
    std::vector<long long> index;
    // The reader: the bytes [readFrom, readFrom + readUsed) of the file in
    // `in`, and its next line `cursor`, which begins at in[readAt].
    std::unique_ptr<char[]> in;
    long long readFrom = 0;
    std::size_t readUsed = 0;
    std::size_t readAt = 0;
    long cursor = 0;
};

void toSpoolFile(void* to, const char* bytes, std::size_t n) {
    static_cast<SpoolStore*>(to)->drainToFile(bytes, n);
}

} // namespace

std::unique_ptr<HTextStore> HTextStore_inMemory() {
    return std::make_unique<MemoryStore>();
}

std::unique_ptr<HTextStore> HTextStore_spooled() {
    // A write past the file size limit (ulimit -f) would otherwise kill the
    // program with SIGXFSZ and no word; ignored, it fails with EFBIG, which
    // the spool takes as a full file.
    std::signal(SIGXFSZ, SIG_IGN);
    int fd = anonymousFile();
    if (fd < 0) return nullptr;
    return std::make_unique<SpoolStore>(fd);
}
