// FILETIME from POSIX times, to local time and to calendar fields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "FileTimes.h"
#include "Platform.h"

namespace {

constexpr uint64_t kEpoch = platform::kUnixEpochTicks;  // 1970-01-01 as FILETIME
constexpr uint64_t kSecond = kTicksPerSecond;
// Unsigned like the ticks, so a shift that runs below zero or past the top wraps by definition
// instead of overflowing a signed type. The range tests at the end rely on that.
constexpr uint64_t kHour = 3600 * kSecond;

FILETIME Ft(uint64_t ticks) { return platform::FileTimeOf(ticks); }

// --- POSIX time to FILETIME ----------------------------------------------

TEST(TicksFromTimespec, KeepsHundredsOfNanosecondsAndClampsOutOfRange) {
    // The nanoseconds count forward even from a negative second, so {-1, 500000000} is half a
    // second before 1970, or 5000000 ticks less than the epoch. At the top, 1833029933770 s plus
    // the 11644473600 s from 1601 to 1970 gives 18446744073700000000 ticks. That leaves 9551615 up
    // to UINT64_MAX, which is 955161500 ns.
    struct {
        int64_t seconds;
        long nanoseconds;
        uint64_t ticks;
    } const cases[] = {
        {0, 0, kEpoch},
        {0, 99, kEpoch},  // below 100 ns is dropped
        {0, 100, kEpoch + 1},
        {1, 999999999, kEpoch + 19999999},
        {-1, 500000000, kEpoch - 5000000},
        {-platform::kUnixEpochSeconds, 0, 0},  // 1601-01-01 00:00:00
        {-platform::kUnixEpochSeconds, 100, 1},
        {-platform::kUnixEpochSeconds - 1, 999999999, 0},  // just before 1601
        {INT64_MIN, 0, 0},
        {1833029933770, 0, 18446744073700000000ull},  // the last whole second
        {1833029933770, 955161500, UINT64_MAX},       // the last tick
        {1833029933771, 0, UINT64_MAX},               // past the end
        {INT64_MAX, 999999999, UINT64_MAX},
    };
    for (const auto& c : cases) {
        timespec time = {};
        time.tv_sec = static_cast<time_t>(c.seconds);
        time.tv_nsec = c.nanoseconds;
        EXPECT_EQ(platform::TicksFromTimespec(time), c.ticks) << c.seconds << "." << c.nanoseconds;
    }
}

// --- FILETIME to calendar fields -----------------------------------------

struct Date {
    // The values are listed in this order in the table below, with the day of the week last,
    // unlike SYSTEMTIME, which keeps it third.
    uint64_t ticks;
    int year, month, day, hour, minute, second, milliseconds, dayOfWeek;
};

class KnownDates : public testing::TestWithParam<Date> {};

TEST_P(KnownDates, FillsEveryField) {
    const Date& d = GetParam();
    const FILETIME in = Ft(d.ticks);
    // Left unset on purpose to be filled by the call: each of the eight fields is compared below,
    // so one that is not written would show up as a stray value.
    SYSTEMTIME out;
    ASSERT_TRUE(FileTimeToSystemTime(&in, &out));
    EXPECT_EQ(out.wYear, d.year);
    EXPECT_EQ(out.wMonth, d.month);
    EXPECT_EQ(out.wDay, d.day);
    EXPECT_EQ(out.wHour, d.hour);
    EXPECT_EQ(out.wMinute, d.minute);
    EXPECT_EQ(out.wSecond, d.second);
    EXPECT_EQ(out.wMilliseconds, d.milliseconds);
    EXPECT_EQ(out.wDayOfWeek, d.dayOfWeek);
}

// Day of week: 0 is Sunday.
INSTANTIATE_TEST_SUITE_P(
    Calendar, KnownDates,
    testing::Values(Date{0, 1601, 1, 1, 0, 0, 0, 0, 1},
                    Date{314496000000000ull, 1601, 12, 31, 0, 0, 0, 0, 1},
                    Date{997056000000000ull, 1604, 2, 29, 0, 0, 0, 0, 0},
                    Date{94405823990000000ull, 1900, 2, 28, 23, 59, 59, 0, 3},
                    Date{94405824000000000ull, 1900, 3, 1, 0, 0, 0, 0, 4},  // 1900: no leap day
                    Date{kEpoch, 1970, 1, 1, 0, 0, 0, 0, 4},
                    Date{125963012967890000ull, 2000, 2, 29, 12, 34, 56, 789, 2},
                    Date{133536384000000000ull, 2024, 2, 29, 0, 0, 0, 0, 4},
                    Date{2650467743999990000ull, 9999, 12, 31, 23, 59, 59, 999, 5},
                    Date{0x7FFFFFFFFFFFFFFFull, 30828, 9, 14, 2, 48, 5, 477, 4}));

TEST(FileTimeToSystemTime, RefusesValuesFromTheTopBitOn) {
    // The first value is one tick above the last entry of the calendar table, which must still
    // convert, so the two tests together pin the exact limit.
    for (uint64_t ticks : {0x8000000000000000ull, 0x8000000000000001ull, 0xFFFFFFFFFFFFFFFFull}) {
        const FILETIME in = Ft(ticks);
        SYSTEMTIME out = {};
        // A marker no conversion here would produce: finding 77 afterwards shows that a refused
        // call did not write the year.
        out.wYear = 77;
        // Cleared first, so that an error left by an earlier call cannot pass for the one expected
        // here.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(FileTimeToSystemTime(&in, &out));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(out.wYear, 77);
    }
}

TEST(FileTimeToSystemTime, AgreesWithTheCLibraryCalendar) {
    // Seconds from 1601 to well past 9999, plus now.
    std::mt19937_64 random(1601);
    // The upper end is in the year 11476. With the offset from 1601 it makes about 3.1e18 ticks,
    // well below the top bit at about 9.2e18, so every drawn value has to convert.
    std::uniform_int_distribution<int64_t> seconds(-platform::kUnixEpochSeconds, 300000000000);
    timespec now;
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    for (int i = 0; i < 20000; ++i) {
        timespec time = {};
        time.tv_sec = i == 0 ? now.tv_sec : static_cast<time_t>(seconds(random));
        time.tv_nsec = i == 0 ? now.tv_nsec : static_cast<long>(random() % 1000000000);
        struct tm expected;
        // gmtime_r works in UTC whatever TZ says, which matches a FILETIME that has had no local
        // shift.
        ASSERT_NE(gmtime_r(&time.tv_sec, &expected), nullptr);
        const FILETIME in = Ft(platform::TicksFromTimespec(time));
        SYSTEMTIME out;
        ASSERT_TRUE(FileTimeToSystemTime(&in, &out));
        // tm_year counts from 1900 and tm_mon from 0, hence the additions. ASSERT stops at the
        // first mismatch, so a broken calendar does not report thousands of failures.
        ASSERT_EQ(out.wYear, expected.tm_year + 1900) << time.tv_sec;
        ASSERT_EQ(out.wMonth, expected.tm_mon + 1) << time.tv_sec;
        ASSERT_EQ(out.wDay, expected.tm_mday) << time.tv_sec;
        ASSERT_EQ(out.wHour, expected.tm_hour) << time.tv_sec;
        ASSERT_EQ(out.wMinute, expected.tm_min) << time.tv_sec;
        ASSERT_EQ(out.wSecond, expected.tm_sec) << time.tv_sec;
        ASSERT_EQ(out.wDayOfWeek, expected.tm_wday) << time.tv_sec;
        // Both sides cut off and do not round: 1999999 ns is 19999 ticks, and either way 1 ms.
        ASSERT_EQ(out.wMilliseconds, time.tv_nsec / 1000000) << time.tv_sec;
    }
}

TEST(SystemTimeToFileTime, IsTheInverseOfFileTimeToSystemTime) {
    std::mt19937_64 random(30827);
    std::uniform_int_distribution<uint64_t> ticks(0, 0x7FFFFFFFFFFFFFFFull);
    for (int i = 0; i < 20000; ++i) {
        // Whole milliseconds, the finest a SYSTEMTIME holds; the first two
        // are the ends of its range.
        uint64_t value = i == 0 ? 0 : i == 1 ? 0x7FFFFFFFFFFFFFFFull : ticks(random);
        // One millisecond is 10000 ticks. Without this the remainder would be lost in the fields
        // and the comparison at the end would fail. The upper end becomes 9223372036854770000,
        // which is still in the year 30828.
        value -= value % 10000;
        const FILETIME in = Ft(value);
        SYSTEMTIME fields;
        ASSERT_TRUE(FileTimeToSystemTime(&in, &fields));
        fields.wDayOfWeek = 6;  // not looked at
        FILETIME out;
        // The two calls do not cover the same range: ticks reach into September 30828, but fields
        // are accepted only through 30827. The second round always takes this branch.
        if (fields.wYear > 30827) {
            EXPECT_FALSE(SystemTimeToFileTime(&fields, &out));
            continue;
        }
        ASSERT_TRUE(SystemTimeToFileTime(&fields, &out)) << value;
        ASSERT_EQ(TicksOf(out), value);
    }
}

TEST(SystemTimeToFileTime, RefusesFieldsOutOfRange) {
    // The third value is the day of the week, not the day. The date is a leap day at the last
    // millisecond, so changing the year alone to 2023 makes it invalid.
    const SYSTEMTIME good = {2024, 2, 0, 29, 23, 59, 59, 999};
    FILETIME out;
    // The unchanged date has to be accepted, or the refusals below would prove nothing about the
    // single field each case alters.
    ASSERT_TRUE(SystemTimeToFileTime(&good, &out));
    const struct {
        WORD SYSTEMTIME::*field;
        WORD value;
    } cases[] = {
        {&SYSTEMTIME::wYear, 1600}, {&SYSTEMTIME::wYear, 30828},       {&SYSTEMTIME::wYear, 2023},
        {&SYSTEMTIME::wMonth, 0},   {&SYSTEMTIME::wMonth, 13},         {&SYSTEMTIME::wDay, 0},
        {&SYSTEMTIME::wDay, 30},    {&SYSTEMTIME::wHour, 24},          {&SYSTEMTIME::wMinute, 60},
        {&SYSTEMTIME::wSecond, 60}, {&SYSTEMTIME::wMilliseconds, 1000}};
    for (const auto& c : cases) {
        // A fresh copy for each case, so only one field is wrong at a time.
        SYSTEMTIME bad = good;
        bad.*c.field = c.value;
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&bad, &out)) << c.value;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

// --- FILETIME to local FILETIME ------------------------------------------

// Sets TZ for one test and puts the old value back after it.
class LocalTime : public testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        // Copied, because the text getenv points to may change once setenv is called. The flag is
        // kept apart from the text since an empty TZ and an unset one mean different zones.
        oldZone_ = hadZone_ ? old : "";
    }
    void TearDown() override {
        if (hadZone_) {
            setenv("TZ", oldZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Makes the C library read TZ again, so the next test does not start with this one's zone.
        tzset();
    }
    static void Zone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    static uint64_t Local(uint64_t ticks) {
        const FILETIME in = Ft(ticks);
        FILETIME out = {};
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(FileTimeToLocalFileTime(&in, &out));
        return TicksOf(out);
    }

private:
    bool hadZone_ = false;
    std::string oldZone_;
};

TEST_F(LocalTime, FixedZonesShiftByTheirOffset) {
    // The odd 1234567 ticks, a fraction of a second, must come through the shift untouched.
    const uint64_t noon = kEpoch + (12 * 3600ull) * kSecond + 1234567;
    Zone("UTC0");
    EXPECT_EQ(Local(noon), noon);
    Zone("XST-05:30");  // POSIX signs: east of UTC
    EXPECT_EQ(Local(noon), noon + 5 * kHour + 30 * 60 * kSecond);
    // West of UTC, so noon becomes 04:00.
    Zone("YST+08");
    EXPECT_EQ(Local(noon), noon - 8 * kHour);
}

// The bias is kept between calls: each change of TZ must still count at
// once, unset and empty (which is UTC) told apart.
TEST_F(LocalTime, EveryChangeOfZoneCountsAtOnce) {
    const uint64_t noon = kEpoch + (12 * 3600ull) * kSecond;
    unsetenv("TZ");
    tzset();
    const time_t now = time(nullptr);
    struct tm local;
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    // West of UTC the offset is negative and the cast wraps it, but adding the product to noon
    // wraps back: -3600 s still gives noon less one hour.
    const uint64_t systemShift = static_cast<uint64_t>(local.tm_gmtoff) * kSecond;
    // The second round begins from the unset state and returns to zones already used, so a bias
    // remembered from the first round would be caught.
    for (int round = 0; round < 2; ++round) {
        Zone("XST-03");
        EXPECT_EQ(Local(noon), noon + 3 * kHour);
        Zone("XST-04");
        EXPECT_EQ(Local(noon), noon + 4 * kHour);
        Zone("");
        EXPECT_EQ(Local(noon), noon);
        unsetenv("TZ");
        tzset();
        EXPECT_EQ(Local(noon), noon + systemShift);
    }
}

TEST_F(LocalTime, TodaysBiasAppliesToEveryDate) {
    // Central European rules: one hour in winter, two in summer.
    Zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const uint64_t january = 133497504000000000ull;  // 2024-01-15 00:00 UTC
    const uint64_t july = 133666848000000000ull;     // 2024-07-29 00:00 UTC
    // The shift is taken as a difference, so the two dates can be compared although they lie in
    // different seasons.
    const uint64_t winterShift = Local(january) - january;
    const uint64_t summerShift = Local(july) - july;
    EXPECT_EQ(winterShift, summerShift);
    // Which of the two it is depends on the day the test runs.
    EXPECT_TRUE(winterShift == kHour || winterShift == 2 * kHour) << winterShift;
    // And it is the one in force now.
    const time_t now = time(nullptr);
    struct tm local;
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    EXPECT_EQ(winterShift, static_cast<uint64_t>(local.tm_gmtoff) * kSecond);
}

TEST_F(LocalTime, TopBitInputIsShiftedAndRefusedByTheCalendar) {
    // Win32's local conversion refuses no value; only the calendar does.
    Zone("UTC0");
    // With a zero offset the value reaches the calendar call unchanged, exactly at the first
    // refused tick.
    const FILETIME in = Ft(0x8000000000000000ull);
    FILETIME out = {};
    ASSERT_TRUE(FileTimeToLocalFileTime(&in, &out));
    EXPECT_EQ(TicksOf(out), 0x8000000000000000ull);
    SYSTEMTIME time;
    EXPECT_FALSE(FileTimeToSystemTime(&out, &time));
}

TEST_F(LocalTime, ResultsOutOfRangeWrapAndAreRefusedLater) {
    // An hour after 1601 began, five hours west of UTC: before 1601.
    Zone("WST+05");
    const uint64_t early = Local(kHour);
    // The result is four hours below zero, or 2^64 - 144000000000. Its top bit is set, which is
    // why the calendar call refuses it.
    EXPECT_EQ(early, kHour - 5 * kHour);  // wrapped like the signed sum
    const FILETIME local = Ft(early);
    SYSTEMTIME fields;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(FileTimeToSystemTime(&local, &fields));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The last valid value, east of UTC, runs off the top.
    Zone("EST-14");
    const FILETIME late = Ft(Local(0x7FFFFFFFFFFFFFFFull));
    // Adding 504000000000 ticks sets the top bit but stays far below 2^64, so nothing wraps here
    // and the calendar call still refuses the value.
    EXPECT_EQ(TicksOf(late), 0x7FFFFFFFFFFFFFFFull + 14 * kHour);
    EXPECT_FALSE(FileTimeToSystemTime(&late, &fields));
}

}  // namespace
