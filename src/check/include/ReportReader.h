// Reads a saved diglist report back into records, for the checker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Platform.h"

class FileRecordList;
class ListLines;
struct FileRecord;

/// A parser of outside input: any bytes at all are read without fault, each
/// line at most once, and nothing beyond the given size.
///
/// The text may be 8-bit (the program's own output, CR LF or LF line ends),
/// UTF-8 after a byte-order mark, or UTF-16 of either byte order after its
/// mark (as Windows PowerShell's ">" writes it), which ListLines gives as
/// UTF-8. Marked text is turned back into the program's 8-bit names with
/// `codePage`: the code page whose text the marked file was made from (on
/// Windows the console's output code page, through which PowerShell read
/// the program's output).
///
/// Each report line becomes a FileRecord added to the list: size, digest and
/// name as printed, and in lastWrite the printed local date and time as a
/// FILETIME (no zone applied: the report does not say which one it used).
/// Empty lines and the lines of the usage screen are passed over. Any other
/// line is refused and named on `messages` with its number; so is a line
/// whose name the list holds already (a name equal but for the case of A to
/// Z), and a line whose name the code page cannot hold exactly.
///
/// diglist prints a name's control bytes as '?'. In a report printed before
/// it did, a name holding a line feed spans two lines: its first part reads
/// as a line of its own, with the name cut at the line feed, and the rest is
/// refused.
class ReportReader {
public:
    /// Records go into `records` (a list with unique keys); messages name
    /// `source` and go to `messages` (null: none are written).
    ReportReader(FileRecordList* records, const char* source, std::FILE* messages, UINT codePage);

    /// Reads a whole report. False only when memory ran out; what was read
    /// until then stays in the list.
    bool Read(const unsigned char* data, size_t size);
    /// Reads one line as `lines` gave it, numbered `number`, in the text
    /// `lines` says it is. False only when memory ran out.
    bool ReadLine(const char* text, size_t length, int32_t number, const ListLines& lines);

    /// How many lines were refused so far.
    int32_t Refused() const { return refused_; }
    /// How many lines were read so far, refused ones included.
    int32_t Lines() const { return lines_; }

private:
    ReportReader(const ReportReader&) = delete;
    ReportReader& operator=(const ReportReader&) = delete;

    /// One 8-bit line: an entry for the list, a line passed over, or refused.
    bool ReadText(const char* text, size_t length);
    void Refuse(const char* why);

    FileRecordList* records_;
    const char* source_;
    std::FILE* messages_;
    UINT codePage_;
    std::string converted_;  // a marked line in the code page, its room kept
    int32_t lines_;
    int32_t refused_;
};
