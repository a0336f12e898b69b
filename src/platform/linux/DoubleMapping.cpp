/*
 * Sizes an anonymous memory file and maps it twice as shared, once writable and once read-only, so
 * writes through one view show in the other; the destructor unmaps whichever views exist.
 */
#include "DoubleMapping.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

DoubleMapping::DoubleMapping(const char* name, size_t bytes) : bytes_(bytes) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
        void* writable = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        void* readable = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
        // MAP_FAILED is not null, so it is turned into the null that Ok() and the destructor test
        // for.
        writable_ = writable != MAP_FAILED ? static_cast<unsigned char*>(writable) : nullptr;
        readable_ = readable != MAP_FAILED ? static_cast<const unsigned char*>(readable) : nullptr;
    }
    close(fd);  // the mappings keep the pages
}

DoubleMapping::~DoubleMapping() {
    if (writable_ != nullptr) {
        munmap(writable_, bytes_);
    }
    if (readable_ != nullptr) {
        munmap(const_cast<unsigned char*>(readable_), bytes_);
    }
}

}  // namespace platform
