#include "MappedFile.h"

#include "ReportLastError.h"

MappedFile::MappedFile()
    : file_(nullptr), mapping_(nullptr), sizeHigh_(0), sizeLow_(0), view_(nullptr) {}

MappedFile::~MappedFile() { Close(); }

// Existing files only: a listing never writes into the folders it lists, so
// a name gone since its listing is refused like any unopenable file.
bool MappedFile::Open(const char* name) {
    Close();
    file_ = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    return MapOpened();
}

// By the found name, so the open leads to the very entry found, whatever
// the code page made of the name it shows.
bool MappedFile::Open(const platform::FoundName& found) {
    Close();
    file_ = platform::CreateFoundFile(found, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    return MapOpened();
}

bool MappedFile::MapOpened() {
    if (file_ == INVALID_HANDLE_VALUE) {
        return false;
    }
    sizeHigh_ = 0;
    sizeLow_ = GetFileSize(file_, &sizeHigh_);
    mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READONLY, sizeHigh_, sizeLow_, nullptr);
    if (mapping_ == nullptr) {
        ReportLastError();
        return false;
    }
    view_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
    if (view_ == nullptr) {
        ReportLastError();
        return false;
    }
    return true;
}

bool MappedFile::Close() {
    if (view_ != nullptr) {
        if (!UnmapViewOfFile(view_)) {
            ReportLastError();
            return false;
        }
        view_ = nullptr;
    }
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
