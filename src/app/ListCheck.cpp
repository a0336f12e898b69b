#include "ListCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "BlockOutput.h"
#include "CheckMessages.h"
#include "Checker.h"
#include "DigestList.h"
#include "Driver.h"
#include "JoinHalves.h"
#include "MessageLine.h"
#include "ReportLastError.h"
#include "Sha1.h"

namespace {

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
            if (!DigestGuarded(*engine, static_cast<const unsigned char*>(view), size, digest)) {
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

}  // namespace

int CheckList(const CheckOptions& options, const unsigned char* data, size_t size,
              const char* list) {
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
        const DWORD error = DigestNamed(engine.get(), name, digest);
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
    if (out.Finish() != kExitOk) {
        return kCheckTrouble;
    }
    if (!options.status && (changed + missing + refused > 0)) {
        MessageLine summary;
        summary.Add("diglist-check: WARNING: ").AddNumber(changed).Add(" changed, ");
        summary.AddNumber(missing).Add(" missing");
        if (refused > 0) {
            summary.Add(", ").AddNumber(refused).Add(refused == 1 ? " list line" : " list lines");
            summary.Add(" not read");
        }
        summary.Add("\n");
    }
    return refused > 0 ? kCheckTrouble : changed + missing > 0 ? kCheckDiffers : kCheckAllOk;
}
