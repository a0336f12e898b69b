// Every block compression backend against the portable one, and the dispatch's choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Sha1.h"
#include "Sha1Compress.h"
#include "Sha1Rounds.h"
#include "Sha1TestSupport.h"
#include "Sha1Vectors.h"

namespace {

size_t BackendCount() {
    size_t count = 0;
    Sha1Backends(&count);
    return count;
}

// The index must be below BackendCount(), as nothing checks it here. The result refers to the
// table's own entry, so its address can be compared with the dispatch's choice.
const Sha1Backend& BackendAt(size_t index) {
    size_t count = 0;
    return Sha1Backends(&count)[index];
}

// Relies on the portable backend being the table's last entry; the first dispatch test checks that
// by name.
const Sha1Backend& Portable() { return BackendAt(BackendCount() - 1); }

std::vector<unsigned char> RandomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> data(size);
    for (unsigned char& byte : data) {
        // Keeps the low byte of each 32-bit output. The generator's sequence is fixed by the C++
        // standard, so a failure repeats with the same seed.
        byte = static_cast<unsigned char>(rng());
    }
    return data;
}

// A whole message digested with one backend, as hex digits.
std::string BackendDigest(const Sha1Backend& backend, const unsigned char* data, size_t size) {
    unsigned char digest[20];
    // Not recursion: the extra digest argument selects the overload that writes raw bytes.
    BackendDigest(backend, data, size, digest);
    return ToHex(digest, sizeof digest);
}

// The parameter is an index into the backend table, so a new table entry is tested without any
// change here.
class Sha1BackendTest : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so instructions the CPU lacks are not
        // reached.
        if (!Sha1BackendUsable(backend())) {
            GTEST_SKIP() << "this CPU cannot run the " << backend().name << " backend";
        }
    }

    const Sha1Backend& backend() const { return BackendAt(GetParam()); }
};

// Lengths 0 to 320 pass every padding case: 55 bytes still fit one block with their padding, while
// 56 need a second.
TEST_P(Sha1BackendTest, MatchesPortableOnEveryLengthUpToFiveBlocks) {
    // Unaligned starts too: the backends must not assume aligned blocks.
    const std::vector<unsigned char> data = RandomBytes(5 * 64 + 16, 7);
    // The largest reach is 8 + 320 = 328 bytes, within the buffer's 336.
    for (size_t offset : {0, 1, 3, 8}) {
        for (size_t size = 0; size <= 5 * 64; ++size) {
            ASSERT_EQ(BackendDigest(backend(), data.data() + offset, size),
                      BackendDigest(Portable(), data.data() + offset, size))
                << size << " bytes at offset " << offset;
        }
    }
}

TEST_P(Sha1BackendTest, MatchesPortableFromArbitraryStatesAndWorkspaces) {
    // A backend works from the state it is given, not just the initial one, and does not
    // depend on what the workspace holds.
    std::mt19937 rng(99);
    const std::vector<unsigned char> data = RandomBytes(4 * 64, 11);
    for (int round = 0; round < 200; ++round) {
        uint32_t start[5];
        for (uint32_t& word : start) {
            word = static_cast<uint32_t>(rng());
        }
        uint32_t workspace[16];
        for (uint32_t& word : workspace) {
            word = static_cast<uint32_t>(rng());
        }
        // Cycles through 0 to 4 blocks, 40 rounds of each; four is all that the data holds. With
        // zero blocks both states should stay as they started.
        const size_t blocks = round % 5;
        uint32_t expected[5];
        uint32_t actual[5];
        std::memcpy(expected, start, sizeof start);
        std::memcpy(actual, start, sizeof start);
        uint32_t portableWorkspace[16];
        Portable().compress(expected, portableWorkspace, data.data(), blocks);
        backend().compress(actual, workspace, data.data(), blocks);
        ASSERT_EQ(std::memcmp(actual, expected, sizeof actual), 0)
            << "round " << round << ", " << blocks << " blocks";
    }
}

// The state left by one call is the input of the next, so however the 40 blocks are divided, the
// result must equal that of a single call.
TEST_P(Sha1BackendTest, BlocksSplitAcrossCallsAtRandomPoints) {
    const size_t blocks = 40;
    const std::vector<unsigned char> data = RandomBytes(blocks * 64, 3);
    uint32_t expected[5];
    std::memcpy(expected, kSha1InitialState, sizeof expected);
    uint32_t workspace[16];
    Portable().compress(expected, workspace, data.data(), blocks);

    // Seeded once outside the loop, so that each round goes on with the sequence and cuts the
    // blocks at other places.
    std::mt19937 rng(5);
    for (int round = 0; round < 100; ++round) {
        uint32_t state[5];
        std::memcpy(state, kSha1InitialState, sizeof state);
        size_t done = 0;
        while (done < blocks) {
            // Calls of zero blocks included.
            const size_t n = std::min<size_t>(rng() % 7, blocks - done);
            // n is 0 to 6, and less when fewer blocks remain, so the calls never read past block
            // 40. A call of zero leaves done as it was and the loop draws again.
            backend().compress(state, workspace, data.data() + done * 64, n);
            done += n;
        }
        ASSERT_EQ(std::memcmp(state, expected, sizeof state), 0) << "round " << round;
    }
}

TEST_P(Sha1BackendTest, ChainedFormWritesTheStateAfterEachBlock) {
    // From arbitrary states, every count up to nine blocks (pairs and singles for the AVX2
    // backend): each chain is the portable state after that block, nothing is written past
    // the last, and the state ends as the plain form leaves it.
    std::mt19937 rng(17);
    // The 3 spare bytes let nine blocks start at offset 3, so the chained form is tried on
    // unaligned input as well.
    const std::vector<unsigned char> data = RandomBytes(9 * 64 + 3, 23);
    for (size_t blocks = 0; blocks <= 9; ++blocks) {
        uint32_t start[5];
        for (uint32_t& word : start) {
            word = static_cast<uint32_t>(rng());
        }
        uint32_t workspace[16];
        uint32_t state[5];
        std::memcpy(state, start, sizeof state);
        // One row more than the nine blocks need, so that chains[blocks] is a guard row even at
        // the largest count.
        uint32_t chains[10][5];
        std::memset(chains, 0xA5, sizeof chains);
        backend().compressChained(state, workspace, data.data() + 3, blocks, chains);
        uint32_t expected[5];
        std::memcpy(expected, start, sizeof expected);
        for (size_t k = 0; k < blocks; ++k) {
            // Advances the expected state one block per pass, so after pass k it is the state
            // after k + 1 blocks. With no blocks it remains the start state, which the check after
            // the loop then compares.
            Portable().compress(expected, workspace, data.data() + 3 + 64 * k, 1);
            ASSERT_EQ(std::memcmp(chains[k], expected, sizeof expected), 0)
                << "block " << k << " of " << blocks;
        }
        EXPECT_EQ(std::memcmp(state, expected, sizeof state), 0) << blocks << " blocks";
        // This row was filled with 0xA5 bytes before the call, and any word changed shows a write
        // beyond the last chain.
        for (uint32_t word : chains[blocks]) {
            EXPECT_EQ(word, 0xA5A5A5A5u) << "written past " << blocks << " blocks";
        }
    }
}

TEST_P(Sha1BackendTest, LeavesTheBlocksUnwritten) {
    static const unsigned char kBlocks[3 * 64] = {0x61, 0x62, 0x63};
    // Taken before the call, as the comparison needs the bytes from before the backend saw them.
    const std::vector<unsigned char> copy(kBlocks, kBlocks + sizeof kBlocks);
    uint32_t state[5];
    std::memcpy(state, kSha1InitialState, sizeof state);
    uint32_t workspace[16];
    backend().compress(state, workspace, kBlocks, 3);
    EXPECT_EQ(std::memcmp(kBlocks, copy.data(), sizeof kBlocks), 0);
}

TEST_P(Sha1BackendTest, NistMessages) {
    for (auto vectors : {ShortMsgVectors, LongMsgVectors}) {
        size_t count = 0;
        const Sha1Vector* v = vectors(&count);
        // Without this an empty vector list would pass, having tested nothing.
        ASSERT_GT(count, 0u);
        for (size_t k = 0; k < count; ++k) {
            const std::vector<unsigned char> message = FromHex(v[k].message);
            // The expected digest goes through FromHex and ToHex so that both sides are spelled by
            // the same function and letter case cannot matter.
            EXPECT_EQ(BackendDigest(backend(), message.data(), message.size()),
                      ToHex(FromHex(v[k].digest).data(), 20))
                << v[k].size << " bytes";
        }
    }
}

TEST_P(Sha1BackendTest, NistMonteCarlo) {
    size_t count = 0;
    const char* const* checkpoints = MonteCheckpoints(&count);
    std::vector<unsigned char> seed = FromHex(MonteSeed());
    for (size_t j = 0; j < count; ++j) {
        // md holds the last three digests, 60 bytes, oldest first; each checkpoint starts with the
        // seed in all three places.
        std::vector<unsigned char> md(seed);
        md.insert(md.end(), seed.begin(), seed.end());
        md.insert(md.end(), seed.begin(), seed.end());
        std::vector<unsigned char> next;
        // Counts from 3 because three digests are already there, giving 1000 new ones for each
        // checkpoint.
        for (int i = 3; i < 1003; ++i) {
            next = FromHex(BackendDigest(backend(), md.data(), 60).c_str());
            // Drops the oldest digest by moving bytes 20 to 59 down to 0. The ranges overlap,
            // hence memmove; the new digest then fills the last 20 bytes.
            std::memmove(md.data(), md.data() + 20, 40);
            std::memcpy(md.data() + 40, next.data(), 20);
        }
        // The thousandth digest seeds the next checkpoint, so one wrong digest would spoil all
        // that follow, and the assertion below stops at the first mismatch.
        seed = next;
        ASSERT_EQ(ToHex(next.data(), 20), ToHex(FromHex(checkpoints[j]).data(), 20))
            << "count " << j;
    }
}

std::string BackendName(const ::testing::TestParamInfo<size_t>& info) {
    std::string name = BackendAt(info.param).name;
    // GoogleTest allows only letters, digits and underscores in a parameter's name, so a hyphen
    // has to go.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Instantiates every table entry, even those this CPU cannot run, which then show up as skipped
// rather than missing.
INSTANTIATE_TEST_SUITE_P(Sha1, Sha1BackendTest, ::testing::Range<size_t>(0, BackendCount()),
                         BackendName);

TEST(Sha1Dispatch, ChoosesTheFirstUsableBackendOfTheTable) {
    const Sha1Backend& chosen = Sha1ChosenBackend();
    const size_t count = BackendCount();
    ASSERT_GT(count, 0u);
    EXPECT_STREQ(Portable().name, "portable");
    EXPECT_EQ(Portable().needs, 0u);

    // The value count stands for "none found yet" and also keeps the loop going; the first usable
    // entry ends it, so table order is order of preference.
    size_t firstUsable = count;
    for (size_t k = 0; k < count && firstUsable == count; ++k) {
        if (Sha1BackendUsable(BackendAt(k))) {
            firstUsable = k;
        }
    }
    ASSERT_LT(firstUsable, count);
    // Compares addresses: the choice must be the table's entry itself, not a copy with the same
    // name.
    EXPECT_EQ(&chosen, &BackendAt(firstUsable));
    EXPECT_STREQ(chosen.name, BackendAt(firstUsable).name);
    ::testing::Test::RecordProperty("backend", chosen.name);
    std::printf("chosen SHA-1 backend: %s\n", chosen.name);
}

TEST(Sha1Dispatch, ChoosesTheBackendExpectedOfThisCpu) {
    // Set where the CPU is known, as under an emulator: a feature check that fails falls back
    // to the portable steps and every other test still passes.
    const char* expected = std::getenv("DIGLIST_EXPECT_SHA1_BACKEND");
    // An empty value counts as unset, so a script may pass the variable through blank.
    if (expected == nullptr || *expected == '\0') {
        GTEST_SKIP() << "DIGLIST_EXPECT_SHA1_BACKEND does not name the backend this CPU runs";
    }
    EXPECT_STREQ(Sha1ChosenBackend().name, expected);
}

TEST(Sha1Dispatch, ChosenNameIsOneOfTheTable) {
    const char* name = Sha1ChosenBackend().name;
    bool found = false;
    for (size_t k = 0; k < BackendCount(); ++k) {
        found = found || std::strcmp(BackendAt(k).name, name) == 0;
    }
    EXPECT_TRUE(found) << name;
}

}  // namespace
