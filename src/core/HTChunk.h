// Growable character buffers that grow by a fixed step, never by doubling.
// `data` is null exactly when `allocated` is 0; the characters are not
// terminated unless HTChunk_terminate is called. Sizes are wide (long), so a
// chunk may grow past 32,767 characters; callers that gather outside input
// bound what they put in.
#pragma once

#include <memory>

struct HTChunk {
    long size = 0;      // characters in use
    long step = 0;      // growth step, fixed at creation
    long allocated = 0; // characters that data can hold
    char* data = nullptr;

    HTChunk() = default;
    HTChunk(const HTChunk&) = delete;
    HTChunk& operator=(const HTChunk&) = delete;
    ~HTChunk();
};

std::unique_ptr<HTChunk> HTChunk_new(long step);
void HTChunk_clear(HTChunk* chunk);
void HTChunk_putc(HTChunk* chunk, char c);
void HTChunk_ensure(HTChunk* chunk, long needed);
void HTChunk_terminate(HTChunk* chunk);
void HTChunk_puts(HTChunk* chunk, const char* s);
