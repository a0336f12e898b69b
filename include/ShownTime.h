// A record's last write as its report line shows it, worked out on the
// thread that digests the file, so that the report only formats.
#pragma once

#include <cstdint>

#include "Platform.h"

/// The report's two time conversions, so tests can make one of them fail.
struct TimeConversions {
    BOOL(WINAPI* toLocal)(const FILETIME*, LPFILETIME);
    BOOL(WINAPI* toCalendar)(const FILETIME*, LPSYSTEMTIME);
};

/// The system's conversions: the bias in force now, then the calendar.
const TimeConversions kSystemTimeConversions = {FileTimeToLocalFileTime, FileTimeToSystemTime};

/// The local calendar time the report's two conversions give for a last
/// write, or which of them failed, with its error code. Eight bytes: a
/// record's heap block has room for them beside its fields. A value made
/// with ShownTime() is kNotConverted.
class ShownTime {
public:
    enum State : uint8_t {
        kNotConverted,    ///< as a record is made: the report converts it itself
        kShown,           ///< the fields below
        kLocalFailed,     ///< FileTimeToLocalFileTime failed with Error()
        kCalendarFailed,  ///< FileTimeToSystemTime failed with Error()
    };

    /// Converts `lastWrite` as the report does: the local conversion, then
    /// the calendar's. A failure keeps its last error.
    static ShownTime Of(const FILETIME& lastWrite, const TimeConversions& conversions);

    State state() const { return static_cast<State>(state_); }
    /// For kShown: the calendar fields the line prints (the rest zero).
    SYSTEMTIME Fields() const;
    /// For a failure: its error code.
    DWORD Error() const;

private:
    // Trivial, so that a record stays a plain struct: zeroed, it is
    // kNotConverted. For a failure the error code's four bytes stand in
    // year_, month_ and day_.
    uint16_t year_;
    uint8_t month_;
    uint8_t day_;
    uint8_t hour_;
    uint8_t minute_;
    uint8_t second_;
    uint8_t state_;
};
