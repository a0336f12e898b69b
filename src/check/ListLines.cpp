#include "ListLines.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "Platform.h"

namespace {

const char kSignedStart[] = "-----BEGIN PGP SIGNED MESSAGE-----";
const char kSignatureStart[] = "-----BEGIN PGP SIGNATURE-----";
const char kSignatureEnd[] = "-----END PGP SIGNATURE-----";

bool Is(const char* text, size_t length, const char* line) {
    return length == std::strlen(line) && std::memcmp(text, line, length) == 0;
}

}  // namespace

ListLines::ListLines(std::FILE* stream)
    : stream_(stream), at_(nullptr), end_(nullptr), line_(new (std::nothrow) char[kRoom]) {
    platform::SetBinaryMode(stream);
    if (line_ == nullptr) {
        readError_ = ENOMEM;
        return;
    }
    std::memset(line_, '\n', kRoom);
}

ListLines::ListLines(const unsigned char* data, size_t size)
    : stream_(nullptr), at_(data), end_(data + size), line_(new (std::nothrow) char[kRoom]) {
    if (line_ == nullptr) {
        readError_ = ENOMEM;
    }
}

int ListLines::Get() {
    if (headAt_ < headCount_) {
        return head_[headAt_++];
    }
    return GetRaw();
}

int ListLines::GetRaw() {
    if (stream_ == nullptr) {
        return at_ < end_ ? *at_++ : EOF;
    }
    const int c = std::getc(stream_);
    if (c == EOF && std::ferror(stream_)) {
        readError_ = errno != 0 ? errno : EIO;
    }
    return c;
}

void ListLines::Start() {
    if (started_) {
        return;
    }
    started_ = true;
    for (; headCount_ < 3; ++headCount_) {
        const int c = GetRaw();
        if (c == EOF) {
            break;
        }
        head_[headCount_] = static_cast<unsigned char>(c);
    }
    const bool little = headCount_ >= 2 && head_[0] == 0xFF && head_[1] == 0xFE;
    const bool big = headCount_ >= 2 && head_[0] == 0xFE && head_[1] == 0xFF;
    if (little || big) {
        utf16_ = true;
        bigEndian_ = big;
        headAt_ = 2;
        units_ = new (std::nothrow) WCHAR[kRoom];
        if (units_ == nullptr) {
            readError_ = ENOMEM;
        }
    } else if (headCount_ == 3 && head_[0] == 0xEF && head_[1] == 0xBB && head_[2] == 0xBF) {
        // A list saved by a Windows editor may start with UTF-8's mark.
        utf8_ = true;
        headAt_ = 3;
    }
}

bool ListLines::Utf16Marked() {
    Start();
    return utf16_;
}

bool ListLines::ReadLine() {
    if (utf16_) {
        return ReadUtf16Line();
    }
    if (stream_ != nullptr && headAt_ >= headCount_) {
        return ReadStreamLine();
    }
    length_ = 0;
    int c = Get();
    if (c == EOF) {
        return false;
    }
    ++number_;
    for (; c != EOF && c != '\n'; c = Get()) {
        if (length_ <= kMaxLine) {
            line_[length_++] = static_cast<char>(c);
        }
    }
    written_ = length_;
    CutCarriageReturn();
    return true;
}

// A line at a time through the stream's buffer, so a pipe's lines are taken
// as they come, not once a block is full. fgets gives no length, and a line
// may hold a zero byte: the buffer is all line feeds but for what fgets
// wrote, so the first line feed is either the line's own, just before the
// terminating zero, or the first byte after that zero.
bool ListLines::ReadStreamLine() {
    std::memset(line_, '\n', written_);
    written_ = 0;
    if (std::fgets(line_, static_cast<int>(kRoom), stream_) == nullptr) {
        if (std::ferror(stream_)) {
            readError_ = errno != 0 ? errno : EIO;
        }
        return false;
    }
    ++number_;
    const char* const end = line_ + kRoom;
    const char* mark = static_cast<const char*>(std::memchr(line_, '\n', kRoom));
    bool ended = false;
    if (mark != nullptr && mark + 1 < end && mark[1] == '\0') {
        length_ = static_cast<size_t>(mark - line_);
        ended = true;
        written_ = length_ + 2;
    } else if (mark != nullptr && mark > line_ && mark[-1] == '\0') {
        length_ = static_cast<size_t>(mark - line_) - 1;  // the last line, without its end
        written_ = length_ + 1;
    } else {
        length_ = kMaxLine + 1;  // the buffer full: a line too long, its rest passed over
        written_ = kRoom;
    }
    if (!ended && length_ > kMaxLine) {
        int c;
        while ((c = std::getc(stream_)) != EOF && c != '\n') {
        }
        if (c == EOF && std::ferror(stream_)) {
            readError_ = errno != 0 ? errno : EIO;
        }
    }
    CutCarriageReturn();
    return true;
}

bool ListLines::ReadUtf16Line() {
    length_ = 0;
    broken_ = false;
    if (units_ == nullptr) {
        return false;
    }
    size_t count = 0;
    bool any = false;
    for (int first = Get(); first != EOF; first = Get()) {
        any = true;
        const int second = Get();
        if (second == EOF) {
            broken_ = true;  // a byte of half a unit
            break;
        }
        const WCHAR unit =
            static_cast<WCHAR>(bigEndian_ ? (first << 8) | second : (second << 8) | first);
        if (unit == u'\n') {
            break;
        }
        if (count < kRoom) {
            units_[count] = unit;
        }
        ++count;
    }
    if (!any) {
        return false;
    }
    ++number_;
    if (count > 0 && count <= kRoom && units_[count - 1] == u'\r') {
        --count;
    }
    const int room = static_cast<int>(kMaxLine + 1);
    const int units = static_cast<int>(count < kRoom ? count : kRoom);
    if (units == 0) {
        return true;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units_, units, line_, room,
                                    nullptr, nullptr);
    if (bytes == 0 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
        broken_ = true;
        bytes = WideCharToMultiByte(CP_UTF8, 0, units_, units, line_, room, nullptr, nullptr);
    }
    if (bytes > 0) {
        length_ = static_cast<size_t>(bytes);
        return true;
    }
    // Too long: its start, which is all a reader looks at in a line it
    // refuses (a unit takes three bytes of UTF-8 at most), then the length
    // that refuses it.
    WideCharToMultiByte(CP_UTF8, 0, units_, room / 4, line_, room, nullptr, nullptr);
    length_ = kMaxLine + 1;
    return true;
}

void ListLines::CutCarriageReturn() {
    if (length_ <= kMaxLine && length_ > 0 && line_[length_ - 1] == '\r') {
        --length_;
    }
}

bool ListLines::Next(const char** text, size_t* length, int32_t* number) {
    if (line_ == nullptr) {
        return false;
    }
    Start();
    if (again_) {
        again_ = false;
        *text = line_ + offset_;
        *length = length_ - offset_;
        *number = number_;
        return true;
    }
    while (ReadLine()) {
        offset_ = 0;
        // A broken unit alone is no empty line.
        const bool empty = length_ == 0 && !broken_;
        if (armour_ == Armour::Header) {
            // The armour's header lines ("Hash: SHA256") end at an empty line.
            if (empty) {
                armour_ = Armour::Signed;
            }
            continue;
        }
        if (empty) {
            continue;
        }
        if (armour_ == Armour::None && !any_ && Is(line_, length_, kSignedStart)) {
            armour_ = Armour::Header;
            continue;
        }
        any_ = true;
        if (armour_ == Armour::Signed && Is(line_, length_, kSignatureStart)) {
            armour_ = Armour::Signature;
            continue;
        }
        if (armour_ == Armour::Signature) {
            if (Is(line_, length_, kSignatureEnd)) {
                armour_ = Armour::Done;
            }
            continue;
        }
        if (armour_ == Armour::Signed && length_ >= 2 && line_[0] == '-' && line_[1] == ' ') {
            offset_ = 2;
            if (length_ == offset_) {
                continue;
            }
        }
        *text = line_ + offset_;
        *length = length_ - offset_;
        *number = number_;
        return true;
    }
    return false;
}
