#include "Checker.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "BlockOutput.h"
#include "DigestList.h"
#include "Driver.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "FileTimeTicks.h"
#include "JoinHalves.h"
#include "Listing.h"
#include "ReportLastError.h"
#include "ReportLine.h"
#include "ReportReader.h"
#include "Settings.h"
#include "Sha1.h"

namespace {

const char* const kUsageLine = "Usage: diglist-check [options] REPORT [wildcards]\n";

// The report's list grows as the listing's does.
const int32_t kInitialRecords = 2048;
const int32_t kRecordGrowth = 512;

// --quick: a time that differs by a whole number of quarter hours, up to the
// widest step between two zones' biases, is the same time shown under
// another bias.
const int64_t kZoneStepSeconds = 15 * 60;
const int64_t kWidestShiftSeconds = 26 * 3600;

struct Options {
    bool quiet = false;
    bool status = false;
    bool ignoreNew = false;
    bool ignoreMissing = false;
    bool quick = false;
    const char* report = nullptr;
    const char* pattern = "*.*";
    bool patternGiven = false;
};

/// The end of a screen printed on standard output: 0, or 2 after the
/// system's message when the output could not take it.
int EndOfScreen(bool printed) {
    if (!printed) {
        OutputFailed();
        return kCheckTrouble;
    }
    return FlushOutput() == kExitOk ? kCheckAllOk : kCheckTrouble;
}

int PrintCheckUsage() {
    std::clearerr(stdout);
    SetLastError(ERROR_SUCCESS);
    bool printed = Printed(std::printf("%s", kUsageLine));
    printed =
        printed && Printed(std::printf(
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
                       "  -h, --help        this screen\n"
                       "  --version         the version\n"
                       "  --                what follows is no option\n"
                       "\n"
                       "Exit status: 0 when every file is OK, 1 when one is CHANGED, MISSING or\n"
                       "NEW, 2 on trouble (the report unreadable, a line of it malformed, the\n"
                       "pattern refused, the output not written).\n"
                       "\n"
                       "REPORT may also be a SHA-1 list as sha1sum writes it (\"HEX  NAME\",\n"
                       "\"HEX *NAME\") or as sha1sum --tag does (\"SHA1 (NAME) = HEX\"). Each\n"
                       "file it names is then digested, in the list's order, from the current\n"
                       "folder, and is OK, CHANGED or MISSING; no wildcards apply.\n"));
    printed =
        printed && Printed(std::printf("\n%s%s\n", ReportLine::kContactStart, DIGLIST_CONTACT));
    return EndOfScreen(printed);
}

int PrintVersion() {
    std::clearerr(stdout);
    SetLastError(ERROR_SUCCESS);
    return EndOfScreen(
        Printed(std::printf("diglist-check %s\n%s\n", DIGLIST_VERSION, DIGLIST_NOTICE)));
}

/// The message, with the argument it is about (or null), and the usage line.
int UsageError(const char* what, const char* argument) {
    if (argument != nullptr) {
        std::fprintf(stderr, "diglist-check: %s '", what);
        ReportLine::PutShown(stderr, argument);
        std::fprintf(stderr, "'\n");
    } else {
        std::fprintf(stderr, "diglist-check: %s\n", what);
    }
    std::fprintf(stderr, "%sTry 'diglist-check --help' for more.\n", kUsageLine);
    return kCheckTrouble;
}

/// -1: go on; otherwise the exit code to end with at once.
int ParseArguments(int argc, char** argv, Options* options) {
    const char** positional[] = {&options->report, &options->pattern};
    int given = 0;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnd && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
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
            } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
                return PrintCheckUsage();
            } else if (std::strcmp(arg, "--version") == 0) {
                return PrintVersion();
            } else {
                return UsageError("unknown option", arg);
            }
            continue;
        }
        if (given == 2) {
            return UsageError("one argument too many:", arg);
        }
        *positional[given++] = arg;
    }
    if (given == 0) {
        return UsageError("no report named", nullptr);
    }
    options->patternGiven = given == 2;
    return -1;
}

/// "diglist-check: WHAT: TEXT" on standard error, WHAT as a name is shown.
void SayAbout(const char* what, const char* text) {
    std::fputs("diglist-check: ", stderr);
    ReportLine::PutShown(stderr, what);
    std::fprintf(stderr, ": %s\n", text);
}

/// The report's bytes, in a heap block the caller frees; null on failure,
/// with its message given.
unsigned char* ReadReport(const char* path, const char* shown, size_t* size) {
    const bool fromInput = std::strcmp(path, "-") == 0;
    std::FILE* file = fromInput ? stdin : std::fopen(path, "rb");
    if (file == nullptr) {
        SayAbout(shown, std::strerror(errno));
        return nullptr;
    }
    if (fromInput) {
        platform::SetBinaryMode(file);
    }
    size_t capacity = 64 * 1024;
    size_t used = 0;
    unsigned char* data = static_cast<unsigned char*>(std::malloc(capacity));
    bool failed = data == nullptr;
    while (!failed) {
        if (used == capacity) {
            unsigned char* grown =
                capacity <= SIZE_MAX / 2
                    ? static_cast<unsigned char*>(std::realloc(data, capacity * 2))
                    : nullptr;
            if (grown == nullptr) {
                failed = true;
                break;
            }
            data = grown;
            capacity *= 2;
        }
        size_t got = std::fread(data + used, 1, capacity - used, file);
        used += got;
        if (got == 0) {
            break;
        }
    }
    if (failed) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportLastError();
    } else if (std::ferror(file)) {
        SayAbout(shown, std::strerror(errno));
        failed = true;
    }
    if (!fromInput) {
        std::fclose(file);
    }
    if (failed) {
        std::free(data);
        return nullptr;
    }
    *size = used;
    return data;
}

/// The code page the report's marked text is turned back into.
UINT ReportCodePage() {
    UINT codePage = GetConsoleOutputCP();
    return codePage != 0 ? codePage : CP_OEMCP;
}

uint64_t SizeOf(const FileRecord& record) { return JoinHalves(record.sizeHigh, record.size); }

/// --quick: the report's digest for an entry of the same size whose time,
/// shown now, differs from the printed one only by a zone shift.
const char* DigestFromReport(const WIN32_FIND_DATAA& entry, void* context) {
    FileRecordList* report = static_cast<FileRecordList*>(context);
    FileRecord probe;
    const size_t length = strnlen(entry.cFileName, sizeof probe.name - 1);
    std::memcpy(probe.name, entry.cFileName, length);
    probe.name[length] = '\0';
    const FileRecord* saved = static_cast<const FileRecord*>(
        report->Search(reinterpret_cast<PtrArray::Key>(&probe), nullptr));
    if (saved == nullptr || saved->size != entry.nFileSizeLow ||
        saved->sizeHigh != entry.nFileSizeHigh) {
        return nullptr;
    }
    FILETIME local;
    if (!FileTimeToLocalFileTime(&entry.ftLastWriteTime, &local)) {
        return nullptr;
    }
    // The report shows whole seconds.
    const int64_t shown = static_cast<int64_t>(TicksOf(local) / kTicksPerSecond);
    const int64_t printed = static_cast<int64_t>(TicksOf(saved->lastWrite) / kTicksPerSecond);
    const int64_t shift = printed - shown;
    if (shift % kZoneStepSeconds != 0 || shift > kWidestShiftSeconds ||
        shift < -kWidestShiftSeconds) {
        return nullptr;
    }
    return saved->digest;
}

/// "NAME: VERDICT", the name as a report shows it: a name read from a
/// report or a list may hold any byte, and none goes to a terminal raw.
void PrintVerdict(BlockOutput* out, const char* name, const char* verdict) {
    char line[MAX_PATH + 16];
    size_t length = ReportLine::Show(name, line, MAX_PATH);
    const size_t verdictLength = std::strlen(verdict);
    line[length++] = ':';
    line[length++] = ' ';
    std::memcpy(line + length, verdict, verdictLength);
    length += verdictLength;
    line[length++] = '\n';
    out->Add(line, length);
}

/// Prints the comparison lines and counts what is not OK.
class Comparison {
public:
    /// `self`: a name left out on both sides, or null; `order` compares names.
    Comparison(const Options& options, const char* self, FileRecordList* order, BlockOutput* out)
        : options_(options), order_(order), out_(out), hasSelf_(self != nullptr) {
        std::memset(&self_, 0, sizeof self_);
        if (hasSelf_) {
            std::strncpy(self_.name, self, sizeof self_.name - 1);
        }
    }

    void Run(FileRecordList* report, FileRecordList* listed) {
        int32_t r = 0;
        int32_t l = 0;
        while (r < report->GetCount() || l < listed->GetCount()) {
            FileRecord* saved = static_cast<FileRecord*>(report->GetAt(r));
            FileRecord* now = static_cast<FileRecord*>(listed->GetAt(l));
            int order = saved == nullptr ? 1
                        : now == nullptr ? -1
                                         : order_->Compare(reinterpret_cast<PtrArray::Key>(saved),
                                                           reinterpret_cast<PtrArray::Key>(now));
            if (order < 0) {
                ++r;
                if (!IsSelf(saved) && !options_.ignoreMissing) {
                    ++missing_;
                    Print(saved, "MISSING");
                }
            } else if (order > 0) {
                ++l;
                if (!IsSelf(now) && !options_.ignoreNew) {
                    ++fresh_;
                    Print(now, "NEW");
                }
            } else {
                ++r;
                ++l;
                if (IsSelf(saved)) {
                    continue;
                }
                if (SizeOf(*saved) == SizeOf(*now) &&
                    std::strcmp(saved->digest, now->digest) == 0) {
                    if (!options_.quiet) {
                        Print(saved, "OK");
                    }
                } else {
                    ++changed_;
                    Print(saved, "CHANGED");
                }
            }
        }
    }

    bool AnyNotOk() const { return changed_ + missing_ + fresh_ > 0; }
    long Changed() const { return changed_; }
    long Missing() const { return missing_; }
    long Fresh() const { return fresh_; }

private:
    bool IsSelf(const FileRecord* record) {
        return hasSelf_ && order_->Compare(reinterpret_cast<PtrArray::Key>(&self_),
                                           reinterpret_cast<PtrArray::Key>(record)) == 0;
    }

    void Print(const FileRecord* record, const char* verdict) {
        if (!options_.status) {
            PrintVerdict(out_, record->name, verdict);
        }
    }

    const Options& options_;
    FileRecordList* order_;
    BlockOutput* out_;
    bool hasSelf_;
    FileRecord self_;
    long changed_ = 0;
    long missing_ = 0;
    long fresh_ = 0;
};

/// The report's own name, when it lies in the folder being listed as the
/// same directory part names it: diglist found it there empty, as the
/// shell had just made it, so it is no file of the check.
const char* ReportInFolder(const Options& options) {
    if (std::strcmp(options.report, "-") == 0) {
        return nullptr;
    }
    size_t reportDirectory = DirectoryPartLength(options.report);
    size_t patternDirectory = DirectoryPartLength(options.pattern);
    if (reportDirectory != patternDirectory ||
        std::memcmp(options.report, options.pattern, reportDirectory) != 0) {
        return nullptr;
    }
    return options.report + reportDirectory;
}

/// The system's text for `code` on standard error after "diglist-check:
/// LIST: line N: NAME: ", without the text's own line end.
void SayFileError(const char* list, int32_t line, const char* name, DWORD code) {
    LPSTR text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                   0x400, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::fputs("diglist-check: ", stderr);
    ReportLine::PutShown(stderr, list);
    std::fprintf(stderr, ": line %ld: ", static_cast<long>(line));
    ReportLine::PutShown(stderr, name);
    const size_t length = text != nullptr ? std::strcspn(text, "\r\n") : 0;
    std::fprintf(stderr, ": %.*s\n", static_cast<int>(length), text != nullptr ? text : "");
    LocalFree(text);
}

/// "diglist-check: LIST: line N: WHY" on standard error.
void SayAboutLine(const char* list, int32_t line, const char* why, const char* detail) {
    std::fputs("diglist-check: ", stderr);
    ReportLine::PutShown(stderr, list);
    std::fprintf(stderr, ": line %ld: ", static_cast<long>(line));
    if (detail != nullptr) {
        ReportLine::PutShown(stderr, detail);
        std::fputs(": ", stderr);
    }
    std::fprintf(stderr, "%s\n", why);
}

/// One listed file's digest, run where a fault in reading its view can be
/// caught.
struct ListedDigestJob {
    Sha1* engine;
    const unsigned char* data;
    uint64_t length;
    char* digest;
};

void RunListedDigest(void* context) {
    // Whole-block pieces below the engine's per-call limit.
    const uint64_t kPiece = 0x80000000u;
    const ListedDigestJob* job = static_cast<const ListedDigestJob*>(context);
    job->engine->Init();
    for (uint64_t done = 0; done < job->length;) {
        const uint64_t rest = job->length - done;
        const uint64_t piece = rest < kPiece ? rest : kPiece;
        job->engine->Update(job->data + done, static_cast<uint32_t>(piece));
        done += piece;
    }
    job->engine->FinalHex(job->digest);
}

/// Digests the file of that name into `digest`: ERROR_SUCCESS, or why it
/// could not. Only an existing file on a disk is read, and nothing is opened
/// in a way that waits (the Linux layer opens without blocking and refuses
/// FIFOs, devices and directories; a Windows device such as "CON" is closed
/// unread); nothing is created. An empty file has the
/// empty message's digest, where diglist cannot map it.
DWORD DigestNamed(Sha1* engine, const char* name, char* digest) {
    HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    if (!platform::IsDiskFile(file)) {
        CloseHandle(file);
        return ERROR_ACCESS_DENIED;
    }
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(file, &high);
    DWORD error = low == INVALID_FILE_SIZE ? GetLastError() : ERROR_SUCCESS;
    const uint64_t size = JoinHalves(high, low);
    if (error == ERROR_SUCCESS && size == 0) {
        engine->Init();
        engine->FinalHex(digest);
    } else if (error == ERROR_SUCCESS) {
        HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, high, low, nullptr);
        LPVOID view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        if (view == nullptr) {
            error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_FILE_INVALID;
        } else {
            ListedDigestJob job = {engine, static_cast<const unsigned char*>(view), size, digest};
            if (!platform::RunGuardedRead(view, size, RunListedDigest, &job)) {
                error = GetLastError();
            }
            UnmapViewOfFile(view);
        }
        if (mapping != nullptr) {
            CloseHandle(mapping);
        }
    }
    CloseHandle(file);
    return error;
}

/// Checks a SHA-1 list as sha1sum -c does: each line's file, in the list's
/// order, from the current folder.
int CheckList(const Options& options, const unsigned char* data, size_t size, const char* list) {
    if (options.patternGiven) {
        SayAbout(list, "a SHA-1 list names its files: no wildcards apply");
        return kCheckTrouble;
    }
    if (options.quick) {
        SayAbout(list, "--quick does not apply to a SHA-1 list: every file is digested");
    }
    if (options.ignoreNew) {
        SayAbout(list, "--ignore-new does not apply to a SHA-1 list: it has no new files");
    }
    Sha1* engine = new (std::nothrow) Sha1;
    if (engine == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportLastError();
        return kCheckTrouble;
    }
    BlockOutput out;
    long changed = 0;
    long missing = 0;
    long refused = 0;
    DigestList lines(data, size);
    const char* text;
    size_t length;
    int32_t line;
    while (lines.Next(&text, &length, &line)) {
        ListedFile file;
        const char* other = nullptr;
        const int parsed = DigestList::ParseLine(text, length, &file, &other);
        const char* unsafe = parsed > 0 ? DigestList::Unsafe(file.name) : nullptr;
        const char* name = DigestList::Relative(file.name);
        if (parsed <= 0 || unsafe != nullptr || *name == '\0') {
            // Said in the order of the lines, after the verdicts before it.
            out.Write();
            ++refused;
            if (parsed < 0) {
                char why[96];
                std::snprintf(why, sizeof why, "%s digest: diglist-check checks SHA-1 digests",
                              other);
                SayAboutLine(list, line, why, nullptr);
            } else if (parsed == 0) {
                SayAboutLine(list, line, "not a line of a SHA-1 list", nullptr);
            } else if (unsafe != nullptr) {
                char why[96];
                std::snprintf(why, sizeof why, "not checked: %s leads outside the current folder",
                              unsafe);
                SayAboutLine(list, line, why, file.name);
            } else {
                SayAboutLine(list, line, "names a folder, not a file", file.name);
            }
            continue;
        }
        char digest[41];
        const DWORD error = DigestNamed(engine, name, digest);
        if (error == ERROR_SUCCESS) {
            if (std::strcmp(digest, file.digest) != 0) {
                ++changed;
                if (!options.status) {
                    PrintVerdict(&out, file.name, "CHANGED");
                }
            } else if (!options.quiet && !options.status) {
                PrintVerdict(&out, file.name, "OK");
            }
            continue;
        }
        const bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if (absent && options.ignoreMissing) {
            continue;
        }
        // Not there as a file diglist would list: a folder, a FIFO, a
        // device, or one that cannot be read. Only an absent one is ignored.
        if (!absent) {
            out.Write();
            SayFileError(list, line, file.name, error);
        }
        ++missing;
        if (!options.status) {
            PrintVerdict(&out, file.name, "MISSING");
        }
    }
    delete engine;
    if (out.Finish() != kExitOk) {
        return kCheckTrouble;
    }
    if (!options.status && (changed + missing + refused > 0)) {
        std::fprintf(stderr, "diglist-check: WARNING: %ld changed, %ld missing", changed, missing);
        if (refused > 0) {
            std::fprintf(stderr, ", %ld list %s not read", refused,
                         refused == 1 ? "line" : "lines");
        }
        std::fprintf(stderr, "\n");
    }
    return refused > 0 ? kCheckTrouble : changed + missing > 0 ? kCheckDiffers : kCheckAllOk;
}

}  // namespace

int CheckMain(int argc, char** argv) {
    Options options;
    int code = ParseArguments(argc, argv, &options);
    if (code >= 0) {
        return code;
    }

    const char* shown = std::strcmp(options.report, "-") == 0 ? "standard input" : options.report;
    size_t size = 0;
    unsigned char* data = ReadReport(options.report, shown, &size);
    if (data == nullptr) {
        return kCheckTrouble;
    }
    const char* otherDigest = nullptr;
    const ListKind kind = DigestList::Recognise(data, size, &otherDigest);
    if (kind != ListKind::Report) {
        int result = kCheckTrouble;
        if (kind == ListKind::OtherDigest) {
            char why[96];
            std::snprintf(why, sizeof why, "%s list: diglist-check checks SHA-1 digests",
                          otherDigest);
            SayAbout(shown, why);
        } else {
            result = CheckList(options, data, size, shown);
        }
        std::free(data);
        return result;
    }
    FileRecordList* report =
        new (std::nothrow) FileRecordList(kInitialRecords, kRecordGrowth, true, true);
    bool read = false;
    int32_t refused = 0;
    if (report != nullptr) {
        ReportReader reader(report, shown, stderr, ReportCodePage());
        read = reader.Read(data, size);
        refused = reader.Refused();
    }
    std::free(data);
    if (!read) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportLastError();
        delete report;
        return kCheckTrouble;
    }

    int result;
    {
        Listing listing;
        code = listing.Prepare();
        if (code == kExitOk) {
            code = listing.Run(options.pattern, options.quick ? DigestFromReport : nullptr, report);
        }
        if (code != kExitOk) {
            // A refused pattern has had its message; the working objects
            // have none of their own.
            if (code != kExitPatternTooLong) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                ReportLastError();
            }
            delete report;
            return kCheckTrouble;
        }

        BlockOutput out;
        Comparison comparison(options, ReportInFolder(options), report, &out);
        comparison.Run(report, g_records);
        if (out.Finish() != kExitOk) {
            delete report;
            return kCheckTrouble;
        }
        if (!options.status && (comparison.AnyNotOk() || refused > 0)) {
            std::fprintf(stderr, "diglist-check: WARNING: %ld changed, %ld missing, %ld new",
                         comparison.Changed(), comparison.Missing(), comparison.Fresh());
            if (refused > 0) {
                std::fprintf(stderr, ", %ld report %s not read", static_cast<long>(refused),
                             refused == 1 ? "line" : "lines");
            }
            std::fprintf(stderr, "\n");
        }
        result = refused > 0 ? kCheckTrouble : comparison.AnyNotOk() ? kCheckDiffers : kCheckAllOk;
    }
    delete report;
    return result;
}
