#include "BlockOutput.h"

#include <cstdio>
#include <cstring>

#include "Driver.h"
#include "Platform.h"
#include "ProgressLine.h"

namespace {

/// The write, with the progress line off the screen it may share; its
/// failure is reported after, once the line is free again.
bool WriteHidden(const char* text, size_t length) {
    ProgressLine::Hidden hidden(true);
    return platform::WriteOutput(text, length);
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
        if (!WriteHidden(text, length)) {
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
    const bool written = WriteHidden(block_, used_);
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
