// The program driver: command line, per-file digest step and report. The
// entry point is a library function so tests can run it in-process.
#pragma once

#include <cstdint>
#include <memory>

#include "ExitCode.h"
#include "Platform.h"
#include "ShownTime.h"
#include "WorkingObjects.h"

/// Runs the whole program; returns its exit code.
int DiglistMain(int argc, char** argv);
/// Prints the usage screen; 0, or -8 when standard output cannot take it.
int PrintUsage();
/// Prints one line per record of g_records and flushes standard output: kExitOk,
/// kExitLocalTimeFailed or kExitSystemTimeFailed when a record's time cannot be converted,
/// or kExitOutputFailed when standard output cannot take a line or the flush (each after the
/// system's message for that failure; the lines before it stay printed). A record's time is
/// the one the listing converted, or for a record it did not, converted now with
/// `conversions`.
int PrintReport(const TimeConversions& conversions = kSystemTimeConversions);
