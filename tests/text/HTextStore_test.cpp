// The line stores: lines kept in memory and lines spooled to a file answer
// alike (which lines are empty, what a run of lines writes), in the one line
// format, for short and very long lines.
#include "HTextStore.h"

#include "HText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Line {
    long offset;
    std::string text;
};

// The store's kinds, each given the same lines; null when a kind cannot be
// had (no temporary file).
std::vector<std::unique_ptr<HTextStore>> storesWith(const std::vector<Line>& lines) {
    std::vector<std::unique_ptr<HTextStore>> stores;
    stores.push_back(HTextStore_inMemory());
    stores.push_back(HTextStore_spooled());
    for (auto& store : stores) {
        if (!store) continue;
        for (const Line& l : lines) {
            std::string building = l.text; // as a build buffer about to be reused
            HTextLine& record = store->newRecord();
            record.offset = l.offset;
            record.size = static_cast<long>(building.size());
            record.text = building.data();
            store->append(record);
            building.assign(building.size(), '#');
        }
    }
    return stores;
}

// What store.write(from, n) writes, and the count it returns.
std::pair<std::string, long> written(HTextStore& store, long from, long n) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    long count = store.write(from, n, out);
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return {text, count};
}

std::string formatted(const std::vector<Line>& lines, std::size_t from, std::size_t n) {
    std::string all;
    for (std::size_t k = from; k < from + n && k < lines.size(); ++k)
        all += std::string(static_cast<std::size_t>(std::max(lines[k].offset, 0L)), ' ') +
               lines[k].text + "\n";
    return all;
}

// 5,000 lines: empty ones, short ones and some longer than every buffer.
std::vector<Line> mixedLines() {
    std::vector<Line> lines;
    for (long i = 0; i < 5000; ++i) {
        if (i % 7 == 3) {
            lines.push_back({i % 3 ? 0 : 5, ""}); // empty, with or without an offset
        } else if (i % 1000 == 999) {
            lines.push_back({70000, std::string(150000, 'w')}); // past every buffer
        } else {
            lines.push_back({i % 11 - 2, "line " + std::to_string(i)});
        }
    }
    return lines;
}

// How the store's answers differ from the lines it was given; empty when
// they agree.
std::string differences(HTextStore& store, const std::vector<Line>& lines) {
    const long count = static_cast<long>(lines.size());
    if (store.lines() != count) return "count " + std::to_string(store.lines());
    for (long k = 0; k < count; ++k) {
        if (store.isEmpty(k) != lines[static_cast<std::size_t>(k)].text.empty())
            return "emptiness of line " + std::to_string(k);
    }
    // Forwards, backwards and across the index steps, stopping at the end.
    const struct {
        long from, n;
    } runs[] = {{0, 3}, {4990, 30}, {1020, 2000}, {2, 1}, {998, 3}, {4999, 1}, {0, 5000}};
    for (const auto& r : runs) {
        auto [text, written_] = written(store, r.from, r.n);
        if (written_ != std::min(r.n, count - r.from) ||
            text !=
                formatted(lines, static_cast<std::size_t>(r.from), static_cast<std::size_t>(r.n)))
            return "lines from " + std::to_string(r.from);
    }
    return "";
}

TEST(HTextStoreTest, BothKindsKeepTheLinesInTheOneFormat) {
    const std::vector<Line> lines = mixedLines();
    auto stores = storesWith(lines);
    ASSERT_TRUE(stores[1]) << "no temporary file for the spool";
    for (auto& store : stores)
        EXPECT_EQ(differences(*store, lines), "");
    // Lines in memory keep their characters and sizes: the line of a
    // character counts each line's size and its end.
    const long firstEnd = static_cast<long>(lines[0].text.size()) + 1;
    EXPECT_EQ(stores[0]->lineOfCharacter(firstEnd - 1), 0);
    EXPECT_EQ(stores[0]->lineOfCharacter(firstEnd), 1);
    EXPECT_EQ(stores[0]->lineOfCharacter(1L << 40), 0); // beyond the last line
    // A spooled store keeps no sizes in memory: it places nothing.
    EXPECT_EQ(stores[1]->lineOfCharacter(firstEnd), 0);
}

// Under a file size limit of `limit` bytes: a spool given the lines, which
// ends the process with 0 when it answers as the lines say.
[[noreturn]] void spoolUnderLimit(const std::vector<Line>& lines, rlim_t limit) {
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_FSIZE, &bound);
    auto stores = storesWith(lines);
    const std::string wrong = stores[1] ? differences(*stores[1], lines) : "no spool";
    if (!wrong.empty()) std::fprintf(stderr, "%s\n", wrong.c_str());
    std::_Exit(wrong.empty() ? 0 : 1);
}

// A spool whose file stops taking bytes (here the file size limit: at once,
// inside a write, and past a line longer than a buffer; a full file system
// is alike) keeps the rest in memory and answers as before. Run in a child
// process, whose limit the tests do not share; its status tells.
TEST(HTextStoreTest, SpoolThatCannotBeWrittenKeepsTheRestInMemory) {
    const std::vector<Line> lines = mixedLines();
    for (rlim_t limit : {rlim_t{0}, rlim_t{100000}, rlim_t{1} << 20})
        EXPECT_EXIT(spoolUnderLimit(lines, limit), ::testing::ExitedWithCode(0), "") << limit;
}

} // namespace
