// The checker's command line: its options, its usage and version screens,
// and the messages for a command line it cannot use.
#pragma once

/// What the command line asks for.
struct CheckOptions {
    bool quiet = false;
    bool status = false;
    bool ignoreNew = false;
    bool ignoreMissing = false;
    bool quick = false;
    /// sha1sum -c's --strict: taken, as every line not read fails the check.
    bool strict = false;
    const char* report = nullptr;
    const char* pattern = "*.*";
    bool patternGiven = false;
};

/// Reads the options and the report's name and pattern into `options`: -1
/// to go on; otherwise the exit code to end with at once, after the usage
/// screen, the version or the message for a command line that cannot be
/// used.
int ParseCheckArguments(int argc, char** argv, CheckOptions* options);
