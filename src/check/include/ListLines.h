// The lines of a report or a list, as the checker reads them: from a stream
// as they come (so a list is checked while it is read, in bounded memory) or
// from bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Platform.h"

/// Splits the text into lines, in one place for both kinds of text:
///   - a UTF-8 byte-order mark at the start is taken off (Utf8Marked says so);
///   - after UTF-16's mark, little-endian or big-endian, as Windows
///     PowerShell's ">" writes text, the units are read as they come and each
///     line is given as UTF-8 (Utf16Marked says so); a line with a unit that
///     is no character (a lone surrogate, an odd last byte) is given with
///     U+FFFD for it, and Broken says so;
///   - LF or CR LF ends a line; empty lines are passed over, but counted;
///   - a clear-signed text (OpenPGP's "BEGIN PGP SIGNED MESSAGE" armour) gives
///     only its signed lines: the armour header and the signature block are
///     passed over, and a line's dash escape ("- ") is undone. Nothing here
///     verifies the signature.
/// A line longer than kMaxLine is given as its first kMaxLine + 1 bytes, so
/// that any reader that caps its lines below that refuses it.
class ListLines {
public:
    /// Room for a list line naming a path as long as the system takes, with
    /// every byte of its name escaped, and more: on the heap, since on
    /// Windows that is a quarter of a megabyte.
    static const size_t kMaxLine = 2 * platform::kPatternBytes + 1024;

    /// The lines of `stream` (not owned), read as they are asked for. When
    /// memory for a line runs out, the read has failed at once with ENOMEM.
    explicit ListLines(std::FILE* stream);
    /// The lines of `size` bytes at `data`.
    ListLines(const unsigned char* data, size_t size);
    ~ListLines() {
        delete[] line_;
        delete[] units_;
    }

    /// The next line that is not empty, without its line end, and its number
    /// (counting every line of the text): false at the end or after a read
    /// error (Failed).
    bool Next(const char** text, size_t* length, int32_t* number);
    /// Makes the next Next give the line just given once more.
    void Again() { again_ = true; }

    /// Whether the text starts with UTF-16's mark, of either byte order.
    bool Utf16Marked();
    bool Utf8Marked() const { return utf8_; }
    /// Whether the lines are UTF-8 from a text that said so with its mark,
    /// UTF-8's or UTF-16's.
    bool Unicode() const { return utf8_ || utf16_; }
    /// Whether the line just given held a unit of UTF-16 that is no
    /// character.
    bool Broken() const { return broken_; }
    /// Whether the line just given comes after a clear-signed text's
    /// signature block: no part of what was signed.
    bool AfterSignature() const { return armour_ == Armour::Done; }

    /// Whether reading the stream failed; its errno is ReadError.
    bool Failed() const { return readError_ != 0; }
    int ReadError() const { return readError_; }

private:
    ListLines(const ListLines&) = delete;
    ListLines& operator=(const ListLines&) = delete;

    enum class Armour { None, Header, Signed, Signature, Done };

    /// The next byte, or EOF.
    int Get();
    int GetRaw();
    void Start();
    /// Reads one raw line into line_; false at the end of the text.
    bool ReadLine();
    bool ReadStreamLine();
    /// A line of UTF-16 units, given as UTF-8 in line_.
    bool ReadUtf16Line();
    void CutCarriageReturn();

    std::FILE* stream_;
    const unsigned char* at_;
    const unsigned char* end_;
    unsigned char head_[3];
    int headCount_ = 0;
    int headAt_ = 0;
    bool started_ = false;
    bool utf8_ = false;
    bool utf16_ = false;
    bool bigEndian_ = false;
    bool broken_ = false;
    bool again_ = false;
    bool any_ = false;  // a line that is not empty was met
    Armour armour_ = Armour::None;
    int readError_ = 0;
    int32_t number_ = 0;
    size_t length_ = 0;
    size_t offset_ = 0;   // where the line given starts in line_ (after "- ")
    size_t written_ = 0;  // bytes of line_ the last read wrote (the rest are line feeds)
    static const size_t kRoom = kMaxLine + 2;
    char* line_;  // kRoom bytes, or null when they could not be had
    // A UTF-16 line's units, kRoom of them, for UTF-16 text only: no more
    // are needed, as each unit is at least a byte of UTF-8.
    WCHAR* units_ = nullptr;
};
