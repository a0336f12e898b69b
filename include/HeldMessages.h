// The messages one file's work raised on a worker thread, kept with that
// work so the listing can print them in the order a one-thread run would.
#pragma once

#include "Platform.h"

class HeldMessages {
public:
    /// More than one file's work ever raises: a failed mapping or view, a
    /// read cut short and the closes after it.
    static const int kCapacity = 8;

    HeldMessages() : count_(0) {}

    void Clear() { count_ = 0; }
    int Count() const { return count_; }
    /// Keeps one message's code; one beyond the capacity is dropped.
    void Hold(DWORD code) {
        if (count_ < kCapacity) {
            codes_[count_++] = code;
        }
    }
    /// Prints each message held, in order, as ReportLastError prints it.
    void Print() const;

private:
    DWORD codes_[kCapacity];
    int count_;
};
