#include "MappedFile.h"

#include <atomic>
#include <new>

#include "JoinHalves.h"
#include "ReportLastError.h"

namespace {

std::atomic<uint64_t> g_windowForTesting{0};

/// The window a file opened now is mapped by.
uint64_t FirstWindow() {
    const uint64_t window = g_windowForTesting.load(std::memory_order_relaxed);
    return window != 0 ? window : MappedFile::kWindowBytes;
}

}  // namespace

void MappedFile::SetWindowBytesForTesting(uint64_t bytes) {
    g_windowForTesting.store(bytes, std::memory_order_relaxed);
}

MappedFile::MappedFile()
    : file_(nullptr),
      mapping_(nullptr),
      view_(nullptr),
      data_(nullptr),
      length_(0),
      offset_(0),
      size_(0),
      window_(FirstWindow()),
      streamed_(false),
      ended_(false),
      buffer_(nullptr) {}

MappedFile::~MappedFile() {
    Close();
    delete[] buffer_;
}

uint64_t MappedFile::ViewBytes(uint64_t fileSize) {
    if (fileSize <= kReadLimit) {
        return fileSize;
    }
    return fileSize < kWindowBytes ? fileSize : kWindowBytes;
}

// Existing files only: a listing never writes into the folders it lists, so
// a name gone since its listing is refused like any unopenable file.
void MappedFile::OpenNamed(const char* name, UINT codePage) {
    Close();
    file_ = platform::CreateNamedFile(name, codePage, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A device is no file to read to its end.
    if (Opened() && !platform::IsDiskFile(file_)) {
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        SetLastError(ERROR_ACCESS_DENIED);
    }
}

bool MappedFile::Open(const char* name, UINT codePage) {
    OpenNamed(name, codePage);
    if (!Opened()) {
        return false;
    }
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(file_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        return false;
    }
    const uint64_t size = JoinHalves(high, low);
    return size != 0 ? Load(size) : ReadToEnd();
}

bool MappedFile::ReadToEnd() {
    if (!HaveBuffer()) {
        return false;
    }
    streamed_ = true;
    return ReadOn();
}

// By the found name, so the open leads to the very entry found, whatever
// the code page made of the name it shows.
bool MappedFile::Open(const platform::FoundName& found) {
    Close();
    file_ = platform::CreateFoundFile(found, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    return Opened();
}

bool MappedFile::Describe(BY_HANDLE_FILE_INFORMATION* information) const {
    return GetFileInformationByHandle(file_, information) != FALSE;
}

bool MappedFile::Load(uint64_t size) {
    // A small file is read at once: open, read and close are all it costs.
    // An empty one goes to the mapping, whose refusal is an empty file's
    // message.
    if (size != 0 && size <= kReadLimit && HaveBuffer()) {
        size_ = size;
        return ReadWhole();
    }
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    const DWORD low = GetFileSize(file_, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        return false;
    }
    if (JoinHalves(high, low) < size) {
        // Shorter than the search said: cut short, as a mapped file cut
        // while it is read.
        SetLastError(ERROR_READ_FAULT);
        return false;
    }
    size_ = size;
    mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READONLY, high, low, nullptr);
    if (mapping_ == nullptr) {
        return false;
    }
    return size_ == 0 || MapWindow(0);
}

bool MappedFile::ReadWhole() {
    // ReadFile gives a disk file's bytes up to its end; one that gives fewer
    // than asked has met the end, and is asked again until it says so, since
    // only the end itself (a read of none) tells the file is short.
    size_t done = 0;
    while (done < size_) {
        DWORD got = 0;
        if (!ReadFile(file_, buffer_ + done, static_cast<DWORD>(size_ - done), &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            SetLastError(ERROR_READ_FAULT);  // cut short since the search
            return false;
        }
        done += got;
    }
    data_ = buffer_;
    length_ = done;
    offset_ = 0;
    return true;
}

bool MappedFile::HaveBuffer() {
    if (buffer_ == nullptr) {
        buffer_ = new (std::nothrow) unsigned char[kReadLimit];
        if (buffer_ == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        }
    }
    return buffer_ != nullptr;
}

bool MappedFile::ReadOn() {
    offset_ += length_;
    size_t done = 0;
    while (done < kReadLimit) {
        DWORD got = 0;
        if (!ReadFile(file_, buffer_ + done, static_cast<DWORD>(kReadLimit - done), &got,
                      nullptr)) {
            data_ = nullptr;
            length_ = 0;
            return false;
        }
        if (got == 0) {
            ended_ = true;
            break;
        }
        done += got;
    }
    data_ = buffer_;
    length_ = done;
    size_ = offset_ + done;
    return true;
}

bool MappedFile::MapWindow(uint64_t offset) {
    const uint64_t rest = size_ - offset;
    for (;;) {
        const uint64_t length = rest < window_ ? rest : window_;
        view_ = MapViewOfFile(mapping_, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                              static_cast<DWORD>(offset), static_cast<SIZE_T>(length));
        if (view_ != nullptr) {
            data_ = static_cast<const unsigned char*>(view_);
            length_ = static_cast<size_t>(length);
            offset_ = offset;
            // The whole window asked for at once: a file not in memory then
            // comes at the disk's pace, not a fault's (docs/benchmarks.md).
            platform::PrefetchView(data_, length_);
            return true;
        }
        // Address space too short for the window (a lowered limit, a 32-bit
        // process that others share): half of it, down to what a read
        // takes, before the file is given up. Every window so made is still
        // a multiple of the allocation granularity, so later offsets stay
        // valid.
        if (GetLastError() != ERROR_NOT_ENOUGH_MEMORY || length <= kReadLimit) {
            return false;
        }
        window_ = window_ / 2 > kReadLimit ? window_ / 2 : kReadLimit;
    }
}

bool MappedFile::Next() {
    if (streamed_) {
        return ReadOn();
    }
    const uint64_t next = offset_ + length_;
    if (!Unmap()) {
        return false;
    }
    return MapWindow(next);
}

bool MappedFile::Unmap() {
    data_ = nullptr;
    length_ = 0;
    if (view_ != nullptr) {
        if (!UnmapViewOfFile(view_)) {
            return false;
        }
        view_ = nullptr;
    }
    return true;
}

bool MappedFile::Close() {
    if (!Unmap()) {
        ReportLastError();
        return false;
    }
    offset_ = 0;
    size_ = 0;
    window_ = FirstWindow();
    streamed_ = false;
    ended_ = false;
    if (mapping_ != nullptr) {
        if (!CloseHandle(mapping_)) {
            ReportLastError();
            return false;
        }
        mapping_ = nullptr;
    }
    if (file_ == INVALID_HANDLE_VALUE) {
        file_ = nullptr;
    }
    if (file_ != nullptr) {
        if (!CloseHandle(file_)) {
            ReportLastError();
            return false;
        }
        file_ = nullptr;
    }
    return true;
}
