// Where a text object keeps its finished lines: one small interface with two
// kinds behind it, lines in memory (for a document the user pages through)
// and lines spooled to a temporary file (for output that shows no line
// twice, non-interactive mode, so that memory stays small whatever the
// length). The text object and the display hold a store and never ask which
// kind it is. Also the one format of a line as it is written.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "HText.h"

// Elements in fixed blocks that never move: element addresses stay stable,
// which the line chain and run pointers rely on, nothing is copied as the
// count grows, and the overhead per element is nil.
template <typename T> class HTextBlocks {
  public:
    T& emplace_back() {
        if ((count & MASK) == 0) blocks.push_back(std::make_unique<T[]>(PER_BLOCK));
        T& element = blocks.back()[count & MASK];
        ++count;
        return element;
    }
    T& operator[](std::size_t i) {
        assert(blocks[i >> SHIFT]);
        return blocks[i >> SHIFT][i & MASK];
    }
    const T& operator[](std::size_t i) const {
        assert(blocks[i >> SHIFT]);
        return blocks[i >> SHIFT][i & MASK];
    }
    std::size_t size() const { return count; }
    // Frees every block but the first whose elements all lie more than a
    // block behind the newest one; the others keep their numbers.
    void releaseOld() {
        for (; (released + 3) * PER_BLOCK <= count; ++released)
            blocks[released + 1].reset();
    }

  private:
    static constexpr std::size_t SHIFT = 10;
    static constexpr std::size_t PER_BLOCK = std::size_t{1} << SHIFT;
    static constexpr std::size_t MASK = PER_BLOCK - 1;
    std::vector<std::unique_ptr<T[]>> blocks;
    std::size_t count = 0;
    std::size_t released = 0; // blocks after the first already freed
};

// Lines put together in a buffer in the one format a line is written in:
// `offset` blanks, the text and a newline. The buffer goes to `drain` when
// it is full and on flush, so lines reach their file in few writes of the
// whole buffer (a file written so is written in whole pages); a line that
// does not fit goes in in pieces.
class HTextLineWriter {
  public:
    using Drain = void (*)(void* to, const char* bytes, std::size_t n);
    HTextLineWriter(std::size_t capacity, Drain drain, void* to);
    // Inline, for it runs once per line of every document.
    void put(const HTextLine& line) {
        assert(std::memchr(line.text, '\0', static_cast<std::size_t>(line.size)) == nullptr);
        const std::size_t length = static_cast<std::size_t>(line.size);
        const std::size_t blanks = line.offset > 0 ? static_cast<std::size_t>(line.offset) : 0;
        const std::size_t whole = blanks + length + 1;
        if (whole > capacity - used) return putInPieces(line, blanks);
        // Nearly every line fits in the buffer as it is: put together at once.
        char* at = buffer.get() + used;
        std::memset(at, ' ', blanks);
        std::memcpy(at + blanks, line.text, length);
        at[blanks + length] = '\n';
        used += whole;
    }
    void flush();
    void setTarget(void* target) { to = target; }
    std::size_t buffered() const { return used; } // bytes not yet drained

  private:
    void putInPieces(const HTextLine& line, std::size_t blanks); // filling the buffer up
    void putBytes(const char* bytes, char fill, std::size_t n);  // bytes, or n times fill
    std::unique_ptr<char[]> buffer;
    std::size_t capacity;
    std::size_t used = 0;
    Drain drain;
    void* to;
};

class HTextStore {
  public:
    virtual ~HTextStore() = default;
    // A record for the line after the last one kept, the text's next
    // openLine. Records stay where they are while the store lives, except
    // that a store that keeps its lines outside memory lets the records of
    // lines it has taken go, all but the first one.
    HTextLine& newRecord() { return records.emplace_back(); }
    // Takes the finished line, the next after the lines already kept: its
    // offset and its characters, which lie in a buffer that is about to be
    // reused. The line's text points afterwards to where they stay, or to ""
    // when they are kept outside memory. A line holds no NUL and no newline
    // and does not end in a blank.
    virtual void append(HTextLine& line) = 0;
    long lines() const { return count; }
    // Whether line k (below lines()) is empty.
    virtual bool isEmpty(long k) = 0;
    // Writes up to n lines from line `from` on to out, as HTextLineWriter
    // formats them; stops after the last line. Returns how many it wrote.
    virtual long write(long from, long n, std::FILE* out) = 0;
    // The number of the first line whose end (each line counting its size
    // and one for its end) lies beyond the character position; 0 when there
    // is none. A store that keeps its lines outside memory keeps no sizes,
    // and gives 0: nothing selects in such a text (see HText_spoolLines).
    virtual long lineOfCharacter(long position) = 0;
    // Line k (below lines()) with its characters, or null from a store that
    // keeps them outside memory.
    virtual const HTextLine* lineAt(long k) { return nullptr; }

  protected:
    HTextBlocks<HTextLine> records;
    long count = 0; // lines taken
};

// A store that keeps its lines in memory.
std::unique_ptr<HTextStore> HTextStore_inMemory();
// A store that keeps its lines in a new anonymous temporary file; null when
// none can be had. Once the file cannot be written (a full file system, a
// file size limit), the lines from there on are kept in memory, and read
// back as the others are. A failed read ends the program, as running out of
// memory does: the lines would otherwise be lost.
std::unique_ptr<HTextStore> HTextStore_spooled();
