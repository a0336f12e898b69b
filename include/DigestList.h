// The digest lists users already have: GNU sha1sum's ("HEX  NAME",
// "HEX *NAME", "\HEX  ESCAPED") and BSD tag lines ("SHA1 (NAME) = HEX").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Platform.h"

/// What a text is, from its first line that is not empty.
enum class ListKind {
    Report,      ///< a diglist report (or nothing this class knows)
    Sha1List,    ///< a GNU or BSD list of SHA-1 digests
    OtherDigest  ///< a list of another digest: OtherDigestName says which
};

/// One line of a list, parsed.
struct ListedFile {
    char name[MAX_PATH];  ///< as listed, escapes undone, '/' for either separator
    char digest[41];      ///< 40 uppercase hex digits
};

/// Reads a list line by line. A parser of outside input: any bytes at all
/// are read without fault, each line once, nothing beyond the given size.
class DigestList {
public:
    /// How the text of `size` bytes reads, and for another digest its name
    /// with its article ("a SHA-256", "an MD5") in `*otherName`.
    static ListKind Recognise(const unsigned char* data, size_t size, const char** otherName);

    /// Parses one line (no line end, a CR before it already taken off):
    /// 1 for a SHA-1 line, filled into `file`; 0 for a line of no list; -1
    /// for a line of another digest, named in `*otherName`.
    static int ParseLine(const char* text, size_t length, ListedFile* file, const char** otherName);

    /// Why a listed name cannot be opened where the check runs, or null when
    /// it can: an absolute path, a ".." part, or a character this system
    /// takes as a drive or stream mark.
    static const char* Unsafe(const char* name);

    /// The name with "./" parts at its start taken off.
    static const char* Relative(const char* name);

    /// The lines one after another, after a UTF-8 byte-order mark if there
    /// is one: `Next` gives each that is not empty, CR LF or LF ended, with
    /// its number.
    DigestList(const unsigned char* data, size_t size);
    bool Next(const char** text, size_t* length, int32_t* line);

private:
    DigestList(const DigestList&) = delete;
    DigestList& operator=(const DigestList&) = delete;

    const unsigned char* at_;
    const unsigned char* end_;
    int32_t line_;
};
