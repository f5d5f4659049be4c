// Atoms: one never-freed copy of each string. State: the hash buckets and
// the deque that owns every atom. What holds: a string is in the table at
// most once, so equal strings give the same atom.
#include "HTAtom.h"

#include "HTTrace.h"

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>

// When memory runs out while an atom is made, std::bad_alloc ends the
// program: the lookup is defined never to return null, and callers compare
// atoms by identity, so there is no honest result to give back.

namespace {

struct AtomTable {
    HTAtom* buckets[ATOM_BUCKETS] = {};
    std::deque<HTAtom> storage; // stable addresses; atoms live for the whole run
};

AtomTable& table() {
    static AtomTable t;
    return t;
}

} // namespace

HTAtom* HTAtom_lookup(const char* string) {
    AtomTable& t = table();
    unsigned h = 0;
    for (const char* p = string; *p; ++p)
        h = (h * 3 + static_cast<unsigned char>(*p)) % ATOM_BUCKETS;
    for (HTAtom* a = t.buckets[h]; a; a = a->next) {
        if (a->name == string) {
            HTTrace_write(stdout, "HTAtom: Old atom %ld for `%s'\n",
                          static_cast<long>(reinterpret_cast<intptr_t>(a)), string);
            return a;
        }
    }
    HTAtom& atom = t.storage.emplace_back();
    atom.name = string;
    atom.next = t.buckets[h];
    t.buckets[h] = &atom;
    HTTrace_write(stdout, "HTAtom: New atom %ld for `%s'\n",
                  static_cast<long>(reinterpret_cast<intptr_t>(&atom)), string);
    return &atom;
}
