// What the checker says: a verdict line on standard output, and its messages
// on standard error, each naming a name as a report shows it (a name read
// from a report or a list may hold any byte, and none goes to a terminal
// raw). Also the summary and the exit rule that both checks share.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Platform.h"

class BlockOutput;

/// Why a line of UTF-16 text is not read when a unit of it is no character.
extern const char kNotUtf16Text[];

/// "NAME: VERDICT" and its line feed, added to `out`.
void PrintVerdict(BlockOutput* out, const char* name, const char* verdict);

/// "diglist-check: WHAT: TEXT".
void SayAbout(const char* what, const char* text);

/// "diglist-check: LIST: line N: WHY" on `stream`, or with "DETAIL: "
/// before WHY when `detail` is not null.
void SayAboutLine(std::FILE* stream, const char* list, int32_t line, const char* why,
                  const char* detail);

/// That a whole list (`line` 0) or one of its lines is of another digest,
/// named with its article ("a SHA-256").
void SayOtherDigest(const char* list, int32_t line, const char* digestName);

/// That a line follows a clear-signed list's signature: it was not signed,
/// and is not checked.
void SayAfterSignature(const char* list, int32_t line);

/// The system's text for `code` after "diglist-check: LIST: line N: NAME: ",
/// without the text's own line end; `line` 0 leaves the line out, as a
/// report's check names no lines.
void SayFileError(const char* list, int32_t line, const char* name, DWORD code);

/// "diglist-check: REPORT: NAME: WHY", of a file in a report's check.
void SayAboutFile(const char* report, const char* name, const char* why);

/// What a check counted, and what it makes of it.
struct CheckCounts {
    long changed = 0;
    long collisions = 0;  ///< read, and carrying a SHA-1 collision attack
    long missing = 0;
    long unreadable = 0;  ///< there, but could not be read
    long fresh = 0;
    long notChecked = 0;    ///< there, and paired with no line
    long refused = 0;       ///< lines not read
    bool countsNew = true;  ///< false for a list, which has no new files
};

/// "diglist-check: WARNING: ..." on standard error when a file was not OK
/// or a line was not read; `lines` names what the lines are of ("report",
/// "list").
void SaySummary(const CheckCounts& counts, const char* lines);

/// Trouble when a line was not read; otherwise 1 when a file was not OK.
int CheckExit(const CheckCounts& counts);
