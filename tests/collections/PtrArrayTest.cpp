/*
 * Pins the behaviour of PtrArray, a growable array of untyped pointers: capacity growth, insertion
 * and removal by position, lookup by key and by identity, key comparison, and the OnDelete release
 * hook. The table-driven suites build a small array, make the call under test and compare the
 * outcome with the expected row. Most elements are integers cast to pointers that must not be
 * dereferenced or released, so those arrays are built with false as the last constructor argument.
 * Ownership has its own tests: subclasses record what reaches the hook, stack records show that
 * nothing is released, and heap records go through Delete, Clear and destruction.
 */
#include "PtrArray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <ostream>
#include <vector>

#include "TestRecords.h"

namespace {

using testing_records::KeyPtr;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Reads the array back through GetCount and GetAt alone, so spare slots stay out of the result and
// a slot that wrongly reads as null shows up as a null entry.
std::vector<void*> Contents(const PtrArray& array) {
    std::vector<void*> out;
    for (int32_t i = 0; i < array.GetCount(); ++i) {
        out.push_back(array.GetAt(i));
    }
    return out;
}

// Four distinct non-null values, so that a lost, doubled or misplaced element changes the compared
// contents. They are only compared as pointers, never followed.
void* const kP = KeyPtr(0x1000);
void* const kQ = KeyPtr(0x2000);
void* const kR = KeyPtr(0x3000);
void* const kX = KeyPtr(0x4000);

// Records what reaches the hook instead of releasing anything.
class RecordingArray : public PtrArray {
public:
    // Room for 8 means the three-element tests never reallocate. The false still matters although
    // OnDelete is overridden: while the base destructor runs, a virtual call resolves to the base
    // version, and the held values are not real objects.
    RecordingArray() : PtrArray(8, 4, false) {}
    void OnDelete(void* element) override { deleted.push_back(element); }
    std::vector<void*> deleted;
};

// The field adds counts attempts, not successes: capacity 3 with growBy 0 and 4 adds ends with
// countAfter 3, because the last attempt is refused.
struct GrowthCase {
    int32_t initialCapacity;
    int32_t growBy;
    int adds;
    int32_t capacityAfter;
    int32_t countAfter;
};

// GoogleTest prints a parameter through this operator when a test fails, instead of dumping its
// raw bytes. It has to live in the same namespace as the struct to be found by argument-dependent
// lookup.
std::ostream& operator<<(std::ostream& out, const GrowthCase& c) {
    return out << "capacity " << c.initialCapacity << " growBy " << c.growBy << " adds " << c.adds;
}

class PtrArrayGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(PtrArrayGrowth, CapacityAndCountAfterAdds) {
    const GrowthCase& c = GetParam();
    PtrArray array(c.initialCapacity, c.growBy, false);
    std::vector<void*> accepted;
    for (int i = 0; i < c.adds; ++i) {
        // Starting at 0x100 keeps each element non-null and distinct, so the final comparison also
        // proves the order after several reallocations.
        void* element = KeyPtr(0x100 + static_cast<uintptr_t>(i));
        int32_t position = array.Add(element);
        if (position >= 0) {
            // An accepted element must land at the old count. Refused ones are left out of the
            // vector, so its size stays equal to the expected count and the next position is
            // checked correctly.
            EXPECT_EQ(position, static_cast<int32_t>(accepted.size()));
            accepted.push_back(element);
        } else {
            EXPECT_EQ(position, -1);
        }
    }
    EXPECT_EQ(array.GetCapacity(), c.capacityAfter);
    EXPECT_EQ(array.GetCount(), c.countAfter);
    EXPECT_THAT(Contents(array), ElementsAreArray(accepted));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PtrArrayGrowth,
    ::testing::Values(GrowthCase{0, 4, 0, 0, 0},            // nothing allocated until needed
                      GrowthCase{0, 4, 1, 4, 1},            // first insertion grows by growBy
                      GrowthCase{-5, 2, 1, 2, 1},           // negative capacity counts as 0
                      GrowthCase{3, 0, 4, 3, 3},            // full and growBy 0: refused
                      GrowthCase{3, -7, 4, 3, 3},           // negative growBy counts as 0
                      GrowthCase{0, 0, 1, 0, 0},            // never any room
                      GrowthCase{2, 3, 10, 11, 10},         // 2, 5, 8, 11, order kept across copies
                      GrowthCase{1, INT32_MAX, 2, 1, 1}));  // growth past INT32_MAX refused

// The after list is the whole expected content. Refused rows repeat P, Q, R, which requires a
// failed InsertAt to leave the array untouched.
struct InsertCase {
    int32_t position;
    bool accepted;
    std::vector<void*> after;
};

std::ostream& operator<<(std::ostream& out, const InsertCase& c) {
    return out << "InsertAt " << c.position;
}

class PtrArrayInsertAt : public ::testing::TestWithParam<InsertCase> {};

TEST_P(PtrArrayInsertAt, OnPQRWithSpareSlots) {
    const InsertCase& c = GetParam();
    PtrArray array(8, 4, false);
    array.Add(kP);
    array.Add(kQ);
    array.Add(kR);
    EXPECT_EQ(array.InsertAt(c.position, kX), c.accepted);
    EXPECT_THAT(Contents(array), ElementsAreArray(c.after));
    // Four elements at most fit in 8 slots, so neither an accepted nor a refused insertion may
    // change the capacity.
    EXPECT_EQ(array.GetCapacity(), 8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PtrArrayInsertAt,
    ::testing::Values(InsertCase{3, true, {kP, kQ, kR, kX}},  // at the count: appends
                      InsertCase{0, true, {kX, kP, kQ, kR}}, InsertCase{1, true, {kP, kX, kQ, kR}},
                      InsertCase{2, true, {kP, kQ, kX, kR}},
                      InsertCase{4, false, {kP, kQ, kR}},  // count + 1, spare slots or not
                      InsertCase{7, false, {kP, kQ, kR}}, InsertCase{-1, false, {kP, kQ, kR}},
                      InsertCase{INT32_MIN, false, {kP, kQ, kR}}));

TEST(PtrArray, InsertAtFullArrayGrowsAndMovesTheTail) {
    PtrArray array(3, 2, false);
    array.Add(kP);
    array.Add(kQ);
    array.Add(kR);
    // The array is full at 3, so the insertion must first grow it to 3 + 2 = 5 and then shift Q
    // and R from slots 1 and 2 to slots 2 and 3. Both steps have to preserve the elements around
    // the gap.
    ASSERT_TRUE(array.InsertAt(1, kX));
    EXPECT_EQ(array.GetCapacity(), 5);
    EXPECT_THAT(Contents(array), ElementsAre(kP, kX, kQ, kR));
}

TEST(PtrArray, GetAtOutsideTheCountIsNullEvenWithSpareSlots) {
    PtrArray array(8, 4, false);
    array.Add(kP);
    array.Add(kQ);
    array.Add(kR);
    EXPECT_EQ(array.GetAt(2), kR);
    // Positions 3, 4 and 7 lie inside the capacity of 8 but past the count of 3; 8 is the first
    // one past the storage itself. The extremes catch a bounds check that overflows or ignores the
    // sign.
    for (int32_t position : {3, 4, 7, 8, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(array.GetAt(position), nullptr) << "position " << position;
    }
    // Slots freed by a removal are spare again.
    array.RemoveAt(2);
    EXPECT_EQ(array.GetAt(2), nullptr);
}

TEST(PtrArray, SetCapacityWithoutChangeSucceeds) {
    PtrArray empty(0, 4, false);
    // A negative capacity counts as 0, which this array already has, so these calls succeed as
    // no-ops rather than fail as bad arguments.
    EXPECT_TRUE(empty.SetCapacity(-1));
    EXPECT_TRUE(empty.SetCapacity(INT32_MIN));
    EXPECT_TRUE(empty.SetCapacity(0));
    EXPECT_EQ(empty.GetCapacity(), 0);
    EXPECT_EQ(empty.GetCount(), 0);

    PtrArray array(4, 4, false);
    array.Add(kP);
    array.Add(kQ);
    EXPECT_TRUE(array.SetCapacity(4));
    EXPECT_EQ(array.GetCapacity(), 4);
    EXPECT_THAT(Contents(array), ElementsAre(kP, kQ));
}

TEST(PtrArray, SetCapacityKeepsTheElements) {
    PtrArray array(2, 0, false);
    array.Add(kP);
    array.Add(kQ);
    // A growBy of 0 only stops automatic growth; an explicit SetCapacity can still enlarge the
    // array.
    ASSERT_TRUE(array.SetCapacity(100));
    EXPECT_EQ(array.GetCapacity(), 100);
    EXPECT_THAT(Contents(array), ElementsAre(kP, kQ));
    ASSERT_TRUE(array.SetCapacity(2));  // down to the count: nothing lost
    EXPECT_EQ(array.GetCapacity(), 2);
    EXPECT_THAT(Contents(array), ElementsAre(kP, kQ));
    EXPECT_EQ(array.Add(kR), -1);  // growBy 0 and full
}

TEST(PtrArray, SetCapacityBelowTheCountIsRefused) {
    PtrArray array(4, 4, false);
    array.Add(kP);
    array.Add(kQ);
    EXPECT_FALSE(array.SetCapacity(1));
    // The value -1 counts as 0, which is below the count of 2, so it is refused like 1. Shrinking
    // must not be usable as a way to drop held elements.
    EXPECT_FALSE(array.SetCapacity(-1));
    EXPECT_EQ(array.GetCapacity(), 4);
    EXPECT_THAT(Contents(array), ElementsAre(kP, kQ));
}

TEST(PtrArray, SetCapacityNegativeReleasesTheStorageOfAnEmptyArray) {
    PtrArray array(16, 4, false);
    // With no elements held, 0 slots are enough and the request succeeds. The array stays usable:
    // the next Add grows it from 0 by growBy to 4.
    EXPECT_TRUE(array.SetCapacity(-3));
    EXPECT_EQ(array.GetCapacity(), 0);
    EXPECT_EQ(array.Add(kP), 0);
    EXPECT_EQ(array.GetCapacity(), 4);
}

struct CompareCase {
    PtrArray::Key key1;
    PtrArray::Key key2;
    int expected;
};

// Only the top bit set, whatever the width of Key. Read as a signed number it would be negative
// and sort before 0, so the rows using it fail if the comparison is signed.
const PtrArray::Key kHighBit = PtrArray::Key(1) << (sizeof(PtrArray::Key) * CHAR_BIT - 1);
const PtrArray::Key kMaxKey = ~PtrArray::Key(0);

std::ostream& operator<<(std::ostream& out, const CompareCase& c) {
    return out << std::hex << "0x" << c.key1 << " vs 0x" << c.key2;
}

class PtrArrayCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(PtrArrayCompare, UnsignedThreeWay) {
    const CompareCase& c = GetParam();
    PtrArray array(0, 0, false);
    EXPECT_EQ(array.Compare(c.key1, c.key2), c.expected);
    // Swapping the arguments must flip the sign, and 0 stays 0. Each row therefore covers both
    // directions, and the results must be exactly -1, 0 or 1.
    EXPECT_EQ(array.Compare(c.key2, c.key1), -c.expected);
}

// In the last row the mask keeps 2^32 where Key is wider than 32 bits, and a difference cut to a
// 32-bit int would then be 0 and look equal. With a 32-bit Key the mask leaves 0, hence the
// expected 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PtrArrayCompare,
    ::testing::Values(CompareCase{1, 2, -1}, CompareCase{7, 7, 0}, CompareCase{0, kMaxKey, -1},
                      CompareCase{kHighBit, kHighBit - 1, 1}, CompareCase{kHighBit, 0, 1},
                      CompareCase{kMaxKey, kMaxKey - 1, 1},
                      // The difference would not fit an int.
                      CompareCase{0x100000000ull & kMaxKey, 0, sizeof(PtrArray::Key) > 4 ? 1 : 0}));

TEST(PtrArray, KeyOfIsThePointer) {
    PtrArray array(0, 0, false);
    // The default key is the pointer value itself. This is what lets the tests choose an element's
    // key simply by calling KeyPtr.
    EXPECT_EQ(array.KeyOf(kQ), reinterpret_cast<PtrArray::Key>(kQ));
    EXPECT_EQ(array.KeyOf(nullptr), PtrArray::Key(0));
}

TEST(PtrArray, SearchScansFromTheFront) {
    PtrArray array(8, 4, false);
    // Deliberately unsorted and with 10 in slots 1 and 3: the base Search may not assume any
    // order, and must report slot 1 for key 10.
    for (uintptr_t key : {30, 10, 20, 10}) {
        array.Add(KeyPtr(key));
    }
    struct {
        uintptr_t key;
        int32_t position;
        void* element;
    } cases[] = {{30, 0, KeyPtr(30)},
                 {10, 1, KeyPtr(10)},
                 {20, 2, KeyPtr(20)},
                 {25, -1, nullptr},
                 {0, -1, nullptr}};
    for (const auto& c : cases) {
        // Preset to a value no case expects, so a Search that leaves the output unwritten is
        // noticed. The output is also optional, as the call with nullptr below checks.
        int32_t position = 99;
        EXPECT_EQ(array.Search(c.key, &position), c.element) << "key " << c.key;
        EXPECT_EQ(position, c.position) << "key " << c.key;
        EXPECT_EQ(array.Search(c.key, nullptr), c.element) << "key " << c.key;
    }
    PtrArray empty(0, 0, false);
    int32_t position = 99;
    EXPECT_EQ(empty.Search(10, &position), nullptr);
    EXPECT_EQ(position, -1);
}

TEST(PtrArray, FindIsByIdentityAndTakesTheFirst) {
    PtrArray array(8, 4, false);
    array.Add(kP);
    array.Add(kQ);
    array.Add(kP);
    EXPECT_EQ(array.Find(kP), 0);
    EXPECT_EQ(array.Find(kQ), 1);
    EXPECT_EQ(array.Find(kR), -1);
    // Only three of the eight slots are in use, so this also requires that spare slots are not
    // matched, whatever they contain.
    EXPECT_EQ(array.Find(nullptr), -1);
}

struct RemoveAtCase {
    int32_t position;
    bool removed;
    std::vector<void*> after;
};

std::ostream& operator<<(std::ostream& out, const RemoveAtCase& c) {
    return out << "RemoveAt " << c.position;
}

class PtrArrayRemoveAt : public ::testing::TestWithParam<RemoveAtCase> {};

TEST_P(PtrArrayRemoveAt, OnPQR) {
    const RemoveAtCase& c = GetParam();
    PtrArray array(8, 4, false);
    array.Add(kP);
    array.Add(kQ);
    array.Add(kR);
    EXPECT_EQ(array.RemoveAt(c.position), c.removed);
    EXPECT_THAT(Contents(array), ElementsAreArray(c.after));
    // Removal closes the gap but keeps the storage: the capacity stays 8 whether or not anything
    // was removed.
    EXPECT_EQ(array.GetCapacity(), 8);
}

INSTANTIATE_TEST_SUITE_P(Cases, PtrArrayRemoveAt,
                         ::testing::Values(RemoveAtCase{0, true, {kQ, kR}},
                                           RemoveAtCase{1, true, {kP, kR}},
                                           RemoveAtCase{2, true, {kP, kQ}},
                                           RemoveAtCase{3, false, {kP, kQ, kR}},
                                           RemoveAtCase{-1, false, {kP, kQ, kR}},
                                           RemoveAtCase{INT32_MAX, false, {kP, kQ, kR}}));

TEST(PtrArray, RemoveTakesOutTheFirstOccurrenceOnly) {
    PtrArray array(8, 4, false);
    array.Add(kP);
    array.Add(kQ);
    array.Add(kP);
    EXPECT_TRUE(array.Remove(kP));
    EXPECT_THAT(Contents(array), ElementsAre(kQ, kP));
    EXPECT_FALSE(array.Remove(kR));
    EXPECT_THAT(Contents(array), ElementsAre(kQ, kP));
}

TEST(PtrArray, DeleteHandsTheElementToTheHookOnce) {
    RecordingArray array;
    array.Add(kP);
    array.Add(kQ);
    array.Add(kR);
    // Delete takes the element out of the array and passes it to OnDelete, whereas Remove only
    // takes it out. An element that is not held must not reach the hook, as the calls below check.
    EXPECT_TRUE(array.Delete(kQ));
    EXPECT_THAT(Contents(array), ElementsAre(kP, kR));
    EXPECT_THAT(array.deleted, ElementsAre(kQ));

    EXPECT_FALSE(array.Delete(kQ));  // no longer held
    EXPECT_FALSE(array.Delete(kX));
    EXPECT_THAT(array.deleted, ElementsAre(kQ));
    EXPECT_EQ(array.GetCount(), 2);
}

TEST(PtrArray, ClearHandsEachElementToTheHookInOrder) {
    RecordingArray array;
    array.Add(kP);
    array.Add(kQ);
    array.Add(kR);
    array.Clear();
    EXPECT_THAT(array.deleted, ElementsAre(kP, kQ, kR));
    EXPECT_EQ(array.GetCount(), 0);
    // Clear empties the array but keeps its storage, so it can be refilled without growing.
    EXPECT_EQ(array.GetCapacity(), 8);
    EXPECT_EQ(array.GetAt(0), nullptr);

    array.Clear();  // nothing left: the hook is not called again
    EXPECT_THAT(array.deleted, ElementsAre(kP, kQ, kR));

    EXPECT_EQ(array.Add(kX), 0);  // usable again
    EXPECT_THAT(Contents(array), ElementsAre(kX));
}

// A hook that takes the element out as well: the walk reads the count afresh and must not
// hand anything to the hook twice or read past the held elements.
class SelfRemovingArray : public PtrArray {
public:
    SelfRemovingArray() : PtrArray(8, 4, false) {}
    void OnDelete(void* element) override {
        deleted.push_back(element);
        // Changes the array while Clear is still walking it, which shifts the later elements down
        // by one slot.
        Remove(element);
    }
    std::vector<void*> deleted;
};

TEST(PtrArray, ClearWithAHookThatRemovesNeverRepeatsAnElement) {
    SelfRemovingArray array;
    array.Add(kP);
    array.Add(kQ);
    array.Add(kR);
    array.Clear();
    // Slot 0 hands over P, whose removal leaves Q, R. Slot 1 then hands over R, leaving only Q,
    // and the next index 2 is past the count of 1, so the walk ends. Q never reaches the hook, yet
    // the count still ends at 0.
    EXPECT_THAT(array.deleted, ElementsAre(kP, kR));  // q moved down to a visited slot
    EXPECT_EQ(array.GetCount(), 0);
}

// The base hook of an array that does not own its elements leaves them alone: these are
// objects on the stack, which any release would turn into a crash or a checker error.
TEST(PtrArray, NonOwningArrayNeverReleasesItsElements) {
    FileRecord a{}, b{}, c{};
    testing_records::SetName(&a, "a");
    testing_records::SetName(&b, "b");
    testing_records::SetName(&c, "c");
    {
        // Two slots for three records, so the third Add also takes the array through a growth step
        // with real objects.
        PtrArray array(2, 2, false);
        array.Add(&a);
        array.Add(&b);
        array.Add(&c);
        EXPECT_TRUE(array.Delete(&b));
        EXPECT_EQ(array.GetCount(), 2);
        array.Clear();
        EXPECT_EQ(array.GetCount(), 0);
        array.Add(&a);
        array.Add(&c);
    }  // destroyed holding a and c
    EXPECT_STREQ(a.name, "a");
    EXPECT_STREQ(b.name, "b");
    EXPECT_STREQ(c.name, "c");
}

// Owning arrays release what they are handed; the memory checkers see a leak or a double
// release here if the hook or the destructor gets it wrong (counted in collections_alloc_tests).
TEST(PtrArray, OwningArrayReleasesThroughDeleteClearAndDestruction) {
    PtrArray array(4, 4, true);
    // Twelve records take the capacity from 4 through 8 to 12, so the releases below also cover
    // pointers that were copied during growth.
    for (int i = 0; i < 12; ++i) {
        FileRecord* record = new (std::nothrow) FileRecord;
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(array.Add(record), i);
    }
    void* second = array.GetAt(1);
    EXPECT_TRUE(array.Delete(second));
    // No record is allocated between the two calls, so the old address cannot have been reused and
    // nothing held can match it.
    EXPECT_FALSE(array.Delete(second));
    array.Clear();
    EXPECT_EQ(array.GetCount(), 0);
    EXPECT_EQ(array.GetCapacity(), 12);
    // These five records and the null below are left in the array on purpose, so that the
    // destructor has something to release.
    for (int i = 0; i < 5; ++i) {
        array.Add(new (std::nothrow) FileRecord);
    }
    array.Add(nullptr);  // a null element is harmless to release
}

}  // namespace
