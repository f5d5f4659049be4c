#include "HTAnchor.h"

#include "HTAddress.h"
#include "HTSettings.h"
#include "HTString.h"

#include <cstdio>
#include <deque>

namespace {

struct AnchorState {
    // Owned storage: deques keep every element at a fixed address, and
    // nothing is ever erased, so anchors and links stay valid for the run.
    std::deque<HTParentAnchor> parents;
    std::deque<HTChildAnchor> children;
    std::deque<HTLink> links;
    // Every parent anchor, newest first, and beside it an index by the
    // case-folded address. Since an anchor is only registered when no equal
    // address is found, each folded address names at most one anchor, and the
    // index gives exactly what a newest-first walk of the list would.
    std::unique_ptr<HTList<HTParentAnchor>> registry;
    std::unordered_map<std::string, HTParentAnchor*> index;
};

AnchorState& state() {
    // Never destroyed: other modules may still touch anchors from their own
    // static destructors at exit. The storage stays reachable, so it is not
    // a leak.
    static AnchorState* s = new AnchorState;
    return *s;
}

// Addresses and tags are equal when equal after a-z become A-Z.
std::string folded(const char* s) {
    std::string key(s);
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

const void* id(const HTAnchor* anchor) {
    return static_cast<const void*>(anchor);
}

} // namespace

HTAnchor* HTAnchor_forAddress(const char* address) {
    std::string tag = HTAddress_parse(address, "", ADDR_ANCHOR);
    if (!tag.empty()) {
        std::string document =
            HTAddress_parse(address, "", ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_PUNCTUATION);
        HTParentAnchor* parent = HTAnchor_parentOf(HTAnchor_forAddress(document.c_str()));
        return HTAnchor_findChild(parent, tag.c_str());
    }

    AnchorState& s = state();
    if (!s.registry) s.registry = HTList_create<HTParentAnchor>();
    std::string key = folded(address);
    if (auto found = s.index.find(key); found != s.index.end()) {
        if (trace_on)
            printf("Anchor %p with address `%s' already exists.\n", id(found->second), address);
        return found->second;
    }
    HTParentAnchor& anchor = s.parents.emplace_back();
    anchor.parent = &anchor;
    if (trace_on) printf("New anchor %p has address `%s'\n", id(&anchor), address);
    anchor.address = address;
    HTList_add(s.registry.get(), &anchor);
    s.index.emplace(std::move(key), &anchor);
    return &anchor;
}

HTChildAnchor* HTAnchor_findChild(HTParentAnchor* parent, const char* tag) {
    if (!parent) {
        if (trace_on) printf("HTAnchor_findChild called with NULL parent.\n");
        return nullptr;
    }
    const bool named = tag && *tag;
    std::string key = named ? folded(tag) : std::string();
    if (!parent->children) {
        parent->children = HTList_create<HTChildAnchor>();
    } else if (named) {
        if (auto found = parent->childIndex.find(key); found != parent->childIndex.end()) {
            if (trace_on)
                printf("Child anchor %p of parent %p with name `%s' already exists.\n",
                       id(found->second), id(parent), tag);
            return found->second;
        }
    }

    HTChildAnchor& child = state().children.emplace_back();
    if (trace_on)
        printf("new Anchor %p named `%s' is child of %p\n", id(&child), tag ? tag : "", id(parent));
    HTList_add(parent->children.get(), &child);
    child.parent = parent;
    if (tag) child.tag = tag;
    // Anonymous children are never found again, so only named ones are
    // indexed; a name is indexed only when it was not found, so it is unique.
    if (named) parent->childIndex.emplace(std::move(key), &child);
    return &child;
}

HTChildAnchor* HTAnchor_findChildLinked(HTParentAnchor* parent, const char* tag,
                                        const char* reference, HTAtom* type) {
    HTChildAnchor* child = HTAnchor_findChild(parent, tag);
    if (child && reference && *reference) {
        // Not simplified: a "../" in the reference stays in the destination.
        std::string destination =
            HTAddress_parse(reference, parent->address.c_str(),
                            ADDR_SCHEME | ADDR_HOST | ADDR_PATH | ADDR_ANCHOR | ADDR_PUNCTUATION);
        HTAnchor_link(child, HTAnchor_forAddress(destination.c_str()), type);
    }
    return child;
}

int HTAnchor_link(HTAnchor* source, HTAnchor* destination, HTAtom* type) {
    if (!source || !destination) return FALSE;
    if (trace_on) printf("Linking anchor %p to anchor %p\n", id(source), id(destination));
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
        for (HTLink* link : anchor->moreLinks->items)
            if (link->type == type) return link->destination;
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
    return address + "#" + *child->tag;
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
