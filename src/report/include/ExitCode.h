// The listing's exit codes. Here, beside the block output, whose Finish
// gives -8 for a failed write in either program.
#pragma once

/// The program's exit codes.
enum ExitCode {
    kExitOk = 0,
    kExitNoRecordList = -1,
    kExitNoFinder = -2,
    kExitNoFileView = -3,
    kExitNoDigestEngine = -4,
    kExitLocalTimeFailed = -5,
    kExitSystemTimeFailed = -6,
    kExitPatternTooLong = -7,
    kExitOutputFailed = -8,
};
