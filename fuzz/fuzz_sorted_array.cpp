// Drives a FileRecordList or a SortedPtrArray with fuzzer-chosen operations and checks every
// step against a model kept in a std::vector: results, count, capacity, order and positions.
//
// Ownership: every element the harness makes is its own until an Add or InsertAt hands it to
// the array, and comes back to it from RemoveAt and Remove, and from Delete and Clear when the
// array does not own its elements. An owning array releases through its hook what Delete and
// Clear take out and what its destruction finds. So each element is released exactly once, by
// whoever holds it last, and AddressSanitizer reports any leak or double release.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FileRecord.h"
#include "FileRecordList.h"
#include "SortedPtrArray.h"

namespace {

// Keeps each input's work bounded: the invariant check walks the whole array after every step.
const size_t kMaxElements = 400;
const size_t kMaxPool = 256;

[[noreturn]] void Fail(int step, const char* what, long long actual, long long expected) {
    std::fprintf(stderr, "step %d: %s: got %lld, expected %lld\n", step, what, actual, expected);
    std::abort();
}

void Expect(int step, const char* what, long long actual, long long expected) {
    if (actual != expected) {
        Fail(step, what, actual, expected);
    }
}

/// What the harness needs to know about one kind of element.
class ElementKind {
public:
    virtual ~ElementKind() = default;
    virtual SortedPtrArray* NewArray(int32_t initialCapacity, int32_t growBy, bool owns,
                                     bool unique) = 0;
    /// A new element described by the input.
    virtual void* Make(FuzzedDataProvider& in) = 0;
    /// The i-th of a run of elements derived from `base`: with the same key when `sameKey`.
    virtual void* Variant(void* base, int i, bool sameKey) = 0;
    /// The model's order: true when a's key orders before b's.
    virtual bool Less(void* a, void* b) = 0;
    /// Ends an element the harness holds.
    virtual void Release(void* element) = 0;
};

// The model's name order, written from the rule rather than from the product: the names as
// strings of unsigned bytes with A-Z folded throughout, compared lexicographically.
unsigned char FoldedAt(const FileRecord* record, size_t i) {
    unsigned char c = static_cast<unsigned char>(record->name[i]);
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The model's comparisons are most of the work; coverage of them would not steer the fuzzer
// towards anything in the product.
__attribute__((no_sanitize("coverage"))) bool NameLess(const FileRecord* a,
                                                       const FileRecord* b) {
    size_t la = strnlen(a->name, sizeof a->name);
    size_t lb = strnlen(b->name, sizeof b->name);
    for (size_t i = 0; i < la && i < lb; ++i) {
        unsigned char ca = FoldedAt(a, i);
        unsigned char cb = FoldedAt(b, i);
        if (ca != cb) {
            return ca < cb;
        }
    }
    return la < lb;
}

class RecordKind : public ElementKind {
public:
    SortedPtrArray* NewArray(int32_t initialCapacity, int32_t growBy, bool owns,
                             bool unique) override {
        return new FileRecordList(initialCapacity, growBy, owns, unique);
    }

    void* Make(FuzzedDataProvider& in) override {
        // Letters of both cases, the bytes between the capitals and the small letters, the
        // ends of the ASCII range, and bytes above 0x7F that must not fold.
        static const char kAlphabet[] = "aAbBzZ_[`@{~.1\x7f\x80\xc4\xe4\xff";
        FileRecord* record = new FileRecord();
        size_t length = in.ConsumeIntegralInRange<size_t>(0, 6);
        bool longName = length == 6 && in.ConsumeBool();
        if (longName) {
            length = in.ConsumeIntegralInRange<size_t>(MAX_PATH - 8, MAX_PATH - 1);
        }
        for (size_t i = 0; i < length; ++i) {
            // A long name repeats its first character, so that it still compares near others.
            record->name[i] = i > 0 && longName
                                  ? record->name[0]
                                  : kAlphabet[in.ConsumeIntegralInRange<size_t>(
                                        0, sizeof kAlphabet - 2)];
        }
        return record;
    }

    void* Variant(void* base, int i, bool sameKey) override {
        FileRecord* record = new FileRecord(*static_cast<FileRecord*>(base));
        size_t length = std::strlen(record->name);
        if (!sameKey && length + 2 < sizeof record->name) {
            record->name[length] = static_cast<char>((i % 2 ? 'A' : 'a') + i % 26);
            record->name[length + 1] = static_cast<char>('0' + i / 26);
        }
        return record;
    }

    bool Less(void* a, void* b) override {
        return NameLess(static_cast<FileRecord*>(a), static_cast<FileRecord*>(b));
    }

    void Release(void* element) override { delete static_cast<FileRecord*>(element); }
};

// A SortedPtrArray keys its elements by their address. An owning one holds real allocations,
// which its hook ends with ::operator delete; one that does not own them holds made-up
// addresses, which lets the input choose equal keys and keys with the top bit set.
class AddressKind : public ElementKind {
public:
    explicit AddressKind(bool owns) : owns_(owns) {}

    SortedPtrArray* NewArray(int32_t initialCapacity, int32_t growBy, bool owns,
                             bool unique) override {
        return new SortedPtrArray(initialCapacity, growBy, owns, unique);
    }

    void* Make(FuzzedDataProvider& in) override {
        if (owns_) {
            return new uint64_t(0);
        }
        return FromValue(in.ConsumeIntegral<uint8_t>());
    }

    void* Variant(void* base, int i, bool sameKey) override {
        if (owns_) {
            return new uint64_t(0);
        }
        uintptr_t value = reinterpret_cast<uintptr_t>(base);
        return reinterpret_cast<void*>(sameKey ? value : value + static_cast<uintptr_t>(i));
    }

    bool Less(void* a, void* b) override {
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    }

    void Release(void* element) override {
        if (owns_) {
            delete static_cast<uint64_t*>(element);
        }
    }

private:
    // The byte's top two bits become the address's top two bits; never null.
    static void* FromValue(uint8_t b) {
        const int shift = static_cast<int>(sizeof(uintptr_t) * 8 - 2);
        uintptr_t value = (static_cast<uintptr_t>(b >> 6) << shift) | ((b & 0x3Fu) + 1u);
        return reinterpret_cast<void*>(value);
    }

    bool owns_;
};

class Harness {
public:
    Harness(ElementKind& kind, int32_t initialCapacity, int32_t growBy, bool owns, bool unique)
        : kind_(kind),
          array_(kind.NewArray(initialCapacity, growBy, owns, unique)),
          capacity_(initialCapacity > 0 ? initialCapacity : 0),
          growBy_(growBy > 0 ? growBy : 0),
          owns_(owns),
          unique_(unique) {}

    ~Harness() {
        if (!owns_) {
            // The array only borrowed them.
            pool_.insert(pool_.end(), model_.begin(), model_.end());
        }
        delete array_;
        for (void* element : pool_) {
            kind_.Release(element);
        }
    }

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    void Step(FuzzedDataProvider& in) {
        ++step_;
        switch (in.ConsumeIntegralInRange<int>(0, 12)) {
        case 0: Add(kind_.Make(in)); break;
        case 1: AddRun(in); break;
        case 2: InsertAt(in); break;
        case 3: RemoveAt(in); break;
        case 4: Remove(in, false); break;
        case 5: Remove(in, true); break;
        case 6: Find(in); break;
        case 7: Search(in); break;
        case 8: GetAt(in); break;
        case 9: Clear(); break;
        case 10: SetCapacity(in); break;
        case 11: Compare(in); break;
        default:
            // Elements that were held once and came back.
            if (!pool_.empty()) {
                void* element = pool_[in.ConsumeIntegralInRange<size_t>(0, pool_.size() - 1)];
                Add(element);
            }
            break;
        }
        Trim();
        CheckInvariants();
    }

private:
    int32_t Count() const { return static_cast<int32_t>(model_.size()); }

    size_t LowerBound(void* element) {
        return static_cast<size_t>(
            std::lower_bound(model_.begin(), model_.end(), element,
                             [this](void* a, void* b) { return kind_.Less(a, b); }) -
            model_.begin());
    }

    size_t UpperBound(void* element) {
        return static_cast<size_t>(
            std::upper_bound(model_.begin(), model_.end(), element,
                             [this](void* a, void* b) { return kind_.Less(a, b); }) -
            model_.begin());
    }

    long long ModelFind(void* element) const {
        auto it = std::find(model_.begin(), model_.end(), element);
        return it == model_.end() ? -1 : it - model_.begin();
    }

    /// Whether an insertion into the model succeeds, growing its capacity as the array would.
    bool ModelMakeRoom() {
        if (Count() < capacity_) {
            return true;
        }
        if (growBy_ == 0) {
            return false;
        }
        capacity_ += growBy_;
        return true;
    }

    void Adopt(void* element) {
        auto it = std::find(pool_.begin(), pool_.end(), element);
        if (it != pool_.end()) {
            pool_.erase(it);
        }
    }

    void Add(void* element) {
        if (std::find(pool_.begin(), pool_.end(), element) == pool_.end()) {
            pool_.push_back(element);
        }
        if (model_.size() >= kMaxElements) {
            return;
        }
        size_t lower = LowerBound(element);
        bool equalHeld = lower < model_.size() && !kind_.Less(element, model_[lower]);
        long long expected = -1;
        if (!(equalHeld && unique_) && ModelMakeRoom()) {
            expected = static_cast<long long>(lower);
        }
        Expect(step_, "Add", array_->Add(element), expected);
        if (expected >= 0) {
            model_.insert(model_.begin() + static_cast<long>(lower), element);
            Adopt(element);
        }
    }

    void AddRun(FuzzedDataProvider& in) {
        int length = in.ConsumeIntegralInRange<int>(1, 100);
        bool sameKey = in.ConsumeBool();
        void* base = kind_.Make(in);
        Add(base);
        for (int i = 1; i < length; ++i) {
            Add(kind_.Variant(base, i, sameKey));
        }
    }

    void InsertAt(FuzzedDataProvider& in) {
        void* element = kind_.Make(in);
        pool_.push_back(element);
        uint8_t choice = in.ConsumeIntegral<uint8_t>();
        size_t lower = LowerBound(element);
        size_t upper = UpperBound(element);
        if (choice < 48 || (unique_ && lower != upper) || model_.size() >= kMaxElements) {
            // Positions outside 0..count are refused whatever spare slots there are.
            const int32_t outside[] = {-1, Count() + 1, INT32_MIN, INT32_MAX, -2, Count() + 2};
            int32_t position = outside[choice % 6];
            Expect(step_, "InsertAt outside", array_->InsertAt(position, element), false);
            return;
        }
        // Any place that keeps the order: within the run of equal keys when they may repeat.
        size_t position = lower + choice % (upper - lower + 1);
        bool expected = ModelMakeRoom();
        Expect(step_, "InsertAt", array_->InsertAt(static_cast<int32_t>(position), element),
               expected);
        if (expected) {
            model_.insert(model_.begin() + static_cast<long>(position), element);
            Adopt(element);
        }
    }

    void RemoveAt(FuzzedDataProvider& in) {
        int32_t position = in.ConsumeIntegralInRange<int32_t>(-2, Count() + 1);
        bool expected = position >= 0 && position < Count();
        Expect(step_, "RemoveAt", array_->RemoveAt(position), expected);
        if (expected) {
            pool_.push_back(model_[static_cast<size_t>(position)]);
            model_.erase(model_.begin() + position);
        }
    }

    /// An element held by the array, or one the harness holds (whose key may equal a held one).
    void* Pick(FuzzedDataProvider& in) {
        if (!model_.empty() && in.ConsumeBool()) {
            return model_[in.ConsumeIntegralInRange<size_t>(0, model_.size() - 1)];
        }
        if (!pool_.empty() && in.ConsumeBool()) {
            return pool_[in.ConsumeIntegralInRange<size_t>(0, pool_.size() - 1)];
        }
        void* element = kind_.Make(in);
        pool_.push_back(element);
        return element;
    }

    void Remove(FuzzedDataProvider& in, bool deleteIt) {
        void* element = Pick(in);
        long long position = ModelFind(element);
        bool result = deleteIt ? array_->Delete(element) : array_->Remove(element);
        Expect(step_, deleteIt ? "Delete" : "Remove", result, position >= 0);
        if (position < 0) {
            return;
        }
        model_.erase(model_.begin() + static_cast<long>(position));
        if (!(deleteIt && owns_)) {
            pool_.push_back(element);
        }
        // else the hook has released it: the only pointer to it was the array's.
    }

    void Find(FuzzedDataProvider& in) {
        void* element = Pick(in);
        Expect(step_, "Find", array_->Find(element), ModelFind(element));
    }

    void Search(FuzzedDataProvider& in) {
        void* probe = Pick(in);
        bool withPosition = in.ConsumeBool();
        int32_t position = -7;
        void* found = array_->Search(reinterpret_cast<PtrArray::Key>(probe),
                                     withPosition ? &position : nullptr);
        // Keys are held in order (strictly so with unique keys), so both kinds of search end at
        // the first element not below the key: the match when there is one, else the gap.
        size_t lower = LowerBound(probe);
        bool match = lower < model_.size() && !kind_.Less(probe, model_[lower]);
        if (withPosition) {
            Expect(step_, "Search position", position, static_cast<long long>(lower));
        }
        Expect(step_, "Search result", reinterpret_cast<intptr_t>(found),
               match ? reinterpret_cast<intptr_t>(model_[lower]) : 0);
    }

    void GetAt(FuzzedDataProvider& in) {
        const int32_t special[] = {INT32_MIN, -1, Count(), Count() + 1, capacity_, INT32_MAX};
        int32_t position = in.ConsumeBool()
                               ? special[in.ConsumeIntegralInRange<size_t>(0, 5)]
                               : in.ConsumeIntegralInRange<int32_t>(-1, Count());
        void* expected = position >= 0 && position < Count()
                             ? model_[static_cast<size_t>(position)]
                             : nullptr;
        Expect(step_, "GetAt", reinterpret_cast<intptr_t>(array_->GetAt(position)),
               reinterpret_cast<intptr_t>(expected));
    }

    void Clear() {
        array_->Clear();
        if (!owns_) {
            pool_.insert(pool_.end(), model_.begin(), model_.end());
        }
        model_.clear();
    }

    void SetCapacity(FuzzedDataProvider& in) {
        const int32_t near[] = {-5, -1, 0, Count() - 1, Count(), Count() + 1, capacity_};
        int32_t n = in.ConsumeBool() ? near[in.ConsumeIntegralInRange<size_t>(0, 6)]
                                     : in.ConsumeIntegralInRange<int32_t>(0, 1000);
        int32_t wanted = n < 0 ? 0 : n;
        // Shrinking below the count is refused; the array keeps its storage.
        bool expected = wanted == capacity_ || wanted >= Count();
        Expect(step_, "SetCapacity", array_->SetCapacity(n), expected);
        if (expected) {
            capacity_ = wanted;
        }
    }

    void Compare(FuzzedDataProvider& in) {
        void* a = Pick(in);
        void* b = Pick(in);
        int expected = kind_.Less(a, b) ? -1 : kind_.Less(b, a) ? 1 : 0;
        Expect(step_, "Compare",
               array_->Compare(reinterpret_cast<PtrArray::Key>(a),
                               reinterpret_cast<PtrArray::Key>(b)),
               expected);
    }

    void Trim() {
        while (pool_.size() > kMaxPool) {
            void* element = pool_.front();
            pool_.erase(pool_.begin());
            // Made-up addresses may stand in the pool and the array at once; real ones never.
            kind_.Release(element);
        }
    }

    void CheckInvariants() {
        Expect(step_, "GetCount", array_->GetCount(), Count());
        Expect(step_, "GetCapacity", array_->GetCapacity(), capacity_);
        Expect(step_, "GetAt(-1)", reinterpret_cast<intptr_t>(array_->GetAt(-1)), 0);
        Expect(step_, "GetAt(count)", reinterpret_cast<intptr_t>(array_->GetAt(Count())), 0);
        for (int32_t i = 0; i < Count(); ++i) {
            void* element = model_[static_cast<size_t>(i)];
            // The model only ever inserts at a place that keeps its order, so this checks the
            // array's order as well as its contents.
            Expect(step_, "element at position", reinterpret_cast<intptr_t>(array_->GetAt(i)),
                   reinterpret_cast<intptr_t>(element));
        }
    }

    ElementKind& kind_;
    SortedPtrArray* array_;
    std::vector<void*> model_;
    std::vector<void*> pool_;  ///< elements the harness holds and must release
    int32_t capacity_;
    int32_t growBy_;
    bool owns_;
    bool unique_;
    int step_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    uint8_t flags = in.ConsumeIntegral<uint8_t>();
    bool records = (flags & 1) != 0;
    bool owns = (flags & 2) != 0;
    bool unique = (flags & 4) != 0;
    const int32_t growths[] = {0, 1, 2, 3, 7, 64, -1, -100};
    int32_t growBy = growths[(flags >> 3) & 7];
    int32_t initialCapacity = in.ConsumeIntegralInRange<int32_t>(-2, 80);

    RecordKind recordKind;
    AddressKind addressKind(owns);
    ElementKind& kind = records ? static_cast<ElementKind&>(recordKind) : addressKind;
    Harness harness(kind, initialCapacity, growBy, owns, unique);
    while (in.remaining_bytes() > 0) {
        harness.Step(in);
    }
    return 0;
}
