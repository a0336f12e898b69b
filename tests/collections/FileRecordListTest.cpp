/*
 * Checks how a list of file records orders, refuses, finds and grows. Names are compared byte by
 * byte as unsigned values with only A to Z folded to small letters, and that one comparison
 * decides both the position Add returns and what counts as a duplicate. Find goes further and
 * answers for the record itself, so an equal name in another record is a miss. Most lists here do
 * not own their records, which come from a RecordStore declared before the list; the driver's list
 * owns what it accepts.
 */
#include "FileRecordList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "FileRecord.h"
#include "TestRecords.h"

namespace {

using testing_records::NumberedName;
using testing_records::RecordStore;
using ::testing::ElementsAre;

// A key is the record's address as an integer, so Compare has to turn it back into a record to
// reach the name.
PtrArray::Key KeyOfRecord(const FileRecord* record) {
    return reinterpret_cast<PtrArray::Key>(record);
}

// The array hands out untyped pointers, so this may be used only on arrays that hold FileRecord
// objects.
std::vector<std::string> Names(const PtrArray& array) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < array.GetCount(); ++i) {
        out.push_back(static_cast<const FileRecord*>(array.GetAt(i))->name);
    }
    return out;
}

// `expected` is the exact result of comparing `first` with `second`, not just its sign.
struct NameCase {
    const char* first;
    const char* second;
    int expected;
};

// Lets the test framework print a case readably: bytes outside printable ASCII come out as hex, so
// 0xC4 is written as \xC4.
std::ostream& operator<<(std::ostream& out, const NameCase& c) {
    out << '"';
    // The middle piece closes the first name's quotes and opens the second's, giving "a" vs "a_".
    for (const char* s : {c.first, "\" vs \"", c.second}) {
        for (; *s != 0; ++s) {
            // Where char is signed, a byte such as 0xC4 would be negative: it would miss the upper
            // test, and its shifted value could not index the digits.
            unsigned char byte = static_cast<unsigned char>(*s);
            if (byte >= 0x7F || byte < 0x20) {
                static const char kHex[] = "0123456789ABCDEF";
                out << "\\x" << kHex[byte >> 4] << kHex[byte & 15];
            } else {
                out << *s;
            }
        }
    }
    return out << '"';
}

class FileRecordListCompare : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileRecordListCompare, NameOrder) {
    const NameCase& c = GetParam();
    RecordStore store;
    FileRecord* a = store.Make(c.first);
    FileRecord* b = store.Make(c.second);
    FileRecordList list(0, 0, false, true);
    EXPECT_EQ(list.Compare(KeyOfRecord(a), KeyOfRecord(b)), c.expected);
    // Swapping the arguments must flip the result; a one-sided comparison would make a sorted
    // search depend on the argument order.
    EXPECT_EQ(list.Compare(KeyOfRecord(b), KeyOfRecord(a)), -c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileRecordListCompare,
    ::testing::Values(NameCase{"a", "a_", -1},   // the end sorts before any byte
                      NameCase{"a_", "ab", -1},  // 0x5F before the letters
                      NameCase{"ab", "b", -1},
                      NameCase{"_x", "A", -1},  // capitals fold down, so "_" stays before
                      NameCase{"_x", "a", -1}, NameCase{"[", "a", -1}, NameCase{"`", "A", -1},
                      NameCase{"Z", "[", 1},  // a folded capital is compared as small
                      NameCase{"@", "a", -1},
                      NameCase{"\xC4", "\xE4", -1},  // no folding above 0x7F
                      NameCase{"\x80", "z", 1},      // unsigned bytes
                      NameCase{"\xFF", "\x7F", 1}, NameCase{"README", "readme", 0},
                      NameCase{"MixedCase.TXT", "mixedcase.txt", 0}, NameCase{"ABC", "abd", -1},
                      NameCase{"abC", "ABD", -1}, NameCase{"", "", 0}, NameCase{"", "A", -1},
                      NameCase{"file10", "file9", -1}));  // plain byte order, not numeric

TEST(FileRecordList, NameWithoutTerminatorComparesWithinItsBuffer) {
    RecordStore store;
    FileRecord* a = store.Make("");
    FileRecord* b = store.Make("");
    // Fills the whole buffer, terminator included, so the comparison has to stop at the buffer's
    // size. 'x' and 'X' fold to the same letter, hence 0.
    std::memset(a->name, 'x', sizeof a->name);
    std::memset(b->name, 'X', sizeof b->name);
    FileRecordList list(0, 0, false, true);
    EXPECT_EQ(list.Compare(KeyOfRecord(a), KeyOfRecord(b)), 0);
    // Only the byte at MAX_PATH - 1 differs now, so the result shows that the comparison reads
    // that far.
    b->name[MAX_PATH - 1] = 'y';
    EXPECT_EQ(list.Compare(KeyOfRecord(a), KeyOfRecord(b)), -1);
}

TEST(FileRecordList, AddOrdersByNameWithoutCase) {
    RecordStore store;
    FileRecordList list(2048, 512, false, true);
    // Add returns the position taken: "B" gets 0, "a" goes before it at 0, and "C" follows both at
    // 2.
    EXPECT_EQ(list.Add(store.Make("B")), 0);
    EXPECT_EQ(list.Add(store.Make("a")), 0);
    EXPECT_EQ(list.Add(store.Make("C")), 2);
    EXPECT_THAT(Names(list), ElementsAre("a", "B", "C"));
}

TEST(FileRecordList, NameEqualWithoutCaseIsRefused) {
    RecordStore store;
    FileRecordList list(2048, 512, false, true);
    FileRecord* lower = store.Make("readme");
    ASSERT_EQ(list.Add(lower), 0);
    ASSERT_EQ(list.Add(store.Make("zz")), 1);
    // The refusal leaves the earlier record in place; the new one neither replaces it nor is
    // counted.
    EXPECT_EQ(list.Add(store.Make("README")), -1);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetAt(0), lower);
}

TEST(FileRecordList, EqualNamesWithoutUniqueKeysGoBeforeTheirEquals) {
    RecordStore store;
    FileRecordList list(4, 4, false, false);
    FileRecord* first = store.Make("x");
    FileRecord* second = store.Make("X");
    list.Add(store.Make("a"));
    list.Add(store.Make("z"));
    EXPECT_EQ(list.Add(first), 1);
    // "X" takes position 1 from its equal "x", which moves on to 2.
    EXPECT_EQ(list.Add(second), 1);
    EXPECT_EQ(list.GetAt(1), second);
    EXPECT_EQ(list.GetAt(2), first);
}

// The driver's list: owning, unique, 2048 slots and growth by 512. Filled in a scrambled
// order with records made the way the driver makes them, and left to release them.
TEST(FileRecordList, DriversListGrowsAtThe2049thRecordAndKeepsOrder) {
    // One more than the initial 2048 slots, so only the last Add has to grow the list.
    const int kRecords = 2049;
    FileRecordList list(2048, 512, true, true);
    for (int i = 0; i < kRecords; ++i) {
        FileRecord* record = new (std::nothrow) FileRecord;
        ASSERT_NE(record, nullptr);
        // 2049 is 3 * 683, which shares no factor with 1031, so each number comes up exactly once:
        // 0, 1031, 13 and so on. A repeated one would be refused as a duplicate.
        int n = static_cast<int>((static_cast<long>(i) * 1031) % kRecords);  // 1031 is prime
        // Odd numbers get a capital and even ones a small letter; without folding, all the
        // capitals would sort ahead of the small ones.
        testing_records::SetName(record, NumberedName(n % 2 ? "F" : "f", n));
        if (i == kRecords - 1) {
            EXPECT_EQ(list.GetCapacity(), 2048);
        }
        ASSERT_GE(list.Add(record), 0) << record->name;
    }
    EXPECT_EQ(list.GetCount(), kRecords);
    EXPECT_EQ(list.GetCapacity(), 2560);
    for (int32_t i = 0; i < kRecords; ++i) {
        const FileRecord* record = static_cast<const FileRecord*>(list.GetAt(i));
        // Skips the letter, whose case varies, and compares the number alone.
        ASSERT_EQ(std::string(record->name + 1), NumberedName("", i)) << "position " << i;
    }
}

struct RunCase {
    int before;  // distinct names before the run
    int run;     // records sharing one name
    int after;   // distinct names after it
};

std::ostream& operator<<(std::ostream& out, const RunCase& c) {
    return out << c.before << " + run of " << c.run << " + " << c.after;
}

class FileRecordListFindInRun : public ::testing::TestWithParam<RunCase> {};

// Without unique keys a search stops at the first of the equal names; every record of the
// run must still be found at its own position, and a record that is not held must not.
TEST_P(FileRecordListFindInRun, EveryRecordAtItsOwnPosition) {
    const RunCase& c = GetParam();
    RecordStore store;
    FileRecordList list(16, 64, false, false);
    std::vector<FileRecord*> made;
    // "a" names sort before the run and "z" names after it, so the run takes positions `before` to
    // `before + run - 1`.
    for (int i = 0; i < c.before; ++i) {
        made.push_back(store.Make(NumberedName("a", i)));
    }
    for (int i = 0; i < c.after; ++i) {
        made.push_back(store.Make(NumberedName("z", i)));
    }
    for (int i = 0; i < c.run; ++i) {
        made.push_back(store.Make(i % 2 ? "Middle" : "middle"));
    }
    // Interleave the run's arrivals with the others.
    for (size_t i = 0; i < made.size(); ++i) {
        // A fixed shuffle, so that a failing case repeats in the same way on each run.
        size_t pick = (i * 7) % made.size();
        std::swap(made[i], made[pick]);
    }
    for (FileRecord* record : made) {
        ASSERT_GE(list.Add(record), 0);
    }
    ASSERT_EQ(list.GetCount(), c.before + c.run + c.after);

    // The first, middle and last of the run: 100, 200 and 299 for the case {100, 200, 100}.
    for (int32_t position : {c.before, c.before + c.run / 2, c.before + c.run - 1}) {
        EXPECT_EQ(list.Find(list.GetAt(position)), position) << "run position " << position;
    }
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        ASSERT_EQ(list.Find(list.GetAt(i)), i);
    }
    EXPECT_EQ(list.Find(store.Make("MIDDLE")), -1);  // equal name, not held
    EXPECT_EQ(list.Find(store.Make("m")), -1);       // no equal name

    // Each case has a run of at least two, so equal names remain after this removal and Find must
    // pass over them without taking one for the removed record.
    FileRecord* last = static_cast<FileRecord*>(list.GetAt(c.before + c.run - 1));
    EXPECT_TRUE(list.Remove(last));
    EXPECT_EQ(list.Find(last), -1);
}

// The run sits in the middle, fills the whole list, or lies at one end, with lengths from 2 to
// 200, so the search meets the list's bounds as well as neighbours on both sides.
INSTANTIATE_TEST_SUITE_P(Cases, FileRecordListFindInRun,
                         ::testing::Values(RunCase{100, 200, 100},  // the 400-record case
                                           RunCase{0, 200, 0}, RunCase{300, 100, 0},
                                           RunCase{0, 65, 300}, RunCase{0, 2, 200},
                                           RunCase{200, 2, 0}, RunCase{31, 130, 31}));

TEST(FileRecordList, UniqueListFindsByKeyAndMissesAnEqualNameNotHeld) {
    RecordStore store;
    FileRecordList list(16, 64, false, true);
    for (int i = 0; i < 100; ++i) {
        // 37 and 100 share no factor, so the numbers 0 to 99 each come once, out of order: 0, 37,
        // 74, 11.
        ASSERT_GE(list.Add(store.Make(NumberedName("n", (i * 37) % 100))), 0);
    }
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        ASSERT_EQ(list.Find(list.GetAt(i)), i);
    }
    // A name equal to one that is held, in a different record: Find must not return the position
    // of the other.
    EXPECT_EQ(list.Find(store.Make(NumberedName("N", 42))), -1);
    EXPECT_TRUE(list.Delete(list.GetAt(42)));  // not owning: the record is only taken out
    EXPECT_EQ(list.GetCount(), 99);
}

}  // namespace
