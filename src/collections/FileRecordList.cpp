#include "FileRecordList.h"

#include "FileRecord.h"
#include "NameOrder.h"

FileRecordList::FileRecordList(int32_t initialCapacity, int32_t growBy, bool ownsElements,
                               bool uniqueKeys)
    : SortedPtrArray(initialCapacity, growBy, ownsElements, uniqueKeys) {}

int FileRecordList::Compare(Key key1, Key key2) {
    const unsigned char* a =
        reinterpret_cast<const unsigned char*>(reinterpret_cast<const FileRecord*>(key1)->name);
    const unsigned char* b =
        reinterpret_cast<const unsigned char*>(reinterpret_cast<const FileRecord*>(key2)->name);
    // Bounded by the buffer so that a name without its terminator still compares safely.
    for (int i = 0; i < MAX_PATH; ++i) {
        unsigned ca = a[i];
        unsigned cb = b[i];
        if (ca == cb) {
            if (ca == 0) {
                return 0;
            }
            continue;
        }
        ca = FoldCapital(ca);
        cb = FoldCapital(cb);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return 0;
}

bool FileRecordList::AddAfterEquals(FileRecord* record) {
    const Key key = KeyOf(record);
    int32_t position = 0;
    if (Search(key, &position) == nullptr) {
        return Add(record) >= 0;
    }
    while (position < GetCount() && Compare(KeyOf(GetAt(position)), key) == 0) {
        ++position;
    }
    return InsertAt(position, record);
}
