// Ends the test program with SIGALRM instead of letting a call that wrongly
// blocks (an open of a FIFO, say) hang it.
#pragma once

#include <unistd.h>

class HangGuard {
public:
    HangGuard() { alarm(20); }
    ~HangGuard() { alarm(0); }

private:
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};
