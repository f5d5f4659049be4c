// The zlib decoder transport. State: per body, zlib's stream, a block of
// compressed input read from the source, and whether the source or the
// compressed data has ended. What holds: a read stores at most the room it
// is given, so a small body that decodes to a great deal (a "bomb") costs
// only time, and the document's own size limit, which counts what is read
// from here, stops it.
#include "HTInflate.h"

#include "HTSettings.h"

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Compressed bytes asked of the source at a time.
constexpr std::size_t INPUT_BLOCK = 16384;

class Inflate : public HTTransport {
  public:
    Inflate(HTTransport& source, HTInflateFormat format, std::string& fault)
        : source_(source), format_(format), fault_(fault) {}
    ~Inflate() override {
        if (ready_) inflateEnd(&stream_);
    }
    bool setUp() {
        std::memset(&stream_, 0, sizeof stream_);
        // gzip alone (16 + 15); deflate is set up when its first two bytes
        // say which of its two forms it is.
        if (format_ == HTInflateFormat::Gzip)
            ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
        return format_ == HTInflateFormat::Deflate || ready_;
    }

    long read(void* buffer, std::size_t size) override {
        if (finished_ || size == 0) return 0;
        if (size > UINT_MAX) size = UINT_MAX;
        stream_.next_out = static_cast<Bytef*>(buffer);
        stream_.avail_out = static_cast<uInt>(size);
        for (;;) {
            if (stream_.avail_in == 0 && !sourceEnded_) {
                const long got = source_.read(input_, sizeof input_);
                if (got < 0) return -1; // the source's errno, and its fault
                if (got == 0) sourceEnded_ = true;
                stream_.next_in = reinterpret_cast<Bytef*>(input_);
                stream_.avail_in = static_cast<uInt>(got > 0 ? got : 0);
            }
            if (!ready_ && !startDeflate()) return -1;
            if (!ready_) continue; // a single byte so far: wait for the second
            const int status = inflate(&stream_, Z_NO_FLUSH);
            const long produced = static_cast<long>(size - stream_.avail_out);
            // What the data decodes to counts toward the document's limit,
            // however little text it makes: a small body must not stand
            // for gigabytes.
            decoded_ += produced;
            if (decoded_ > max_document) {
                finished_ = true;
                errno = EFBIG;
                return -1;
            }
            if (status == Z_STREAM_END) {
                // Anything after the end of the compressed data is not the
                // document's.
                finished_ = true;
                return produced;
            }
            if (status != Z_OK && status != Z_BUF_ERROR)
                return corrupt(std::string("the compressed data is corrupt (") +
                               (stream_.msg ? stream_.msg : "it cannot be decoded") + ")");
            if (produced > 0) return produced;
            if (stream_.avail_in == 0 && sourceEnded_)
                return corrupt("the compressed data ends early");
        }
    }
    long write(const void*, std::size_t) override {
        errno = EBADF;
        return -1;
    }
    int close() override { return 0; }
    int descriptor() const override { return source_.descriptor(); }
    bool readyToRead() const override {
        return finished_ || stream_.avail_in > 0 || source_.readyToRead();
    }

  private:
    // The zlib form when the first two bytes make a zlib header, else bare
    // deflate data. False (with the fault) when zlib cannot be set up.
    bool startDeflate() {
        if (stream_.avail_in < 2 && !sourceEnded_) {
            // Keep the one byte and read more behind it.
            if (stream_.avail_in == 1) {
                input_[0] = static_cast<char>(*stream_.next_in);
                const long got = source_.read(input_ + 1, sizeof input_ - 1);
                if (got < 0) return false;
                if (got == 0) sourceEnded_ = true;
                stream_.next_in = reinterpret_cast<Bytef*>(input_);
                stream_.avail_in = static_cast<uInt>(1 + (got > 0 ? got : 0));
            }
            if (stream_.avail_in < 2 && !sourceEnded_) return true;
        }
        const unsigned char* in = stream_.next_in;
        const bool zlibHeader = stream_.avail_in >= 2 && (in[0] & 0x0f) == Z_DEFLATED &&
                                ((in[0] << 8) | in[1]) % 31 == 0;
        ready_ = inflateInit2(&stream_, zlibHeader ? MAX_WBITS : -MAX_WBITS) == Z_OK;
        if (!ready_) {
            corrupt("the compressed data cannot be decoded: zlib cannot be set up");
            return false;
        }
        return true;
    }
    long corrupt(std::string why) {
        if (fault_.empty()) fault_ = std::move(why);
        errno = EPROTO;
        return -1;
    }

    HTTransport& source_;
    HTInflateFormat format_;
    std::string& fault_;
    z_stream stream_{};
    bool ready_ = false;
    bool sourceEnded_ = false;
    bool finished_ = false;
    long long decoded_ = 0; // bytes given so far
    char input_[INPUT_BLOCK];
};

} // namespace

std::unique_ptr<HTTransport> HTInflate_open(HTTransport& source, HTInflateFormat format,
                                            std::string& fault) {
    auto decoder = std::make_unique<Inflate>(source, format, fault);
    if (!decoder->setUp()) return nullptr;
    return decoder;
}
