// Writes the system's text for the last error code to standard error.
#pragma once

void ReportLastError();
