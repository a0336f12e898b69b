#include "DigestList.h"

#include <cstring>
#include <new>

#include "ListLines.h"
#include "ReportLine.h"

namespace {

// The longest line taken: a BSD line of the longest digest and of a name as
// long as a path the system takes, with every byte of the name escaped, and
// blanks before it. Longer ones are no list's.
const size_t kMaxListLine = 16 + 4 + 2 * platform::kPatternBytes + 128 + 256;
static_assert(kMaxListLine <= ListLines::kMaxLine, "the line reader gives the longest list line");

struct DigestKind {
    size_t hexDigits;
    const char* tag;  // the BSD line's word
    const char* name;
};

// The digests a list may hold; SHA-1 is the one checked.
const DigestKind kKinds[] = {
    {32, "MD5", "an MD5"},
    {kDigestHexDigits, "SHA1", "a SHA-1"},
    {56, "SHA224", "a SHA-224"},
    {64, "SHA256", "a SHA-256"},
    {96, "SHA384", "a SHA-384"},
    {128, "SHA512", "a SHA-512"},
    {64, "BLAKE2b-256", "a BLAKE2b-256"},
    {128, "BLAKE2b", "a BLAKE2b"},
    {64, "SM3", "an SM3"},
};

// sha1sum's blanks: before a line, around a tag line's "=", and after the
// digest.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

size_t HexRun(const char* text, size_t length) {
    size_t count = 0;
    while (count < length && ReportLine::IsHexDigit(text[count])) {
        ++count;
    }
    return count;
}

/// The name of `length` bytes into `name`: escapes undone when `escaped`.
/// False for a name no file has: empty, longer than a path the system
/// takes, holding a zero byte or an unknown escape. May throw
/// std::bad_alloc.
bool ParseName(const char* text, size_t length, bool escaped, std::string* name) {
    // Never longer than its text; the room stays with the object.
    name->resize(length);
    char* out = &(*name)[0];
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\0') {
            return false;
        }
        if (escaped && c == '\\') {
            if (++i == length) {
                return false;
            }
            c = text[i] == '\\' ? '\\' : text[i] == 'n' ? '\n' : text[i] == 'r' ? '\r' : '\0';
            if (c == '\0') {
                return false;
            }
        }
        out[used++] = c;
    }
    name->resize(used);
    return used > 0 && platform::PatternFits(name->c_str(), used);
}

const DigestKind* KindOfLength(size_t hexDigits) {
    for (const DigestKind& kind : kKinds) {
        if (kind.hexDigits == hexDigits) {
            return &kind;
        }
    }
    return nullptr;
}

/// The digest's tag a line starts with ("SHA1", "SHA256", "SHA2-256",
/// "MD5"...): its length, or 0 for a line without one.
size_t TagLength(const char* text, size_t length) {
    size_t word = 0;
    while (word < length && text[word] != ' ' && text[word] != '(') {
        ++word;
    }
    const bool digestTag = (word >= 3 && std::memcmp(text, "SHA", 3) == 0) ||
                           (word >= 7 && std::memcmp(text, "BLAKE2b", 7) == 0) ||
                           (word == 3 && std::memcmp(text, "MD5", 3) == 0) ||
                           (word == 3 && std::memcmp(text, "SM3", 3) == 0);
    return digestTag ? word : 0;
}

/// "TAG (NAME) = HEX" or OpenSSL's "TAG(NAME)= HEX": 1, 0 or -1 as Parse.
/// As sha1sum reads it, the name ends at the line's last ')' and blanks
/// may stand around the '='.
int ParseTagLine(const char* text, size_t length, size_t tagLength, bool escaped, ListedFile* file,
                 const char** otherName) {
    size_t at = tagLength;
    if (at < length && text[at] == ' ') {
        ++at;
    }
    if (at == length || text[at] != '(') {
        return 0;
    }
    const size_t nameStart = ++at;
    size_t close = length;
    while (close > nameStart && text[close - 1] != ')') {
        --close;
    }
    if (close == nameStart) {
        return 0;
    }
    const size_t nameEnd = close - 1;
    at = close;
    while (at < length && IsBlank(text[at])) {
        ++at;
    }
    if (at == length || text[at] != '=') {
        return 0;
    }
    ++at;
    while (at < length && IsBlank(text[at])) {
        ++at;
    }
    const char* hex = text + at;
    const size_t hexLength = length - at;
    if (hexLength == 0 || HexRun(hex, hexLength) != hexLength) {
        return 0;
    }
    const DigestKind* named = nullptr;
    for (const DigestKind& kind : kKinds) {
        if (std::strlen(kind.tag) == tagLength && std::memcmp(kind.tag, text, tagLength) == 0) {
            named = &kind;
        }
    }
    if (named == nullptr) {
        // Another digest this list does not name, as "SHA3-256" or "SHA2-256".
        *otherName = "another digest's";
        return -1;
    }
    if (named->hexDigits != hexLength) {
        return 0;
    }
    if (named->hexDigits != kDigestHexDigits) {
        *otherName = named->name;
        return -1;
    }
    if (!ParseName(text + nameStart, nameEnd - nameStart, escaped, &file->name)) {
        return 0;
    }
    ReportLine::CopyDigest(hex, file->digest);
    return 1;
}

}  // namespace

int DigestList::Parse(const char* text, size_t length, ListedFile* file, const char** otherName) {
    try {
        const int parsed = ParseForm(text, length, file, otherName);
        if (parsed > 0) {
            ReadName(&file->name);
        }
        return parsed;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

void DigestList::ReadName(std::string* name) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name->data());
    if (reading_ == Reading::Undecided) {
        for (size_t i = 0; i < name->size(); ++i) {
            if (bytes[i] > 0x7F) {
                // UTF-8 as the system decodes it: no overlong form, no
                // surrogate, nothing past U+10FFFF.
                const bool utf8 =
                    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name->data(),
                                        static_cast<int>(name->size()), nullptr, 0) > 0;
                reading_ = utf8 ? Reading::Utf8 : Reading::Ansi;
                break;
            }
        }
    }
    // A list made on Windows names folders with '\'; the separator a GNU
    // list escapes is the name's own byte, which sha1sum wrote as "\\" and
    // is a separator here too. It is found in the text the bytes stand for:
    // in a double-byte code page the byte after a lead byte is the
    // character's second, whatever its value (0x5C in CP932's "\x95\x5C").
    // UTF-8 has no such bytes.
    const bool doubleBytes = reading_ != Reading::Utf8;
    for (size_t i = 0; i < name->size(); ++i) {
        if (doubleBytes && IsDBCSLeadByteEx(CP_ACP, bytes[i]) && i + 1 < name->size()) {
            ++i;
        } else if ((*name)[i] == '\\') {
            (*name)[i] = '/';
        }
    }
}

int DigestList::ParseForm(const char* text, size_t length, ListedFile* file,
                          const char** otherName) {
    if (length > kMaxListLine) {
        return 0;
    }
    while (length > 0 && IsBlank(text[0])) {
        ++text;
        --length;
    }
    // A leading backslash says the name's "\\", "\n" and "\r" are escapes.
    const bool escaped = length > 0 && text[0] == '\\';
    if (escaped) {
        ++text;
        --length;
    }
    const size_t tagLength = TagLength(text, length);
    if (tagLength > 0) {
        return ParseTagLine(text, length, tagLength, escaped, file, otherName);
    }
    // The digest runs to the first blank, and one blank follows it.
    size_t hexDigits = 0;
    while (hexDigits < length && !IsBlank(text[hexDigits])) {
        ++hexDigits;
    }
    if (hexDigits == length || HexRun(text, hexDigits) != hexDigits) {
        return 0;
    }
    const DigestKind* kind = KindOfLength(hexDigits);
    if (kind == nullptr) {
        return 0;
    }
    if (hexDigits != kDigestHexDigits) {
        *otherName = kind->name;
        return length > hexDigits + 1 ? -1 : 0;
    }
    // As sha1sum: at least one byte after the blank.
    size_t at = hexDigits + 1;
    if (length == at) {
        return 0;
    }
    // "HEX  NAME" (text) or "HEX *NAME" (binary); or "HEX NAME", where the
    // name may start with a blank or a '*' of its own, and which a single
    // byte after the blank always is. Never both forms in one list, or a
    // file " b" would be checked as "b".
    const bool gnu = length - at > 1 && (text[at] == ' ' || text[at] == '*');
    if (!gnu) {
        if (form_ == Form::Gnu) {
            return 0;
        }
        form_ = Form::OneSpace;
    } else if (form_ != Form::OneSpace) {
        form_ = Form::Gnu;
        ++at;
    }
    if (!ParseName(text + at, length - at, escaped, &file->name)) {
        return 0;
    }
    ReportLine::CopyDigest(text, file->digest);
    return 1;
}

const char* DigestList::Relative(const char* name) {
    while (name[0] == '.' && name[1] == '/') {
        name += 2;
        while (*name == '/') {
            ++name;
        }
    }
    return name;
}

const char* DigestList::Unsafe(const char* name) {
    if (name[0] == '/') {
        return "an absolute path";
    }
    for (const char* c = name; *c != '\0'; ++c) {
        // On Windows ':' marks a drive ("C:x") or a stream ("a:b"); there it
        // ends a directory part, here it is a byte of a name. A '\' left in
        // the name is a double-byte character's second byte.
        if (*c != '/' && *c != '\\' && platform::IsDirSeparator(*c)) {
            return "a drive or stream mark";
        }
    }
    for (const char* part = name; *part != '\0';) {
        const char* end = std::strchr(part, '/');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            return "a \"..\" part";
        }
        part += length;
        while (*part == '/') {
            ++part;
        }
    }
    return nullptr;
}
