// Growable character buffers. State: none beyond each chunk. What holds:
// data is null exactly when allocated is 0, size never exceeds allocated,
// and the buffer only ever grows by whole steps.
#include "HTChunk.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// The buffer is grown with realloc so that its contents move with it; a
// chunk that cannot grow ends the program, since no caller could go on.
void resize_or_die(HTChunk* chunk, long capacity) {
    assert(capacity > chunk->allocated && capacity % chunk->step == 0);
    void* grown = std::realloc(chunk->data, static_cast<std::size_t>(capacity));
    if (!grown) {
        fprintf(stderr, "Chunk memory allocation error!\n");
        std::exit(-1);
    }
    chunk->data = static_cast<char*>(grown);
    chunk->allocated = capacity;
}

} // namespace

HTChunk::~HTChunk() {
    std::free(data);
}

std::unique_ptr<HTChunk> HTChunk_new(long step) {
    std::unique_ptr<HTChunk> chunk(new (std::nothrow) HTChunk);
    // A step below 1 would never grow the buffer (and divide by zero in
    // HTChunk_ensure), so the smallest step is one character.
    if (chunk) chunk->step = step < 1 ? 1 : step;
    return chunk;
}

void HTChunk_clear(HTChunk* chunk) {
    std::free(chunk->data);
    chunk->data = nullptr;
    chunk->size = 0;
    chunk->allocated = 0;
}

void HTChunk_putc(HTChunk* chunk, char c) {
    assert((chunk->data == nullptr) == (chunk->allocated == 0) && chunk->size <= chunk->allocated);
    if (chunk->size >= chunk->allocated) resize_or_die(chunk, chunk->allocated + chunk->step);
    chunk->data[chunk->size++] = c;
}

void HTChunk_ensure(HTChunk* chunk, long needed) {
    if (chunk->allocated >= needed) return;
    long step = chunk->step;
    resize_or_die(chunk, needed - ((needed - 1) % step) + step - 1);
}

void HTChunk_terminate(HTChunk* chunk) {
    HTChunk_putc(chunk, '\0');
}

void HTChunk_puts(HTChunk* chunk, const char* s) {
    for (; *s; ++s)
        HTChunk_putc(chunk, *s);
}
