/*
 * Checks how a chunk's buffer grows, fills and empties by reading its fields after calls on it. A
 * new chunk has a null buffer; appending characters grows it, HTChunk_ensure adds capacity without
 * content, and HTChunk_clear returns it to null but keeps the step. Capacity moves in whole steps,
 * so the expected `allocated` is the needed length rounded up. The last case exits the process, so
 * it runs as a death test.
 */
#include "HTChunk.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

// Under AddressSanitizer an impossible allocation must fail as it does in a
// plain build, returning null, so that the chunk's own failure path runs.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

// Reads exactly `size` characters, because the data has no closing NUL until HTChunk_terminate
// adds one; after that call the NUL would be part of the result.
std::string text(const HTChunk& c) {
    return std::string(c.data, static_cast<std::size_t>(c.size));
}

TEST(HTChunkTest, NewChunkHoldsNothing) {
    auto c = HTChunk_new(128);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size, 0);
    EXPECT_EQ(c->step, 128);
    EXPECT_EQ(c->allocated, 0);
    EXPECT_EQ(c->data, nullptr);
}

// After n characters put one by one, `allocated` is n rounded up to whole
// steps: the buffer grows by exactly one step each time it is full.
TEST(HTChunkTest, PutcGrowsByWholeSteps) {
    struct Case {
        long step;
        long count;
        long allocated;
    };
    // Counts sit on both sides of a step: the 128th character still fits in 128, the 129th takes a
    // second step to 256. With step 3, seven characters go through 3 and 6 to 9.
    const Case cases[] = {
        {128, 1, 128}, {128, 128, 128}, {128, 129, 256}, {128, 256, 256},
        {10, 1, 10},   {10, 11, 20},    {1, 5, 5},       {3, 7, 9},
    };
    for (const Case& k : cases) {
        auto c = HTChunk_new(k.step);
        std::string expected;
        for (long i = 0; i < k.count; ++i) {
            char ch = static_cast<char>('a' + i % 26);
            HTChunk_putc(c.get(), ch);
            expected += ch;
        }
        EXPECT_EQ(c->allocated, k.allocated) << "step " << k.step << " count " << k.count;
        EXPECT_EQ(c->size, k.count);
        EXPECT_EQ(text(*c), expected);
    }
}

TEST(HTChunkTest, EnsureRoundsUpToWholeSteps) {
    struct Case {
        long step;
        long before; // characters put first
        long needed;
        long allocated;
    };
    // `needed` is the total capacity wanted, not room beyond what is held: with 5 characters in
    // and 7 needed the buffer stays at 10, where 5 + 7 would have given 20.
    const Case cases[] = {
        {10, 0, 1, 10}, {10, 0, 10, 10}, {10, 0, 11, 20},    {10, 0, 0, 0},
        {10, 5, 7, 10}, {10, 5, 25, 30}, {128, 0, 300, 384}, {7, 0, 15, 21},
    };
    for (const Case& k : cases) {
        auto c = HTChunk_new(k.step);
        for (long i = 0; i < k.before; ++i)
            HTChunk_putc(c.get(), 'x');
        HTChunk_ensure(c.get(), k.needed);
        EXPECT_EQ(c->allocated, k.allocated) << "step " << k.step << " needed " << k.needed;
        EXPECT_EQ(c->size, k.before) << "ensure must not change the size";
        // Only the row that needs 0 characters leaves the buffer null.
        EXPECT_EQ(c->data == nullptr, k.allocated == 0);
    }
}

TEST(HTChunkTest, EnsureKeepsContentsAndPutcContinuesFromThere) {
    auto c = HTChunk_new(4);
    HTChunk_puts(c.get(), "abc");
    // Nine rounds up to 12 at step 4. The three characters held and the nine that follow fill it
    // exactly, so only the 13th, 'm', grows it to 16.
    HTChunk_ensure(c.get(), 9);
    EXPECT_EQ(c->allocated, 12);
    HTChunk_puts(c.get(), "defghijkl");
    EXPECT_EQ(text(*c), "abcdefghijkl");
    EXPECT_EQ(c->allocated, 12);
    HTChunk_putc(c.get(), 'm');
    EXPECT_EQ(c->allocated, 16);
}

TEST(HTChunkTest, TerminateCountsTheNul) {
    auto c = HTChunk_new(128);
    HTChunk_puts(c.get(), "abc");
    EXPECT_EQ(c->size, 3);
    HTChunk_terminate(c.get());
    EXPECT_EQ(c->size, 4);
    EXPECT_STREQ(c->data, "abc");

    // A terminate that fills the buffer exactly still fits.
    auto d = HTChunk_new(3);
    HTChunk_puts(d.get(), "ab");
    HTChunk_terminate(d.get());
    EXPECT_EQ(d->allocated, 3);
    EXPECT_STREQ(d->data, "ab");
}

TEST(HTChunkTest, PutsOfEmptyStringAllocatesNothing) {
    auto c = HTChunk_new(16);
    HTChunk_puts(c.get(), "");
    EXPECT_EQ(c->allocated, 0);
    EXPECT_EQ(c->data, nullptr);
}

TEST(HTChunkTest, ClearEmptiesAndChunkCanBeReused) {
    auto c = HTChunk_new(8);
    for (int round = 0; round < 3; ++round) {
        HTChunk_puts(c.get(), "0123456789");
        // Ten characters at step 8 take two steps. Getting 16 again in later rounds shows that
        // clearing left no old capacity behind.
        EXPECT_EQ(c->allocated, 16);
        EXPECT_EQ(text(*c), "0123456789");
        HTChunk_clear(c.get());
        EXPECT_EQ(c->size, 0);
        EXPECT_EQ(c->allocated, 0);
        EXPECT_EQ(c->data, nullptr);
        EXPECT_EQ(c->step, 8);
    }
    HTChunk_clear(c.get()); // clearing an empty chunk is harmless
    HTChunk_putc(c.get(), 'z');
    EXPECT_EQ(c->allocated, 8);
    EXPECT_EQ(text(*c), "z");
}

TEST(HTChunkTest, GrowsPast32767Characters) {
    auto c = HTChunk_new(128);
    const long count = 100000;
    for (long i = 0; i < count; ++i)
        HTChunk_putc(c.get(), static_cast<char>('a' + i % 26));
    HTChunk_terminate(c.get());
    EXPECT_EQ(c->size, count + 1);
    // With the NUL there are 100001 characters; (100001 + 127) / 128 is 782 in whole steps, which
    // makes 100096.
    EXPECT_EQ(c->allocated, (count + 1 + 127) / 128 * 128);
    EXPECT_EQ(static_cast<long>(std::strlen(c->data)), count);
    for (long i : {0L, 32766L, 32767L, 32768L, count - 1})
        EXPECT_EQ(c->data[i], static_cast<char>('a' + i % 26)) << i;

    auto d = HTChunk_new(1000);
    // 70000 is already a multiple of 1000 and gets no spare step; one character more costs a whole
    // one.
    HTChunk_ensure(d.get(), 70000);
    EXPECT_EQ(d->allocated, 70000);
    HTChunk_ensure(d.get(), 70001);
    EXPECT_EQ(d->allocated, 71000);
}

TEST(HTChunkTest, StepBelowOneGrowsByOneCharacter) {
    // Both steps must act as 1, since growing by zero or a negative amount would never make room.
    for (long step : {0L, -5L}) {
        auto c = HTChunk_new(step);
        HTChunk_putc(c.get(), 'a');
        HTChunk_putc(c.get(), 'b');
        EXPECT_EQ(c->allocated, 2) << step;
        HTChunk_ensure(c.get(), 5);
        EXPECT_EQ(c->allocated, 5) << step;
        EXPECT_EQ(text(*c), "ab") << step;
    }
}

TEST(HTChunkDeathTest, FailedGrowthEndsTheProgram) {
    auto c = HTChunk_new(128);
    HTChunk_puts(c.get(), "abc");
    // Half of LONG_MAX is far more than can be allocated, yet leaves room to round up to a step
    // without overflowing a long. The statement runs in a child process, whose stderr must match
    // the message.
    EXPECT_EXIT(HTChunk_ensure(c.get(), LONG_MAX / 2), testing::ExitedWithCode(255),
                "Chunk memory allocation error!\n");
}

} // namespace
