// Prints the two settings as the build wrote them into Settings.h, each with
// its terminating zero, so the check sees every byte of both literals.
#include <cstdio>

#include "Settings.h"

int main() {
    std::fwrite(DIGLIST_NOTICE, 1, sizeof DIGLIST_NOTICE, stdout);
    std::fwrite(DIGLIST_CONTACT, 1, sizeof DIGLIST_CONTACT, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
