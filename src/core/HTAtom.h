// Atoms: unique, never-freed copies of strings. Asking twice for the same
// string (compared exactly, case included) gives the same atom, so atoms
// compare by identity. Link types are atoms.
#pragma once

#include <string>

// A prime, so that the hash (h * 3 + c) spreads over every bucket.
constexpr int ATOM_BUCKETS = 101;

struct HTAtom {
    HTAtom* next = nullptr; // next atom in the same hash bucket
    std::string name;       // the atom's own copy of its string
};

HTAtom* HTAtom_lookup(const char* string);
