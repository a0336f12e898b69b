// The SHA-1 engine: standard examples, NIST vectors, buffering, padding, the bit count
// and the text form.
#include "Sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Sha1Rounds.h"
#include "Sha1TestSupport.h"
#include "Sha1Vectors.h"

// Read access to the engine's fields (a friend of Sha1).
struct Sha1TestAccess {
    // The pointer aims into the live engine and is no copy, so a test that reads it again after
    // another call on the same engine sees the new values.
    static const uint32_t* State(const Sha1& sha) { return sha.state_; }
    static const uint32_t* Count(const Sha1& sha) { return sha.count_; }
    static const unsigned char* Buffer(const Sha1& sha) { return sha.buffer_; }
    static uint32_t* Workspace(Sha1& sha) { return sha.workspace_; }
    // The size is that of the whole array in bytes, and the pointer is to its first byte, so a
    // test can fill or compare all the held blocks as one flat range.
    static unsigned char* Held(Sha1& sha, size_t* size) {
        *size = sizeof sha.heldBlocks_;
        return sha.heldBlocks_[0];
    }
    // The size is again in bytes although the pointer is to words: it suits memset and memcmp, but
    // would run past the end if taken as a count of elements.
    static uint32_t* HeldChains(Sha1& sha, size_t* size) {
        *size = sizeof sha.heldChains_;
        return sha.heldChains_[0][0];
    }
};

namespace {

std::string FinalHexString(Sha1& sha) {
    // Forty digits and the terminating zero. FinalHex ends the message, so the caller's engine
    // needs Init before it takes another.
    char text[41];
    sha.FinalHex(text);
    return std::string(text);
}

// The top byte of a 32-bit product: k = 0, 1, 2 give 0x00, 0x9E, 0x3C. A byte depends on its
// position alone, so a shorter pattern is a prefix of a longer one. Some tests compare with
// digests computed elsewhere over these bytes, so changing the multiplier or the shift invalidates
// those digests.
std::vector<unsigned char> Pattern(size_t size) {
    std::vector<unsigned char> data(size);
    for (size_t k = 0; k < size; ++k) {
        data[k] = static_cast<unsigned char>((static_cast<uint32_t>(k) * 0x9E3779B1u) >> 24);
    }
    return data;
}

// Feeds `data` in pieces cut at the given ascending positions, each cut also followed by a
// zero-length call.
std::string DigestInPieces(const std::vector<unsigned char>& data,
                           const std::vector<size_t>& cuts) {
    // Cuts must ascend and stay within the data, or the unsigned cut - from wraps to a huge
    // length. Equal cuts are fine: {3, 3} on ten bytes makes calls of 3, 0, 0, 0 and 7 bytes. A
    // cut at the very end passes a one-past-the-end pointer with length 0.
    Sha1 sha;
    size_t from = 0;
    for (size_t cut : cuts) {
        sha.Update(data.data() + from, static_cast<uint32_t>(cut - from));
        sha.Update(data.data() + cut, 0);
        from = cut;
    }
    sha.Update(data.data() + from, static_cast<uint32_t>(data.size() - from));
    return FinalHexString(sha);
}

// Both ends are included, so a cut may fall at 0 or at size, and repeats are possible. The sort
// supplies the ascending order that DigestInPieces needs. The generator comes by reference, so
// successive calls give different cuts.
std::vector<size_t> RandomCuts(std::mt19937& rng, size_t size, int count) {
    std::uniform_int_distribution<size_t> pick(0, size);
    std::vector<size_t> cuts;
    for (int k = 0; k < count; ++k) {
        cuts.push_back(pick(rng));
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

void ExpectVectors(const Sha1Vector* vectors, size_t count) {
    // An empty table would otherwise pass without checking anything.
    ASSERT_GT(count, 0u);
    // A fixed seed keeps the cuts the same from run to run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (size_t k = 0; k < count; ++k) {
        const Sha1Vector& v = vectors[k];
        SCOPED_TRACE("message of " + std::to_string(v.size) + " bytes");
        const std::vector<unsigned char> message = FromHex(v.message);
        // Catches a record whose hex digits do not match its stated length before the digests are
        // compared.
        ASSERT_EQ(message.size(), v.size);
        // The trip through bytes turns the digits to uppercase, the form DigestHex returns; a
        // lowercase digest in the table would otherwise never compare equal. It reads 20 bytes, so
        // the record must hold all 40 digits.
        const std::string expected = ToHex(FromHex(v.digest).data(), 20);
        EXPECT_EQ(DigestHex(message), expected);
        EXPECT_EQ(DigestInPieces(message, RandomCuts(rng, message.size(), 5)), expected);
    }
}

}  // namespace

TEST(Sha1, FipsExamples) {
    struct Case {
        const char* piece;
        int repeat;
        const char* digest;
    };
    const Case cases[] = {
        {"", 1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", 1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaa", 40000, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        Sha1 sha;
        // The last case feeds 25 bytes 40000 times, a message of 1,000,000 bytes. As 25 does not
        // divide 64, pieces keep straddling block boundaries. The empty case still makes one call,
        // with length 0.
        for (int k = 0; k < c.repeat; ++k) {
            sha.Update(c.piece, static_cast<uint32_t>(std::strlen(c.piece)));
        }
        EXPECT_EQ(FinalHexString(sha), c.digest);
    }
}

TEST(Sha1, NistShortMessages) {
    size_t count = 0;
    const Sha1Vector* vectors = ShortMsgVectors(&count);
    ExpectVectors(vectors, count);
}

TEST(Sha1, NistLongMessages) {
    size_t count = 0;
    const Sha1Vector* vectors = LongMsgVectors(&count);
    ExpectVectors(vectors, count);
}

TEST(Sha1, NistMonteCarlo) {
    size_t count = 0;
    const char* const* checkpoints = MonteCheckpoints(&count);
    ASSERT_EQ(count, 100u);
    std::vector<unsigned char> seed = FromHex(MonteSeed());
    ASSERT_EQ(seed.size(), 20u);
    Sha1 sha;
    for (size_t j = 0; j < count; ++j) {
        // md holds MD[i-3], MD[i-2], MD[i-1]: the message of the next step.
        std::vector<unsigned char> md(seed);
        md.insert(md.end(), seed.begin(), seed.end());
        md.insert(md.end(), seed.begin(), seed.end());
        unsigned char next[20];
        // From 3 to 1002 makes 1000 chained digests for each checkpoint.
        for (int i = 3; i < 1003; ++i) {
            // One engine serves all the steps, so each message must start with Init after the
            // previous Final.
            sha.Init();
            sha.Update(md.data(), 60);
            sha.Final(next);
            // Drops the oldest digest and moves the other two down. Source and destination overlap
            // in bytes 20 to 39, hence memmove rather than memcpy.
            std::memmove(md.data(), md.data() + 20, 40);
            std::memcpy(md.data() + 40, next, 20);
        }
        // The last digest seeds the next round, so one wrong digest would spoil all later
        // checkpoints; the fatal assertion stops at the first.
        seed.assign(next, next + 20);
        ASSERT_EQ(ToHex(next, 20), ToHex(FromHex(checkpoints[j]).data(), 20)) << "count " << j;
    }
}

// The 150 bytes cross block boundaries at 64 and 128, so the pairs of cuts cover pieces that leave
// a block partly filled, complete it exactly or run past it. Cuts at 0, at 150 and at equal
// positions are included, which makes 151 * 152 / 2 = 11476 pairs.
TEST(Sha1, EverySplitOfAMessageGivesTheSameDigest) {
    const std::vector<unsigned char> data = Pattern(150);
    const std::string expected = DigestHex(data);
    for (size_t first = 0; first <= data.size(); ++first) {
        for (size_t second = first; second <= data.size(); ++second) {
            ASSERT_EQ(DigestInPieces(data, {first, second}), expected)
                << "cut at " << first << " and " << second;
        }
    }
}

TEST(Sha1, RandomSplitsOfALongMessage) {
    const std::vector<unsigned char> data = Pattern(100000);
    const std::string expected = DigestHex(data);
    std::mt19937 rng(42);
    for (int round = 0; round < 50; ++round) {
        // The number of cuts runs from 1 to 20 and starts over: round 19 makes twenty, round 20
        // one. With few cuts the pieces span many blocks in one call.
        ASSERT_EQ(DigestInPieces(data, RandomCuts(rng, data.size(), 1 + round % 20)), expected)
            << "round " << round;
    }
}

TEST(Sha1, PaddingBoundaries) {
    // Messages "abc...zabc..." of lengths around the points where the padding needs a
    // second block; references from python3's hashlib.
    struct Case {
        size_t size;
        const char* digest;
    };
    const Case cases[] = {
        {55, "A617D006D1CA12671785098A19A87FE58443BDE9"},
        {56, "4AD5BB7AE3C4024768D364B77C52128EA3CFFEBE"},
        {57, "E1B3B34DA0F7B299090824D9AA81FFF6711A79AD"},
        {63, "FC8A5AB77259625085EAD3EC96515B3B8D933FAD"},
        {64, "93249D4C2F8903EBF41AC358473148AE6DDD7042"},
        {65, "CF2A63CC308225CF07B498D2309A01DD0DF52F67"},
        {119, "EDD0F1133D0E4CA5F3E98BB7E0295F31D20D2CDB"},
        {120, "23A58EEE587AA1F50D19A969AB36A3FE3E88C393"},
        {127, "4ADD81C7DE2E43D621CDB34132BBB23178F4C500"},
        {128, "3698F9BEB7CDF5B1E1CE786672FB234143D4DF89"},
    };
    // Padding adds one marker byte and eight length bytes: 55 + 9 = 64 still fits one block, while
    // 56 needs a second. The same step comes one block later, between 119 and 120.
    for (const Case& c : cases) {
        std::vector<unsigned char> message(c.size);
        for (size_t k = 0; k < c.size; ++k) {
            message[k] = static_cast<unsigned char>('a' + k % 26);
        }
        EXPECT_EQ(DigestHex(message), c.digest) << c.size << " bytes";
    }
}

TEST(Sha1, SixtyThreeBytesWaitAndTheNextByteCompletesTheBlock) {
    const std::vector<unsigned char> data = Pattern(64);
    Sha1 sha;
    sha.Update(data.data(), 63);
    // An unchanged state shows that the 63 bytes were stored without a compression.
    EXPECT_EQ(std::memcmp(Sha1TestAccess::State(sha), kSha1InitialState, sizeof kSha1InitialState),
              0);
    // The count is in bits and includes bytes that still wait in the buffer.
    EXPECT_EQ(Sha1TestAccess::Count(sha)[0], 63u * 8);
    EXPECT_EQ(std::memcmp(Sha1TestAccess::Buffer(sha), data.data(), 63), 0);

    sha.Update(data.data() + 63, 1);
    EXPECT_NE(std::memcmp(Sha1TestAccess::State(sha), kSha1InitialState, sizeof kSha1InitialState),
              0);
    EXPECT_EQ(Sha1TestAccess::Count(sha)[0], 64u * 8);

    // The state after that call is the one-call compression of the same block.
    Sha1 whole;
    whole.Update(data.data(), 64);
    EXPECT_EQ(std::memcmp(Sha1TestAccess::State(sha), Sha1TestAccess::State(whole),
                          sizeof kSha1InitialState),
              0);
    EXPECT_EQ(FinalHexString(sha), DigestHex(data));
}

TEST(Sha1, BitCountCarriesIntoTheHighWord) {
    // 512 calls of 1 MiB: the low word of the bit count wraps on the last one.
    const std::vector<unsigned char> chunk = Pattern(1u << 20);
    Sha1 sha;
    for (int k = 0; k < 512; ++k) {
        sha.Update(chunk.data(), static_cast<uint32_t>(chunk.size()));
    }
    // Each call adds 2^20 * 8 = 2^23 bits, and 512 = 2^9 of them make 2^32: low word 0, high word
    // 1.
    EXPECT_EQ(Sha1TestAccess::Count(sha)[0], 0u);
    EXPECT_EQ(Sha1TestAccess::Count(sha)[1], 1u);

    // References from python3's hashlib over the same bytes.
    Sha1 exact(sha);
    // The copy is finished instead of the engine itself, because Final would end the message that
    // the next call extends by seven bytes.
    EXPECT_EQ(FinalHexString(exact), "49BA4D5ED63F4493E1B5F815138A0B4B95A54715");
    sha.Update(chunk.data(), 7);
    EXPECT_EQ(FinalHexString(sha), "8E8BEC27F3A453DA4970C0D2EC2913AABE3497D6");
}

TEST(Sha1, OneUpdateOfMoreThanTwoToTheTwentyNineBytes) {
    // The high word gets the three bits that length << 3 drops. calloc leaves the pages
    // untouched on most systems, so the 512 MiB cost little memory.
    const uint32_t size = (1u << 29) + 5;
    // Memory from calloc has to go back through free, so the pointer carries that as its deleter.
    std::unique_ptr<unsigned char, void (*)(void*)> zeros(
        static_cast<unsigned char*>(std::calloc(size, 1)), std::free);
    if (!zeros) {
        GTEST_SKIP() << "cannot allocate 512 MiB";
    }
    Sha1 sha;
    sha.Update(zeros.get(), size);
    // (2^29 + 5) * 8 = 2^32 + 40, so the low word keeps 40 and the high word gets 1.
    EXPECT_EQ(Sha1TestAccess::Count(sha)[0], 40u);
    EXPECT_EQ(Sha1TestAccess::Count(sha)[1], 1u);
    EXPECT_EQ(FinalHexString(sha), "8E9AFF269B0100DA94E05015243E0A65C1399752");
}

TEST(Sha1, TextFormIsFortyUppercaseHexDigitsAndAZero) {
    const std::vector<unsigned char> data = Pattern(1000);
    for (size_t size : {0, 1, 3, 64, 999}) {
        SCOPED_TRACE(size);
        const std::vector<unsigned char> message(data.begin(), data.begin() + size);
        Sha1 binary;
        binary.Update(message.data(), static_cast<uint32_t>(size));
        unsigned char digest[20];
        binary.Final(digest);

        Sha1 sha;
        sha.Update(message.data(), static_cast<uint32_t>(size));
        char text[64];
        // The filler shows any write beyond the 41 characters of the text form.
        std::memset(text, '#', sizeof text);
        sha.FinalHex(text);
        for (int k = 0; k < 40; ++k) {
            EXPECT_TRUE((text[k] >= '0' && text[k] <= '9') || (text[k] >= 'A' && text[k] <= 'F'))
                << "position " << k;
        }
        EXPECT_EQ(text[40], '\0');
        for (size_t k = 41; k < sizeof text; ++k) {
            EXPECT_EQ(text[k], '#') << "position " << k;
        }
        EXPECT_EQ(std::string(text), ToHex(digest, 20));
    }
}

TEST(Sha1, FinalWipesTheEngine) {
    const std::vector<unsigned char> data = Pattern(100);
    Sha1 sha;
    // One block is compressed and 36 bytes stay in the buffer, so the wipe has a changed state, a
    // count and buffered data to clear.
    sha.Update(data.data(), 100);
    // What the portable steps would leave of the last schedule; other backends leave the
    // workspace as it is, so it is filled here for every backend to be seen wiping it.
    std::memset(Sha1TestAccess::Workspace(sha), 0xA5, 64);
    unsigned char digest[20];
    sha.Final(digest);
    const unsigned char zeros[64] = {};
    EXPECT_EQ(std::memcmp(Sha1TestAccess::State(sha), zeros, 20), 0);
    EXPECT_EQ(Sha1TestAccess::Count(sha)[0], 0u);
    EXPECT_EQ(Sha1TestAccess::Count(sha)[1], 0u);
    EXPECT_EQ(std::memcmp(Sha1TestAccess::Buffer(sha), zeros, 64), 0);
    EXPECT_EQ(std::memcmp(Sha1TestAccess::Workspace(sha), zeros, 64), 0);
}

TEST(Sha1, FinalWipesTheBlocksHeldForTheCollisionCheck) {
    // The first block and the padding pass through the buffer, and the collision detector
    // holds copies of them with their chaining values until Final. Held storage that starts
    // zero must end zero.
    Sha1 sha;
    size_t blocksSize = 0;
    size_t chainsSize = 0;
    // Both pointers lead into the engine itself, so they stay valid through Final and show what it
    // leaves behind.
    unsigned char* blocks = Sha1TestAccess::Held(sha, &blocksSize);
    uint32_t* chains = Sha1TestAccess::HeldChains(sha, &chainsSize);
    std::memset(blocks, 0, blocksSize);
    std::memset(chains, 0, chainsSize);
    const std::vector<unsigned char> data = Pattern(100);
    // With padding the 100 bytes become two blocks: 64 bytes, then 36 of data, the marker, 19
    // zeros and the 8-byte length.
    sha.Update(data.data(), 100);
    unsigned char digest[20];
    sha.Final(digest);
    const std::vector<unsigned char> zeros(blocksSize + chainsSize, 0);
    EXPECT_EQ(std::memcmp(blocks, zeros.data(), blocksSize), 0);
    EXPECT_EQ(std::memcmp(chains, zeros.data(), chainsSize), 0);
}

TEST(Sha1, InitStartsOverAtAnyPoint) {
    Sha1 sha;
    const std::vector<unsigned char> junk = Pattern(77);
    // 77 bytes leave a changed state and 13 bytes in the buffer; Init has to discard both for the
    // digest of "abc" to come out.
    sha.Update(junk.data(), 77);
    sha.Init();
    sha.Update("abc", 3);
    EXPECT_EQ(FinalHexString(sha), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // And after Final, the next message again begins with Init.
    sha.Init();
    EXPECT_EQ(FinalHexString(sha), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(Sha1, CallerDataIsOnlyRead) {
    // A const static array sits in read-only memory on the usual targets: a write faults.
    static const unsigned char kData[200] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<unsigned char> copy(kData, kData + sizeof kData);
    Sha1 sha;
    // The two calls cover bytes 1 to 199, 150 + 49 = 199 in all, starting one byte into the array.
    sha.Update(kData + 1, 150);
    sha.Update(kData + 151, 49);
    // Shows a changed byte even on a target where writing to the array does not fault.
    EXPECT_EQ(std::memcmp(kData, copy.data(), sizeof kData), 0);
    EXPECT_EQ(FinalHexString(sha),
              DigestHex(std::vector<unsigned char>(copy.begin() + 1, copy.end())));
}
