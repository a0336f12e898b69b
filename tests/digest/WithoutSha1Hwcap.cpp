// A getauxval that reports every hardware capability but the SHA-1 instructions. Preloaded
// into a test program (LD_PRELOAD), it makes the program run as on a CPU without them, so
// one emulated CPU tests both the ARMv8 backend and the choice of the portable one.
#include <dlfcn.h>
#include <sys/auxv.h>

extern "C" unsigned long getauxval(unsigned long type) {
    using Getauxval = unsigned long (*)(unsigned long);
    static const Getauxval real = reinterpret_cast<Getauxval>(dlsym(RTLD_NEXT, "getauxval"));
    const unsigned long value = real != nullptr ? real(type) : 0;
    return type == AT_HWCAP ? value & ~static_cast<unsigned long>(HWCAP_SHA1) : value;
}
