// The NIST CAVP SHA-1 vectors, generated into Sha1Vectors.inc at build time.
#include "Sha1Vectors.h"

#include <iterator>

#include "Sha1Vectors.inc"

const Sha1Vector* ShortMsgVectors(size_t* count) {
    *count = std::size(kShortMsgVectors);
    return kShortMsgVectors;
}

const Sha1Vector* LongMsgVectors(size_t* count) {
    *count = std::size(kLongMsgVectors);
    return kLongMsgVectors;
}

const char* MonteSeed() { return kMonteSeed; }

const char* const* MonteCheckpoints(size_t* count) {
    *count = std::size(kMonteCheckpoints);
    return kMonteCheckpoints;
}
