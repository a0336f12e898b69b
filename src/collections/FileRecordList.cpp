/*
 * Keeps FileRecord pointers in name order: the inherited binary search and insertion call the
 * comparison here, so a held record's name must not change.
 */
#include "FileRecordList.h"

#include "FileRecord.h"
#include "NameOrder.h"

FileRecordList::FileRecordList(int32_t initialCapacity, int32_t growBy, bool ownsElements,
                               bool uniqueKeys)
    : SortedPtrArray(initialCapacity, growBy, ownsElements, uniqueKeys) {}

int FileRecordList::Compare(Key key1, Key key2) {
    // Bounded by the buffer so that a name without its terminator still compares safely.
    return CompareNames(reinterpret_cast<const FileRecord*>(key1)->name,
                        reinterpret_cast<const FileRecord*>(key2)->name, MAX_PATH);
}

bool FileRecordList::AddAfterEquals(FileRecord* record) {
    const Key key = KeyOf(record);
    int32_t position = 0;
    if (Search(key, &position) == nullptr) {
        return Add(record) >= 0;
    }
    // Equal names stay in arrival order: with B, B, C held, a new B goes in at 2.
    while (position < GetCount() && Compare(KeyOf(GetAt(position)), key) == 0) {
        ++position;
    }
    // InsertAt makes no key check, whereas Add returns -1 for an equal name under unique keys.
    return InsertAt(position, record);
}
