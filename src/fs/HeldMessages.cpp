/*
 * Reports held error codes in index order.
 */
#include "HeldMessages.h"

#include "ReportLastError.h"

void HeldMessages::Print() const {
    for (int i = 0; i < count_; ++i) {
        // ReportLastError takes no argument, so set this first.
        SetLastError(codes_[i]);
        ReportLastError();
    }
}
