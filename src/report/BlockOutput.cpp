#include "BlockOutput.h"

#include <cstdio>
#include <cstring>

#include "ExitCode.h"
#include "Platform.h"
#include "ReportLastError.h"
#include "StreamWriter.h"

namespace {

/// Ends the output on its first failed write or flush: the system's message
/// for that failure, once, and the exit code.
int OutputFailed() {
    // The last error was cleared before the write; a runtime that failed
    // without a failing system call would otherwise leave no code at all.
    if (GetLastError() == ERROR_SUCCESS) {
        SetLastError(ERROR_WRITE_FAULT);
    }
    ReportLastError();
    return kExitOutputFailed;
}

/// Flushes standard output: 0, or -8 after the message for its failure.
int FlushOutput() {
    SetLastError(ERROR_SUCCESS);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return OutputFailed();
    }
    return kExitOk;
}

}  // namespace

BlockOutput::BlockOutput() : used_(0), failed_(false) { std::clearerr(stdout); }

bool BlockOutput::Add(const char* text, size_t length) {
    if (failed_) {
        return false;
    }
    if (length > sizeof block_ - used_ && !Write()) {
        return false;
    }
    if (length > sizeof block_) {
        // More than a block: straight through, after what was held.
        SetLastError(ERROR_SUCCESS);
        if (!StreamWriter::WriteOutput(text, length)) {
            OutputFailed();
            failed_ = true;
            return false;
        }
        return true;
    }
    std::memcpy(block_ + used_, text, length);
    used_ += length;
    return true;
}

bool BlockOutput::Add(const char* text) { return Add(text, std::strlen(text)); }

bool BlockOutput::Write() {
    if (failed_) {
        return false;
    }
    if (used_ == 0) {
        return true;
    }
    // Cleared first, so a failure leaves the failing write's own code.
    SetLastError(ERROR_SUCCESS);
    const bool written = StreamWriter::WriteOutput(block_, used_);
    used_ = 0;
    if (!written) {
        OutputFailed();
        failed_ = true;
        return false;
    }
    return true;
}

int BlockOutput::Finish() {
    if (!Write()) {
        return kExitOutputFailed;
    }
    const int code = FlushOutput();
    failed_ = code != kExitOk;
    return code;
}
