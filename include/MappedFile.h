// One file's bytes, opened for reading: a small file read whole into a
// buffer the object keeps from file to file, a larger one mapped read-only,
// in windows where the whole file would take too much address space.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform.h"

class MappedFile {
public:
    /// Files up to this size are read into the buffer with ReadFile (one
    /// call, and one more to meet the end of a file cut short) rather than
    /// mapped: below it a read costs less than a mapping's calls
    /// (docs/benchmarks.md has the figures).
    static constexpr uint64_t kReadLimit = 1024 * 1024;
    /// Larger files are mapped a window of this many bytes at a time, a
    /// multiple of Windows' allocation granularity (64 KiB), at which view
    /// offsets must lie; where the address space has no room for one, a
    /// window half as large, down to kReadLimit.
    static constexpr uint64_t kWindowBytes =
        sizeof(void*) < 8 ? uint64_t{64} << 20 : uint64_t{256} << 20;
    static_assert(kWindowBytes % (64 * 1024) == 0, "windows start at the allocation granularity");

    MappedFile();
    virtual ~MappedFile();

    /// Opens the file of that name (a path as long as the system takes, its
    /// bytes text in `codePage`, as CreateNamedFile reads them) for its bytes
    /// as it stands: as many as its size says, and a file whose size says 0
    /// read to its end all the same, a read limit's worth at a time (files in
    /// /proc hold bytes under that size). False, with the last error, when it
    /// cannot be opened (nor is it a file on a disk), or its bytes cannot be
    /// had; the caller says so.
    bool Open(const char* name, UINT codePage = CP_ACP);
    /// Opens an entry a search found, by its exact name: false when it
    /// cannot be opened. Its bytes are had with Load.
    bool Open(const platform::FoundName& found);
    /// The open file as the system describes it (GetFileInformationByHandle):
    /// false, with the last error, when it cannot say.
    bool Describe(BY_HANDLE_FILE_INFORMATION* information) const;
    /// Makes the first `size` bytes of the file opened by Open(found)
    /// available, as many as the search or the open said it holds; a file
    /// that now holds fewer is cut short: ERROR_READ_FAULT. False, with the
    /// last error, when they cannot be had (the caller says so). An empty
    /// file is refused by its mapping.
    bool Load(uint64_t size);
    /// Makes the bytes of the file opened by Open(found) available as they
    /// come, read to its end a read limit's worth at a time whatever its size
    /// says: for a file whose size says 0, which may hold bytes all the same
    /// (files in /proc). False, with the last error, when a read fails.
    bool ReadToEnd();
    bool Close();

    /// The bytes at hand: the whole file when it was read or fits one
    /// window, else the current window. Null when there are none.
    const unsigned char* Data() const { return data_; }
    /// How many bytes Data() holds; each window starts where the last ended.
    size_t Length() const { return length_; }
    /// The file's bytes in all: the windows together cover this many (for a
    /// file read to its end, those read so far).
    uint64_t Size() const { return size_; }
    /// Whether bytes of the file lie past the ones at hand.
    bool More() const { return streamed_ ? !ended_ : offset_ + length_ < size_; }
    /// Moves to the next window: false, with the last error, when it cannot
    /// be mapped or read (nothing is at hand then).
    bool Next();
    /// The most address space a file of that size takes while its bytes are
    /// at hand: the part of the buffer it fills, or one window.
    static uint64_t ViewBytes(uint64_t fileSize);
    /// For tests: the window the files opened from now on are mapped by (a
    /// multiple of 64 KiB above kReadLimit); 0: kWindowBytes.
    static void SetWindowBytesForTesting(uint64_t bytes);

private:
    MappedFile(const MappedFile&) = delete;
    bool Opened() const { return file_ != nullptr && file_ != INVALID_HANDLE_VALUE; }
    MappedFile& operator=(const MappedFile&) = delete;

    /// Closes what is open, then opens the file of that name into file_.
    void OpenNamed(const char* name, UINT codePage);
    /// Reads the whole file into the buffer.
    bool ReadWhole();
    /// The buffer, made once.
    bool HaveBuffer();
    /// Reads the file's next bytes, up to the buffer's size, where the
    /// last read ended: the end is met when a read gives none.
    bool ReadOn();
    /// Maps the window that starts at `offset`.
    bool MapWindow(uint64_t offset);
    bool Unmap();

    HANDLE file_;
    HANDLE mapping_;
    LPVOID view_;
    const unsigned char* data_;
    size_t length_;
    uint64_t offset_;
    uint64_t size_;
    // The window this file is mapped by: kWindowBytes (or the tests'), or
    // less where the address space had no room for it.
    uint64_t window_;
    // Read to its end, its size unknown; and that end met.
    bool streamed_;
    bool ended_;
    // Grown once to kReadLimit bytes, kept from file to file.
    unsigned char* buffer_;
};
