#include "HTReader.h"

#include "HTSettings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdio_ext.h>
#include <string>
#include <vector>

namespace {

// A transport that gives scripted reads: each step a block of bytes, the
// end of the data, or a failure with an errno. After the script, the end.
class ScriptedTransport final : public HTTransport {
  public:
    struct Step {
        std::string bytes;
        int error = 0; // a read that fails with this errno (bytes unused)
    };
    explicit ScriptedTransport(std::vector<Step> steps) : steps_(std::move(steps)) {}
    long read(void* buffer, std::size_t size) override {
        ++reads;
        if (next_ == steps_.size()) return 0;
        const Step& step = steps_[next_++];
        if (step.error) {
            errno = step.error;
            return -1;
        }
        outputPendingAtRead.push_back(__fpending(stdout) != 0);
        const std::size_t n = std::min(size, step.bytes.size());
        step.bytes.copy(static_cast<char*>(buffer), n);
        return static_cast<long>(n);
    }
    long write(const void*, std::size_t length) override { return static_cast<long>(length); }
    int close() override { return 0; }
    int descriptor() const override { return -1; }
    bool readyToRead() const override { return ready; }
    int reads = 0;
    bool ready = true;
    std::vector<bool> outputPendingAtRead; // standard output held unsent when a block was read

  private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
};

std::string lineOf(const char* line, HTLine read) {
    return read.length < 0 ? "<end>" : std::string(line, static_cast<std::size_t>(read.length));
}

// Lines cut by the caller's bound, CRs passed over or kept, the line feed
// stored or not, a line split across blocks: each case reads the whole
// input line by line and shows every piece with whether it ended its line.
TEST(HTReaderTest, LinesStopAtTheLineFeedOrTheCallersBound) {
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        long bound;
        HTLineOptions options;
        std::vector<std::string> pieces; // "text|" when the line feed was taken
    };
    const HTLineOptions keep{.keepLineFeed = true};
    const HTLineOptions dropKeep{.dropCarriageReturns = true, .keepLineFeed = true};
    const HTLineOptions drop{.dropCarriageReturns = true};
    const Case cases[] = {
        {"plain lines", {"ab\ncd\n"}, 10, {}, {"ab|", "cd|", "<end>"}},
        {"line feed kept", {"ab\r\ncd\n"}, 10, keep, {"ab\r\n|", "cd\n|", "<end>"}},
        {"CRs dropped anywhere", {"a\rb\r\n\rc\n"}, 10, dropKeep, {"ab\n|", "c\n|", "<end>"}},
        {"across blocks", {"abc", "de\r", "\nf"}, 10, drop, {"abcde|", "f", "<end>"}},
        {"longer line in pieces", {"abcdefg\n"}, 3, {}, {"abc", "def", "g|", "<end>"}},
        // The line feed counts toward the bound when it is kept: a line that
        // fills the bound leaves its line feed for the next piece.
        {"bound reached at the line feed", {"abc\n"}, 3, keep, {"abc", "\n|", "<end>"}},
        {"line feed within the bound", {"ab\n"}, 3, keep, {"ab\n|", "<end>"}},
        {"line feed not kept at the bound", {"abc\nd\n"}, 3, {}, {"abc", "|", "d|", "<end>"}},
        {"CRs do not count toward the bound", {"a\r\rb\rc\n"}, 3, drop, {"abc", "|", "<end>"}},
        {"empty lines", {"\n\r\n"}, 5, drop, {"|", "|", "<end>"}},
        {"only CRs before the end", {"\r\r"}, 5, drop, {"<end>"}},
        {"no data", {}, 5, {}, {"<end>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScriptedTransport::Step> steps;
        for (const std::string& block : c.blocks)
            steps.push_back({block});
        ScriptedTransport transport(steps);
        HTReader reader;
        reader.attach(&transport);
        std::vector<std::string> pieces;
        char line[16];
        for (int guard = 0; guard < 20; ++guard) {
            const HTLine read = reader.readLine(line, c.bound, c.options);
            pieces.push_back(lineOf(line, read) + (read.lineEnd ? "|" : ""));
            if (read.length < 0) break;
        }
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(reader.end(), HTReadEnd::EndOfData);
    }
}

TEST(HTReaderTest, SkipLineTakesTheRestOfALineAcrossBlocks) {
    ScriptedTransport transport({{"abc"}, {"def\ngh"}});
    HTReader reader;
    reader.attach(&transport);
    char line[4];
    EXPECT_EQ(lineOf(line, reader.readLine(line, 2, {})), "ab");
    EXPECT_TRUE(reader.skipLine());
    EXPECT_EQ(reader.next(), 'g');
    EXPECT_FALSE(reader.skipLine()) << "the data ended before a line feed";
}

TEST(HTReaderTest, BlocksAndCharactersComeFromOneBuffer) {
    ScriptedTransport transport({{"xyz"}, {"w"}});
    HTReader reader;
    reader.attach(&transport);
    EXPECT_EQ(reader.peek(), 'x');
    EXPECT_EQ(reader.next(), 'x');
    ASSERT_EQ(reader.fill(), 2) << "the bytes still held, without a read";
    EXPECT_EQ(std::string(reader.data(), 2), "yz");
    reader.take(2);
    EXPECT_EQ(transport.reads, 1);
    EXPECT_EQ(reader.fill(), 1);
    EXPECT_EQ(reader.next(), 'w');
    EXPECT_EQ(reader.next(), HTREADER_END);
    EXPECT_EQ(reader.fill(), 0);
    EXPECT_EQ(reader.received(), 4);
    const int reads = transport.reads;
    EXPECT_EQ(reader.next(), HTREADER_END);
    EXPECT_EQ(transport.reads, reads) << "once ended, no further read";
}

// How a transfer ended, for a caller to tell a whole document from a part.
TEST(HTReaderTest, TellsTheCleanEndFromATimeOutAndFromAnError) {
    struct Case {
        const char* name;
        std::vector<ScriptedTransport::Step> steps;
        HTReadEnd how;
        int error;
        long long received;
        bool timedOutBeforeData;
    };
    const Case cases[] = {
        {"clean end", {{"abc"}}, HTReadEnd::EndOfData, 0, 3, false},
        {"empty reply", {}, HTReadEnd::EndOfData, 0, 0, false},
        {"never answered", {{"", ETIMEDOUT}}, HTReadEnd::TimedOut, ETIMEDOUT, 0, true},
        {"stopped part way", {{"abc"}, {"", ETIMEDOUT}}, HTReadEnd::TimedOut, ETIMEDOUT, 3, false},
        {"reset", {{"ab"}, {"", ECONNRESET}}, HTReadEnd::Failed, ECONNRESET, 2, false},
        {"interrupted", {{"", EINTR}}, HTReadEnd::Failed, EINTR, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport transport(c.steps);
        HTReader reader;
        reader.attach(&transport);
        EXPECT_EQ(reader.end(), HTReadEnd::Open);
        while (reader.next() != HTREADER_END) {
        }
        const HTTransferEnd ended = reader.transfer();
        EXPECT_EQ(ended.how, c.how);
        EXPECT_EQ(ended.error, c.error);
        EXPECT_EQ(ended.received, c.received);
        EXPECT_EQ(ended.timedOutBeforeData(), c.timedOutBeforeData);
        // Detached, the reader keeps how the transfer ended and reads no more.
        const int reads = transport.reads;
        reader.detach();
        EXPECT_EQ(reader.next(), HTREADER_END);
        EXPECT_EQ(reader.transfer().how, c.how);
        EXPECT_EQ(reader.received(), c.received);
        EXPECT_EQ(transport.reads, reads);
        // Attaching again forgets the end.
        reader.attach(&transport);
        EXPECT_EQ(reader.end(), HTReadEnd::Open);
        EXPECT_EQ(reader.received(), 0);
    }
}

// Once the text of the document being loaded has passed its limit, a reader
// that carries a document reads no further block: its transfer ends as
// TooLarge, whose load result is Partial with TooLarge. Another reader
// (a control connection's) reads on; a new load lets both read again.
TEST(HTReaderTest, ADocumentsReaderEndsOnceItsTextPassedTheLimit) {
    max_document = 10;
    HTLoad_beginDocument();
    ScriptedTransport documentBytes({{"abc"}, {"def"}, {"ghi"}});
    ScriptedTransport controlBytes({{"226"}, {" ok"}});
    HTReader document;
    HTReader control;
    document.endAtTextLimit(true);
    document.attach(&documentBytes);
    control.attach(&controlBytes);
    EXPECT_EQ(document.fill(), 3);
    document.take(3);
    HTLoad_noteTextSize(10); // at the limit: not past it
    EXPECT_FALSE(HTLoad_textTooLarge());
    EXPECT_EQ(document.fill(), 3);
    document.take(3);
    HTLoad_noteTextSize(11);
    EXPECT_TRUE(HTLoad_textTooLarge());
    EXPECT_EQ(document.fill(), 0);
    EXPECT_EQ(documentBytes.reads, 2);
    const HTTransferEnd ended = document.transfer();
    EXPECT_EQ(ended.how, HTReadEnd::TooLarge);
    EXPECT_EQ(ended.received, 6);
    EXPECT_TRUE(ended.cut());
    EXPECT_EQ(ended.loadResult(), HTLoadResult::tooLarge());
    EXPECT_EQ(control.fill(), 3); // not a document's reader
    HTLoad_beginDocument();
    document.attach(&documentBytes);
    EXPECT_EQ(document.fill(), 3);
    max_document = MAX_DOCUMENT_DEFAULT;
}

// With the option, output written and not yet sent reaches standard output
// before a read that would wait; not before one that would not, and not
// without the option.
TEST(HTReaderTest, OutputIsFlushedBeforeAReadThatWouldWait) {
    const struct {
        bool option, ready, pending;
    } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    for (const auto& c : cases) {
        ScriptedTransport transport({{"a"}, {"b"}});
        transport.ready = c.ready;
        HTReader reader;
        reader.flushOutputBeforeWaiting(c.option);
        reader.attach(&transport);
        testing::internal::CaptureStdout();
        std::fputs("shown so far", stdout);
        EXPECT_EQ(reader.next(), 'a');
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(transport.outputPendingAtRead, std::vector<bool>{c.pending})
            << c.option << c.ready;
    }
}

} // namespace
