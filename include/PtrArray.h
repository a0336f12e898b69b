// A growable array of untyped element pointers with virtual key, compare and
// search operations, the base of the sorted arrays.
#pragma once

#include <cstdint>

/// Holds element pointers in one contiguous block of slots, in order.
///
/// Ownership contract: the deletion hook of this class releases an element only when the array
/// owns its elements (`ownsElements` given to the constructor). An owning array, unless a
/// derived class overrides `OnDelete`, must therefore hold only null or pointers obtained from
/// a single-object new-expression (plain or nothrow) of a trivially destructible type, or from
/// `::operator new` itself: the hook ends each one with `::operator delete` and runs no
/// destructor. An array that does not own its elements never touches them, so it may hold any
/// pointer at all, and `Delete` and `Clear` on it only take elements out.
///
/// The destructor of an owning array hands every element still held to the hook before it
/// releases the slots. Because that happens in this class's destructor, the hook reached there
/// is always this class's own, even when a derived class overrides `OnDelete`.
class PtrArray {
public:
    typedef uintptr_t Key;

    /// An empty array; a negative growBy counts as 0 (the array then never grows by itself).
    /// A positive initialCapacity is allocated at once; if that fails the capacity stays 0.
    PtrArray(int32_t initialCapacity, int32_t growBy, bool ownsElements);
    /// Hands the elements to `OnDelete` first when the array owns them, then frees the slots.
    virtual ~PtrArray();

    PtrArray(const PtrArray&) = delete;
    PtrArray& operator=(const PtrArray&) = delete;

    // Declared in the order of the family's virtual table: destructor, Find, Add, KeyOf,
    // Search, Compare, OnDelete. Compilers lay the table out in declaration order, and code
    // built against these classes calls through its slots, so a new one goes at the end.

    /// Position of exactly this pointer, or -1.
    virtual int32_t Find(void* element);
    /// Position at which the element now stands, or -1 when refused or full.
    virtual int32_t Add(void* element);
    /// The element's key; here the element pointer itself.
    virtual Key KeyOf(void* element);
    /// The element whose key compares equal, or null; `position` (may be null)
    /// always receives a value: the match, or what the class defines for none.
    /// Here a linear scan from the front; none gives -1.
    virtual void* Search(Key key, int32_t* position);
    /// -1, 0 or 1; here the keys compared as unsigned pointer-width integers.
    virtual int Compare(Key key1, Key key2);
    /// Disposes of an element the array has let go of. Here: when the array owns its elements,
    /// `::operator delete(element)` (see the class comment for what that allows); otherwise
    /// nothing. Never changes the array.
    virtual void OnDelete(void* element);

    /// Resizes the storage to n slots (a negative n counts as 0). False, with the array
    /// unchanged, when the storage cannot be allocated or when n is below the count.
    /// Growth by InsertAt raises the capacity by growBy, but takes storage for half as many
    /// slots again when it must allocate, so that a long run of growths copies each slot only
    /// a few times; the capacity reported is the stepped one.
    bool SetCapacity(int32_t n);
    /// Inserts at 0..count, moving later elements up; grows by growBy when full.
    /// False when the position is out of range or the array is full and cannot grow.
    bool InsertAt(int32_t position, void* element);
    /// The element at 0..count-1, or null for any other position.
    void* GetAt(int32_t position) const;
    int32_t GetCount() const { return count_; }
    int32_t GetCapacity() const { return capacity_; }

    /// Takes the element at 0..count-1 out, moving later elements down; false otherwise.
    /// The element itself is not touched.
    bool RemoveAt(int32_t position);
    /// `Find`, then `RemoveAt`; false when the pointer is not held.
    bool Remove(void* element);
    /// `Remove`, then `OnDelete` for the element; false, with no hook called, when not held.
    bool Delete(void* element);
    /// Hands each held element to `OnDelete` from the front, then empties the array.
    /// The capacity stays as it was.
    void Clear();

protected:
    /// The slot at a position the caller knows is below the count.
    void* SlotAt(int32_t position) const { return slots_[position]; }

private:
    void** slots_;
    int32_t count_;
    int32_t capacity_;
    int32_t growBy_;
    bool ownsElements_;
    int32_t allocated_;  ///< slots in the storage: the capacity, or more after a growth

    /// Moves the held elements into new storage of exactly `slots` slots (none for 0);
    /// false, with the array unchanged, when it cannot be allocated.
    bool Reallocate(int32_t slots);
};
