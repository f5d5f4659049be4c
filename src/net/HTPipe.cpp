// The read-ahead pipe. State: per pipe, the ring of blocks shared by the
// reading thread and the caller under one mutex, and the thread itself.
#include "HTPipe.h"

#include "HTSocket.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// How often a caller waiting for a block looks at the interrupt flag: the
// user's interrupt is a signal, which does not wake the wait.
constexpr std::chrono::milliseconds PIPE_POLL{100};

class Pipe : public HTTransport {
  public:
    explicit Pipe(HTTransport& source) : source_(source) {
        for (Block& block : ring_)
            block.bytes.reset(new char[HTPIPE_BLOCK_SIZE]);
    }
    ~Pipe() override { stop(); }

    // Starts the thread with every signal blocked in it; false when no
    // thread can be had.
    bool start() {
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        bool started = true;
        try {
            thread_ = std::thread([this] { fill(); });
        } catch (const std::system_error&) {
            started = false;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return started;
    }

    long read(void* buffer, std::size_t size) override {
        std::unique_lock<std::mutex> hold(mutex_);
        while (count_ == 0 && !ended_) {
            if (HTSocket_interruptPending()) {
                errno = EINTR;
                return -1;
            }
            changed_.wait_for(hold, PIPE_POLL);
        }
        if (count_ == 0) {
            errno = endErrno_;
            return endResult_;
        }
        Block& block = ring_[head_];
        const long got = std::min(static_cast<long>(size), block.length - offset_);
        std::memcpy(buffer, block.bytes.get() + offset_, static_cast<std::size_t>(got));
        offset_ += got;
        if (offset_ == block.length) {
            offset_ = 0;
            head_ = (head_ + 1) % HTPIPE_BLOCKS;
            --count_;
            changed_.notify_all();
        }
        return got;
    }
    long write(const void*, std::size_t) override {
        errno = EBADF;
        return -1;
    }
    int close() override { return 0; } // the source is the caller's
    int descriptor() const override { return source_.descriptor(); }
    bool readyToRead() const override {
        std::lock_guard<std::mutex> hold(mutex_);
        return count_ > 0 || ended_;
    }

  private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        long length = 0;
    };

    // The thread: reads blocks until the source ends or fails, or the
    // pipe is stopped. A block is filled with what the source has ready
    // before it is handed over, so that a source that gives little at a
    // time (a TLS record) costs one hand-over per block, not per read.
    void fill() {
        for (;;) {
            int slot;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                changed_.wait(hold, [this] { return stopping_ || count_ < HTPIPE_BLOCKS; });
                if (stopping_) return;
                slot = (head_ + count_) % HTPIPE_BLOCKS;
            }
            char* bytes = ring_[slot].bytes.get();
            long got = source_.read(bytes, HTPIPE_BLOCK_SIZE);
            long last = got; // what the last read gave: more, the end or a failure
            while (last > 0 && got < HTPIPE_BLOCK_SIZE && source_.readyToRead()) {
                last = source_.read(bytes + got, static_cast<std::size_t>(HTPIPE_BLOCK_SIZE - got));
                if (last > 0) got += last;
            }
            const int error = errno;
            std::lock_guard<std::mutex> hold(mutex_);
            if (got > 0) {
                ring_[slot].length = got;
                ++count_;
            }
            if (last <= 0) {
                ended_ = true;
                endResult_ = last < 0 ? -1 : 0;
                endErrno_ = last < 0 ? error : 0;
            }
            changed_.notify_all();
            if (ended_) return;
        }
    }

    // Ends the thread: a read it is waiting in is cut by shutting the
    // connection's receiving side, which only this load was using.
    void stop() {
        if (!thread_.joinable()) return;
        bool waiting;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
            waiting = !ended_ && count_ < HTPIPE_BLOCKS;
            changed_.notify_all();
        }
        if (waiting && source_.descriptor() >= 0) ::shutdown(source_.descriptor(), SHUT_RD);
        thread_.join();
    }

    HTTransport& source_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Block ring_[HTPIPE_BLOCKS];
    int head_ = 0;    // the block the caller reads from
    int count_ = 0;   // blocks filled and not yet read whole
    long offset_ = 0; // bytes of the head block already read
    bool ended_ = false;
    bool stopping_ = false;
    long endResult_ = 0;
    int endErrno_ = 0;
};

} // namespace

std::unique_ptr<HTTransport> HTPipe_open(HTTransport& source) {
    auto pipe = std::make_unique<Pipe>(source);
    if (!pipe->start()) return nullptr;
    return pipe;
}
