// Lists of borrowed object pointers, newest first. Index 0 is the element
// added last; the list owns its cells, never the objects. Every operation
// tolerates a null list. The element type is a template parameter so that
// callers need no casts; the behaviour is the same for every type.
// When memory runs out while a cell is added, std::bad_alloc ends the
// program: a silently dropped element would corrupt the caller's structure
// (history, anchor graph, document cache) with no way to notice.
#pragma once

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

// The elements are kept oldest first, so that adding the newest appends:
// items.back() is index 0. A vector costs no more than its elements, which
// matters with hundreds of thousands of small lists (two per document).
template <typename T> struct HTList {
    std::vector<T*> items; // items.back() is the newest element
};

// Writes the trace line for an add to a list that does not exist.
void HTList_traceNullAdd(const void* object);

template <typename T> std::unique_ptr<HTList<T>> HTList_create() {
    return std::make_unique<HTList<T>>();
}

template <typename T> void HTList_destroy(std::unique_ptr<HTList<T>>& list) {
    list.reset();
}

template <typename T> void HTList_add(HTList<T>* list, T* object) {
    if (!list) {
        HTList_traceNullAdd(object);
        return;
    }
    list->items.push_back(object);
}

// Unlinks the newest occurrence of the object; FALSE when it is absent.
template <typename T> int HTList_remove(HTList<T>* list, const T* object) {
    if (!list) return 0;
    auto it = std::find(list->items.rbegin(), list->items.rend(), object);
    if (it == list->items.rend()) return 0;
    list->items.erase(std::next(it).base());
    return 1;
}

template <typename T> T* HTList_removeNewest(HTList<T>* list) {
    if (!list || list->items.empty()) return nullptr;
    T* object = list->items.back();
    list->items.pop_back();
    return object;
}

template <typename T> T* HTList_removeOldest(HTList<T>* list) {
    if (!list || list->items.empty()) return nullptr;
    T* object = list->items.front();
    list->items.erase(list->items.begin());
    return object;
}

template <typename T> long HTList_size(const HTList<T>* list) {
    return list ? static_cast<long>(list->items.size()) : 0;
}

template <typename T> long HTList_positionOf(const HTList<T>* list, const T* object) {
    if (!list) return -1;
    auto it = std::find(list->items.rbegin(), list->items.rend(), object);
    return it == list->items.rend() ? -1 : static_cast<long>(it - list->items.rbegin());
}

template <typename T> T* HTList_itemAt(const HTList<T>* list, long index) {
    if (!list || index < 0 || index >= static_cast<long>(list->items.size())) return nullptr;
    return list->items[list->items.size() - 1 - static_cast<std::size_t>(index)];
}
