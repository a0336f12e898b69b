#include "DigestList.h"

#include <cstring>

namespace {

// The longest line taken: a BSD line of the longest digest and name, with
// every byte of the name escaped. Longer ones are no list's.
const size_t kMaxListLine = 16 + 4 + 2 * MAX_PATH + 128;

struct DigestKind {
    size_t hexDigits;
    const char* tag;  // the BSD line's word
    const char* name;
};

// The digests a list may hold; SHA-1 is the one checked.
const DigestKind kKinds[] = {
    {32, "MD5", "an MD5"},
    {40, "SHA1", "a SHA-1"},
    {56, "SHA224", "a SHA-224"},
    {64, "SHA256", "a SHA-256"},
    {96, "SHA384", "a SHA-384"},
    {128, "SHA512", "a SHA-512"},
    {64, "BLAKE2b-256", "a BLAKE2b-256"},
    {128, "BLAKE2b", "a BLAKE2b"},
    {64, "SM3", "an SM3"},
};

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

char Upper(char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; }

size_t HexRun(const char* text, size_t length) {
    size_t count = 0;
    while (count < length && IsHex(text[count])) {
        ++count;
    }
    return count;
}

/// The name of `length` bytes into `out`: escapes undone when `escaped`,
/// either separator as '/'. False for a name no file has: empty, too long,
/// holding a zero byte or an unknown escape.
bool TakeName(const char* text, size_t length, bool escaped, char* out) {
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
        // A list made on Windows names folders with '\'; the separator a
        // GNU list escapes is the name's own byte, which sha1sum wrote as
        // "\\" and is a separator here too.
        if (c == '\\') {
            c = '/';
        }
        if (used + 1 >= MAX_PATH) {
            return false;
        }
        out[used++] = c;
    }
    out[used] = '\0';
    return used > 0;
}

const DigestKind* KindOfLength(size_t hexDigits) {
    for (const DigestKind& kind : kKinds) {
        if (kind.hexDigits == hexDigits) {
            return &kind;
        }
    }
    return nullptr;
}

/// "TAG (NAME) = HEX": 1, 0 or -1 as ParseLine.
int ParseTagLine(const char* text, size_t length, bool escaped, ListedFile* file,
                 const char** otherName) {
    const void* open = std::memchr(text, ' ', length);
    if (open == nullptr) {
        return 0;
    }
    const size_t tagLength = static_cast<size_t>(static_cast<const char*>(open) - text);
    if (tagLength == 0 || length - tagLength < 2 || text[tagLength + 1] != '(') {
        return 0;
    }
    // The name ends at the last ") = ": a name may hold one itself.
    size_t close = length;
    for (size_t i = length; i-- > tagLength + 2;) {
        if (length - i >= 4 && std::memcmp(text + i, ") = ", 4) == 0) {
            close = i;
            break;
        }
    }
    if (close == length) {
        return 0;
    }
    const char* hex = text + close + 4;
    const size_t hexLength = length - close - 4;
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
        // Another digest this list does not name, as "SHA3-256" or "BLAKE2b-512".
        if ((tagLength >= 3 && std::memcmp(text, "SHA", 3) == 0) ||
            (tagLength >= 7 && std::memcmp(text, "BLAKE2b", 7) == 0)) {
            *otherName = "another digest's";
            return -1;
        }
        return 0;
    }
    if (named->hexDigits != hexLength) {
        return 0;
    }
    if (named->hexDigits != 40) {
        *otherName = named->name;
        return -1;
    }
    if (!TakeName(text + tagLength + 2, close - tagLength - 2, escaped, file->name)) {
        return 0;
    }
    for (size_t i = 0; i < 40; ++i) {
        file->digest[i] = Upper(hex[i]);
    }
    file->digest[40] = '\0';
    return 1;
}

}  // namespace

int DigestList::ParseLine(const char* text, size_t length, ListedFile* file,
                          const char** otherName) {
    if (length > kMaxListLine) {
        return 0;
    }
    // A leading backslash says the name's "\\", "\n" and "\r" are escapes.
    const bool escaped = length > 0 && text[0] == '\\';
    if (escaped) {
        ++text;
        --length;
    }
    const size_t hexDigits = HexRun(text, length);
    if (hexDigits == length || text[hexDigits] != ' ') {
        return ParseTagLine(text, length, escaped, file, otherName);
    }
    const DigestKind* kind = KindOfLength(hexDigits);
    if (kind == nullptr) {
        return 0;
    }
    // "HEX  NAME" (text), "HEX *NAME" (binary) or, as sha1sum reads it too,
    // "HEX NAME".
    size_t at = hexDigits + 1;
    if (at < length && (text[at] == ' ' || text[at] == '*')) {
        ++at;
    }
    if (!TakeName(text + at, length - at, escaped, file->name)) {
        return 0;
    }
    if (hexDigits != 40) {
        *otherName = kind->name;
        return -1;
    }
    for (size_t i = 0; i < 40; ++i) {
        file->digest[i] = Upper(text[i]);
    }
    file->digest[40] = '\0';
    return 1;
}

ListKind DigestList::Recognise(const unsigned char* data, size_t size, const char** otherName) {
    DigestList lines(data, size);
    const char* text;
    size_t length;
    int32_t line;
    if (!lines.Next(&text, &length, &line)) {
        return ListKind::Report;
    }
    ListedFile file;
    const int parsed = ParseLine(text, length, &file, otherName);
    return parsed > 0 ? ListKind::Sha1List : parsed < 0 ? ListKind::OtherDigest : ListKind::Report;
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
        // ends a directory part, here it is a byte of a name.
        if (*c != '/' && platform::IsDirSeparator(*c)) {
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

DigestList::DigestList(const unsigned char* data, size_t size)
    : at_(data), end_(data + size), line_(0) {
    // A list saved by a Windows editor may start with UTF-8's mark.
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        at_ += 3;
    }
}

bool DigestList::Next(const char** text, size_t* length, int32_t* line) {
    while (at_ < end_) {
        const void* found = std::memchr(at_, '\n', static_cast<size_t>(end_ - at_));
        const unsigned char* lineEnd =
            found != nullptr ? static_cast<const unsigned char*>(found) : end_;
        const unsigned char* begin = at_;
        at_ = lineEnd + (found != nullptr ? 1 : 0);
        ++line_;
        size_t count = static_cast<size_t>(lineEnd - begin);
        if (count > 0 && begin[count - 1] == '\r') {
            --count;
        }
        if (count == 0) {
            continue;
        }
        *text = reinterpret_cast<const char*>(begin);
        *length = count;
        *line = line_;
        return true;
    }
    return false;
}
