// Prints the usage screen as the report-line module holds it, line feeds as
// they are, so the end-to-end tests compare diglist's output with the one
// text both programs use rather than a copy of their own.
#include <cstdio>
#include <cstring>

#include "Platform.h"
#include "ReportLine.h"

int main() {
    platform::SetBinaryMode(stdout);
    const size_t length = std::strlen(ReportLine::kUsageScreen);
    std::fwrite(ReportLine::kUsageScreen, 1, length, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
