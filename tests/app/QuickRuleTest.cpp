// --quick's trust on tables of cases: which time differences are a zone
// shift, and which entries take the report's digest unread.
#include "QuickRule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FileRecord.h"
#include "FileRecordList.h"
#include "FileTimeTicks.h"
#include "Listing.h"

namespace {

const int64_t kMinute = 60;
const int64_t kHour = 3600;

// Splits the 64-bit count into its halves: the cast keeps the low 32 bits, the shift brings down
// the high ones.
FILETIME FromTicks(uint64_t ticks) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// A whole second in 2026, as a report prints it.
const uint64_t kPrinted = 13412000000ull * kTicksPerSecond;

struct ShiftCase {
    const char* what;
    int64_t shownEarlierBySeconds;  // how far the shown time is before the printed one
    uint64_t shownFractionTicks;    // ticks past the shown whole second
    bool shift;
};

// The limits are pinned from both sides: 26 hours still count as a shift in either direction, 26
// hours and 15 minutes do not. A fraction in the shown time must be dropped before the comparison.
// One second earlier plus kTicksPerSecond - 1 ticks is a single tick before the printed time, yet
// it lies in another whole second and is no shift.
TEST(QuickRule, ZoneShiftsAreWholeQuarterHoursUpTo26Hours) {
    const ShiftCase cases[] = {
        {"the same second", 0, 0, true},
        {"the same second, shown with a fraction", 0, kTicksPerSecond - 1, true},
        {"a second apart, shown with a fraction", 1, kTicksPerSecond - 1, false},
        {"one hour east", kHour, 0, true},
        {"one hour west", -kHour, 0, true},
        {"one hour, shown with a fraction", kHour, 5000000, true},
        {"a quarter hour", 15 * kMinute, 0, true},
        {"five hours 45 minutes", 5 * kHour + 45 * kMinute, 0, true},
        {"seven minutes", 7 * kMinute, 0, false},
        {"one second", 1, 0, false},
        {"a second short of a quarter hour", 15 * kMinute - 1, 0, false},
        {"a second past an hour", kHour + 1, 0, false},
        {"the widest shift east", 26 * kHour, 0, true},
        {"the widest shift west", -26 * kHour, 0, true},
        {"a quarter hour past the widest, east", 26 * kHour + 15 * kMinute, 0, false},
        {"a quarter hour past the widest, west", -26 * kHour - 15 * kMinute, 0, false},
        {"two days", 48 * kHour, 0, false},
    };
    for (const ShiftCase& c : cases) {
        // The signed product is converted to unsigned and the subtraction wraps, so a negative
        // number of seconds moves the shown time later: -3600 gives kPrinted plus one hour.
        const uint64_t shown = kPrinted -
                               c.shownEarlierBySeconds * static_cast<int64_t>(kTicksPerSecond) +
                               c.shownFractionTicks;
        EXPECT_EQ(DiffersByZoneShift(FromTicks(shown), FromTicks(kPrinted)), c.shift) << c.what;
    }
}

const char kSaved[] = "A9993E364706816ABA3E25717850C26C9CD0D89D";

class DigestFromReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        report_.reset(new FileRecordList(kInitialRecords, kRecordGrowth, true, true));
        std::memset(&found_, 0, sizeof found_);
        // The file's time has a fraction of 1234567 ticks, less than a second, which the division
        // below removes from the local time. The cases therefore compare a time with a fraction to
        // one printed without it, as with a real file.
        found_.lastWrite = FromTicks(kPrinted + 1234567);
        found_.size = 3;
        FILETIME local;
        ASSERT_TRUE(FileTimeToLocalFileTime(&found_.lastWrite, &local));
        // The report's line: the local time in whole seconds.
        shownLocal_ = TicksOf(local) / kTicksPerSecond * kTicksPerSecond;
    }

    void Save(const char* name, uint64_t size, uint64_t lastWrite) {
        // The pointer owns the record until Add has returned an index. If the assertion fails, it
        // returns from Save and the record is freed here; release comes only after the list has
        // the record, or it would be freed while still listed.
        std::unique_ptr<FileRecord> record(new FileRecord);
        std::memset(record.get(), 0, sizeof *record);
        // The copy leaves out the last byte of the field, which the memset has made zero, so a
        // name that fills the field is still terminated.
        std::strncpy(record->name, name, sizeof record->name - 1);
        record->size = static_cast<DWORD>(size);
        record->sizeHigh = static_cast<DWORD>(size >> 32);
        record->lastWrite = FromTicks(lastWrite);
        // Copies as many bytes as the field has, so kSaved with its terminator must be at least
        // that long.
        std::memcpy(record->digest, kSaved, sizeof record->digest);
        ASSERT_GE(report_->Add(record.get()), 0);
        record.release();
    }

    const char* Found(const char* name) {
        // strncpy fills the rest of the field with zeros, so nothing of a longer name from an
        // earlier call stays behind the new one.
        std::strncpy(found_.name, name, sizeof found_.name - 1);
        return DigestFromReport(found_, report_.get());
    }

    std::unique_ptr<FileRecordList> report_;
    FileRecord found_;  // the listed file's record, as the search and the open describe it
    uint64_t shownLocal_ = 0;
};

struct EntryCase {
    const char* what;
    const char* found;  // the entry's name
    uint64_t size;      // the entry's size
    int64_t printedLaterBySeconds;
    bool trusted;
};

// The report holds one entry, a.txt of 3 bytes, and only its time is rewritten for each row. The
// row's name and size go into found_, the record that is looked up.
TEST_F(DigestFromReportTest, TrustsOnlyTheSameNameSizeAndShiftedTime) {
    Save("a.txt", 3, 0);
    const EntryCase cases[] = {
        {"as printed", "a.txt", 3, 0, true},
        {"an hour shifted", "a.txt", 3, kHour, true},
        {"names equal but for case", "A.TXT", 3, 0, true},
        {"seven minutes off", "a.txt", 3, 7 * kMinute, false},
        {"another size", "a.txt", 4, 0, false},
        {"the same low half of a size 4 GiB larger", "a.txt", 3 + (1ull << 32), 0, false},
        {"not in the report", "b.txt", 3, 0, false},
    };
    for (const EntryCase& c : cases) {
        FileRecord* saved = static_cast<FileRecord*>(report_->GetAt(0));
        saved->lastWrite = FromTicks(shownLocal_ + c.printedLaterBySeconds *
                                                       static_cast<int64_t>(kTicksPerSecond));
        found_.size = static_cast<DWORD>(c.size);
        // For 3 + 4 GiB the low half is 3, as in the entry, and the high half is 1, so a
        // comparison of the low halves alone would wrongly accept the row.
        found_.sizeHigh = static_cast<DWORD>(c.size >> 32);
        const char* digest = Found(c.found);
        if (c.trusted) {
            EXPECT_STREQ(digest, kSaved) << c.what;
        } else {
            EXPECT_EQ(digest, nullptr) << c.what;
        }
    }
}

TEST_F(DigestFromReportTest, FileOfFourGibibytesAndMoreIsTrustedOnItsWholeSize) {
    const uint64_t size = (5ull << 32) + 3;
    Save("big.bin", size, shownLocal_);
    // The size splits into a low half of 3 and a high half of 5; both must match the entry for the
    // digest to be given.
    found_.size = static_cast<DWORD>(size);
    found_.sizeHigh = static_cast<DWORD>(size >> 32);
    EXPECT_STREQ(Found("big.bin"), kSaved);
}

TEST_F(DigestFromReportTest, NameFillingTheRecordIsTrusted) {
    const std::string longest(MAX_PATH - 1, 'n');
    Save(longest.c_str(), 3, shownLocal_);
    EXPECT_STREQ(Found(longest.c_str()), kSaved);
}

}  // namespace
