// Writes the system's text for the last error code to standard error.
#pragma once

class HeldMessages;

void ReportLastError();

/// While `messages` is not null, ReportLastError on the calling thread keeps
/// the code there instead of printing it; null prints again.
void HoldReportsIn(HeldMessages* messages);
