// The checker: a folder listed as diglist lists it, compared with a report
// diglist saved. The entry point is a library function so tests can run it
// in-process.
#pragma once

/// The checker's exit codes.
enum CheckExitCode {
    kCheckAllOk = 0,    ///< every file OK (under the ignore options)
    kCheckDiffers = 1,  ///< a file CHANGED, MISSING, UNREADABLE or NEW
    kCheckTrouble = 2,  ///< the report or the command line could not be used
};

/// Runs the whole checker; returns its exit code.
int CheckMain(int argc, char** argv);
