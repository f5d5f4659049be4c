// The finished lines of a text object kept in a temporary file instead of
// memory, for output that shows no line twice (non-interactive mode): each
// line as it is printed, so that the pages can be written from the file in
// the end. Memory stays small whatever the length.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

class HTextSpool {
  public:
    // A spool in a new anonymous temporary file; null when none can be had.
    static std::unique_ptr<HTextSpool> open();
    HTextSpool() = default; // without a file: made by open()
    HTextSpool(const HTextSpool&) = delete;
    HTextSpool& operator=(const HTextSpool&) = delete;
    ~HTextSpool();

    // Appends the next line: `offset` blanks and the `length` bytes of text,
    // which hold no NUL and no newline and do not end in a blank. A failed
    // write ends the program, as running out of memory does: the line would
    // otherwise be lost.
    void append(long offset, const char* text, std::size_t length);
    long lines() const { return count; }
    // Whether line k (below lines()) is empty.
    bool isEmpty(long k);
    // Writes up to `n` lines from line `from` to out as they were printed;
    // stops after the last line. Returns the number of lines written.
    long write(long from, long n, std::FILE* out);

  private:
    void flush();
    void seek(long k); // makes line k the reader's next line
    bool fill();       // reads more of the file; false at its end

    int fd = -1;
    long count = 0;
    long long written = 0; // bytes in the file
    std::unique_ptr<char[]> out;
    std::size_t outUsed = 0;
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
