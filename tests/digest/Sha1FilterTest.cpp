// The collision detector's data and its filters against the reference library: the disturbance
// vectors' message differences and steps, every detector backend's filter masks for ten million
// random blocks and for every block of the public collision files, at any count and alignment,
// and the dispatch's choice of detector backend.
#include "Sha1DetectorBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "CollisionFiles.h"
#include "DetectorTestData.h"
#include "ReferenceDetector.h"
#include "Sha1DisturbanceVectors.h"

namespace {

size_t DetectorCount() {
    size_t count = 0;
    Sha1DetectorBackends(&count);
    return count;
}

const Sha1DetectorBackend& DetectorAt(size_t index) {
    size_t count = 0;
    return Sha1DetectorBackends(&count)[index];
}

std::string Hex(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

TEST(Sha1DisturbanceVectors, AreTheReferencesWithTheirDifferencesAndSteps) {
    for (size_t d = 0; d < kSha1VectorCount; ++d) {
        const Sha1DisturbanceVector& dv = kSha1DisturbanceVectors[d];
        SCOPED_TRACE("vector " + std::to_string(d));
        ReferenceDetector::Vector reference;
        ASSERT_TRUE(ReferenceDetector::VectorAt(d, &reference));
        EXPECT_EQ(dv.type, reference.type);
        EXPECT_EQ(dv.k, reference.k);
        EXPECT_EQ(dv.b, reference.b);
        EXPECT_EQ(static_cast<int>(d), reference.maskBit);
        EXPECT_EQ(Sha1RecompressionStep(dv), reference.step);
        const std::array<uint32_t, 80> difference = Sha1MessageDifference(dv);
        for (int t = 0; t < 80; ++t) {
            ASSERT_EQ(difference[t], reference.difference[t]) << "word " << t;
        }
    }
    ReferenceDetector::Vector beyond;
    EXPECT_FALSE(ReferenceDetector::VectorAt(kSha1VectorCount, &beyond));
}

class Sha1FilterTest : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        if (!Sha1DetectorBackendUsable(detector())) {
            GTEST_SKIP() << "this CPU cannot run the " << detector().name << " detector";
        }
    }

    const Sha1DetectorBackend& detector() const { return DetectorAt(GetParam()); }

    /// Expects the filter's mask of each of `count` blocks at `blocks` to be the reference's.
    void ExpectReferenceMasks(const unsigned char* blocks, size_t count, const std::string& what) {
        std::vector<uint32_t> masks(count + 1, 0x5EEDu);
        detector().filter(blocks, count, masks.data());
        for (size_t k = 0; k < count; ++k) {
            const uint32_t expected = ReferenceDetector::Mask(blocks + 64 * k);
            ASSERT_EQ(Hex(masks[k]), Hex(expected)) << what << ", block " << k;
        }
        EXPECT_EQ(masks[count], 0x5EEDu) << what << ": written past the last mask";
    }
};

TEST_P(Sha1FilterTest, MasksOfRandomBlocksAreTheReferences) {
    // The reference's masks once for every filter: its check costs the most.
    const std::vector<uint32_t>& expected = ReferenceMasksOfRandomBlocks();
    RandomStream stream(kRandomBlockSeed);
    std::vector<unsigned char> batch(64 * kRandomBatch);
    std::vector<uint32_t> masks(kRandomBatch);
    size_t passed = 0;
    // The first tenth in calls of one to three blocks, the rest of more, so that whatever way a
    // backend takes for a count sees enough of the blocks that each vector lets through.
    static const size_t kFew[] = {1, 2, 3};
    static const size_t kMore[] = {4, 7, 16, 17, 33, 64, 1000};
    size_t call = 0;
    for (size_t done = 0; done < expected.size(); done += kRandomBatch) {
        stream.Fill(batch.data(), batch.size());
        const bool few = done < expected.size() / 10;
        for (size_t k = 0; k < kRandomBatch;) {
            const size_t count =
                few ? kFew[call % std::size(kFew)] : kMore[call % std::size(kMore)];
            ++call;
            const size_t n = std::min(count, kRandomBatch - k);
            detector().filter(batch.data() + 64 * k, n, masks.data() + k);
            k += n;
        }
        for (size_t k = 0; k < kRandomBatch; ++k) {
            ASSERT_EQ(Hex(masks[k]), Hex(expected[done + k])) << "random block " << done + k;
            passed += masks[k] != 0;
        }
    }
    std::printf("%s: %zu of %zu random blocks (%.2f%%) meet some vector's conditions\n",
                detector().name, passed, expected.size(), 100.0 * passed / expected.size());
}

TEST_P(Sha1FilterTest, MasksOfThePublicFilesBlocksAreTheReferences) {
    size_t count = 0;
    const CollisionFile* files = CollisionFiles(&count);
    for (size_t f = 0; f < count; ++f) {
        const std::vector<unsigned char> blocks = PaddedMessage(files[f].data, files[f].size);
        ExpectReferenceMasks(blocks.data(), blocks.size() / 64, files[f].name);
    }
}

TEST_P(Sha1FilterTest, AnyCountOfBlocksAtAnyAlignment) {
    // Counts beyond two of the widest vector's lanes, so that whole and partial groups of
    // lanes mix; random blocks seldom pass, so the public files' near-collision blocks too.
    size_t fileCount = 0;
    const CollisionFile* files = CollisionFiles(&fileCount);
    std::vector<unsigned char> data(files[0].data, files[0].data + 40 * 64);
    data.resize(80 * 64);
    RandomStream(1).Fill(data.data() + 40 * 64, 40 * 64);
    for (size_t offset : {0, 1, 3, 8}) {
        std::vector<unsigned char> shifted(offset, 0);
        shifted.insert(shifted.end(), data.begin(), data.end());
        for (size_t count = 0; count <= 40; ++count) {
            for (size_t first : {size_t{0}, size_t{40}}) {
                ExpectReferenceMasks(shifted.data() + offset + 64 * first, count,
                                     std::to_string(count) + " blocks from block " +
                                         std::to_string(first) + " at offset " +
                                         std::to_string(offset));
            }
        }
    }
}

std::string DetectorName(const ::testing::TestParamInfo<size_t>& info) {
    return DetectorAt(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Sha1, Sha1FilterTest, ::testing::Range<size_t>(0, DetectorCount()),
                         DetectorName);

TEST(Sha1DetectorDispatch, ChoosesTheFirstUsableBackendOfTheTable) {
    const size_t count = DetectorCount();
    ASSERT_GT(count, 0u);
    EXPECT_STREQ(DetectorAt(count - 1).name, "portable");
    EXPECT_EQ(DetectorAt(count - 1).needs, 0u);
    size_t firstUsable = 0;
    while (firstUsable < count && !Sha1DetectorBackendUsable(DetectorAt(firstUsable))) {
        ++firstUsable;
    }
    ASSERT_LT(firstUsable, count);
    EXPECT_EQ(&Sha1ChosenDetectorBackend(), &DetectorAt(firstUsable));
    ::testing::Test::RecordProperty("detector", Sha1ChosenDetectorBackend().name);
    std::printf("chosen collision detector backend: %s\n", Sha1ChosenDetectorBackend().name);
}

TEST(Sha1DetectorDispatch, ChoosesTheBackendExpectedOfThisCpu) {
    // Set where the CPU is known, as under an emulator.
    const char* expected = std::getenv("DIGLIST_EXPECT_SHA1_DETECTOR");
    if (expected == nullptr || *expected == '\0') {
        GTEST_SKIP() << "DIGLIST_EXPECT_SHA1_DETECTOR does not name the detector backend this "
                        "CPU runs";
    }
    EXPECT_STREQ(Sha1ChosenDetectorBackend().name, expected);
}

}  // namespace
