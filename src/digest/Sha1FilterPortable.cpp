// The collision filter one block and one condition at a time, in plain C++.
#include "Sha1Filter.h"
#include "Sha1Rounds.h"
#include "Sha1UbcConditions.h"

void Sha1FilterPortable(const unsigned char* blocks, size_t count, uint32_t* masks) {
    uint32_t w[kSha1UbcLastWord + 1];
    for (size_t k = 0; k < count; ++k, blocks += 64) {
        Sha1Schedule(blocks, w, kSha1UbcLastWord);
        uint32_t mask = ~uint32_t{0};
        for (const Sha1UbcCondition& c : kSha1UbcConditions) {
            if ((((w[c.wordA] >> c.bitA) ^ (w[c.wordB] >> c.bitB)) & 1) != c.value) {
                mask &= ~c.vectors;
                // Most blocks break some condition of every vector well before the end.
                if (mask == 0) {
                    break;
                }
            }
        }
        masks[k] = mask;
    }
}
