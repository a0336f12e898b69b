// The report's line and the usage screen around it: how diglist prints them
// and how diglist-check reads them back, in one place.
#pragma once

#include <cstddef>

#include "FileRecord.h"
#include "Platform.h"

/// The line "%12llu  %04d-%02d-%02d  %02d:%02d:%02d  DIGEST  NAME" (with
/// its line feed when printed), and the usage screen's lines.
class ReportLine {
public:
    /// The usage screen's lines as the reader knows them: the title and the
    /// contact line end in the build's own texts, so only their starts.
    static const char kTitleStart[];
    static const char kDescription[];
    static const char kUsage[];
    static const char kContactStart[];

    /// The whole usage screen with this build's texts, line feeds as "\n".
    static const char kUsageScreen[];

    /// The longest line, without its line end: a 20-digit size, a
    /// five-digit year and a name of MAX_PATH - 1 bytes, with the separators.
    static const size_t kMaxLength =
        20 + 2 + 11 + 2 + 8 + 2 + kDigestHexDigits + 2 + (MAX_PATH - 1);

    /// Copies the zero-terminated name to `out` (room for `room` bytes,
    /// terminator included; cut short to fit, between two characters) with
    /// one '?' for each control, which a terminal would act on
    /// (platform::NameCharacter says which are); returns the length written,
    /// and in `*taken` (when not null) how many bytes of the name it shows.
    /// `out` may be `name`.
    static size_t Show(const char* name, char* out, size_t room, size_t* taken = nullptr);

    /// Writes the record's line, with its line feed, into `out` (at least
    /// kMaxLength + 2 bytes); `time` is its local last write. Returns the
    /// length, the terminating zero not counted. The name as Show gives it.
    static size_t Format(const FileRecord& record, const SYSTEMTIME& time, char* out);

    /// Parses one line (no line end) of exactly `length` bytes into
    /// `record`: true for a report line. Every byte but zero may be in the
    /// name; the time, read as printed, goes into lastWrite without a zone.
    static bool Parse(const char* text, size_t length, FileRecord* record);

    /// Whether the character is a hexadecimal digit, of either case.
    static bool IsHexDigit(char c) { return HexValue(c) >= 0; }
    /// Copies the kDigestHexDigits hex digits at `hex` (either case; the
    /// caller has seen they are there) into `digest` in upper case, with the
    /// terminating zero.
    static void CopyDigest(const char* hex, char* digest);

    /// Whether a name may print like another one: a '?' stands in it, as it
    /// stands for each byte or character that is not shown as it is. Files
    /// whose names print alike are paired in their order, never by name.
    static bool MayPrintAlike(const char* name);

    /// Whether the line (no line end) is one of the usage screen's.
    static bool IsUsageLine(const char* text, size_t length);

private:
    ReportLine() = delete;
    static int HexValue(char c);
};
