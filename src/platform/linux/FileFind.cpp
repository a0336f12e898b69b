// Wildcard enumeration of one directory: getdents64 and stat.
//
// A search reads all the directory's matching names at its start and hands
// them out in the record list's order (NameOrder.h, the same definition), as
// an NTFS directory hands out its entries in name order: the driver's list
// then appends every record instead of moving half of itself per insert.
// Each entry's attributes, size and times come from a stat made for it
// (ahead, on a few threads, where there are cores for them: StatAhead.h).
// Names that differ only in the case of A-Z keep the order
// the directory gave them, so the one listed first is the one it gave first.
//
// A found name opens its entry from the search's directory, which it keeps
// open by a reference of its own (SearchDirectory.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ErrnoGuard.h"
#include "FileTimes.h"
#include "Handles.h"
#include "LastError.h"
#include "NameOrder.h"
#include "Platform.h"
#include "RetryOnEintr.h"
#include "SearchDirectory.h"
#include "ShownNames.h"
#include "StatAhead.h"
#include "Wildcard.h"
#include "Win32Api.h"

namespace {

using platform::HandleKind;

// What getdents64 writes for each entry (the kernel's layout).
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// One read of the directory takes this much: some 30,000 entries of short
// names a call.
constexpr size_t kDirectoryBuffer = 1 << 20;

// Linux names are at most 255 bytes.
constexpr size_t kNameLimit = 256;

using platform::EntryStat;

// One search: the open directory, its matching names in order, and where
// the handing out has got to.
//
// Memory: each name costs its bytes and a terminator in one block, and 8
// bytes of index (its offset in the block and its type), so an entry takes
// its name's length + 9 bytes (16 more while the names are sorted); a
// million 12-byte names take some 21 MB.
class Search : public platform::HandleObject {
public:
    /// Compiles the pattern; may throw std::bad_alloc.
    explicit Search(const char* pattern) : HandleObject(HandleKind::Find), pattern_(pattern) {}
    ~Search() override {
        statAhead_.reset();  // its workers use the directory
        if (directory_ != nullptr) {
            directory_->Release();  // closed with the last found name
        }
    }

    /// Opens the directory and reads its matching names in order: false,
    /// with the last error set, when it cannot be opened. `prefix` is the
    /// pattern's directory part, which the found names keep with the
    /// directory. May throw std::bad_alloc.
    bool Open(const std::string& path, const std::string& prefix);

    /// Fills the entry with the next match: true; false at the end or on a
    /// read error, with the last error set.
    bool Next(WIN32_FIND_DATAA* entry);

    /// The exact name of the entry Next filled last: false, with the last
    /// error set, when there is none.
    bool Found(platform::FoundName* found) const;

private:
    void ReadNames();
    const char* NameAt(size_t item) const { return names_.data() + (order_[item] >> 8); }
    unsigned char TypeAt(size_t item) const { return static_cast<unsigned char>(order_[item]); }

    platform::SearchDirectory* directory_ = nullptr;
    platform::WildcardPattern pattern_;
    std::vector<char> names_;      // the names, each with its terminator
    std::vector<uint64_t> order_;  // offset in names_ << 8 | d_type, in name order
    size_t next_ = 0;
    size_t current_ = SIZE_MAX;  // the item Next handed out last
    // What its stat told of the current item, for the open.
    platform::FoundName::Kind currentKind_ = platform::FoundName::kUnchecked;
    uint64_t currentSize_ = 0;
    int readError_ = 0;  // the errno that cut the reading short
    std::unique_ptr<platform::StatAhead> statAhead_;
};

// The name's first eight bytes with A-Z folded, the first in the highest
// place and zeros after its end: as numbers these order as the names do,
// since the end of a name orders before every byte.
uint64_t FoldedPrefix(const char* name) {
    uint64_t prefix = 0;
    size_t i = 0;
    for (; i < 8 && name[i] != '\0'; ++i) {
        prefix = prefix << 8 | FoldCapital(static_cast<unsigned char>(name[i]));
    }
    return i == 8 ? prefix : prefix << (8 * (8 - i));
}

// A name that holds a control (a byte below 0x20 or 0x7F, or a C1 control:
// ShownNames.cpp) cannot be printed as it is: a line feed would cut its
// report line in two, and an escape would reach the terminal. It is handed
// out with '?' for each, as Windows hands out a name its code page cannot
// hold, and the search says so with ERROR_INVALID_NAME: the message Windows
// gives for a name holding them. The found name keeps the bytes, so the
// entry is still opened.
bool ShowControlsAsQuestionMarks(char* name) { return platform::ShowControls(name); }

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Fills the record for one entry from the stat made for it; false when the
// entry has vanished since the directory listed it. An entry listed but not
// examinable is reported with what the listing told.
bool Describe(const EntryStat& stat, const char* name, unsigned char type,
              WIN32_FIND_DATAA* entry) {
    if (stat.outcome == EntryStat::kVanished) {
        return false;
    }
    std::memset(entry, 0, sizeof *entry);
    const struct stat& info = stat.info;
    const bool known = stat.outcome == EntryStat::kKnown;

    DWORD attributes = 0;
    const bool directory = known ? S_ISDIR(info.st_mode) : type == DT_DIR;
    if (directory) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    // Read-only when no write permission bit is set at all.
    if (known && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // Dotfiles are what Linux hides, so they carry the hidden attribute.
    if (name[0] == '.' && !IsDotOrDotDot(name)) {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    entry->dwFileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;

    if (known) {
        if (!directory && info.st_size > 0) {
            const uint64_t size = static_cast<uint64_t>(info.st_size);
            entry->nFileSizeLow = static_cast<DWORD>(size);
            entry->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        }
        entry->ftCreationTime = platform::FileTimeOf(platform::TicksFromTimespec(info.st_ctim));
        entry->ftLastAccessTime = platform::FileTimeOf(platform::TicksFromTimespec(info.st_atim));
        entry->ftLastWriteTime = platform::FileTimeOf(platform::TicksFromTimespec(info.st_mtim));
    }
    // Linux names are at most 255 bytes, well inside cFileName (zeroed).
    std::memcpy(entry->cFileName, name, std::strlen(name));
    return true;
}

void Search::ReadNames() {
    std::unique_ptr<char[]> buffer(new char[kDirectoryBuffer]);
    for (;;) {
        const long got = platform::RetryOnEintr([&] {
            return syscall(SYS_getdents64, directory_->Fd(), buffer.get(), kDirectoryBuffer);
        });
        if (got <= 0) {
            // An error ends the listing where it came; what was read is
            // still handed out, then the search ends with that error.
            readError_ = got < 0 ? errno : 0;
            break;
        }
        for (long at = 0; at < got;) {
            const LinuxDirent64* item = reinterpret_cast<const LinuxDirent64*>(buffer.get() + at);
            at += item->d_reclen;
            const size_t length = std::strlen(item->d_name);
            if (!pattern_.Matches(item->d_name, length)) {
                continue;
            }
            const uint64_t offset = names_.size();
            names_.insert(names_.end(), item->d_name, item->d_name + length + 1);
            order_.push_back(offset << 8 | item->d_type);
        }
    }
    names_.shrink_to_fit();
    order_.shrink_to_fit();
    // Sorted with the first eight folded bytes of each name as a number in
    // front, which settles most comparisons without reading the names.
    struct Keyed {
        uint64_t prefix;
        uint64_t item;
    };
    std::vector<Keyed> keyed(order_.size());
    for (size_t i = 0; i < order_.size(); ++i) {
        keyed[i] = {FoldedPrefix(names_.data() + (order_[i] >> 8)), order_[i]};
    }
    const char* names = names_.data();
    std::sort(keyed.begin(), keyed.end(), [names](const Keyed& a, const Keyed& b) {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        const int r = CompareNames(names + (a.item >> 8), names + (b.item >> 8), kNameLimit);
        // Case twins in the directory's own order: offsets grow as it gave them.
        return r != 0 ? r < 0 : a.item < b.item;
    });
    for (size_t i = 0; i < keyed.size(); ++i) {
        order_[i] = keyed[i].item;
    }
}

bool Search::Next(WIN32_FIND_DATAA* entry) {
    while (next_ < order_.size()) {
        const size_t item = next_++;
        const EntryStat stat = statAhead_ != nullptr
                                   ? statAhead_->Take(item)
                                   : platform::StatEntry(directory_->Fd(), NameAt(item));
        if (Describe(stat, NameAt(item), TypeAt(item), entry)) {
            current_ = item;
            // Only a name that was a regular file itself, not a link to
            // one, is opened without a stat: the open then refuses a link
            // put in its place, which could lead anywhere.
            const bool known = stat.outcome == EntryStat::kKnown;
            currentKind_ = !known                        ? platform::FoundName::kUnchecked
                           : !S_ISREG(stat.info.st_mode) ? platform::FoundName::kNotAFile
                           : TypeAt(item) == DT_REG      ? platform::FoundName::kPlainFile
                                                         : platform::FoundName::kUnchecked;
            currentSize_ = known ? static_cast<uint64_t>(stat.info.st_size) : 0;
            return true;
        }
    }
    current_ = SIZE_MAX;
    // Nothing is left to stat: no worker has anything left to do, and the
    // directory stays open only for the names found in it that are still
    // held.
    if (statAhead_ != nullptr) {
        statAhead_->Stop();
    }
    if (directory_ != nullptr) {
        directory_->Release();
        directory_ = nullptr;
    }
    // A read error is told once, by the call that meets it; the end stays.
    if (readError_ != 0) {
        platform::SetLastErrorFromErrno(readError_);
        readError_ = 0;
    } else {
        SetLastError(ERROR_NO_MORE_FILES);
    }
    return false;
}

bool Search::Found(platform::FoundName* found) const {
    if (current_ == SIZE_MAX) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    // Names from getdents64 are at most 255 bytes.
    const char* name = NameAt(current_);
    std::memcpy(found->name, name, std::strlen(name) + 1);
    found->Hold(directory_);
    found->kind = currentKind_;
    found->size = currentSize_;
    return true;
}

// Close-on-exec, and never blocking on whatever the path names.
bool Search::Open(const std::string& path, const std::string& prefix) {
    const int fd = platform::RetryOnEintr([&] {
        return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    });
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            SetLastError(ERROR_PATH_NOT_FOUND);
        } else {
            platform::SetLastErrorFromErrno(errno);
        }
        return false;
    }
    try {
        directory_ = new platform::SearchDirectory(fd, prefix);
    } catch (const std::bad_alloc&) {
        close(fd);
        throw;
    }
    ReadNames();
    statAhead_.reset(new platform::StatAhead(directory_->Fd(), names_, order_));
    return true;
}

}  // namespace

HANDLE WINAPI FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
    platform::ErrnoGuard errnoGuard;
    if (fileName == nullptr || findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    try {
        // The directory part keeps its final "/", so "/x*" searches "/".
        const char* slash = std::strrchr(fileName, '/');
        const std::string prefix = slash != nullptr ? std::string(fileName, slash + 1) : "";
        const std::string directoryPath = slash != nullptr ? prefix : std::string(".");
        const char* lastComponent = slash != nullptr ? slash + 1 : fileName;

        Search* search = new Search(lastComponent);
        platform::HandlePtr owner(search);
        if (!search->Open(directoryPath, prefix)) {
            return INVALID_HANDLE_VALUE;
        }
        WIN32_FIND_DATAA first;
        if (!search->Next(&first)) {
            // An empty last component ("sub/") matches nothing either.
            if (GetLastError() == ERROR_NO_MORE_FILES) {
                SetLastError(ERROR_FILE_NOT_FOUND);
            }
            return INVALID_HANDLE_VALUE;
        }
        HANDLE handle = platform::RegisterHandle(std::move(owner));
        if (handle == nullptr) {
            return INVALID_HANDLE_VALUE;
        }
        *findData = first;
        if (ShowControlsAsQuestionMarks(findData->cFileName)) {
            SetLastError(ERROR_INVALID_NAME);
        }
        return handle;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL WINAPI FindNextFileA(HANDLE findFile, LPWIN32_FIND_DATAA findData) {
    platform::ErrnoGuard errnoGuard;
    platform::HandleObject* object = platform::LookupHandle(findFile, HandleKind::Find);
    if (object == nullptr) {
        return FALSE;
    }
    if (findData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WIN32_FIND_DATAA next;
    if (!static_cast<Search*>(object)->Next(&next)) {
        return FALSE;
    }
    *findData = next;
    if (ShowControlsAsQuestionMarks(findData->cFileName)) {
        SetLastError(ERROR_INVALID_NAME);
    }
    return TRUE;
}

BOOL platform::GetFoundName(HANDLE findFile, platform::FoundName* found) {
    platform::ErrnoGuard errnoGuard;
    const platform::HandleObject* object = platform::LookupHandle(findFile, HandleKind::Find);
    if (object == nullptr) {
        return FALSE;
    }
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return static_cast<const Search*>(object)->Found(found) ? TRUE : FALSE;
}

BOOL WINAPI FindClose(HANDLE findFile) {
    platform::ErrnoGuard errnoGuard;
    platform::HandlePtr released =
        platform::UnregisterHandle(findFile, HandleKind::Find, HandleKind::Find);
    return released != nullptr ? TRUE : FALSE;
}

platform::FoundName& platform::FoundName::operator=(const FoundName& other) noexcept {
    if (this != &other) {
        Hold(other.directory);
        std::memcpy(name, other.name, std::strlen(other.name) + 1);
        kind = other.kind;
        size = other.size;
    }
    return *this;
}

std::string platform::FoundName::Path() const {
    return directory != nullptr ? directory->Prefix() + name : std::string(name);
}

void platform::FoundName::Hold(SearchDirectory* other) noexcept {
    if (other == directory) {
        return;
    }
    if (other != nullptr) {
        other->AddRef();
    }
    if (directory != nullptr) {
        directory->Release();
    }
    directory = other;
}
