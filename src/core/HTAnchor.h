// The hypertext graph of a run: parent anchors (documents, registered by
// address) and child anchors (places inside a document, found by tag), and
// the links between any two anchors. Anchors, links and the registry live
// for the whole run; nothing here is ever freed while the program runs.
// An address compares exactly but for the case of its scheme and host name;
// a tag compares case-insensitively (a-z folded to A-Z).
#pragma once

#include "HTList.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HTAtom;
struct HText;
struct HTParentAnchor;
struct HTChildAnchor;
struct HTAnchor;

struct HTLink {
    HTAnchor* destination = nullptr;
    HTAtom* type = nullptr; // null for an untyped link
};

struct HTAnchor {
    HTLink firstLink;                          // main link; destination null when none
    std::unique_ptr<HTList<HTLink>> moreLinks; // further links, newest first
    HTParentAnchor* parent = nullptr;          // a parent anchor points to itself

    HTAnchor() = default;
    HTAnchor(const HTAnchor&) = delete;
    HTAnchor& operator=(const HTAnchor&) = delete;
};

// Anchors by name (address or tag, compared as above), beside the lists, so that a
// lookup does not walk them. Open addressing over one flat array of slots,
// kept partly free: a lookup touches a slot or two and the anchor it finds,
// and adding needs no allocation of its own, so the cost of an operation
// stays flat as a run meets hundreds of thousands of anchors. A slot is eight
// bytes (32 bits of the hash and where the anchor stands in the list the
// index belongs to: the registry, or the parent's children), so that the
// probe for a new name, which lands anywhere, meets a table half as large as
// one of full hashes and pointers. Those lists are only ever appended to, so
// a place in them never changes. Each name is entered once (only
// when not found), so the index gives exactly what a newest-first walk of
// the list would.
template <typename T> struct HTAnchorIndex {
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t position = 0; // in the list's items, plus one; 0 for a free slot
    };
    std::vector<Slot> slots; // empty or a power of two in size, below 2^32
    std::size_t count = 0;   // names entered
};

struct HTChildAnchor : HTAnchor {
    // Null or empty for an anonymous child. Kept in storage of the anchor
    // module that lives for the run, like the anchor itself: a document may
    // hold hundreds of thousands of children, so each costs one pointer.
    const char* tag = nullptr;
};

struct HTParentAnchor : HTAnchor {
    std::unique_ptr<HTList<HTChildAnchor>> children; // created on the first findChild
    std::unique_ptr<HTList<HTAnchor>> linkedFrom;    // every anchor linked here, per link
    HText* text = nullptr;                           // the document while it is in memory
    std::string address;                             // as first written
    // The address its references are composed against when it is not the
    // document's own (the document came from where a redirect led); empty
    // when they are composed against the address.
    std::string base;
    int searchable = 0;
    std::optional<std::string> title;
    // A document a form sent by POST: the body and its type, sent whenever
    // it is fetched (an empty type: it is fetched by GET as any other).
    std::string postType;
    std::string postBody;

    HTAnchorIndex<HTChildAnchor> childIndex; // the named children by tag

    // Where in children (oldest first) a rebuild of the document looks for
    // the next unnamed child to take again (see HTAnchor_rewindChildren).
    std::size_t nextUnnamed = 0;
};

// True when the anchor is a parent anchor (a document).
inline bool HTAnchor_isParent(const HTAnchor* anchor) {
    return anchor && static_cast<const HTAnchor*>(anchor->parent) == anchor;
}

HTAnchor* HTAnchor_forAddress(const char* address);
HTChildAnchor* HTAnchor_findChild(HTParentAnchor* parent, const char* tag);
HTChildAnchor* HTAnchor_findChildLinked(HTParentAnchor* parent, const char* tag,
                                        const char* reference, HTAtom* type);
int HTAnchor_link(HTAnchor* source, HTAnchor* destination, HTAtom* type);
HTAnchor* HTAnchor_mainDestination(HTAnchor* anchor);
HTAnchor* HTAnchor_destinationOfType(HTAnchor* anchor, HTAtom* type);
int HTAnchor_setMainLink(HTAnchor* anchor, HTLink* link);
HTParentAnchor* HTAnchor_parentOf(HTAnchor* anchor);
// The parent's address, or "%s#%s" with the tag for a child that has one;
// no value for a null anchor.
std::optional<std::string> HTAnchor_address(const HTAnchor* anchor);
// Names the address the document's references are composed against, when
// the document came from another address than the anchor's own (null or
// empty: the anchor's own).
void HTAnchor_setBase(HTParentAnchor* anchor, const char* base);
void HTAnchor_setText(HTParentAnchor* anchor, HText* text);
HText* HTAnchor_text(HTParentAnchor* anchor);
void HTAnchor_setSearchable(HTParentAnchor* anchor);
int HTAnchor_isSearchable(HTParentAnchor* anchor);
int HTAnchor_hasChildren(HTParentAnchor* anchor);
const char* HTAnchor_title(HTParentAnchor* anchor);
void HTAnchor_setTitle(HTParentAnchor* anchor, const char* title);
void HTAnchor_appendTitle(HTParentAnchor* anchor, const char* text);

// Set for a run in which no reference can be followed (non-interactive
// mode): from then on HTAnchor_findChildLinked keeps of a reference only
// what numbering and marking it need. Its child has a main link exactly
// when it would have one otherwise, but it is one shared anchor, made again
// on every call, and its destination is the registered document of the
// address or else one shared stand-in; no new document is registered, no
// child of a destination made and no source list kept. Of a named
// reference only its tag's characters are kept, so that a later anchor of
// that name without a reference is numbered by it. So memory stays flat
// however many references a document has, but for those characters.
// While tracing, which reports every anchor and link, nothing changes.
void HTAnchor_keepReferencesLean(int on);

// Called when the document of a parent is built again (its text object had
// been freed): its unnamed children are then handed out again in the order
// they were first made, with their links made anew, instead of new ones. So
// an anchor the history holds (the reference by which the user left the
// document) is still a run of the rebuilt text, and BACK returns to it.
void HTAnchor_rewindChildren(HTParentAnchor* parent);
