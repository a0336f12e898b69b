#include "ReportLine.h"

#include <cinttypes>
#include <cstring>

#include "FileRecord.h"
#include "JoinHalves.h"
#include "Settings.h"

// Each text once: the lines the reader knows and the screen made of them.
#define TITLE_START "-*-   DIGLIST "
#define DESCRIPTION "NIST's Secure Hash Algorithm SHA1 160 bit Hash Calculator"
#define USAGE "Usage: DIGLIST.com [wildcards]"
#define CONTACT_START "complains_n_suggestions direct to "

const char ReportLine::kTitleStart[] = TITLE_START;
const char ReportLine::kDescription[] = DESCRIPTION;
const char ReportLine::kUsage[] = USAGE;
const char ReportLine::kContactStart[] = CONTACT_START;

// Two empty lines, the title, the description, the usage and the contact
// lines, each followed by an empty line.
const char ReportLine::kUsageScreen[] =
    "\n\n" TITLE_START "1.0   *   " DIGLIST_NOTICE "   -*-\n\n" DESCRIPTION "\n\n" USAGE
    "\n\n" CONTACT_START DIGLIST_CONTACT "\n\n";

#undef TITLE_START
#undef DESCRIPTION
#undef USAGE
#undef CONTACT_START

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Each byte's value as a hex digit, or -1. One look, where a test of each
// range would mispredict on a digest, whose digits and letters come at random.
struct HexValues {
    signed char of[256];
    constexpr HexValues() : of() {
        for (int c = 0; c < 256; ++c) {
            of[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                    : -1);
        }
    }
};
constexpr HexValues kHexValues;

/// The digits at `at`: false unless exactly `count` of them are there.
bool ParseNumber(const char* text, size_t length, size_t* at, size_t count, WORD* value) {
    if (length - *at < count) {
        return false;
    }
    unsigned result = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[*at + i];
        if (!IsDigit(c)) {
            return false;
        }
        result = result * 10 + static_cast<unsigned>(c - '0');
    }
    *at += count;
    *value = static_cast<WORD>(result);
    return true;
}

bool ParseLiteral(const char* text, size_t length, size_t* at, const char* expected) {
    size_t count = std::strlen(expected);
    if (length - *at < count || std::memcmp(text + *at, expected, count) != 0) {
        return false;
    }
    *at += count;
    return true;
}

bool StartsWith(const char* text, size_t length, const char* prefix) {
    size_t count = std::strlen(prefix);
    return length >= count && std::memcmp(text, prefix, count) == 0;
}

bool Equals(const char* text, size_t length, const char* line) {
    return length == std::strlen(line) && std::memcmp(text, line, length) == 0;
}

/// Writes `value` in decimal, at least `width` characters, `pad` in front.
char* PutDecimal(char* at, uint64_t value, int width, char pad) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = count; i < width; ++i) {
        *at++ = pad;
    }
    while (count > 0) {
        *at++ = digits[--count];
    }
    return at;
}

char* PutSeparator(char* at) {
    at[0] = ' ';
    at[1] = ' ';
    return at + 2;
}

/// How a name's next character shows (platform::NameCharacter): printable
/// ASCII, which every system shows as it is, without asking.
size_t NextCharacter(const char* text, size_t length, bool* control) {
    const unsigned char c = static_cast<unsigned char>(*text);
    if (c >= 0x20 && c < 0x7F) {
        *control = false;
        return 1;
    }
    return platform::NameCharacter(text, length, control);
}

}  // namespace

int ReportLine::HexValue(char c) { return kHexValues.of[static_cast<unsigned char>(c)]; }

void ReportLine::CopyDigest(const char* hex, char* digest) {
    for (unsigned i = 0; i < kDigestHexDigits; ++i) {
        digest[i] = "0123456789ABCDEF"[HexValue(hex[i]) & 15];
    }
    digest[kDigestHexDigits] = '\0';
}

bool ReportLine::MayPrintAlike(const char* name) { return std::strchr(name, '?') != nullptr; }

size_t ReportLine::Show(const char* name, char* out, size_t room, size_t* taken) {
    const size_t length = std::strlen(name);
    size_t at = 0;
    size_t used = 0;
    while (at < length && room > 0) {
        bool control;
        const size_t bytes = NextCharacter(name + at, length - at, &control);
        const size_t shown = control ? 1 : bytes;
        if (used + shown >= room) {
            break;
        }
        // Never more than it takes, so `out` may be `name`.
        if (control) {
            out[used] = '?';
        } else if (bytes == 1) {
            out[used] = name[at];
        } else {
            std::memmove(out + used, name + at, bytes);
        }
        used += shown;
        at += bytes;
    }
    if (room > 0) {
        out[used] = '\0';
    }
    if (taken != nullptr) {
        *taken = at;
    }
    return used;
}

size_t ReportLine::Format(const FileRecord& record, const SYSTEMTIME& time, char* out) {
    // As "%12llu  %04d-%02d-%02d  %02d:%02d:%02d  %s  %s\n" prints it, but
    // written out by hand: a formatted print takes several times longer than
    // everything else the report does for a line.
    char* at = PutDecimal(out, JoinHalves(record.sizeHigh, record.size), 12, ' ');
    at = PutSeparator(at);
    at = PutDecimal(at, time.wYear, 4, '0');
    *at++ = '-';
    at = PutDecimal(at, time.wMonth, 2, '0');
    *at++ = '-';
    at = PutDecimal(at, time.wDay, 2, '0');
    at = PutSeparator(at);
    at = PutDecimal(at, time.wHour, 2, '0');
    *at++ = ':';
    at = PutDecimal(at, time.wMinute, 2, '0');
    *at++ = ':';
    at = PutDecimal(at, time.wSecond, 2, '0');
    at = PutSeparator(at);
    const size_t digits = strnlen(record.digest, kDigestHexDigits);
    std::memcpy(at, record.digest, digits);
    at = PutSeparator(at + digits);
    // Read no further than the name's MAX_PATH bytes, terminated or not.
    char name[sizeof record.name];
    const size_t nameLength = strnlen(record.name, sizeof record.name - 1);
    std::memcpy(name, record.name, nameLength);
    name[nameLength] = '\0';
    at += Show(name, at, sizeof name);
    *at++ = '\n';
    *at = '\0';
    return static_cast<size_t>(at - out);
}

bool ReportLine::Parse(const char* text, size_t length, FileRecord* record) {
    size_t at = 0;
    while (at < length && text[at] == ' ') {
        ++at;
    }
    const size_t spaces = at;
    uint64_t size = 0;
    while (at < length && IsDigit(text[at])) {
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        if (size > (UINT64_MAX - digit) / 10) {
            return false;
        }
        size = size * 10 + digit;
        ++at;
    }
    const size_t digits = at - spaces;
    if (digits == 0 || (digits > 1 && text[spaces] == '0') ||
        spaces != (digits < 12 ? 12 - digits : 0)) {
        return false;
    }

    SYSTEMTIME time;
    std::memset(&time, 0, sizeof time);
    // A year of 10000 and later takes a fifth digit.
    size_t yearDigits = length - at > 7 && IsDigit(text[at + 6]) ? 5 : 4;
    if (!ParseLiteral(text, length, &at, "  ") ||
        !ParseNumber(text, length, &at, yearDigits, &time.wYear) ||
        (yearDigits == 5 && time.wYear < 10000) || !ParseLiteral(text, length, &at, "-") ||
        !ParseNumber(text, length, &at, 2, &time.wMonth) || !ParseLiteral(text, length, &at, "-") ||
        !ParseNumber(text, length, &at, 2, &time.wDay) || !ParseLiteral(text, length, &at, "  ") ||
        !ParseNumber(text, length, &at, 2, &time.wHour) || !ParseLiteral(text, length, &at, ":") ||
        !ParseNumber(text, length, &at, 2, &time.wMinute) ||
        !ParseLiteral(text, length, &at, ":") ||
        !ParseNumber(text, length, &at, 2, &time.wSecond) ||
        !ParseLiteral(text, length, &at, "  ")) {
        return false;
    }
    char digest[sizeof record->digest];
    if (length - at < kDigestHexDigits) {
        return false;
    }
    for (size_t i = 0; i < kDigestHexDigits; ++i) {
        if (!IsHexDigit(text[at + i])) {
            return false;
        }
    }
    CopyDigest(text + at, digest);
    at += kDigestHexDigits;
    if (!ParseLiteral(text, length, &at, "  ")) {
        return false;
    }
    // The name is the rest of the line, whatever it holds but a zero byte.
    const size_t nameLength = length - at;
    if (nameLength == 0 || nameLength >= sizeof record->name ||
        std::memchr(text + at, '\0', nameLength) != nullptr) {
        return false;
    }
    FILETIME printed;
    if (!SystemTimeToFileTime(&time, &printed)) {
        return false;
    }

    std::memset(record, 0, sizeof *record);
    record->size = static_cast<DWORD>(size);
    record->sizeHigh = static_cast<DWORD>(size >> 32);
    record->lastWrite = printed;
    std::memcpy(record->digest, digest, sizeof digest);
    std::memcpy(record->name, text + at, nameLength);
    return true;
}

bool ReportLine::IsUsageLine(const char* text, size_t length) {
    return StartsWith(text, length, kTitleStart) || Equals(text, length, kDescription) ||
           Equals(text, length, kUsage) || StartsWith(text, length, kContactStart);
}
