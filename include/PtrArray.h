// A growable array of untyped element pointers with virtual key, compare and
// search operations, the base of the sorted arrays.
#pragma once

#include <cstdint>

class PtrArray {
public:
    typedef uintptr_t Key;

    PtrArray(int32_t initialCapacity, int32_t growBy, bool ownsElements);
    virtual ~PtrArray();

    // The virtual table's order is part of the design: destructor, Find, Add,
    // KeyOf, Search, Compare, OnDelete.

    /// Position of exactly this pointer, or -1.
    virtual int32_t Find(void* element);
    /// Position at which the element now stands, or -1 when refused or full.
    virtual int32_t Add(void* element);
    virtual Key KeyOf(void* element);
    /// The element whose key compares equal, or null; `position` (may be null)
    /// always receives a value: the match, or what the class defines for none.
    virtual void* Search(Key key, int32_t* position);
    /// -1, 0 or 1.
    virtual int Compare(Key key1, Key key2);
    /// Disposes of an element the array has let go of.
    virtual void OnDelete(void* element);

    bool SetCapacity(int32_t n);
    bool InsertAt(int32_t position, void* element);
    void* GetAt(int32_t position) const;
    int32_t GetCount() const;
    int32_t GetCapacity() const;

    bool RemoveAt(int32_t position);
    bool Remove(void* element);
    bool Delete(void* element);
    void Clear();

protected:
    void** slots_;
    int32_t count_;
    int32_t capacity_;
    int32_t growBy_;
    bool ownsElements_;
};
