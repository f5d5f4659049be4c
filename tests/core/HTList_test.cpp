/*
 * Checks the order, lookup and removal rules of a list that holds pointers to objects owned
 * elsewhere. Adding puts an element at index 0, so the tests read contents from newest to oldest
 * and compare elements by address. A null list is accepted like an empty one, except that adding
 * to it prints a line when `trace_on` is set; the fixture resets the settings after each test for
 * that reason.
 */
#include "HTList.h"
#include "HTSettings.h"

#include "QavTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Obj {
    char name;
};

// The list's elements from index 0 (newest) on, as their names.
std::string contents(const HTList<Obj>* list) {
    // Dereferences each element, so the list must hold no null objects when this is called.
    std::string s;
    for (long i = 0; i < HTList_size(list); ++i)
        s += HTList_itemAt(list, i)->name;
    return s;
}

class HTListTest : public ::testing::Test {
  protected:
    Obj x{'X'}, y{'Y'}, z{'Z'}, w{'W'};
    // Declared after the objects, so it is destroyed before the things it points to.
    std::unique_ptr<HTList<Obj>> list = HTList_create<Obj>();
    void TearDown() override { HTSettings_reset(); }
};

TEST_F(HTListTest, EmptyAndNullListsAnswerNothing) {
    for (HTList<Obj>* l : {list.get(), static_cast<HTList<Obj>*>(nullptr)}) {
        EXPECT_EQ(HTList_size(l), 0);
        EXPECT_EQ(HTList_itemAt(l, 0), nullptr);
        EXPECT_EQ(HTList_positionOf(l, &x), -1);
        EXPECT_EQ(HTList_removeNewest(l), nullptr);
        EXPECT_EQ(HTList_removeOldest(l), nullptr);
        EXPECT_EQ(HTList_remove(l, &x), FALSE);
    }
}

TEST_F(HTListTest, NewestElementComesFirst) {
    HTList_add(list.get(), &x);
    HTList_add(list.get(), &y);
    HTList_add(list.get(), &z);
    EXPECT_EQ(HTList_size(list.get()), 3);
    EXPECT_EQ(contents(list.get()), "ZYX");
    EXPECT_EQ(HTList_positionOf(list.get(), &z), 0);
    EXPECT_EQ(HTList_positionOf(list.get(), &x), 2);
    EXPECT_EQ(HTList_positionOf(list.get(), &w), -1);
    for (long index : {-1L, 3L, 100L})
        EXPECT_EQ(HTList_itemAt(list.get(), index), nullptr) << index;

    // Removal hands back the stored pointer from either end: z was added last, x first, which
    // leaves y.
    EXPECT_EQ(HTList_removeNewest(list.get()), &z);
    EXPECT_EQ(HTList_removeOldest(list.get()), &x);
    EXPECT_EQ(contents(list.get()), "Y");
}

TEST_F(HTListTest, RemoveTakesOnlyTheNewerOccurrence) {
    // X Y X W added in that order: the list reads W X Y X.
    for (Obj* o : {&x, &y, &x, &w})
        HTList_add(list.get(), o);
    ASSERT_EQ(contents(list.get()), "WXYX");
    // The newer X at index 1 goes and the older one, now at index 2, stays until the next removal.
    EXPECT_EQ(HTList_remove(list.get(), &x), TRUE);
    EXPECT_EQ(contents(list.get()), "WYX");
    EXPECT_EQ(HTList_remove(list.get(), &z), FALSE);
    EXPECT_EQ(HTList_remove(list.get(), &x), TRUE);
    EXPECT_EQ(contents(list.get()), "WY");
    EXPECT_EQ(HTList_remove(list.get(), &x), FALSE);
}

TEST_F(HTListTest, NullObjectsAreElementsToo) {
    // The template argument is spelled out because it cannot be deduced from nullptr.
    // HTList_itemAt also gives null for a bad index, so size and position are what prove the
    // element is there.
    HTList_add<Obj>(list.get(), nullptr);
    HTList_add(list.get(), &x);
    EXPECT_EQ(HTList_size(list.get()), 2);
    EXPECT_EQ(HTList_positionOf<Obj>(list.get(), nullptr), 1);
    EXPECT_EQ(HTList_remove<Obj>(list.get(), nullptr), TRUE);
    EXPECT_EQ(contents(list.get()), "X");
}

TEST_F(HTListTest, AddToNullListTracesOnlyWhenTracing) {
    for (int tracing : {0, 1}) {
        trace_on = tracing;
        std::string out = qav_test::capturedStdout([&] { HTList_add<Obj>(nullptr, &x); });
        char expected[128];
        // The line contains the address of x, so the expected text has to be built at run time.
        snprintf(expected, sizeof expected,
                 "HTList: Trying to add object %p to a nonexisting list\n",
                 static_cast<const void*>(&x));
        EXPECT_EQ(out, tracing ? expected : "");
    }
}

} // namespace
