// The anchor registry: parent anchors by address, child anchors by tag, and
// their links. State: the deques that own every anchor and link (nothing is
// erased, so pointers stay valid for the run), the registry list and index,
// and buffers reused while a reference is composed. What holds: an address
// names one parent anchor, compared exactly but for the case of its scheme
// and host name; a tag names one child of its parent, compared with a-z
// folded to A-Z.
#include "HTAnchor.h"

#include "HTAddress.h"
#include "HTSettings.h"
#include "HTString.h"
#include "HTTrace.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The tags of one document's named references in lean mode (see
// leanChildLinked), kept only to answer whether a later anchor's name is
// one of them: appended one after another, each ended by a NUL, and
// entered in an index only when such a question is first asked, since most
// documents never ask it (every named anchor of theirs carries a reference,
// or none has a name). Entering a tag costs its characters and no probe
// into a table that lands anywhere in memory.
struct LeanNames {
    std::string tags;
    std::size_t indexed = 0; // the bytes of tags the index holds
    struct Slot {
        std::size_t at = 0; // where the tag begins in tags, plus one; 0 for a free slot
        std::uint32_t hash = 0;
    };
    std::vector<Slot> slots; // none, or a power of two
    std::size_t count = 0;
};

// Storage that keeps every element at a fixed address for the run, made a
// block of many at a time: a new element then costs no allocation of its
// own (a deque's blocks hold a dozen children). Elements are made
// value-initialised, as emplace_back would make them.
template <typename T, std::size_t perBlock> class AnchorStock {
  public:
    T& make() {
        if (next == end) {
            blocks.push_back(std::make_unique<T[]>(perBlock));
            next = blocks.back().get();
            end = next + perBlock;
        }
        return *next++;
    }

  private:
    std::vector<std::unique_ptr<T[]>> blocks;
    T* next = nullptr; // the next element of the newest block not handed out
    T* end = nullptr;
};

struct AnchorState {
    // Owned storage: deques and the stock keep every element at a fixed
    // address, and nothing is ever erased, so anchors and links stay valid
    // for the run. A document may hold hundreds of thousands of children.
    std::deque<HTParentAnchor> parents;
    AnchorStock<HTChildAnchor, 256> children;
    std::deque<HTLink> links;
    HTStringStore tags{64 * 1024}; // the tags of child anchors
    // Buffers for the addresses composed on the way to an anchor, reused
    // from one call to the next. HTAnchor_forAddress of an address without
    // "#" (the only one it calls itself with) does not touch them.
    std::string destination;
    std::string tag;
    std::string document;
    // The document the last reference with an anchor part led to, and its
    // parent anchor: references often lead to one document one after
    // another, and an address always names the same anchor.
    std::string lastDocument;
    HTParentAnchor* lastDocumentAnchor = nullptr;
    // The parent anchor of the document that a reference of nothing but an
    // anchor part ("#name") leads to, from the last parent such a reference
    // was composed against: it is the same for every one of them, and an
    // anchor's address never changes.
    const HTParentAnchor* sameDocumentOf = nullptr;
    HTParentAnchor* sameDocumentAnchor = nullptr;
    std::string sameDocument; // its address as it was looked up
    // The named child found or made last: a reference to the anchor it
    // stands on (a listing's line that links to itself) asks for it again
    // at once, and a tag written the same names the same child. With the
    // hash and length of its tag's key, which tell almost every other tag
    // apart before a character is compared.
    HTChildAnchor* lastChild = nullptr;
    std::size_t lastChildHash = 0;
    std::size_t lastChildLength = 0;
    // Every parent anchor, newest first, and its index by address.
    std::unique_ptr<HTList<HTParentAnchor>> registry;
    HTAnchorIndex<HTParentAnchor> index;
    // Without a user to follow references (see leanChildLinked): the one
    // child that stands for every unnamed reference, and the one document
    // that stands for every destination not already registered.
    bool lean = false;
    HTChildAnchor* scratch = nullptr;
    HTParentAnchor* elsewhere = nullptr;
    // The registered document of a "#name" reference, composed once per
    // document (and again whenever the registry has grown since).
    const HTParentAnchor* leanSameDocumentOf = nullptr;
    HTParentAnchor* leanSameDocument = nullptr;
    std::size_t leanRegistrySize = 0;
    // The lean tags of each document, and those of the last one asked for.
    std::unordered_map<const HTParentAnchor*, LeanNames> leanNames;
    const HTParentAnchor* lastLeanParent = nullptr;
    LeanNames* lastLeanNames = nullptr;
};

[[gnu::always_inline]] inline AnchorState& state() {
    // Never destroyed: other modules may still touch anchors from their own
    // static destructors at exit. The storage stays reachable, so it is not
    // a leak.
    static AnchorState* s = new AnchorState;
    return *s;
}

constexpr std::size_t noSlot = SIZE_MAX;

// A name as the index compares it: its text as given, its length, the
// stretches compared without regard to case, and the hash of the name with
// those stretches folded, so that it is neither copied nor folded into a
// new string to be looked up. A tag is folded whole; an address only in its
// scheme and its host name (see addressKey).
struct Key {
    const char* text;
    std::size_t length;
    std::size_t hash;
    // [from, to) of each stretch folded; an empty one has from == to.
    std::size_t schemeTo; // the first stretch begins at 0
    std::size_t hostFrom, hostTo;
    // Where in the index the search for the name that did not find it
    // stopped (the free slot that adding it takes), or noSlot.
    std::size_t freeSlot = noSlot;
};

// The bytes of the word at text + i that lie in [from, to), as a mask over
// the word as memcpy loads it.
std::uint64_t stretchMask(std::size_t i, std::size_t from, std::size_t to) {
    if (i + 8 <= from || i >= to) return 0;
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        if (i + k < from || i + k >= to) continue;
        const std::size_t shift = std::endian::native == std::endian::little ? 8 * k : 8 * (7 - k);
        mask |= std::uint64_t{0xFF} << shift;
    }
    return mask;
}

// The 1 to 7 characters at text, as memcpy would load them into a word
// padded with NULs, but in loads of fixed width, which need no call: two
// that overlap for 4 or more (a byte read twice lands in the same place both
// times, so or-ing gives it once), the first, middle and last byte for fewer.
std::uint64_t tailWord(const char* text, std::size_t n) {
    constexpr bool little = std::endian::native == std::endian::little;
    if (n >= 4) {
        std::uint32_t first, last;
        std::memcpy(&first, text, 4);
        std::memcpy(&last, text + n - 4, 4);
        return little ? first | std::uint64_t{last} << 8 * (n - 4)
                      : std::uint64_t{first} << 32 | std::uint64_t{last} << 8 * (8 - n);
    }
    auto at = [&](std::size_t k) {
        return std::uint64_t{static_cast<unsigned char>(text[k])} << (little ? 8 * k : 8 * (7 - k));
    };
    return at(0) | at(n / 2) | at(n - 1);
}

// The hash takes the name eight characters at a time, folded where the key
// says (the last word padded with NULs), and its length. It need not fold
// as sameName does, only give both cases of a letter one value: setting
// the bit between the cases (0x20) in every byte does that in one step. The
// few other pairs it joins ("@" and "`", a control and the character 32
// above it, the padding and a space) only leave it to sameName to tell
// them apart, as for any two names of one hash. The constants are the
// golden ratio's fraction (the seed) and the multipliers of the splitmix64
// finaliser, which spread every input bit over the result. Inline, so that
// a tag's key, folded whole, is worked out without the stretches.
[[gnu::always_inline]] inline Key keyOf(const char* text, std::size_t length, std::size_t schemeTo,
                                        std::size_t hostFrom, std::size_t hostTo) {
    constexpr std::uint64_t caseBits = 0x2020202020202020ull;
    auto folded = [&](std::uint64_t word, std::size_t i) {
        // A tag's every word: a stretch that runs to the end of the text
        // takes in the last word's padding too, the same for every name of
        // the length.
        if (i + 8 <= schemeTo || schemeTo >= length) return word | caseBits;
        const std::uint64_t mask = stretchMask(i, 0, schemeTo) | stretchMask(i, hostFrom, hostTo);
        return word | (caseBits & mask);
    };
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        h = (h ^ folded(word, i)) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
    }
    if (i < length) h = (h ^ folded(tailWord(text + i, length - i), i)) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return Key{text, length, static_cast<std::size_t>(h), schemeTo, hostFrom, hostTo};
}

// A tag names the same child whatever the case of its letters: documents
// write a NAME and the references to it in different cases, and a tag only
// ever picks a place in one document.
[[gnu::always_inline]] inline Key tagKey(const char* tag) {
    const std::size_t length = std::strlen(tag);
    return keyOf(tag, length, length, length, length);
}

// Two addresses name one document when they are the same but for the case
// of the scheme and of the host name: "Readme.html" and "readme.html" are
// two files on most servers, and a path, a user name, a selector or a news
// group is whatever the server makes of it. The parts are found as the
// address scan finds them: the scheme before the first colon that comes
// before the first "/" or "#"; the host after a "//" that follows the last
// such colon (or begins the address), up to the next "/" or "#", and of it
// the name after any "user@".
Key addressKey(const char* address) {
    const std::size_t length = std::strlen(address);
    const std::size_t stop = std::strcspn(address, "/#");
    std::size_t schemeTo = 0, remainder = 0;
    if (const void* colon = std::memchr(address, ':', stop)) {
        schemeTo = static_cast<std::size_t>(static_cast<const char*>(colon) - address);
        remainder = static_cast<std::size_t>(static_cast<const char*>(memrchr(address, ':', stop)) -
                                             address) +
                    1;
    }
    std::size_t hostFrom = length, hostTo = length;
    if (address[remainder] == '/' && address[remainder + 1] == '/') {
        hostFrom = remainder + 2;
        hostTo = hostFrom + std::strcspn(address + hostFrom, "/#");
        if (const void* at = memrchr(address + hostFrom, '@', hostTo - hostFrom))
            hostFrom = static_cast<std::size_t>(static_cast<const char*>(at) - address) + 1;
    }
    return keyOf(address, length, schemeTo, hostFrom, hostTo);
}

// Mostly the names are written alike, which memcmp sees at once. A name
// that matches the key has its stretches where the key has them: folding
// moves no ":", "/", "#" or "@". Out of line, with the key by value: it
// runs only for a slot of the same 32-bit hash, and the probe loop that
// calls it then keeps the key in registers.
[[gnu::noinline]] bool sameName(std::string_view name, const Key key) {
    if (name.size() != key.length) return false;
    if (std::memcmp(name.data(), key.text, key.length) == 0) return true;
    for (std::size_t i = 0; i < key.length; ++i) {
        const bool fold = i < key.schemeTo || (i >= key.hostFrom && i < key.hostTo);
        if (fold ? HTString_toUpper(name[i]) != HTString_toUpper(key.text[i])
                 : name[i] != key.text[i])
            return false;
    }
    return true;
}

const std::string& nameOf(const HTParentAnchor* a) {
    return a->address;
}

std::string_view nameOf(const HTChildAnchor* a) {
    return a->tag; // only named children are indexed
}

// The anchor of the name in the index of the list whose items are these.
// When it is not there, the free slot the search stopped at is kept in
// freeSlot if given: the one a probe to enter the name would come to, as
// long as the index does not change in between.
template <typename T>
[[gnu::always_inline]] inline T* indexFind(const HTAnchorIndex<T>& index,
                                           const std::vector<T*>& items, const Key& key,
                                           std::size_t* freeSlot = nullptr) {
    if (index.slots.empty()) return nullptr;
    const std::size_t mask = index.slots.size() - 1;
    const auto hash = static_cast<std::uint32_t>(key.hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const auto& slot = index.slots[i];
        if (!slot.position) {
            if (freeSlot) *freeSlot = i;
            return nullptr;
        }
        if (slot.hash != hash) continue;
        T* anchor = items[slot.position - 1];
        if (sameName(nameOf(anchor), key)) return anchor;
    }
}

template <typename T>
void indexPlace(HTAnchorIndex<T>& index, std::uint32_t hash, std::uint32_t position) {
    const std::size_t mask = index.slots.size() - 1;
    std::size_t i = hash & mask;
    while (index.slots[i].position)
        i = (i + 1) & mask;
    index.slots[i] = {hash, position};
}

// The index in a table twice as large (or of 16 slots when there is none
// yet). The slot keeps the low 32 bits of the hash, which are all a table
// of fewer than 2^32 slots needs to place it again. Rare, so out of line.
template <typename T> [[gnu::noinline]] void indexGrow(HTAnchorIndex<T>& index) {
    std::vector<typename HTAnchorIndex<T>::Slot> old(index.slots.empty() ? 16
                                                                         : 2 * index.slots.size());
    assert(old.size() - 1 <= UINT32_MAX);
    old.swap(index.slots);
    const std::size_t mask = index.slots.size() - 1;
    auto* to = index.slots.data();
    for (const auto& slot : old) {
        if (!slot.position) continue;
        std::size_t i = slot.hash & mask;
        while (to[i].position)
            i = (i + 1) & mask;
        to[i] = slot;
    }
}

// Enters the name of the item just appended to the list whose items are
// these; freeSlot is where indexFind found the name missing (or noSlot).
template <typename T>
[[gnu::always_inline]] inline void indexAdd(HTAnchorIndex<T>& index, const std::vector<T*>& items,
                                            std::size_t hash, std::size_t freeSlot) {
    // At most three quarters full, so that a probe for a new name soon meets
    // a free slot.
    if (4 * (index.count + 1) > 3 * index.slots.size()) {
        indexGrow(index);
        freeSlot = noSlot; // the name goes elsewhere in the larger table
    }
    ++index.count;
    assert(items.size() <= UINT32_MAX);
    const auto position = static_cast<std::uint32_t>(items.size());
    if (freeSlot == noSlot) {
        indexPlace(index, static_cast<std::uint32_t>(hash), position);
    } else {
        assert(freeSlot < index.slots.size() && !index.slots[freeSlot].position);
        index.slots[freeSlot] = {static_cast<std::uint32_t>(hash), position};
    }
}

// A tag of this length as the anchor keeps it: a copy for the run, or "" for
// an empty one. Tags are mostly short, so the copy (with the NUL that ends
// the tag) is made in fixed-width moves that overlap, rather than by a call.
[[gnu::always_inline]] inline const char* keepTag(AnchorState& s, const char* tag,
                                                  std::size_t length) {
    if (!length) return "";
    const std::size_t n = length + 1;
    char* copy = s.tags.allocate(n);
    auto pair = [&](auto word) {
        constexpr std::size_t w = sizeof word;
        std::memcpy(&word, tag, w);
        std::memcpy(copy, &word, w);
        std::memcpy(&word, tag + n - w, w);
        std::memcpy(copy + n - w, &word, w);
    };
    if (n > 16)
        std::memcpy(copy, tag, n);
    else if (n >= 8)
        pair(std::uint64_t{});
    else if (n >= 4)
        pair(std::uint32_t{});
    else
        copy[0] = tag[0], copy[1] = tag[1], copy[n - 1] = tag[n - 1]; // two or three
    return copy;
}

// The next child made unnamed (a child never changes between named and
// unnamed) that a rebuild has not taken again yet, or null.
HTChildAnchor* nextUnnamedChild(HTParentAnchor* parent) {
    const std::vector<HTChildAnchor*>& made = parent->children->items;
    while (parent->nextUnnamed < made.size()) {
        HTChildAnchor* child = made[parent->nextUnnamed++];
        if (!child->tag || !*child->tag) return child;
    }
    return nullptr;
}

const void* id(const HTAnchor* anchor) {
    return static_cast<const void*>(anchor);
}

// The parent anchor registered under the address, or null; nothing is made.
HTParentAnchor* registered(AnchorState& s, const char* address) {
    return s.registry ? indexFind(s.index, s.registry->items, addressKey(address)) : nullptr;
}

// The named child just found or made, whose tag has this key.
void rememberChild(AnchorState& s, HTChildAnchor* child, const Key& key) {
    s.lastChild = child;
    s.lastChildHash = key.hash;
    s.lastChildLength = key.length;
}

// A new child of the parent: named by tag when key is its key (tagKey), or
// unnamed (an empty key).
[[gnu::always_inline]] inline HTChildAnchor* makeChild(AnchorState& s, HTParentAnchor* parent,
                                                       const char* tag, const Key& key) {
    const bool named = key.length > 0;
    if (!parent->children) parent->children = HTList_create<HTChildAnchor>();
    HTChildAnchor& child = s.children.make();
    HTTrace_write(stdout, "new Anchor %p named `%s' is child of %p\n", id(&child), tag ? tag : "",
                  id(parent));
    parent->children->items.push_back(&child); // HTList_add, the list being there
    child.parent = parent;
    if (tag) child.tag = keepTag(s, tag, named ? key.length : 0);
    if (named) {
        indexAdd(parent->childIndex, parent->children->items, key.hash, key.freeSlot);
        rememberChild(s, &child, key);
    } else {
        parent->nextUnnamed = parent->children->items.size();
    }
    return &child;
}

// The named child of the parent with the tag of this key (tagKey), or null;
// nothing is made. A search that finds none leaves in the key the slot
// where makeChild enters it.
[[gnu::always_inline]] inline HTChildAnchor* namedChild(AnchorState& s, HTParentAnchor* parent,
                                                        Key& key) {
    // A named child is the one child of its parent with its tag, so the
    // index would find this very one.
    if (s.lastChild && s.lastChild->parent == parent && s.lastChildHash == key.hash &&
        s.lastChildLength == key.length && std::memcmp(s.lastChild->tag, key.text, key.length) == 0)
        return s.lastChild;
    if (!parent->children) return nullptr;
    HTChildAnchor* found =
        indexFind(parent->childIndex, parent->children->items, key, &key.freeSlot);
    if (found) rememberChild(s, found, key);
    return found;
}

// The one document that stands for every destination not registered.
HTParentAnchor* standIn(AnchorState& s) {
    if (!s.elsewhere) {
        s.elsewhere = &s.parents.emplace_back();
        s.elsewhere->parent = s.elsewhere;
    }
    return s.elsewhere;
}

// The one child that stands for every lean reference, made afresh.
HTChildAnchor* scratchChild(AnchorState& s, HTParentAnchor* parent) {
    if (!s.scratch) s.scratch = &s.children.make();
    HTChildAnchor* child = s.scratch;
    child->parent = parent;
    child->tag = nullptr; // read by nobody: the text is never selected in
    child->firstLink = HTLink{};
    child->moreLinks.reset();
    return child;
}

// The lean tags of the document, made empty the first time it is asked for.
LeanNames& leanNamesOf(AnchorState& s, const HTParentAnchor* parent) {
    if (s.lastLeanParent != parent) {
        s.lastLeanNames = &s.leanNames[parent];
        s.lastLeanParent = parent;
    }
    return *s.lastLeanNames;
}

// Puts the slot in the first free place from its hash's own.
void leanNamesPlace(LeanNames& names, const LeanNames::Slot& slot) {
    const std::size_t mask = names.slots.size() - 1;
    std::size_t i = slot.hash & mask;
    while (names.slots[i].at)
        i = (i + 1) & mask;
    names.slots[i] = slot;
}

// The lean tags in a table twice as large (or of 16 slots).
[[gnu::noinline]] void leanNamesGrow(LeanNames& names) {
    std::vector<LeanNames::Slot> old(names.slots.empty() ? 16 : 2 * names.slots.size());
    old.swap(names.slots);
    for (const LeanNames::Slot& slot : old)
        if (slot.at) leanNamesPlace(names, slot);
}

// Whether a named reference of the document had this tag (compared as
// tags are: a-z folded to A-Z). The tags not yet in the index go in first.
bool leanNameKnown(LeanNames& names, const char* tag) {
    while (names.indexed < names.tags.size()) {
        const char* entered = names.tags.data() + names.indexed;
        const std::size_t length = std::strlen(entered);
        if (4 * (names.count + 1) > 3 * names.slots.size()) leanNamesGrow(names);
        ++names.count;
        leanNamesPlace(names,
                       {names.indexed + 1, static_cast<std::uint32_t>(tagKey(entered).hash)});
        names.indexed += length + 1;
    }
    if (names.slots.empty()) return false;
    const Key key = tagKey(tag);
    const auto hash = static_cast<std::uint32_t>(key.hash);
    const std::size_t mask = names.slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const LeanNames::Slot& slot = names.slots[i];
        if (!slot.at) return false;
        if (slot.hash == hash && sameName(names.tags.data() + slot.at - 1, key)) return true;
    }
}

// HTAnchor_findChildLinked when nothing can be followed (see
// HTAnchor_keepReferencesLean), unless tracing: what the text object and the clients read of a
// reference's anchors is whether the child has a main link (it is numbered
// and marked then) and, for a Gopher menu, the title of the destination's
// document when that is one already registered (the menu itself, say). So
// only that much is kept, and a document of a million references, or a
// menu that never ends, costs no memory per reference but a named one's
// tag:
// - an unnamed reference is the one scratch child, its link set afresh;
// - a named reference keeps its tag (a later anchor of that name without a
//   reference is numbered by it, as by the child that had a link); an
//   unlinked name is the scratch child, which a later anchor of the name
//   could not tell apart;
// - a destination is the registered document of the composed address, or
//   else one stand-in document; none is registered, no child of it is
//   made, and no source list or further link is kept.
HTChildAnchor* leanChildLinked(AnchorState& s, HTParentAnchor* parent, const char* tag,
                               const char* reference, HTAtom* type) {
    const bool named = tag && *tag;
    const bool linking = reference && *reference;
    // A named child made otherwise (the anchor of the address given at
    // start-up) is found and linked as it would be.
    HTChildAnchor* child = nullptr;
    if (named && parent->childIndex.count > 0) {
        Key key = tagKey(tag);
        child = namedChild(s, parent, key);
    }
    if (!child) {
        child = scratchChild(s, parent);
        if (named && linking) {
            leanNamesOf(s, parent).tags.append(tag, std::strlen(tag) + 1);
        } else if (named && leanNameKnown(leanNamesOf(s, parent), tag)) {
            // An earlier reference had this name: its child had a link, and
            // so numbers this anchor; which document it leads to is read by
            // nobody.
            child->firstLink = HTLink{standIn(s), type};
            return child;
        }
    }
    if (!linking || child->firstLink.destination) return child;
    const std::size_t registrySize = s.registry ? s.registry->items.size() : 0;
    if (reference[0] == '#' && reference[1] && reference[1] != '#') {
        // "#name" names a place in the document's own address, whatever the
        // name: its document is looked up once, not once per reference.
        if (s.leanSameDocumentOf != parent || s.leanRegistrySize != registrySize) {
            HTAddress_parseAndSplit(reference, parent->address.c_str(), s.document, s.tag);
            s.leanSameDocument = registered(s, s.document.c_str());
            s.leanSameDocumentOf = parent;
            s.leanRegistrySize = registrySize;
        }
        child->firstLink = HTLink{s.leanSameDocument ? s.leanSameDocument : standIn(s), type};
        return child;
    }
    HTAddress_parseAndSplit(reference, parent->address.c_str(), s.document, s.tag);
    const bool wholeDocument =
        s.tag.empty() && (std::strchr(reference, '#') || std::strchr(parent->address.c_str(), '#'));
    if (wholeDocument) {
        // A "#" with an empty anchor part stays in the document's address.
        HTAddress_parse(reference, parent->address.c_str(),
                        ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_ANCHOR | ADDR_PUNCTUATION,
                        s.destination);
    }
    HTParentAnchor* destination =
        registered(s, wholeDocument ? s.destination.c_str() : s.document.c_str());
    child->firstLink = HTLink{destination ? destination : standIn(s), type};
    return child;
}

// The trace lines of a lookup that finds what is there. The caches in front
// of the registry and the child index write them too, so that a trace shows
// every lookup whichever way it was answered.
void traceExistingParent(const HTParentAnchor* found, const char* address) {
    HTTrace_write(stdout, "Anchor %p with address `%s' already exists.\n", id(found), address);
}

void traceExistingChild(const HTChildAnchor* found, const HTParentAnchor* parent, const char* tag) {
    HTTrace_write(stdout, "Child anchor %p of parent %p with name `%s' already exists.\n",
                  id(found), id(parent), tag);
}

} // namespace

HTAnchor* HTAnchor_forAddress(const char* address) {
    // Without a "#" there is no anchor part, and nothing to compose.
    AnchorState& s = state();
    if (std::strchr(address, '#')) {
        HTAddress_splitAnchor(address, s.document, s.tag);
        if (!s.tag.empty()) {
            HTParentAnchor* parent = HTAnchor_parentOf(HTAnchor_forAddress(s.document.c_str()));
            return HTAnchor_findChild(parent, s.tag.c_str());
        }
    }

    if (!s.registry) s.registry = HTList_create<HTParentAnchor>();
    Key key = addressKey(address);
    if (HTParentAnchor* found = indexFind(s.index, s.registry->items, key, &key.freeSlot)) {
        traceExistingParent(found, address);
        return found;
    }
    HTParentAnchor& anchor = s.parents.emplace_back();
    anchor.parent = &anchor;
    HTTrace_write(stdout, "New anchor %p has address `%s'\n", id(&anchor), address);
    anchor.address = address;
    HTList_add(s.registry.get(), &anchor);
    indexAdd(s.index, s.registry->items, key.hash, key.freeSlot);
    return &anchor;
}

HTChildAnchor* HTAnchor_findChild(HTParentAnchor* parent, const char* tag) {
    if (!parent) {
        HTTrace_write(stdout, "HTAnchor_findChild called with NULL parent.\n");
        return nullptr;
    }
    // Anonymous children are never found again, so only named ones are
    // indexed.
    const bool named = tag && *tag;
    AnchorState& s = state();
    Key key = named ? tagKey(tag) : Key{};
    if (named) {
        if (HTChildAnchor* found = namedChild(s, parent, key)) {
            traceExistingChild(found, parent, tag);
            return found;
        }
    } else if (!parent->children) {
        parent->children = HTList_create<HTChildAnchor>();
    } else if (HTChildAnchor* again = nextUnnamedChild(parent)) {
        HTTrace_write(stdout, "Child anchor %p of parent %p is made again.\n", id(again),
                      id(parent));
        again->tag = tag ? keepTag(s, tag, std::strlen(tag)) : nullptr;
        again->firstLink = HTLink{};
        again->moreLinks.reset();
        return again;
    }

    return makeChild(s, parent, tag, key);
}

void HTAnchor_keepReferencesLean(int on) {
    state().lean = on != 0;
}

void HTAnchor_rewindChildren(HTParentAnchor* parent) {
    if (!parent) return;
    parent->nextUnnamed = 0;
    // The rebuilt document names its references anew.
    AnchorState& s = state();
    if (s.leanNames.erase(parent) && s.lastLeanParent == parent) s.lastLeanParent = nullptr;
    if (!parent->children) return;
    // The rebuilt document links its children anew. The links of the build
    // before go now, with their entries among the sources of their
    // destinations, so that a document loaded again and again keeps one set
    // of links rather than adding one per load.
    std::vector<HTParentAnchor*> targets;
    for (HTChildAnchor* child : parent->children->items) {
        if (child->firstLink.destination) targets.push_back(child->firstLink.destination->parent);
        if (child->moreLinks)
            for (const HTLink* link : child->moreLinks->items)
                targets.push_back(link->destination->parent);
        child->firstLink = HTLink{};
        child->moreLinks.reset();
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    for (HTParentAnchor* target : targets) {
        std::erase_if(target->linkedFrom->items, [parent](const HTAnchor* source) {
            return source->parent == parent && !HTAnchor_isParent(source);
        });
    }
}

HTChildAnchor* HTAnchor_findChildLinked(HTParentAnchor* parent, const char* tag,
                                        const char* reference, HTAtom* type) {
    // Tracing reports every anchor made and every link, so it goes the whole way.
    AnchorState& s = state();
    if (parent && s.lean && !trace_on) return leanChildLinked(s, parent, tag, reference, type);
    HTChildAnchor* child = HTAnchor_findChild(parent, tag);
    if (child && reference && *reference) {
        // Not simplified: a "../" in the reference stays in the destination.
        // HTAnchor_forAddress of the composed destination would split it
        // again into document and anchor; they are taken as composed.
        const std::string& base = parent->base.empty() ? parent->address : parent->base;
        // "#name": only the first reference of the document is composed; the
        // others trace the registry's answer as their lookup would.
        if (reference[0] == '#' && reference[1] && reference[1] != '#' && !base.empty()) {
            if (s.sameDocumentOf != parent) {
                HTAddress_parseAndSplit(reference, base.c_str(), s.document, s.tag);
                s.sameDocumentAnchor = HTAnchor_parentOf(HTAnchor_forAddress(s.document.c_str()));
                s.sameDocumentOf = parent;
                s.sameDocument = s.document;
            } else {
                traceExistingParent(s.sameDocumentAnchor, s.sameDocument.c_str());
            }
            const char* tagEnd = reference + 1; // the anchor part ends at the next "#"
            while (*tagEnd && *tagEnd != '#')
                ++tagEnd;
            s.tag.assign(reference + 1, static_cast<std::size_t>(tagEnd - reference - 1));
            HTAnchor_link(child, HTAnchor_findChild(s.sameDocumentAnchor, s.tag.c_str()), type);
            return child;
        }
        HTAddress_parseAndSplit(reference, base.c_str(), s.document, s.tag);
        // Without a "#" in either address there is no anchor part, and the
        // whole address is the document just composed.
        const bool wholeDocument =
            s.tag.empty() && !std::strchr(reference, '#') && !std::strchr(base.c_str(), '#');
        HTAnchor* destination = nullptr;
        if (!s.tag.empty() || wholeDocument) {
            // The document holds no "#", so the registry would find its parent
            // anchor, and trace so.
            if (!s.lastDocumentAnchor || s.document != s.lastDocument) {
                s.lastDocumentAnchor = HTAnchor_parentOf(HTAnchor_forAddress(s.document.c_str()));
                s.lastDocument = s.document;
            } else {
                traceExistingParent(s.lastDocumentAnchor, s.document.c_str());
            }
            destination = wholeDocument ? static_cast<HTAnchor*>(s.lastDocumentAnchor)
                                        : HTAnchor_findChild(s.lastDocumentAnchor, s.tag.c_str());
        } else {
            // A "#" in either may leave an empty anchor part, which the whole
            // address keeps.
            HTAddress_parse(reference, parent->address.c_str(),
                            ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_ANCHOR | ADDR_PUNCTUATION,
                            s.destination);
            destination = HTAnchor_forAddress(s.destination.c_str());
        }
        HTAnchor_link(child, destination, type);
    }
    return child;
}

int HTAnchor_link(HTAnchor* source, HTAnchor* destination, HTAtom* type) {
    if (!source || !destination) return FALSE;
    HTTrace_write(stdout, "Linking anchor %p to anchor %p\n", id(source), id(destination));
    if (!source->firstLink.destination) {
        source->firstLink = HTLink{destination, type};
    } else {
        HTLink& link = state().links.emplace_back(HTLink{destination, type});
        if (!source->moreLinks) source->moreLinks = HTList_create<HTLink>();
        HTList_add(source->moreLinks.get(), &link);
    }
    HTParentAnchor* target = destination->parent;
    if (!target->linkedFrom) target->linkedFrom = HTList_create<HTAnchor>();
    HTList_add(target->linkedFrom.get(), source);
    return TRUE;
}

HTAnchor* HTAnchor_mainDestination(HTAnchor* anchor) {
    return anchor ? anchor->firstLink.destination : nullptr;
}

HTAnchor* HTAnchor_destinationOfType(HTAnchor* anchor, HTAtom* type) {
    if (!anchor) return nullptr;
    if (anchor->firstLink.type == type) return anchor->firstLink.destination;
    if (anchor->moreLinks)
        for (auto it = anchor->moreLinks->items.rbegin(); it != anchor->moreLinks->items.rend();
             ++it)
            if ((*it)->type == type) return (*it)->destination; // newest first
    return nullptr;
}

int HTAnchor_setMainLink(HTAnchor* anchor, HTLink* link) {
    if (!anchor || !link || !HTList_remove(anchor->moreLinks.get(), link)) return FALSE;
    // The promoted record is reused to hold the former main link, so a
    // pointer a caller still holds never dangles; the lists end up as if a
    // fresh record had been made and the old one freed.
    HTLink former = anchor->firstLink;
    anchor->firstLink = *link;
    *link = former;
    HTList_add(anchor->moreLinks.get(), link);
    return TRUE;
}

HTParentAnchor* HTAnchor_parentOf(HTAnchor* anchor) {
    return anchor ? anchor->parent : nullptr;
}

std::optional<std::string> HTAnchor_address(const HTAnchor* anchor) {
    if (!anchor) return std::nullopt;
    const std::string& address = anchor->parent->address;
    if (HTAnchor_isParent(anchor)) return address;
    const auto* child = static_cast<const HTChildAnchor*>(anchor);
    if (!child->tag) return address;
    return address + "#" + child->tag;
}

void HTAnchor_setBase(HTParentAnchor* anchor, const char* base) {
    if (!anchor) return;
    anchor->base = base ? base : "";
    // The "#name" shortcut keeps the document of the last parent it saw.
    if (state().sameDocumentOf == anchor) state().sameDocumentOf = nullptr;
}

void HTAnchor_setText(HTParentAnchor* anchor, HText* text) {
    if (anchor) anchor->text = text;
}

HText* HTAnchor_text(HTParentAnchor* anchor) {
    return anchor ? anchor->text : nullptr;
}

void HTAnchor_setSearchable(HTParentAnchor* anchor) {
    if (anchor) anchor->searchable = 1;
}

int HTAnchor_isSearchable(HTParentAnchor* anchor) {
    return anchor ? anchor->searchable : 0;
}

int HTAnchor_hasChildren(HTParentAnchor* anchor) {
    return anchor && HTList_size(anchor->children.get()) > 0 ? TRUE : FALSE;
}

const char* HTAnchor_title(HTParentAnchor* anchor) {
    return anchor && anchor->title ? anchor->title->c_str() : nullptr;
}

void HTAnchor_setTitle(HTParentAnchor* anchor, const char* title) {
    HTString_copyAlloc(&anchor->title, title);
}

void HTAnchor_appendTitle(HTParentAnchor* anchor, const char* text) {
    HTString_catAlloc(&anchor->title, text);
}
