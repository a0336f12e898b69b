// One whole file, opened for reading and mapped as a read-only view.
#pragma once

#include <cstdint>

#include "JoinHalves.h"
#include "Platform.h"

class MappedFile {
public:
    MappedFile();
    virtual ~MappedFile();

    /// Opens the file of that name and maps it whole: false when it cannot
    /// be opened, or after the system's message when it cannot be mapped.
    bool Open(const char* name);
    /// The same for an entry a search found, by its exact name.
    bool Open(const platform::FoundName& found);
    bool Close();
    /// The view's first byte, or null when nothing is mapped.
    const unsigned char* Data() const { return static_cast<const unsigned char*>(view_); }
    /// The file's size at Open: how many bytes the view covers.
    uint64_t Size() const { return JoinHalves(sizeHigh_, sizeLow_); }

private:
    MappedFile(const MappedFile&) = delete;
    /// Maps the file just opened into file_.
    bool MapOpened();
    MappedFile& operator=(const MappedFile&) = delete;

    HANDLE file_;
    HANDLE mapping_;
    DWORD sizeHigh_;
    DWORD sizeLow_;
    LPVOID view_;
};
