// The navigation history. State: the list of entries, newest first, made
// at the first HTHistory_add. What holds: the newest entry is the document
// on the screen; an older child anchor is the link by which its document
// was left.
#include "HTHistory.h"

#include "HTAnchor.h"
#include "HTList.h"
#include "HTSettings.h"
#include "HTTrace.h"

#include <cstdio>
#include <memory>

namespace {

struct HistoryState {
    // Newest entry first; missing until the first HTHistory_add.
    std::unique_ptr<HTList<HTAnchor>> history;
};

HistoryState state;

// The link at the given offset from the entry before the newest, which must
// be a child anchor (the document was left by a link); null when there is
// none. A smaller index in the children list is a later link.
HTChildAnchor* neighbourLink(long offset) {
    HTAnchor* last = HTList_itemAt(state.history.get(), 1);
    if (!last || HTAnchor_isParent(last)) return nullptr;
    HTList<HTChildAnchor>* children = last->parent ? last->parent->children.get() : nullptr;
    long index = HTList_positionOf(children, static_cast<const HTChildAnchor*>(last));
    if (index < 0) return nullptr;
    return HTList_itemAt(children, index - offset);
}

} // namespace

void HTHistory_add(HTAnchor* anchor) {
    if (!anchor) return;
    if (!state.history) state.history = HTList_create<HTAnchor>();
    HTList_add(state.history.get(), anchor);
}

void HTHistory_leavingFrom(HTAnchor* anchor) {
    if (HTList_removeNewest(state.history.get())) {
        HTList_add(state.history.get(), anchor);
    } else {
        HTTrace_write(stdout, "HTHistory_leavingFrom: empty history !");
    }
}

int HTHistory_canGoBack() {
    return HTList_size(state.history.get()) >= 2 ? TRUE : FALSE;
}

HTAnchor* HTHistory_back() {
    if (HTHistory_canGoBack()) HTList_removeNewest(state.history.get());
    return HTList_itemAt(state.history.get(), 0);
}

HTAnchor* HTHistory_entry(long n) {
    long count = HTList_size(state.history.get());
    if (n < 1 || n > count) return nullptr;
    return HTList_itemAt(state.history.get(), count - n);
}

HTAnchor* HTHistory_recall(long n) {
    HTAnchor* entry = HTHistory_entry(n);
    if (!entry) return nullptr;
    if (entry != HTList_itemAt(state.history.get(), 0)) HTHistory_add(entry);
    return entry;
}

int HTHistory_canMoveBy(long offset) {
    return neighbourLink(offset) ? TRUE : FALSE;
}

HTAnchor* HTHistory_moveBy(long offset) {
    HTAnchor* last = HTList_itemAt(state.history.get(), 1);
    if (!last || HTAnchor_isParent(last)) return nullptr;
    HTChildAnchor* link = neighbourLink(offset);
    if (!link) {
        HTTrace_write(stdout, "HTHistory_moveBy: offset by %+ld goes out of list %p.\n", offset,
                      static_cast<void*>(last->parent ? last->parent->children.get() : nullptr));
        return nullptr;
    }
    HTAnchor* destination = HTAnchor_mainDestination(link);
    if (!destination) return nullptr;
    HTList_removeNewest(state.history.get());
    HTList_removeNewest(state.history.get());
    HTList_add(state.history.get(), static_cast<HTAnchor*>(link));
    HTList_add(state.history.get(), destination);
    return destination;
}

long HTHistory_count() {
    return HTList_size(state.history.get());
}

void HTHistory_clear() {
    state.history.reset();
}
