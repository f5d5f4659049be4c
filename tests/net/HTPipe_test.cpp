#include "HTPipe.h"

#include "ByteSource.h"
#include "HTSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

std::string lotsOfBytes() {
    std::string bytes;
    for (int i = 0; bytes.size() < 5 * HTPIPE_BLOCKS * HTPIPE_BLOCK_SIZE; ++i)
        bytes += "line " + std::to_string(i) + "\n";
    return bytes;
}

// A source that never gives anything until released, then its end.
class Held : public HTTransport {
  public:
    long read(void*, std::size_t) override {
        std::unique_lock<std::mutex> hold(mutex_);
        released_.wait(hold, [this] { return free_; });
        return 0;
    }
    void release() {
        std::lock_guard<std::mutex> hold(mutex_);
        free_ = true;
        released_.notify_all();
    }
    long write(const void*, std::size_t) override { return -1; }
    int close() override { return 0; }
    int descriptor() const override { return -1; }
    bool readyToRead() const override { return false; }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool free_ = false;
};

} // namespace

TEST(HTPipeTest, BytesComeThroughInOrderThenTheSourcesEnd) {
    const std::string bytes = lotsOfBytes();
    for (int error : {0, ECONNRESET}) {
        SCOPED_TRACE(error);
        Bytes source(bytes, 7919, error);
        std::string unused;
        auto pipe = HTPipe_open(source);
        ASSERT_TRUE(pipe);
        const Read r = readAll(*pipe, unused, 64);
        EXPECT_EQ(r.data, bytes);
        EXPECT_EQ(r.end, error ? -1 : 0);
        EXPECT_EQ(r.error, error);
        // The end stays the end.
        char c;
        EXPECT_EQ(pipe->read(&c, 1), error ? -1 : 0);
    }
}

TEST(HTPipeTest, WaitEndsAtTheUsersInterrupt) {
    Held source;
    {
        auto pipe = HTPipe_open(source);
        ASSERT_TRUE(pipe);
        EXPECT_FALSE(pipe->readyToRead());
        HTSocket_requestInterrupt();
        char c;
        EXPECT_EQ(pipe->read(&c, 1), -1);
        EXPECT_EQ(errno, EINTR);
        HTSocket_clearInterrupt();
        // The thread is still in the source's read: the pipe waits for it.
        source.release();
    }
}
