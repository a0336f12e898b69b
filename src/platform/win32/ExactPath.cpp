/*
 * Splits a name from its root and rebuilds the two as one "\\?\" path, by string work alone. A
 * caller cuts the name at RootLength, has the system resolve the front part, passes that through
 * ExactFolder and hands it with the rest to ExactJoin. That order matters: ExactJoin finds the
 * folder's root by the prefix and relies on the trailing '\', both of which ExactFolder supplies.
 */
#include "ExactPath.h"

namespace {

const wchar_t kExact[] = L"\\\\?\\";
const size_t kExactLength = 4;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool StartsWith(const std::wstring& text, const wchar_t* prefix, size_t length) {
    return text.compare(0, length, prefix) == 0;
}

/// Where the part that starts at `at` ends, and its separator with it.
size_t AfterPart(const wchar_t* text, size_t length, size_t at) {
    while (at < length && !IsSeparator(text[at])) {
        ++at;
    }
    // Steps over one separator only, so a run of them yields empty parts, which ExactJoin drops.
    return at < length ? at + 1 : at;
}

/// The root of a path in the exact form, which ".." never takes off:
/// "\\?\C:\", "\\?\UNC\server\share\", "\\?\Volume{...}\".
size_t ExactRootLength(const std::wstring& path) {
    if (!StartsWith(path, kExact, kExactLength)) {
        return 0;
    }
    size_t at = kExactLength;
    if (path.compare(at, 4, L"UNC\\") == 0) {
        // Passes the server, so that the return below ends after the share: 12 for
        // "\\?\UNC\s\h\w\".
        at = AfterPart(path.data(), path.size(), at + 4);
    }
    return AfterPart(path.data(), path.size(), at);
}

}  // namespace

namespace platform {

std::wstring ExactFolder(const std::wstring& full) {
    if (full.empty()) {
        return full;
    }
    std::wstring exact;
    if (StartsWith(full, kExact, kExactLength)) {
        exact = full;
    } else if (StartsWith(full, L"\\\\.\\", 4)) {
        // Tested before the plain "\\" case, which this prefix also matches and which would make
        // "." a server.
        exact = kExact + full.substr(4);
    } else if (StartsWith(full, L"\\\\", 2)) {
        exact = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
        exact = kExact + full;
    }
    if (exact.back() != L'\\') {
        exact += L'\\';
    }
    return exact;
}

size_t RootLength(const wchar_t* name, size_t length) {
    if (length >= 2 && name[1] == L':') {
        return length >= 3 && IsSeparator(name[2]) ? 3 : 2;
    }
    if (length >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
        // "\\server\share\" or "\\.\C:\": two parts after the two separators.
        return AfterPart(name, length, AfterPart(name, length, 2));
    }
    return length >= 1 && IsSeparator(name[0]) ? 1 : 0;
}

std::wstring ExactJoin(const std::wstring& folder, const wchar_t* name, size_t length) {
    std::wstring path = folder;
    const size_t root = ExactRootLength(folder);
    for (size_t at = 0; at < length;) {
        const size_t end = AfterPart(name, length, at);
        size_t part = end - at;
        if (part > 0 && IsSeparator(name[end - 1])) {
            --part;
        }
        if (part == 2 && name[at] == L'.' && name[at + 1] == L'.') {
            if (path.size() > root) {
                // Starts before the trailing '\' to find the one ahead of the last part:
                // "\\?\C:\w\" is cut from 9 characters to 7, its root.
                const size_t cut = path.find_last_of(L'\\', path.size() - 2);
                path.resize(cut == std::wstring::npos || cut + 1 < root ? root : cut + 1);
            }
        } else if (part > 0 && !(part == 1 && name[at] == L'.')) {
            path.append(name + at, part);
            path += L'\\';
        }
        at = end;
    }
    // A name that ends in a separator names a folder, and keeps it.
    if (path.size() > root && path.back() == L'\\' && length > 0 &&
        !IsSeparator(name[length - 1])) {
        path.pop_back();
    }
    return path;
}

}  // namespace platform
