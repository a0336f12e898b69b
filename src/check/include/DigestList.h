// The digest lists users already have: GNU sha1sum's ("HEX  NAME",
// "HEX *NAME", "\HEX  ESCAPED"), BSD md5 -r's ("HEX NAME"), BSD tag lines
// ("SHA1 (NAME) = HEX") and OpenSSL's ("SHA1(NAME)= HEX").
#pragma once

#include <cstddef>
#include <string>

#include "FileRecord.h"
#include "Platform.h"

/// One line of a list, parsed. The name may be as long as a path the
/// system takes, so it lives on the heap; one object kept from line to line
/// keeps its room.
struct ListedFile {
    std::string name;                   ///< as listed, escapes undone, '/' for either separator
    char digest[kDigestHexDigits + 1];  ///< uppercase hex digits
};

/// Reads the lines of one list, as sha1sum -c reads them. A parser of
/// outside input: any bytes at all are read without fault, nothing beyond
/// the given length.
///
/// A line without a tag is "HEX  NAME" or "HEX *NAME" (the GNU form), or
/// "HEX NAME" (the one-space form, which a name of one byte always is); the
/// first such line decides which for the whole list, as a file named " b"
/// or "*b" would otherwise read as "b". Blanks before a line are passed
/// over.
class DigestList {
public:
    DigestList() = default;

    /// What Parse gives when memory for the name ran out.
    static const int kNoMemory = -2;

    /// Parses one line (no line end): 1 for a SHA-1 line, filled into
    /// `file`; 0 for a line of no list, or of the form the list did not
    /// start with, or naming a path longer than the system takes; -1 for a
    /// line of another digest, named with its article ("a SHA-256", "an
    /// MD5") in `*otherName`; kNoMemory.
    int Parse(const char* text, size_t length, ListedFile* file, const char** otherName);

    /// Reads every name as UTF-8: the list starts with UTF-8's mark.
    void ReadAsUtf8() { reading_ = Reading::Utf8; }
    /// The code page the names are text in, decided once for the whole list:
    /// CP_UTF8 for a list marked as UTF-8, or whose first name beyond ASCII
    /// is UTF-8 (as sha1sum writes names on Linux, and under Git for Windows
    /// and MSYS2); CP_ACP, the ANSI code page, for one whose first such name
    /// is not (lists of older Windows ports), and while every name has been
    /// ASCII, which reads alike in both.
    UINT NameCodePage() const { return reading_ == Reading::Utf8 ? CP_UTF8 : CP_ACP; }

    /// Whether the line is a comment, which every list may hold.
    static bool IsComment(const char* text, size_t length) { return length > 0 && text[0] == '#'; }

    /// Why a listed name cannot be opened where the check runs, or null when
    /// it can: an absolute path, a ".." part, or a character this system
    /// takes as a drive or stream mark.
    static const char* Unsafe(const char* name);

    /// The name with "./" parts at its start taken off.
    static const char* Relative(const char* name);

private:
    int ParseForm(const char* text, size_t length, ListedFile* file, const char** otherName);
    /// Decides the list's reading by the name of a line just parsed, if it
    /// is still undecided, then makes either separator in the name '/'.
    void ReadName(std::string* name);

    DigestList(const DigestList&) = delete;
    DigestList& operator=(const DigestList&) = delete;

    enum class Form { Undecided, Gnu, OneSpace };
    Form form_ = Form::Undecided;
    enum class Reading { Undecided, Utf8, Ansi };
    Reading reading_ = Reading::Undecided;
};
