// IsProcessorFeaturePresent from the kernel's account of the CPU.
#include "Win32Api.h"

#if defined(__aarch64__)
#include <sys/auxv.h>
#endif

BOOL WINAPI IsProcessorFeaturePresent(DWORD feature) {
#if defined(__aarch64__)
    if (feature == PF_ARM_V8_CRYPTO_INSTRUCTIONS_AVAILABLE) {
        // Windows' flag stands for the whole crypto extension, which Linux reports piece by
        // piece; the SIMD registers are asked too, as Windows runs only where they are.
        const unsigned long needs = HWCAP_ASIMD | HWCAP_AES | HWCAP_PMULL | HWCAP_SHA1 | HWCAP_SHA2;
        return (getauxval(AT_HWCAP) & needs) == needs ? TRUE : FALSE;
    }
#endif
    // The core asks nothing else (x86 reads CPUID itself); a feature unknown here is absent.
    static_cast<void>(feature);
    return FALSE;
}
