/*
 * Turns the command line into CheckOptions, or answers it on the spot with the help, the version
 * or a usage error. ParseCheckArguments goes through the arguments once, left to right, and
 * returns -1 when the check should go on; any other value is the exit status to end with. Options
 * and the two positional arguments may be mixed until "--" ends the options.
 */
#include "CheckOptions.h"

#include <cstdio>
#include <cstring>

#include "BlockOutput.h"
#include "Checker.h"
#include "ExitCode.h"
#include "MessageLine.h"
#include "ReportLine.h"
#include "Settings.h"

namespace {

// Shared by the help screen and UsageError, so that both show the same line.
const char* const kCheckUsageLine = "Usage: diglist-check [options] REPORT [wildcards]\n";

/// The end of a screen printed on standard output: 0, or 2 after the
/// system's message when the output could not take it.
int EndOfScreen(BlockOutput& out) { return out.Finish() == kExitOk ? kCheckAllOk : kCheckTrouble; }

int PrintCheckUsage() {
    BlockOutput out;
    out.Add(kCheckUsageLine);
    // Written by hand: a change to the options parsed below, to a verdict's word or to an exit
    // status needs one here as well.
    out.Add(
        "\n"
        "Lists the files that match the wildcards (default *.*) as diglist lists\n"
        "them and compares them by name with REPORT, a report that diglist saved\n"
        "(\"-\" reads it from standard input). One line per file, in name order:\n"
        "  NAME: OK       same size and digest\n"
        "  NAME: CHANGED  size or digest differ\n"
        "  NAME: MISSING  in the report, not listed now\n"
        "  NAME: NEW      listed now, not in the report\n"
        "Times decide nothing.\n"
        "\n"
        "  --quiet           no OK lines\n"
        "  --status          nothing on standard output and no summary: the exit\n"
        "                    status tells\n"
        "  --ignore-new      no NEW lines, and new files do not fail the check\n"
        "  --ignore-missing  no MISSING lines, and missing files do not fail it\n"
        "  --quick           digest only the files whose size differs from the\n"
        "                    report's or whose time differs by more than a\n"
        "                    time-zone shift; trust the others\n"
        "  -c, --check, --strict, -w, --warn\n"
        "                    taken, as sha1sum -c takes them: every file is\n"
        "                    checked, and each line not read is named and is\n"
        "                    trouble\n"
        "  -h, --help        this screen\n"
        "  --version         the version\n"
        "  --                what follows is no option\n"
        "\n"
        "Exit status: 0 when every file is OK, 1 when one is CHANGED, MISSING,\n"
        "UNREADABLE or NEW, 2 on trouble (the report unreadable, a line of it\n"
        "malformed, the pattern refused, the output not written).\n"
        "\n"
        "REPORT may also be a SHA-1 list as sha1sum writes it (\"HEX  NAME\",\n"
        "\"HEX *NAME\"), as sha1sum --tag does (\"SHA1 (NAME) = HEX\"), as\n"
        "openssl does (\"SHA1(NAME)= HEX\") or as md5 -r does (\"HEX NAME\"),\n"
        "clear-signed or not (the signature is not verified). Each file it names\n"
        "is then digested, in the list's order, from the current folder, and is\n"
        "OK, CHANGED, MISSING (not there) or UNREADABLE (there, but it could not\n"
        "be read, the message saying why); no wildcards apply.\n");
    out.Add("\n");
    out.Add(ReportLine::kContactStart);
    out.Add(DIGLIST_CONTACT "\n");
    return EndOfScreen(out);
}

int PrintVersion() {
    BlockOutput out;
    // The macros must be string literals, as they are joined with their neighbours when compiled.
    out.Add("diglist-check " DIGLIST_VERSION "\n" DIGLIST_NOTICE "\n");
    return EndOfScreen(out);
}

/// The message, with the argument it is about (or null), and the usage line.
int UsageError(const char* what, const char* argument) {
    MessageLine message;
    // With an argument the line reads "diglist-check: unknown option '--foo'"; the argument goes
    // through AddShown, since it is whatever was typed.
    message.Add("diglist-check: ").Add(what);
    if (argument != nullptr) {
        message.Add(" '").AddShown(argument).Add("'");
    }
    message.Add("\n").Add(kCheckUsageLine).Add("Try 'diglist-check --help' for more.\n");
    return kCheckTrouble;
}

// sha1sum -c's options that say what this checker always does.
const char* const kCheckingOptions[] = {"-c", "--check", "-w", "--warn", nullptr};
// sha1sum's options for making a list.
const char* const kMakingOptions[] = {"-b",    "--binary", "-t",     "--text",
                                      "--tag", "-z",       "--zero", nullptr};

// The list ends at its null entry, which a new option must stay in front of. Whole arguments are
// compared, so joined short options such as "-cw" match nothing and end as an unknown option.
bool IsAnyOf(const char* arg, const char* const* options) {
    for (; *options != nullptr; ++options) {
        if (std::strcmp(arg, *options) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int ParseCheckArguments(int argc, char** argv, CheckOptions* options) {
    // The first argument that is no option goes to the report, the second to the pattern. A
    // pattern not given keeps the value that CheckOptions came with.
    const char** positional[] = {&options->report, &options->pattern};
    int given = 0;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A lone "-" is no option but the report read from standard input, and an empty argument
        // counts as positional too.
        if (!optionsEnd && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                // From here on a leading dash means nothing: "-- -old.txt" names the report
                // "-old.txt".
                optionsEnd = true;
            } else if (std::strcmp(arg, "--quiet") == 0) {
                options->quiet = true;
            } else if (std::strcmp(arg, "--status") == 0) {
                options->status = true;
            } else if (std::strcmp(arg, "--ignore-new") == 0) {
                options->ignoreNew = true;
            } else if (std::strcmp(arg, "--ignore-missing") == 0) {
                options->ignoreMissing = true;
            } else if (std::strcmp(arg, "--quick") == 0) {
                options->quick = true;
            } else if (std::strcmp(arg, "--strict") == 0) {
                options->strict = true;
            } else if (IsAnyOf(arg, kCheckingOptions)) {
                // What sha1sum -c users type: checking is all this does, and
                // every line that is not read is named and fails the check.
            } else if (IsAnyOf(arg, kMakingOptions)) {
                // Known to sha1sum but of no use here, so the message says more than "unknown
                // option".
                return UsageError(
                    "sha1sum makes lists with this option; diglist-check only checks"
                    " them:",
                    arg);
            } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
                // Returns at once, so a report need not be named and later arguments are not
                // looked at; a bad option before it has already ended the parse.
                return PrintCheckUsage();
            } else if (std::strcmp(arg, "--version") == 0) {
                return PrintVersion();
            } else {
                return UsageError("unknown option", arg);
            }
            continue;
        }
        // Both slots of `positional` are filled, and a third argument would be written past its
        // end.
        if (given == 2) {
            return UsageError("one argument too many:", arg);
        }
        *positional[given++] = arg;
    }
    if (given == 0) {
        return UsageError("no report named", nullptr);
    }
    // Tells a pattern that was typed from the default, even when the typed one has the same text.
    options->patternGiven = given == 2;
    // Negative because 0 is already taken: it is the status after a help screen that was written,
    // and CheckMain ends on any value from 0 up.
    return -1;
}
