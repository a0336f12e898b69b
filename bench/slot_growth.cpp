// Three ways for a pointer array to grow by a fixed step, over appends of
// heap records as the driver makes them (a record allocated before each
// append): new storage and a copy of every slot at every step, realloc
// (glibc serves large blocks by mremap), and storage half as large again
// whenever the step needs more (the capacity still follows the step).
// Built by the bench preset; run by hand:
//   build/bench/bench/slot_growth 1000000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Record {
    char bytes[328];  // about a FileRecord
};

double Run(int mode, long appends) {
    const auto start = std::chrono::steady_clock::now();
    long capacity = 2048, allocated = 2048, count = 0;
    void** slots =
        mode == 1 ? static_cast<void**>(std::malloc(2048 * sizeof(void*))) : new void*[2048];
    for (long i = 0; i < appends; ++i) {
        Record* record = new Record;
        record->bytes[0] = 1;
        if (count == capacity) {
            const long wanted = capacity + 512;
            if (wanted > allocated) {
                if (mode == 1) {
                    slots = static_cast<void**>(std::realloc(slots, wanted * sizeof(void*)));
                    allocated = wanted;
                } else {
                    const long roomy = mode == 2 ? allocated + allocated / 2 : wanted;
                    const long size = roomy > wanted ? roomy : wanted;
                    void** grown = new void*[size];
                    std::memcpy(grown, slots, count * sizeof(void*));
                    delete[] slots;
                    slots = grown;
                    allocated = size;
                }
            }
            capacity = wanted;
        }
        slots[count++] = record;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (long i = 0; i < count; ++i) {
        delete static_cast<Record*>(slots[i]);
    }
    if (mode == 1) {
        std::free(slots);
    } else {
        delete[] slots;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const long appends = argc > 1 ? std::atol(argv[1]) : 1000000;
    const char* names[] = {"copy at every step", "realloc", "half as large again"};
    for (int round = 0; round < 3; ++round) {
        for (int mode = 0; mode < 3; ++mode) {
            std::printf("%-20s %ld appends: %.3f s\n", names[mode], appends, Run(mode, appends));
        }
    }
    return 0;
}
