// Drives the report reader two ways, and the reader of other tools' SHA-1 lists two more. Raw: any
// bytes at all, after which every record read must be one a report line could give and the list
// must be in order. Round trip: records chosen by the input are printed as diglist prints them (CR
// LF or LF, plain, after a UTF-8 mark or as UTF-16 of either byte order), with malformed lines
// and case twins among them, and must come back exactly, with each malformed line and twin
// counted as refused. Lists raw: every line, through one parser as one list, parses to a name and
// digest a list could give, or is refused. Lists round trip: names and digests written as sha1sum
// and sha1sum --tag write them (escaped where they hold a backslash, a line feed or a carriage
// return), plain or as UTF-16, come back exactly, with the model's own word on which names lead
// outside the folder.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DigestList.h"
#include "FileRecord.h"
#include "FileRecordList.h"
#include "JoinHalves.h"
#include "ListLines.h"
#include "ReportLine.h"
#include "ReportReader.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_report: %s\n", what);
    std::abort();
}

void Expect(bool condition, const char* what) {
    if (!condition) {
        Fail(what);
    }
}

// The model's name rule, written from the rule: A-Z folded, then the bytes compared.
std::string Folded(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

void CheckList(FileRecordList& records) {
    for (int32_t i = 0; i < records.GetCount(); ++i) {
        const FileRecord* record = static_cast<const FileRecord*>(records.GetAt(i));
        size_t length = strnlen(record->name, sizeof record->name);
        Expect(length > 0 && length < sizeof record->name, "a name of a length no line gives");
        Expect(strnlen(record->digest, sizeof record->digest) == 40, "a digest of another length");
        for (size_t k = 0; k < 40; ++k) {
            char c = record->digest[k];
            Expect((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'), "a digest not in upper hex");
        }
        if (i > 0) {
            // Equal names only for those shown with '?' (the Windows program's
            // names beyond its code page), which two files can share.
            const int order = records.Compare(reinterpret_cast<PtrArray::Key>(records.GetAt(i - 1)),
                                              reinterpret_cast<PtrArray::Key>(records.GetAt(i)));
            Expect(order < 0 || (order == 0 && std::strchr(record->name, '?') != nullptr),
                   "the list is out of order");
        }
    }
}

void Raw(const uint8_t* data, size_t size, UINT codePage) {
    FileRecordList records(16, 16, true, true);
    ReportReader reader(&records, "fuzz", nullptr, codePage);
    Expect(reader.Read(data, size), "out of memory");
    CheckList(records);
    Expect(records.GetCount() + reader.Refused() <= reader.Lines(), "more results than lines");
}

struct Printed {
    std::string name;
    uint64_t size;
    SYSTEMTIME time;
    std::string digest;
};

// ASCII text as UTF-16 after its mark: each byte a unit.
std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        out += bigEndian ? '\0' : c;
        out += bigEndian ? c : '\0';
    }
    return out;
}

void RoundTrip(FuzzedDataProvider& in) {
    const int lineEnd = in.ConsumeIntegralInRange(0, 1);  // CR LF, LF
    const int form = in.ConsumeIntegralInRange(0, 3);     // plain, UTF-8 mark, UTF-16LE, -BE
    std::vector<Printed> printed;
    std::string text;
    int32_t junk = 0;
    const int count = in.ConsumeIntegralInRange(0, 40);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        if (in.ConsumeBool()) {
            // A line no report has: its first byte is neither a space, a digit nor the start of
            // a usage-screen line.
            std::string junkLine = "x" + in.ConsumeRandomLengthString(400);
            for (char& c : junkLine) {
                c = c == '\n' ? '_' : c;
            }
            text += junkLine + "\n";
            ++junk;
            continue;
        }
        Printed p;
        p.size = in.ConsumeIntegral<uint64_t>();
        p.time = {};
        p.time.wYear = in.ConsumeIntegralInRange<WORD>(1601, 30827);
        p.time.wMonth = in.ConsumeIntegralInRange<WORD>(1, 12);
        p.time.wDay = in.ConsumeIntegralInRange<WORD>(1, 28);
        p.time.wHour = in.ConsumeIntegralInRange<WORD>(0, 23);
        p.time.wMinute = in.ConsumeIntegralInRange<WORD>(0, 59);
        p.time.wSecond = in.ConsumeIntegralInRange<WORD>(0, 59);
        for (int k = 0; k < 40; ++k) {
            p.digest += "0123456789ABCDEF"[in.ConsumeIntegralInRange(0, 15)];
        }
        p.name = in.ConsumeRandomLengthString(MAX_PATH - 1);
        for (char& c : p.name) {
            // No line feed or zero byte; only ASCII where the text goes through UTF-16.
            if (c == '\n' || c == '\0' || (form >= 2 && static_cast<unsigned char>(c) >= 0x80)) {
                c = '_';
            }
        }
        if (p.name.empty()) {
            p.name = "_";
        } else if (lineEnd == 1 && p.name.back() == '\r') {
            p.name.back() = '_';  // LF line ends leave no way to tell it from a CR LF's
        }
        char line[512];
        std::snprintf(line, sizeof line, "%12" PRIu64 "  %04d-%02d-%02d  %02d:%02d:%02d  %s  ",
                      p.size, p.time.wYear, p.time.wMonth, p.time.wDay, p.time.wHour,
                      p.time.wMinute, p.time.wSecond, p.digest.c_str());
        text += line + p.name + "\n";
        printed.push_back(p);
    }
    if (lineEnd == 0) {
        std::string crlf;
        for (char c : text) {
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        text = crlf;
    }
    const std::string bytes = form == 1   ? "\xEF\xBB\xBF" + text
                              : form >= 2 ? Utf16(text, form == 3)
                                          : text;

    FileRecordList records(16, 16, true, true);
    ReportReader reader(&records, "fuzz", std::getenv("FUZZ_REPORT_VERBOSE") ? stderr : nullptr,
                        CP_UTF8);
    Expect(reader.Read(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
           "out of memory");
    CheckList(records);

    // The model: the first line of each folded name is kept, the others are
    // twins, except names holding '?', which are all kept after their equals.
    std::vector<const Printed*> kept;
    int32_t twins = 0;
    for (const Printed& p : printed) {
        bool twin = false;
        for (const Printed* k : kept) {
            twin = twin || Folded(k->name) == Folded(p.name);
        }
        if (twin && p.name.find('?') == std::string::npos) {
            ++twins;
        } else {
            kept.push_back(&p);
        }
    }
    if (reader.Refused() != junk + twins) {
        std::fprintf(stderr, "refused %d, expected %d junk and %d twins\n",
                     static_cast<int>(reader.Refused()), static_cast<int>(junk),
                     static_cast<int>(twins));
        if (std::getenv("FUZZ_REPORT_VERBOSE") != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        }
        Fail("refused another number of lines");
    }
    Expect(records.GetCount() == static_cast<int32_t>(kept.size()), "read another number");
    // In the list's order; equal names in the order of their lines.
    std::stable_sort(kept.begin(), kept.end(), [](const Printed* a, const Printed* b) {
        return Folded(a->name) < Folded(b->name);
    });
    for (size_t i = 0; i < kept.size(); ++i) {
        const Printed* p = kept[i];
        const FileRecord* got =
            static_cast<const FileRecord*>(records.GetAt(static_cast<int32_t>(i)));
        Expect(p->name == got->name, "the name came back otherwise");
        Expect(p->digest == got->digest, "the digest came back otherwise");
        Expect((JoinHalves(got->sizeHigh, got->size)) == p->size, "the size came back otherwise");
        FILETIME expected;
        Expect(SystemTimeToFileTime(&p->time, &expected) != FALSE, "the model's time is refused");
        Expect(expected.dwLowDateTime == got->lastWrite.dwLowDateTime &&
                   expected.dwHighDateTime == got->lastWrite.dwHighDateTime,
               "the time came back otherwise");
    }
}

void CheckListed(const ListedFile& file) {
    const size_t length = file.name.size();
    Expect(
        length > 0 && length < platform::kPatternBytes && std::strlen(file.name.c_str()) == length,
        "a listed name of a length no line gives, or holding a zero byte");
    Expect(file.name.find('\\') == std::string::npos, "a backslash left in a listed name");
    Expect(strnlen(file.digest, sizeof file.digest) == 40, "a listed digest of another length");
    for (size_t k = 0; k < 40; ++k) {
        const char c = file.digest[k];
        Expect((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'),
               "a listed digest not in upper hex");
    }
}

void RawList(const uint8_t* data, size_t size) {
    ListLines lines(data, size);
    DigestList list;
    const char* text;
    size_t length;
    int32_t line;
    int32_t last = 0;
    while (lines.Next(&text, &length, &line)) {
        // An empty line only for half a UTF-16 unit, which is no character.
        Expect((length > 0 || lines.Broken()) && length <= ListLines::kMaxLine + 1 && line > last,
               "a line of no length, too long, or out of order");
        last = line;
        ListedFile file;
        const char* other = nullptr;
        const int parsed = list.Parse(text, length, &file, &other);
        if (parsed > 0) {
            CheckListed(file);
            DigestList::Unsafe(file.name.c_str());
            DigestList::Relative(file.name.c_str());
        } else if (parsed < 0) {
            Expect(other != nullptr && std::strstr(other, "SHA-1") == nullptr,
                   "another digest without its name, or named SHA-1");
        }
    }
}

// The model of sha1sum's escaping: a name holding a backslash, a line feed
// or a carriage return is written with a leading backslash and each of them
// escaped.
std::string Escaped(const std::string& name, bool* escaped) {
    *escaped = name.find_first_of("\\\n\r") != std::string::npos;
    if (!*escaped) {
        return name;
    }
    std::string out;
    for (char c : name) {
        out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    }
    return out;
}

// The model of what leads outside the folder: a leading '/' or a ".." part,
// with '\\' taken as '/'.
bool ModelUnsafe(const std::string& name) {
    if (name.empty() || name[0] == '/') {
        return true;
    }
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            if (name.compare(start, i - start, "..") == 0 && i - start == 2) {
                return true;
            }
            start = i + 1;
        }
    }
    return false;
}

void RoundTripList(FuzzedDataProvider& in) {
    struct Listed {
        std::string name;  // as the file system holds it, '\\' as '/'
        std::string digest;
        bool tag;
    };
    std::vector<Listed> listed;
    std::string text;
    const bool crlf = in.ConsumeBool();
    const int form = in.ConsumeIntegralInRange(0, 2);  // plain, UTF-16LE, UTF-16BE
    const int count = in.ConsumeIntegralInRange(1, 30);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        Listed l;
        l.tag = in.ConsumeBool();
        const bool upper = in.ConsumeBool();
        for (int k = 0; k < 40; ++k) {
            l.digest += "0123456789ABCDEF"[in.ConsumeIntegralInRange(0, 15)];
        }
        std::string name = in.ConsumeRandomLengthString(MAX_PATH - 1);
        for (char& c : name) {
            // Only ASCII where the text goes through UTF-16.
            c = c == '\0' || (form > 0 && static_cast<unsigned char>(c) >= 0x80) ? '_' : c;
        }
        if (name.empty()) {
            name = "_";
        }
        // A trailing CR would read as a CR LF line end's: sha1sum escapes
        // it only in names it escapes anyway.
        bool escaped = false;
        std::string written = Escaped(name, &escaped);
        if (!escaped && name.back() == '\r') {
            name.back() = '_';
            written = name;
        }
        std::string digest = l.digest;
        if (!upper) {
            for (char& c : digest) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        const std::string prefix = escaped ? "\\" : "";
        if (l.tag) {
            text += prefix + "SHA1 (" + written + ") = " + digest;
        } else {
            text += prefix + digest + (in.ConsumeBool() ? " *" : "  ") + written;
        }
        text += crlf ? "\r\n" : "\n";
        for (char& c : name) {
            c = c == '\\' ? '/' : c;
        }
        l.name = name;
        listed.push_back(l);
    }
    if (listed.empty()) {
        return;
    }
    const char* other = nullptr;
    if (form > 0) {
        text = Utf16(text, form == 2);
    }
    ListLines lines(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    DigestList list;
    const char* line;
    size_t length;
    int32_t number;
    size_t at = 0;
    while (lines.Next(&line, &length, &number)) {
        Expect(at < listed.size(), "more lines than were written");
        ListedFile file;
        Expect(list.Parse(line, length, &file, &other) == 1, "a written line is refused");
        CheckListed(file);
        Expect(listed[at].name == file.name, "the listed name came back otherwise");
        Expect(listed[at].digest == file.digest, "the listed digest came back otherwise");
        Expect((DigestList::Unsafe(file.name.c_str()) != nullptr) == ModelUnsafe(file.name),
               "a name that leads outside the folder, or not, against the model");
        ++at;
    }
    Expect(at == listed.size(), "fewer lines than were written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the mode; raw input is also read as if the code
    // page were not UTF-8, so marked text goes through both conversions.
    // With its high bit set, a list mode.
    if (data[0] >= 0x80) {
        if (data[0] % 2 == 0) {
            RawList(data + 1, size - 1);
        } else {
            FuzzedDataProvider in(data + 1, size - 1);
            RoundTripList(in);
        }
        return 0;
    }
    switch (data[0] % 3) {
    case 0:
        Raw(data + 1, size - 1, CP_UTF8);
        break;
    case 1:
        Raw(data + 1, size - 1, CP_ACP);
        break;
    default: {
        FuzzedDataProvider in(data + 1, size - 1);
        RoundTrip(in);
        break;
    }
    }
    return 0;
}
