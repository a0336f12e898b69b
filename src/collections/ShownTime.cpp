/*
 * Turns a file time into local calendar fields held in narrow members or, when a conversion fails,
 * keeps the error code in those same members, so state_ decides whether Fields or Error is
 * meaningful.
 */
#include "ShownTime.h"

ShownTime ShownTime::Of(const FILETIME& lastWrite, const TimeConversions& conversions) {
    ShownTime shown = ShownTime();
    FILETIME local;
    SYSTEMTIME time;
    const bool isLocal = conversions.toLocal(&lastWrite, &local) != FALSE;
    if (!isLocal || !conversions.toCalendar(&local, &time)) {
        const DWORD error = GetLastError();
        shown.state_ = isLocal ? kCalendarFailed : kLocalFailed;
        // The 32-bit code is split across the date members: 0x12345678 gives year_ 0x5678, month_
        // 0x34 and day_ 0x12, which Error joins again.
        shown.year_ = static_cast<uint16_t>(error);
        shown.month_ = static_cast<uint8_t>(error >> 16);
        shown.day_ = static_cast<uint8_t>(error >> 24);
        return shown;
    }
    shown.state_ = kShown;
    shown.year_ = time.wYear;
    shown.month_ = static_cast<uint8_t>(time.wMonth);
    shown.day_ = static_cast<uint8_t>(time.wDay);
    shown.hour_ = static_cast<uint8_t>(time.wHour);
    shown.minute_ = static_cast<uint8_t>(time.wMinute);
    shown.second_ = static_cast<uint8_t>(time.wSecond);
    return shown;
}

SYSTEMTIME ShownTime::Fields() const {
    // The day of the week and the milliseconds stay 0, as Of does not keep them.
    SYSTEMTIME time = {};
    time.wYear = year_;
    time.wMonth = month_;
    time.wDay = day_;
    time.wHour = hour_;
    time.wMinute = minute_;
    time.wSecond = second_;
    return time;
}

DWORD ShownTime::Error() const {
    return static_cast<DWORD>(year_) | static_cast<DWORD>(month_) << 16 |
           static_cast<DWORD>(day_) << 24;
}
