/*
 * Pins what SortedPtrArray adds to PtrArray: Add places elements by key and may refuse equal keys,
 * Search reports an insertion point on a miss, and Find changes its method with the element count.
 * Keys are the pointer values themselves, so a test sets an element's key through KeyPtr. Where a
 * test needs an arrangement that Add would not produce, it uses InsertAt, which places by position
 * without looking at keys. The Find tests count calls to the virtual KeyOf and Compare to see
 * which path was taken.
 */
#include "SortedPtrArray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "TestRecords.h"

namespace {

using testing_records::KeyPtr;
using ::testing::ElementsAre;

// Turns the elements back into the numbers given to KeyPtr, so that expectations can be written as
// plain keys.
std::vector<uintptr_t> Keys(const PtrArray& array) {
    std::vector<uintptr_t> out;
    for (int32_t i = 0; i < array.GetCount(); ++i) {
        out.push_back(reinterpret_cast<uintptr_t>(array.GetAt(i)));
    }
    return out;
}

TEST(SortedPtrArray, FirstAddReturnsZero) {
    for (bool unique : {false, true}) {
        SortedPtrArray array(0, 4, false, unique);
        EXPECT_EQ(array.Add(KeyPtr(42)), 0) << "unique " << unique;
        EXPECT_EQ(array.GetCount(), 1);
    }
}

TEST(SortedPtrArray, AddKeepsKeyOrder) {
    SortedPtrArray array(2, 2, false, true);
    std::vector<int32_t> positions;
    for (uintptr_t key : {30, 10, 20, 40, 5}) {
        positions.push_back(array.Add(KeyPtr(key)));
    }
    // Each value is the slot at the time of that Add: 30 goes to 0, 10 before it to 0, 20 between
    // them to 1, 40 at the end to 3, and 5 at the front to 0. The array grows from 2 to 4 and then
    // 6 on the way.
    EXPECT_THAT(positions, ElementsAre(0, 0, 1, 3, 0));
    EXPECT_THAT(Keys(array), ElementsAre(5, 10, 20, 30, 40));
}

TEST(SortedPtrArray, UniqueKeysRefuseAnEqualKeyBeforeGrowing) {
    SortedPtrArray array(2, 10, false, true);
    array.Add(KeyPtr(10));
    array.Add(KeyPtr(20));
    EXPECT_EQ(array.Add(KeyPtr(20)), -1);
    EXPECT_EQ(array.GetCount(), 2);
    EXPECT_EQ(array.GetCapacity(), 2);  // the refusal comes before any growth
    EXPECT_THAT(Keys(array), ElementsAre(10, 20));
}

TEST(SortedPtrArray, EqualKeysAreAcceptedWithoutUniqueKeys) {
    SortedPtrArray array(2, 2, false, false);
    array.Add(KeyPtr(20));
    array.Add(KeyPtr(10));
    EXPECT_EQ(array.Add(KeyPtr(20)), 1);  // before the held 20
    EXPECT_EQ(array.Add(KeyPtr(10)), 0);
    EXPECT_THAT(Keys(array), ElementsAre(10, 10, 20, 20));
}

TEST(SortedPtrArray, FullArrayWithoutGrowthRefusesAdd) {
    SortedPtrArray array(3, 0, false, false);
    EXPECT_EQ(array.Add(KeyPtr(3)), 0);
    EXPECT_EQ(array.Add(KeyPtr(1)), 0);
    EXPECT_EQ(array.Add(KeyPtr(2)), 1);
    // The refusal here comes from lack of room, not from the key: 0 is new and would belong at the
    // front.
    EXPECT_EQ(array.Add(KeyPtr(0)), -1);
    EXPECT_THAT(Keys(array), ElementsAre(1, 2, 3));
}

// On a miss, position is where the key would be inserted to keep the order: 25 gives 4, between
// the last 20 and 30, and 35 gives 5, the count.
struct SearchCase {
    bool uniqueKeys;
    uintptr_t key;
    int32_t position;
    uintptr_t element;  // 0 for none
};

std::ostream& operator<<(std::ostream& out, const SearchCase& c) {
    return out << "key " << c.key << (c.uniqueKeys ? " unique" : " repeating");
}

class SortedPtrArraySearch : public ::testing::TestWithParam<SearchCase> {};

// Slots 10, 20, 20, 20, 30 placed with InsertAt, so equal keys sit side by side.
TEST_P(SortedPtrArraySearch, OnKeysWithARunOfEquals) {
    const SearchCase& c = GetParam();
    SortedPtrArray array(8, 4, false, c.uniqueKeys);
    int32_t position = 0;
    for (uintptr_t key : {10, 20, 20, 20, 30}) {
        // Add would refuse the repeated 20 when keys are unique, so InsertAt is needed to give
        // both modes the same five slots.
        ASSERT_TRUE(array.InsertAt(position++, KeyPtr(key)));
    }
    position = 99;
    // An element of 0 turns into a null pointer here, which is what Search returns on a miss. With
    // unique keys, 20 is found at slot 2, the midpoint of five slots, while the other mode must go
    // on to the leftmost equal at slot 1.
    EXPECT_EQ(array.Search(c.key, &position), KeyPtr(c.element));
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(array.Search(c.key, nullptr), KeyPtr(c.element));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SortedPtrArraySearch,
    ::testing::Values(SearchCase{false, 20, 1, 20},  // leftmost of the run
                      SearchCase{true, 20, 2, 20},   // the first equal that the halving meets
                      SearchCase{false, 25, 4, 0}, SearchCase{true, 25, 4, 0},
                      SearchCase{false, 5, 0, 0}, SearchCase{true, 5, 0, 0},
                      SearchCase{false, 35, 5, 0}, SearchCase{true, 35, 5, 0},
                      SearchCase{false, 10, 0, 10}, SearchCase{true, 10, 0, 10},
                      SearchCase{false, 30, 4, 30}, SearchCase{true, 30, 4, 30},
                      SearchCase{false, 15, 1, 0}));

TEST(SortedPtrArray, SearchOnAnEmptyArray) {
    for (bool unique : {false, true}) {
        SortedPtrArray array(0, 4, false, unique);
        int32_t position = 99;
        EXPECT_EQ(array.Search(7, &position), nullptr);
        // A miss yields the insertion point 0, unlike the base class Search, which reports -1.
        EXPECT_EQ(position, 0);
    }
}

// Counts the key work, to tell the pointer scan from the key search.
class CountingArray : public SortedPtrArray {
public:
    // Both overrides count and then forward to the base class, so the order and the results stay
    // those of a plain SortedPtrArray.
    explicit CountingArray(bool unique) : SortedPtrArray(0, 16, false, unique) {}
    Key KeyOf(void* element) override {
        ++keyOfCalls;
        return SortedPtrArray::KeyOf(element);
    }
    int Compare(Key key1, Key key2) override {
        ++compareCalls;
        return SortedPtrArray::Compare(key1, key2);
    }
    int keyOfCalls = 0;
    int compareCalls = 0;
};

struct FindCase {
    int32_t count;
    bool uniqueKeys;
    bool keySearch;
};

std::ostream& operator<<(std::ostream& out, const FindCase& c) {
    return out << c.count << " elements" << (c.uniqueKeys ? " unique" : " repeating");
}

class SortedPtrArrayFind : public ::testing::TestWithParam<FindCase> {};

// Below 64 elements Find must compare pointers only, without touching keys; from 64 on it must go
// through the key search. The rows with 63 and 64 sit on either side of that limit.
TEST_P(SortedPtrArrayFind, PathByCount) {
    const FindCase& c = GetParam();
    CountingArray array(c.uniqueKeys);
    for (int32_t i = 0; i < c.count; ++i) {
        ASSERT_EQ(array.Add(KeyPtr(static_cast<uintptr_t>(10 * (i + 1)))), i);
    }
    for (int32_t target : {0, c.count / 2, c.count - 1}) {
        // The Add calls above have already counted key work, so both counters are cleared to
        // measure this one Find.
        array.keyOfCalls = 0;
        array.compareCalls = 0;
        EXPECT_EQ(array.Find(array.GetAt(target)), target);
        if (c.keySearch) {
            EXPECT_GT(array.compareCalls, 0);
            // Since 127 is 2^7 - 1, halving needs at most 7 comparisons; the limit of 8 leaves
            // room for one final equality check.
            EXPECT_LE(array.compareCalls, 8);  // one binary search over at most 127 elements
        } else {
            EXPECT_EQ(array.keyOfCalls, 0);
            EXPECT_EQ(array.compareCalls, 0);
        }
    }
    array.compareCalls = 0;
    EXPECT_EQ(array.Find(KeyPtr(15)), -1);  // not held, between two keys
    EXPECT_EQ(array.compareCalls > 0, c.keySearch);
}

INSTANTIATE_TEST_SUITE_P(Cases, SortedPtrArrayFind,
                         ::testing::Values(FindCase{1, false, false}, FindCase{63, false, false},
                                           FindCase{63, true, false}, FindCase{64, false, true},
                                           FindCase{64, true, true}, FindCase{127, true, true}));

TEST(SortedPtrArray, FindBelowSixtyFourFindsAnElementOutOfOrder) {
    SortedPtrArray array(8, 4, false, true);
    for (uintptr_t key : {30, 20, 10}) {
        array.InsertAt(array.GetCount(), KeyPtr(key));
    }
    // Three elements are few enough for the pointer scan, which ignores order. A key search for 10
    // would meet 20 in the middle, turn left to 30 and give up without reaching slot 2.
    EXPECT_EQ(array.Find(KeyPtr(10)), 2);  // a key search would have missed it
}

}  // namespace
