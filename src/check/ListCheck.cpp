#include "ListCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "BlockOutput.h"
#include "CheckMessages.h"
#include "Checker.h"
#include "CodePageText.h"
#include "DigestList.h"
#include "ExitCode.h"
#include "ListLines.h"
#include "Listing.h"
#include "MappedFile.h"
#include "NamedDigests.h"
#include "ProgressLine.h"
#include "ReportFile.h"
#include "ReportLastError.h"
#include "Sha1.h"

namespace {

/// Names the line that is not checked, and why.
void SayRefused(const char* list, int32_t line, int parsed, const char* other,
                const ListedFile& file, const char* unsafe) {
    if (parsed < 0) {
        SayOtherDigest(list, line, other);
    } else if (parsed == 0) {
        SayAboutLine(stderr, list, line, "not a line of a SHA-1 list", nullptr);
    } else if (unsafe != nullptr) {
        char why[96];
        std::snprintf(why, sizeof why, "not checked: %s leads outside the current folder", unsafe);
        SayAboutLine(stderr, list, line, why, file.name.c_str());
    } else {
        SayAboutLine(stderr, list, line, "names a folder, not a file", file.name.c_str());
    }
}

bool BeyondAscii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) > 0x7F) {
            return true;
        }
    }
    return false;
}

/// How a UTF-16 list's text is read. Windows PowerShell 5 saves a native
/// program's output as UTF-16 of its bytes read in the console's code page:
/// a list that sha1sum wrote in UTF-8 then reads as text mangled letter by
/// letter, and is read again from the bytes it came from. A list written in
/// UTF-16 as text (`Get-FileHash`, say) names its files in Unicode, which
/// turned into the console's code page gives no UTF-8: its names are read in
/// the ANSI code page, as a report's are.
enum class Utf16Reading { kUndecided, kAsText, kAsBytes };

/// Decided at the list's first line beyond ASCII, the same for every line.
Utf16Reading ReadingOf(const char* text, size_t length, std::string* bytes) {
    if (!BeyondAscii(text, length) || ReportCodePage() == CP_UTF8) {
        return ReportCodePage() == CP_UTF8 ? Utf16Reading::kAsText : Utf16Reading::kUndecided;
    }
    const bool asBytes = InCodePage(text, length, ReportCodePage(), bytes) == Conversion::kDone &&
                         MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes->data(),
                                             static_cast<int>(bytes->size()), nullptr, 0) > 0;
    return asBytes ? Utf16Reading::kAsBytes : Utf16Reading::kAsText;
}

/// What the check has said so far.
struct Tally {
    CheckCounts counts;
    long verified = 0;
};

/// A digested file's verdict, after what came before it.
void Say(const CheckOptions& options, const char* list, const NamedDigests::File& file,
         BlockOutput* out, Tally* tally) {
    // What came before goes out first: the messages of this line come after
    // it, and a list read from a pipe is answered as it comes.
    out->Write();
    ProgressLine::CountDone(0);
    const char* listed = file.listed.c_str();
    if (file.error == ERROR_NO_UNICODE_TRANSLATION) {
        ++tally->counts.refused;
        SayAboutLine(stderr, list, file.line,
                     file.codePage == CP_UTF8
                         ? "not checked: the name is not UTF-8, as the list's names are"
                         : "not checked: the name is no text in the ANSI code page, as "
                           "the list's names are",
                     listed);
        return;
    }
    if (file.error == ERROR_SUCCESS) {
        if (file.collision) {
            // Built to share its SHA-1 with another file: the list's digest,
            // matched or not, vouches for nothing, and nothing was verified.
            ++tally->counts.collisions;
            if (!options.status) {
                PrintVerdict(out, listed, "COLLISION");
            }
        } else if (std::strcmp(file.digest, file.expected) != 0) {
            ++tally->counts.changed;
            if (!options.status) {
                PrintVerdict(out, listed, "CHANGED");
            }
        } else {
            ++tally->verified;
            if (!options.quiet && !options.status) {
                PrintVerdict(out, listed, "OK");
            }
        }
        return;
    }
    if (file.error == ERROR_FILE_NOT_FOUND || file.error == ERROR_PATH_NOT_FOUND) {
        if (!options.ignoreMissing) {
            ++tally->counts.missing;
            if (!options.status) {
                PrintVerdict(out, listed, "MISSING");
            }
        }
        return;
    }
    // There, but not a file that can be read: a folder, a FIFO, a device,
    // one the permissions keep closed, one whose read fails. It is never
    // ignored, and the system's message says why.
    SayFileError(list, file.line, listed, file.error);
    ++tally->counts.unreadable;
    if (!options.status) {
        PrintVerdict(out, listed, "UNREADABLE");
    }
}

}  // namespace

int CheckList(const CheckOptions& options, ListLines* lines, DigestList* parser, const char* list,
              long refused) {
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
    std::unique_ptr<Sha1> engine(new (std::nothrow) Sha1);
    std::unique_ptr<MappedFile> mappedFile(new (std::nothrow) MappedFile);
    if (engine == nullptr || mappedFile == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportLastError();
        return kCheckTrouble;
    }
    // The files are digested on workers and said in the list's order; a list
    // from a pipe or a terminal, which may come a line at a time, is
    // answered as each line comes.
    const bool lineByLine = std::strcmp(options.report, "-") == 0 && !platform::IsDiskStream(stdin);
    NamedDigests digests(lineByLine ? 1 : DigestThreads(), mappedFile.get(), engine.get());
    if (!digests.Ready()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportLastError();
        return kCheckTrouble;
    }
    BlockOutput out;
    Tally tally;
    CheckCounts& counts = tally.counts;
    counts.countsNew = false;
    counts.refused = refused;
    // Every file handed in said, in order: before anything said of a line
    // that is not a file's, and at the end.
    const auto sayFiles = [&] {
        while (digests.Pending()) {
            Say(options, list, digests.Oldest(), &out, &tally);
            digests.DropOldest();
        }
    };
    // Out of memory: what was checked is said, then the system's message.
    const auto outOfMemory = [&] {
        sayFiles();
        out.Finish();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        ReportLastError();
        return kCheckTrouble;
    };
    const char* text;
    size_t length;
    int32_t line;
    // Kept from line to line, with the room its longest name took.
    ListedFile file;
    bool utf8Output = false;
    // A UTF-16 list's lines, turned back into the bytes they were read from.
    Utf16Reading utf16 = Utf16Reading::kUndecided;
    std::string bytes;
    {
        // Gone before the summary, which is the run's last word.
        ProgressLine progress;
        while (lines->Next(&text, &length, &line)) {
            if (DigestList::IsComment(text, length)) {
                continue;
            }
            if (lines->Utf16Marked()) {
                if (utf16 == Utf16Reading::kUndecided) {
                    utf16 = ReadingOf(text, length, &bytes);
                }
                // Back into bytes, which the names are read from as any
                // list's are: the console's, for a capture of them; the ANSI
                // code page's, in which the system opens names, for text.
                if (utf16 != Utf16Reading::kUndecided) {
                    const bool capture = utf16 == Utf16Reading::kAsBytes;
                    const Conversion converted =
                        InCodePage(text, length, capture ? ReportCodePage() : CP_ACP, &bytes);
                    if (converted == Conversion::kNoMemory) {
                        return outOfMemory();
                    }
                    if (converted != Conversion::kDone) {
                        sayFiles();
                        out.Write();
                        ++counts.refused;
                        SayAboutLine(stderr, list, line,
                                     capture
                                         ? "not the console's text, as the list's first lines are"
                                         : "a character that this system's code page does not hold",
                                     nullptr);
                        continue;
                    }
                    text = bytes.data();
                    length = bytes.size();
                }
            }
            const char* other = nullptr;
            const int parsed = parser->Parse(text, length, &file, &other);
            if (parsed == DigestList::kNoMemory) {
                return outOfMemory();
            }
            const char* listed = file.name.c_str();
            const char* unsafe = parsed > 0 ? DigestList::Unsafe(listed) : nullptr;
            const char* name = DigestList::Relative(listed);
            const bool refusedLine = lines->AfterSignature() || lines->Broken() || parsed <= 0 ||
                                     unsafe != nullptr || *name == '\0';
            if (refusedLine) {
                // Said in its turn, after every file before it.
                sayFiles();
                out.Write();
                ++counts.refused;
                if (lines->AfterSignature()) {
                    SayAfterSignature(list, line);
                } else if (lines->Broken()) {
                    SayAboutLine(stderr, list, line, kNotUtf16Text, nullptr);
                } else {
                    SayRefused(list, line, parsed, other, file, unsafe);
                }
                continue;
            }
            // Verdicts show names as the list's text, which a console is
            // told once they are UTF-8; until then every name was ASCII.
            const UINT codePage = parser->NameCodePage();
            if (codePage == CP_UTF8 && !utf8Output) {
                platform::SetOutputCodePage(CP_UTF8);
                utf8Output = true;
            }
            if (digests.Full()) {
                Say(options, list, digests.Oldest(), &out, &tally);
                digests.DropOldest();
            }
            NamedDigests::File& next = digests.Next();
            next.name.assign(name);
            next.codePage = codePage;
            next.listed.assign(listed);
            std::memcpy(next.expected, file.digest, sizeof next.expected);
            next.line = line;
            digests.HandIn();
            if (lineByLine) {
                sayFiles();
            }
        }
        sayFiles();
    }
    if (out.Finish() != kExitOk) {
        return kCheckTrouble;
    }
    if (lines->Failed()) {
        SayAbout(list, std::strerror(lines->ReadError()));
        return kCheckTrouble;
    }
    if (!options.status) {
        SaySummary(counts, "list");
    }
    // As sha1sum: with missing files ignored, a check that verified none
    // (run in the wrong folder, say) is no pass.
    const bool noneVerified = options.ignoreMissing && tally.verified == 0;
    if (noneVerified && !options.status) {
        SayAbout(list, "no file was verified");
    }
    const int code = CheckExit(counts);
    return code == kCheckAllOk && noneVerified ? kCheckDiffers : code;
}
