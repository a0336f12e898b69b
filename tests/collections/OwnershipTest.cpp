// What an array hands to the allocator when it lets go of its elements, and how it survives
// a failed allocation. Runs with TrackingAllocator.cpp in place of the global allocator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <ostream>
#include <vector>

#include "FileRecord.h"
#include "FileRecordList.h"
#include "PtrArray.h"
#include "SortedPtrArray.h"
#include "TestRecords.h"
#include "TrackingAllocator.h"

namespace {

// Every test here reads the allocator's log; under a checker that replaces the allocator they
// would fail for the wrong reason, so each one is skipped, visibly.
template <class Base>
class WithTrackingAllocator : public Base {
protected:
    // GTEST_SKIP returns from SetUp and marks the test skipped, so GoogleTest does not run the
    // body and no expectation is judged against an empty log.
    void SetUp() override {
        if (!tracking_allocator::InPlace()) {
            GTEST_SKIP() << "the global allocator is replaced from outside (memory checker)";
        }
    }
};

class FileRecordListOwnership : public WithTrackingAllocator<::testing::Test> {};
class PtrArrayOwnership : public WithTrackingAllocator<::testing::Test> {};
class PtrArrayAllocationFailure : public WithTrackingAllocator<::testing::Test> {};
class FileRecordListAllocationFailure : public WithTrackingAllocator<::testing::Test> {};

using testing_records::NumberedName;
using testing_records::SetName;
using tracking_allocator::Release;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Returns null when the allocation fails; otherwise the caller owns the record until an owning
// array accepts it. Being a nothrow allocation, it would use up a pending
// FailNextNothrowAllocation, so do not call it between arming a failure and the call meant to meet
// it.
FileRecord* NewRecord(const std::string& name) {
    FileRecord* record = new (std::nothrow) FileRecord;
    if (record != nullptr) {
        SetName(record, name);
    }
    return record;
}

// Turning the pointer into an integer while its object is alive leaves a value that can still be
// compared after the release.
uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Keeps the order of the log, which the callers compare element by element. When a heap-allocated
// array is deleted, its own object appears here too, after any elements it released.
std::vector<uintptr_t> Singles(const std::vector<Release>& log) {
    std::vector<uintptr_t> out;
    for (const Release& r : log) {
        if (!r.array) {
            out.push_back(r.address);
        }
    }
    return out;
}

// count_if yields a signed difference; the cast lets callers compare it with unsigned literals
// such as 1u.
size_t ArrayCount(const std::vector<Release>& log) {
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [](const Release& r) { return r.array; }));
}

// Copies the pointers without following them, so it also works for the fake KeyPtr elements.
std::vector<void*> Contents(const PtrArray& array) {
    std::vector<void*> out;
    for (int32_t i = 0; i < array.GetCount(); ++i) {
        out.push_back(array.GetAt(i));
    }
    return out;
}

// Taken while the elements are alive, to compare with what is released later.
std::vector<uintptr_t> Addresses(const PtrArray& array) {
    // This vector grows as it fills and frees its old buffers through operator delete, so calling
    // the function between StartLog and StopLog would add foreign entries to the log.
    std::vector<uintptr_t> out;
    for (int32_t i = 0; i < array.GetCount(); ++i) {
        out.push_back(Address(array.GetAt(i)));
    }
    return out;
}

// The driver's run: records made with nothrow new, some refused and discarded by their
// maker, the rest released by the list's destruction, each exactly once.
TEST_F(FileRecordListOwnership, DriversListReleasesEveryRecordOnceAtDestruction) {
    const int kFiles = 5000;
    FileRecordList* list = new (std::nothrow) FileRecordList(2048, 512, true, true);
    ASSERT_NE(list, nullptr);
    std::vector<uintptr_t> held;
    for (int i = 0; i < kFiles; ++i) {
        // 2999 shares no factor with 5000, so n takes each value from 0 to 4999 once, in scattered
        // order: 0, 2999, 998, 3997 and so on. No two names in the main sequence collide, and the
        // list has to sort them.
        int n = static_cast<int>((static_cast<long>(i) * 2999) % kFiles);
        FileRecord* record = NewRecord(NumberedName("file", n));
        ASSERT_NE(record, nullptr);
        ASSERT_GE(list->Add(record), 0);
        held.push_back(Address(record));
        if (i % 10 == 0) {
            // The twin's name differs from the one just added only in the case of its prefix, and
            // the list must still treat it as a duplicate. Add returns -1 and takes no ownership,
            // so the delete below is the only release of the twin.
            FileRecord* twin = NewRecord(NumberedName("FILE", n));
            ASSERT_EQ(list->Add(twin), -1);
            delete twin;  // refused: still the caller's
        }
    }
    ASSERT_EQ(list->GetCount(), kFiles);
    // Read before the delete, because the expected release order is the list's index order, not
    // the order of insertion.
    std::vector<uintptr_t> inOrder = Addresses(*list);
    std::vector<uintptr_t> expected = inOrder;
    expected.push_back(Address(list));  // the list object itself goes last

    // The log opens after all growth is over, so slot arrays dropped while the list was filling
    // are not counted and a single array release remains.
    tracking_allocator::StartLog();
    delete list;
    std::vector<Release> log = tracking_allocator::StopLog();

    EXPECT_THAT(Singles(log), ElementsAreArray(expected));
    EXPECT_EQ(ArrayCount(log), 1u);  // the slots
    // held is in insertion order and inOrder in list order; sorting both compares them as sets,
    // showing that the list held exactly the accepted records.
    std::sort(held.begin(), held.end());
    std::sort(inOrder.begin(), inOrder.end());
    EXPECT_EQ(held, inOrder);
}

// The enumerators index the names array in operator<<, so a new or moved one needs the same change
// there and a case in MakeArray.
enum class Kind { kPtrArray, kSortedPtrArray, kFileRecordList };

struct DestroyCase {
    Kind kind;
    bool owns;
};

// Hands back each kind as a PtrArray*, so the test's delete goes through the base type and depends
// on a virtual destructor. The result is null if the allocation fails.
PtrArray* MakeArray(Kind kind, bool owns) {
    switch (kind) {
    case Kind::kPtrArray:
        return new (std::nothrow) PtrArray(8, 8, owns);
    case Kind::kSortedPtrArray:
        return new (std::nothrow) SortedPtrArray(8, 8, owns, true);
    case Kind::kFileRecordList:
        return new (std::nothrow) FileRecordList(8, 8, owns, true);
    }
    return nullptr;
}

// GoogleTest finds this through the parameter's namespace and prints, for example, "SortedPtrArray
// borrowing" instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const DestroyCase& c) {
    const char* names[] = {"PtrArray", "SortedPtrArray", "FileRecordList"};
    return out << names[static_cast<int>(c.kind)] << (c.owns ? " owning" : " borrowing");
}

class PtrArrayDestruction : public WithTrackingAllocator<::testing::TestWithParam<DestroyCase>> {};

TEST_P(PtrArrayDestruction, OwningArraysHandTheirElementsToTheBaseHookFirst) {
    const DestroyCase& c = GetParam();
    PtrArray* array = MakeArray(c.kind, c.owns);
    ASSERT_NE(array, nullptr);
    std::vector<FileRecord*> records;
    for (int i = 0; i < 20; ++i) {
        // 7 and 20 share no factor, so the numbers 0, 7, 14, 1, 8 and so on are distinct, and
        // insertion order differs from name order. Twenty elements also outgrow the initial
        // capacity of 8 before logging starts.
        records.push_back(NewRecord(NumberedName("r", (i * 7) % 20)));
        ASSERT_GE(array->Add(records.back()), 0);
    }
    std::vector<uintptr_t> expected;  // the elements, in order, when owned
    // A borrowing array leaves expected empty, so the checks below then allow just two releases:
    // the slots at index 0 and the object at index 1.
    if (c.owns) {
        expected = Addresses(*array);
    }
    uintptr_t object = Address(array);

    tracking_allocator::StartLog();
    delete array;
    std::vector<Release> log = tracking_allocator::StopLog();
    // Borrowed records are still the test's to free. This happens after StopLog, so they stay out
    // of the log, and before the ASSERT, which would return early and leak them.
    if (!c.owns) {
        for (FileRecord* record : records) {
            delete record;
        }
    }

    // Must be fatal: the loop and the two checks after it index the log by expected.size(). With
    // 20 owned elements the log has 22 entries.
    ASSERT_EQ(log.size(), expected.size() + 2);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log[i].address, expected[i]) << "release " << i;
        EXPECT_FALSE(log[i].array);
    }
    EXPECT_TRUE(log[expected.size()].array);  // then the slots
    EXPECT_FALSE(log.back().array);           // then the object
    EXPECT_EQ(log.back().address, object);
}

// Pairs each of the three kinds with both ownership modes; a TEST_P without an instantiation has
// no cases to run.
INSTANTIATE_TEST_SUITE_P(Cases, PtrArrayDestruction,
                         ::testing::Values(DestroyCase{Kind::kPtrArray, true},
                                           DestroyCase{Kind::kPtrArray, false},
                                           DestroyCase{Kind::kSortedPtrArray, true},
                                           DestroyCase{Kind::kSortedPtrArray, false},
                                           DestroyCase{Kind::kFileRecordList, true},
                                           DestroyCase{Kind::kFileRecordList, false}));

TEST_F(PtrArrayOwnership, ClearReleasesEachOnceAndDestructionReleasesNoneAgain) {
    PtrArray* array = new (std::nothrow) PtrArray(4, 4, true);
    ASSERT_NE(array, nullptr);
    // The fifth Add raises the capacity from 4 to 8, before logging starts. Clear must then keep
    // that 8 while the count drops to 0.
    for (int i = 0; i < 6; ++i) {
        array->Add(NewRecord(NumberedName("c", i)));
    }
    std::vector<uintptr_t> records = Addresses(*array);
    uintptr_t object = Address(array);
    tracking_allocator::StartLog();
    array->Clear();
    std::vector<Release> cleared = tracking_allocator::StopLog();
    EXPECT_THAT(Singles(cleared), ElementsAreArray(records));
    EXPECT_EQ(ArrayCount(cleared), 0u);  // the storage stays
    EXPECT_EQ(array->GetCount(), 0);
    EXPECT_EQ(array->GetCapacity(), 8);

    tracking_allocator::StartLog();
    delete array;
    std::vector<Release> destroyed = tracking_allocator::StopLog();
    // With the count already 0, the destructor has no elements to hand over, so the object is the
    // one single release left.
    EXPECT_THAT(Singles(destroyed), ElementsAre(object));
    EXPECT_EQ(ArrayCount(destroyed), 1u);
}

TEST_F(PtrArrayOwnership, DeleteReleasesOnlyWhatTheArrayOwns) {
    FileRecord* p = NewRecord("p");
    FileRecord* q = NewRecord("q");
    uintptr_t qAddress = Address(q);
    FileRecord* stranger = NewRecord("s");
    {
        PtrArray owning(4, 4, true);
        owning.Add(p);
        owning.Add(q);
        // The results go into locals and are checked after StopLog, which keeps the assertion
        // macros out of the logged window.
        tracking_allocator::StartLog();
        bool deleted = owning.Delete(q);
        // An owning array must not release a pointer it does not hold: Delete reports false and
        // the stranger stays the test's to free.
        bool deletedStranger = owning.Delete(stranger);
        std::vector<Release> log = tracking_allocator::StopLog();
        EXPECT_TRUE(deleted);
        EXPECT_FALSE(deletedStranger);
        EXPECT_THAT(Singles(log), ElementsAre(qAddress));
        EXPECT_THAT(Contents(owning), ElementsAre(p));
    }  // releases p
    FileRecord* r = NewRecord("r");
    {
        PtrArray borrowing(4, 4, false);
        borrowing.Add(r);
        tracking_allocator::StartLog();
        bool deleted = borrowing.Delete(r);
        // One element in a capacity of 4 needs no growth, so no old slot array is released and the
        // log can be expected to be entirely empty.
        borrowing.Add(stranger);
        borrowing.Clear();
        std::vector<Release> log = tracking_allocator::StopLog();
        EXPECT_TRUE(deleted);
        EXPECT_TRUE(log.empty());
    }
    delete r;
    delete stranger;
}

// A derived hook serves Delete, but the destructor's Clear runs after the derived part is
// gone and reaches the base hook, which releases the records.
class HookedList : public FileRecordList {
public:
    // The list borrows the vector, which must outlive every call to OnDelete.
    explicit HookedList(std::vector<uintptr_t>* seen)
        : FileRecordList(4, 4, true, true), seen_(seen) {}
    // Notes the address before passing the element on, since the base hook releases it. The
    // push_back runs inside the caller's logged window, so the vector needs spare capacity
    // beforehand.
    void OnDelete(void* element) override {
        seen_->push_back(Address(element));
        FileRecordList::OnDelete(element);
    }

private:
    std::vector<uintptr_t>* seen_;
};

TEST_F(FileRecordListOwnership, DestructionReachesTheBaseHookEvenWhenOverridden) {
    std::vector<uintptr_t> seen;
    seen.reserve(8);  // no allocation inside the logged window
    HookedList* list = new (std::nothrow) HookedList(&seen);
    ASSERT_NE(list, nullptr);
    FileRecord* a = NewRecord("a");
    FileRecord* b = NewRecord("b");
    FileRecord* c = NewRecord("c");
    // Added as c, a, b but held as a, b, c; once b is deleted, destruction must release a, then c,
    // then the list object.
    list->Add(c);
    list->Add(a);
    list->Add(b);
    const uintptr_t addressA = Address(a), addressB = Address(b), addressC = Address(c);
    const uintptr_t object = Address(list);

    tracking_allocator::StartLog();
    list->Delete(b);
    std::vector<Release> deleted = tracking_allocator::StopLog();
    EXPECT_THAT(seen, ElementsAre(addressB));
    EXPECT_THAT(Singles(deleted), ElementsAre(addressB));

    tracking_allocator::StartLog();
    delete list;
    std::vector<Release> destroyed = tracking_allocator::StopLog();
    EXPECT_THAT(seen, ElementsAre(addressB));  // the override saw nothing more
    EXPECT_THAT(Singles(destroyed), ElementsAre(addressA, addressC, object));
}

TEST_F(PtrArrayAllocationFailure, GrowthFailureKeepsElementsAndStorage) {
    void* p = testing_records::KeyPtr(0x10);
    void* q = testing_records::KeyPtr(0x20);
    void* r = testing_records::KeyPtr(0x30);
    // The array must not own its elements here: the KeyPtr values point to no allocated memory, so
    // releasing one would be invalid.
    PtrArray array(2, 2, false);
    array.Add(p);
    array.Add(q);
    tracking_allocator::FailNextNothrowAllocation();
    EXPECT_EQ(array.Add(r), -1);
    // A used-up failure proves that Add really reached the allocator and did not return -1 for
    // another reason.
    EXPECT_FALSE(tracking_allocator::NothrowFailurePending());
    EXPECT_EQ(array.GetCount(), 2);
    EXPECT_EQ(array.GetCapacity(), 2);
    EXPECT_THAT(Contents(array), ElementsAre(p, q));
    // The failure applies to one allocation, so the same call now succeeds, giving index 2 and
    // capacity 2 + 2 = 4.
    EXPECT_EQ(array.Add(r), 2);
    EXPECT_EQ(array.GetCapacity(), 4);
    EXPECT_THAT(Contents(array), ElementsAre(p, q, r));
}

TEST_F(PtrArrayAllocationFailure, SetCapacityFailureLeavesTheArrayUnchanged) {
    void* p = testing_records::KeyPtr(0x10);
    PtrArray array(4, 4, false);
    array.Add(p);
    tracking_allocator::FailNextNothrowAllocation();
    // A refused request must report false and keep the old storage; the same request below then
    // succeeds and carries the element over.
    EXPECT_FALSE(array.SetCapacity(100));
    EXPECT_FALSE(tracking_allocator::NothrowFailurePending());
    EXPECT_EQ(array.GetCapacity(), 4);
    EXPECT_THAT(Contents(array), ElementsAre(p));
    EXPECT_TRUE(array.SetCapacity(100));
    EXPECT_THAT(Contents(array), ElementsAre(p));
}

TEST_F(PtrArrayAllocationFailure, FailedInitialStorageLeavesCapacityZeroAndGrowsLater) {
    tracking_allocator::FailNextNothrowAllocation();
    // The array lives on the stack, so the armed failure hits its slot storage; with nothrow new
    // the array object itself would take it. The constructor returns no result, so a capacity of 0
    // is the visible sign. The first Add then grows by the step, 0 + 3 = 3, not to the requested
    // 8.
    PtrArray array(8, 3, false);
    EXPECT_FALSE(tracking_allocator::NothrowFailurePending());
    EXPECT_EQ(array.GetCapacity(), 0);
    EXPECT_EQ(array.Add(testing_records::KeyPtr(0x10)), 0);
    EXPECT_EQ(array.GetCapacity(), 3);
}

// The capacity follows the growth step while the storage is taken half as large again, so a
// failed allocation shows only at the growth that needs new storage, and leaves the array as
// it was.
TEST_F(PtrArrayAllocationFailure, OnlyAGrowthPastTheStorageAllocates) {
    PtrArray array(4, 1, false);
    // The first four keys fill the initial storage. The fifth raises the capacity by 1 to 5, while
    // the storage goes from 4 to 4 + 2 = 6.
    for (uintptr_t i = 0; i < 5; ++i) {
        ASSERT_EQ(array.Add(testing_records::KeyPtr(0x10 * (i + 1))), static_cast<int32_t>(i));
    }
    EXPECT_EQ(array.GetCapacity(), 5);  // storage for 6 taken
    tracking_allocator::FailNextNothrowAllocation();
    // The sixth element fits the storage already taken, so the capacity moves to 6 and the armed
    // failure stays pending. It then strikes the seventh Add, the first to need more than 6 slots.
    EXPECT_EQ(array.Add(testing_records::KeyPtr(0x60)), 5);
    EXPECT_TRUE(tracking_allocator::NothrowFailurePending());  // no allocation made
    EXPECT_EQ(array.GetCapacity(), 6);
    EXPECT_EQ(array.Add(testing_records::KeyPtr(0x70)), -1);
    EXPECT_FALSE(tracking_allocator::NothrowFailurePending());
    EXPECT_EQ(array.GetCount(), 6);
    EXPECT_EQ(array.GetCapacity(), 6);
    EXPECT_EQ(array.GetAt(5), testing_records::KeyPtr(0x60));
    EXPECT_EQ(array.Add(testing_records::KeyPtr(0x70)), 6);
    EXPECT_EQ(array.GetCapacity(), 7);
}

// The driver's list over many records: its capacity steps by 512, but its storage is
// replaced only a few times, not at every step (each replacement copies every slot).
TEST_F(PtrArrayOwnership, LongGrowthReplacesTheStorageOnlyAFewTimes) {
    PtrArray array(2048, 512, false);
    const int kAdds = 200000;
    tracking_allocator::StartLog();
    for (int i = 0; i < kAdds; ++i) {
        // The added 1 keeps the first key from being a null pointer and makes the last key equal
        // kAdds, as checked at the end.
        ASSERT_EQ(array.Add(testing_records::KeyPtr(static_cast<uintptr_t>(i) + 1)), i);
        // Integer division rounds the excess over 2048 up to whole steps of 512. At i = 2048 it
        // gives 2048 + 512 = 2560, which holds through i = 2559; i = 2560 gives 3072.
        ASSERT_EQ(array.GetCapacity(), i < 2048 ? 2048 : 2048 + (i - 2048 + 512) / 512 * 512);
    }
    const std::vector<Release> log = tracking_allocator::StopLog();
    // 2048 growing by half again reaches 200,000 in 12 steps; by 512 it took 387.
    EXPECT_LE(ArrayCount(log), 12u);
    EXPECT_EQ(array.GetAt(kAdds - 1), testing_records::KeyPtr(kAdds));
}

TEST_F(FileRecordListAllocationFailure, RefusedGrowthKeepsTheOrder) {
    // Declared before the list so that it is destroyed after it. The records live inside the
    // store's deque and cannot be deleted singly, hence a list that does not own them.
    testing_records::RecordStore store;
    FileRecordList list(2, 2, false, true);
    list.Add(store.Make("d"));
    list.Add(store.Make("b"));
    FileRecord* c = store.Make("c");
    tracking_allocator::FailNextNothrowAllocation();
    EXPECT_EQ(list.Add(c), -1);
    EXPECT_FALSE(tracking_allocator::NothrowFailurePending());
    EXPECT_EQ(list.GetCapacity(), 2);
    // Index 1 puts c between b and d, so the refused attempt neither shifted a slot nor left a
    // gap.
    EXPECT_EQ(list.Add(c), 1);
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        names.push_back(static_cast<FileRecord*>(list.GetAt(i))->name);
    }
    EXPECT_THAT(names, ElementsAre("b", "c", "d"));
}

}  // namespace
