// FILETIME conversions: from POSIX times, to local time, to calendar fields.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "FileTimes.h"
#include "LastError.h"
#include "Win32Api.h"

namespace {

constexpr uint64_t kFirstInvalidTicks = 0x8000000000000000ull;
constexpr int64_t kSecondsPerDay = 86400;
// The proleptic Gregorian calendar of both conversions below is counted in
// 400-year eras of this many days from 0000-03-01, so that the leap day is
// the last day of each counted year; 1601-01-01, where FILETIME starts, is
// day kDayNumberOf1601 of that count.
constexpr int64_t kDaysPerEra = 146097;
constexpr int64_t kDayNumberOf1601 = 584694;

// The offset east of UTC, in seconds, that the time zone applies now. tzset
// picks up a changed TZ (localtime_r alone reads it once), but with TZ unset
// it stats /etc/localtime on every call, a system call a report line; so the
// answer is kept for the second and the TZ text it was worked out under.
int64_t CurrentBiasSeconds() {
    struct Cache {
        bool valid = false;
        time_t second = 0;
        bool zoneSet = false;
        char zone[256] = {};
        int64_t bias = 0;
    };
    thread_local Cache cache;
    const time_t now = time(nullptr);
    const char* zone = getenv("TZ");
    if (cache.valid && cache.second == now && cache.zoneSet == (zone != nullptr) &&
        (zone == nullptr || std::strcmp(cache.zone, zone) == 0)) {
        return cache.bias;
    }
    struct tm local;
    int64_t bias;
    {
        // The C library's zone state, shared by every thread, one at a time
        // (its own lock is not one that a thread checker can see).
        static std::mutex zoneLock;
        std::lock_guard<std::mutex> lock(zoneLock);
        tzset();
        bias = localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
    }
    // A TZ too long to keep is worked out anew each time.
    cache.valid = zone == nullptr || std::strlen(zone) < sizeof cache.zone;
    if (cache.valid) {
        cache.second = now;
        cache.zoneSet = zone != nullptr;
        std::strcpy(cache.zone, zone != nullptr ? zone : "");
        cache.bias = bias;
    }
    return bias;
}

}  // namespace

namespace platform {

uint64_t TicksFromTimespec(const timespec& time) {
    const int64_t seconds = time.tv_sec;
    const int64_t nanoseconds = std::clamp<int64_t>(time.tv_nsec, 0, 999999999);
    if (seconds < -kUnixEpochSeconds) {
        return 0;
    }
    // Fits: seconds + kUnixEpochSeconds lies in [0, INT64_MAX + kUnixEpochSeconds].
    const uint64_t sinceEpoch = static_cast<uint64_t>(seconds) + kUnixEpochSeconds;
    const uint64_t fraction = static_cast<uint64_t>(nanoseconds) / 100;
    if (sinceEpoch > (UINT64_MAX - fraction) / kTicksPerSecond) {
        return UINT64_MAX;
    }
    return sinceEpoch * kTicksPerSecond + fraction;
}

}  // namespace platform

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
    platform::ErrnoGuard errnoGuard;
    if (fileTime == nullptr || localFileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Today's bias for every date, and for any value, as Win32 does. The sum
    // wraps like the system's signed one (done unsigned, so without
    // overflow); a result out of range is refused by FileTimeToSystemTime.
    const uint64_t biasTicks = static_cast<uint64_t>(CurrentBiasSeconds()) * kTicksPerSecond;
    *localFileTime = platform::FileTimeOf(TicksOf(*fileTime) + biasTicks);
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    if (fileTime == nullptr || systemTime == nullptr || TicksOf(*fileTime) >= kFirstInvalidTicks) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint64_t ticks = TicksOf(*fileTime);
    const uint64_t totalSeconds = ticks / kTicksPerSecond;
    const int64_t days = static_cast<int64_t>(totalSeconds / kSecondsPerDay);
    const int64_t secondOfDay = static_cast<int64_t>(totalSeconds % kSecondsPerDay);

    // The day's number in the count from 0000-03-01, its era and its day there.
    const int64_t dayNumber = days + kDayNumberOf1601;
    const int64_t era = dayNumber / kDaysPerEra;
    const int64_t dayOfEra = dayNumber - era * kDaysPerEra;  // [0, 146096]
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;  // [0, 399]
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;            // [0, 11]
    const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;  // [1, 31]
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const int64_t year = era * 400 + yearOfEra + (month <= 2 ? 1 : 0);

    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    systemTime->wDay = static_cast<WORD>(day);
    systemTime->wHour = static_cast<WORD>(secondOfDay / 3600);
    systemTime->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(secondOfDay % 60);
    systemTime->wMilliseconds = static_cast<WORD>(ticks / 10000 % 1000);
    return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
    if (systemTime == nullptr || fileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& t = *systemTime;
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    // The day of the week is not looked at, as on Windows.
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > kMonthDays[t.wMonth - 1] + (t.wMonth == 2 && leap ? 1 : 0) || t.wHour > 23 ||
        t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The inverse of the count in FileTimeToSystemTime: days since 0000-03-01.
    const int64_t year = t.wMonth <= 2 ? t.wYear - 1 : t.wYear;
    const int64_t era = year / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t monthFromMarch = t.wMonth > 2 ? t.wMonth - 3 : t.wMonth + 9;
    const int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + t.wDay - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = era * kDaysPerEra + dayOfEra - kDayNumberOf1601;
    const uint64_t seconds =
        static_cast<uint64_t>(days) * kSecondsPerDay + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    *fileTime = platform::FileTimeOf(seconds * kTicksPerSecond +
                                     static_cast<uint64_t>(t.wMilliseconds) * 10000);
    return TRUE;
}
