// The collision detector's verdicts against the reference library's: the public collision
// files through every pair of block backend and filter this CPU runs, random messages of many
// sizes, the engine fed in pieces cut anywhere and as the listing feeds a large file, and honest
// messages that must never be named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CollisionFiles.h"
#include "DetectorTestData.h"
#include "MappedFile.h"
#include "ReferenceDetector.h"
#include "Sha1.h"
#include "Sha1Compress.h"
#include "Sha1Detector.h"
#include "Sha1DetectorBackend.h"
#include "Sha1PieceCheck.h"
#include "Sha1Rounds.h"
#include "Sha1TestSupport.h"
#include "Sha1Vectors.h"

namespace {

// DIGLIST_COLLISION_DETECTION comes from the build (the CMake option of that name).
constexpr bool kEngineDetects = DIGLIST_COLLISION_DETECTION != 0;

/// What a detector makes of a message: its digest as hex digits and its verdict.
struct Outcome {
    std::string digest;
    bool collision;

    bool operator==(const Outcome& other) const {
        return digest == other.digest && collision == other.collision;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << outcome.digest << (outcome.collision ? " (collision)" : " (no collision)");
}

/// A message's pieces as a detector is fed them.
using Pieces = std::vector<std::pair<const unsigned char*, size_t>>;

Outcome Reference(const Pieces& pieces) {
    ReferenceDetector reference;
    for (const auto& piece : pieces) {
        reference.Update(piece.first, piece.second);
    }
    unsigned char digest[20];
    const bool collision = reference.Final(digest);
    return {ToHex(digest, sizeof digest), collision};
}

Outcome Engine(Sha1& engine, const Pieces& pieces) {
    engine.Init();
    for (const auto& piece : pieces) {
        engine.Update(piece.first, static_cast<uint32_t>(piece.second));
    }
    unsigned char digest[20];
    engine.Final(digest);
    return {ToHex(digest, sizeof digest), engine.CollisionFound()};
}

/// As Engine, each piece's check left to the caller: the checks run on another thread once
/// the whole message is in, before Final. Every other piece's check has no room, so that the
/// engine checks that one itself.
Outcome EngineApart(Sha1& engine, const Pieces& pieces) {
    engine.Init();
    std::vector<std::unique_ptr<Sha1PieceCheck>> checks;
    for (const auto& piece : pieces) {
        checks.push_back(std::make_unique<Sha1PieceCheck>());
        if (checks.size() % 2 == 1) {
            EXPECT_TRUE(checks.back()->Reserve(static_cast<uint32_t>(piece.second)));
        }
        engine.UpdateUnchecked(piece.first, static_cast<uint32_t>(piece.second),
                               checks.back().get());
    }
    bool found = false;
    std::thread([&] {
        for (const auto& check : checks) {
            found = check->Run() || found;
        }
    }).join();
    engine.AddVerdict(found);
    unsigned char digest[20];
    engine.Final(digest);
    return {ToHex(digest, sizeof digest), engine.CollisionFound()};
}

Pieces Whole(const unsigned char* data, size_t size) { return {{data, size}}; }

/// `data` cut at the ascending positions `cuts`.
Pieces Cut(const unsigned char* data, size_t size, const std::vector<size_t>& cuts) {
    Pieces pieces;
    size_t from = 0;
    for (size_t cut : cuts) {
        pieces.push_back({data + from, cut - from});
        from = cut;
    }
    pieces.push_back({data + from, size - from});
    return pieces;
}

std::vector<CollisionFile> Files(bool attack) {
    size_t count = 0;
    const CollisionFile* files = CollisionFiles(&count);
    std::vector<CollisionFile> chosen;
    std::copy_if(files, files + count, std::back_inserter(chosen),
                 [attack](const CollisionFile& f) { return f.attack == attack; });
    return chosen;
}

constexpr const char* kEngineDetectsNothing =
    "built with DIGLIST_COLLISION_DETECTION=OFF: the engine detects nothing";

// Every pair of block backend and detector backend, each through Sha1CompressDetecting.

size_t BackendCount() {
    size_t count = 0;
    Sha1Backends(&count);
    return count;
}

size_t DetectorCount() {
    size_t count = 0;
    Sha1DetectorBackends(&count);
    return count;
}

class Sha1DetectorPairTest : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
protected:
    void SetUp() override {
        if (!Sha1BackendUsable(backend()) || !Sha1DetectorBackendUsable(detector())) {
            GTEST_SKIP() << "this CPU cannot run the " << backend().name << " backend or the "
                         << detector().name << " detector";
        }
    }

    const Sha1Backend& backend() const {
        size_t count = 0;
        return Sha1Backends(&count)[std::get<0>(GetParam())];
    }
    const Sha1DetectorBackend& detector() const {
        size_t count = 0;
        return Sha1DetectorBackends(&count)[std::get<1>(GetParam())];
    }

    Outcome Detect(const unsigned char* data, size_t size) const {
        unsigned char digest[20];
        const bool collision = DetectingDigest(backend(), detector(), data, size, digest);
        return {ToHex(digest, sizeof digest), collision};
    }
    /// The same, the blocks compressed first and checked afterwards from their chaining values.
    Outcome DetectApart(const unsigned char* data, size_t size) const {
        unsigned char digest[20];
        const bool collision = ChainedDetectingDigest(backend(), detector(), data, size, digest);
        return {ToHex(digest, sizeof digest), collision};
    }
};

TEST_P(Sha1DetectorPairTest, PublicFilesAsTheReferenceJudgesThem) {
    size_t count = 0;
    const CollisionFile* files = CollisionFiles(&count);
    ASSERT_EQ(count, 5u);
    for (size_t f = 0; f < count; ++f) {
        const Outcome expected = Reference(Whole(files[f].data, files[f].size));
        EXPECT_EQ(expected.collision, files[f].attack) << files[f].name << ", by the reference";
        EXPECT_EQ(Detect(files[f].data, files[f].size), expected) << files[f].name;
        EXPECT_EQ(DetectApart(files[f].data, files[f].size), expected)
            << files[f].name << ", checked apart";
    }
}

TEST_P(Sha1DetectorPairTest, RandomMessagesOfSizesUpTo300KiB) {
    // Every size up to 65 blocks, so every length of the last block and of a run of blocks
    // the filter takes at a time; then every size about a block boundary up to 300 KiB, a few
    // hundred at random.
    std::vector<size_t> sizes;
    for (size_t size = 0; size <= 65 * 64; ++size) {
        sizes.push_back(size);
    }
    RandomStream pick(7);
    for (int k = 0; k < 300; ++k) {
        uint32_t r = 0;
        pick.Fill(reinterpret_cast<unsigned char*>(&r), sizeof r);
        const size_t size = r % (300 * 1024 + 1);
        sizes.push_back(k % 2 == 0 ? size : size / 64 * 64 + (k % 3));
    }
    sizes.push_back(300 * 1024);
    std::vector<unsigned char> data(300 * 1024 + 2);
    RandomStream(11).Fill(data.data(), data.size());
    for (size_t size : sizes) {
        const Outcome expected = Reference(Whole(data.data(), size));
        ASSERT_EQ(Detect(data.data(), size), expected) << size << " bytes";
        ASSERT_EQ(DetectApart(data.data(), size), expected) << size << " bytes, checked apart";
    }
}

std::string PairName(const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
    size_t count = 0;
    std::string name = Sha1Backends(&count)[std::get<0>(info.param)].name;
    name += std::string("_") + Sha1DetectorBackends(&count)[std::get<1>(info.param)].name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Sha1, Sha1DetectorPairTest,
                         ::testing::Combine(::testing::Range<size_t>(0, BackendCount()),
                                            ::testing::Range<size_t>(0, DetectorCount())),
                         PairName);

// Each detector backend's check, whatever its lanes hold.

class Sha1DetectorCheckTest : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        if (!Sha1DetectorBackendUsable(detector())) {
            GTEST_SKIP() << "this CPU cannot run the " << detector().name << " detector";
        }
    }

    const Sha1DetectorBackend& detector() const {
        size_t count = 0;
        return Sha1DetectorBackends(&count)[GetParam()];
    }
};

/// The suspects among the blocks of `data` (whole blocks only), with their chaining values.
std::vector<Sha1Suspect> Suspects(const unsigned char* data, size_t blocks) {
    size_t count = 0;
    const Sha1Backend& portable = Sha1Backends(&count)[count - 1];
    std::vector<Sha1Suspect> suspects;
    uint32_t state[5];
    std::memcpy(state, kSha1InitialState, sizeof state);
    uint32_t workspace[16];
    for (size_t k = 0; k < blocks; ++k) {
        Sha1Suspect suspect;
        suspect.block = data + 64 * k;
        std::memcpy(suspect.input, state, sizeof state);
        portable.compress(state, workspace, suspect.block, 1);
        std::memcpy(suspect.output, state, sizeof state);
        suspect.vectors = ReferenceDetector::Mask(suspect.block);
        if (suspect.vectors != 0) {
            suspects.push_back(suspect);
        }
    }
    return suspects;
}

TEST_P(Sha1DetectorCheckTest, FindsTheNearCollisionBlockInAnyLane) {
    // SHAttered's second near-collision block, the first suspect of the file that is one,
    // among as many honest suspects as two groups of lanes and more hold, at every place.
    const CollisionFile attack = Files(true).front();
    const std::vector<Sha1Suspect> ofTheAttack = Suspects(attack.data, 5);
    ASSERT_FALSE(ofTheAttack.empty());
    const Sha1Suspect nearCollision = ofTheAttack.back();
    ASSERT_TRUE(Sha1CheckSuspects(detector(), &nearCollision, 1));
    std::vector<unsigned char> data(64 * 4096);
    RandomStream(13).Fill(data.data(), data.size());
    const std::vector<Sha1Suspect> honest = Suspects(data.data(), 4096);
    const size_t most = 2 * detector().lanes + 3;
    ASSERT_GE(honest.size(), most);
    for (size_t count = 0; count <= most; ++count) {
        std::vector<Sha1Suspect> suspects(honest.begin(), honest.begin() + count);
        EXPECT_FALSE(Sha1CheckSuspects(detector(), suspects.data(), suspects.size()))
            << count << " honest suspects";
        for (size_t at = 0; at <= count; ++at) {
            std::vector<Sha1Suspect> mixed = suspects;
            mixed.insert(mixed.begin() + at, nearCollision);
            EXPECT_TRUE(Sha1CheckSuspects(detector(), mixed.data(), mixed.size()))
                << "the near-collision block at " << at << " of " << mixed.size();
        }
    }
}

TEST_P(Sha1DetectorCheckTest, FindsTheNearCollisionBlockAtAnyPlaceOfTheBlocksItIsGiven) {
    // The public attacks' near-collision blocks all lie in a file's first ten blocks, so the
    // files alone never put one past the first run that a check filters at a time. Here
    // SHAttered's second one, with its own chaining values, sits at every place among honest
    // blocks: through several runs and the suspects gathered over them for a piece's check,
    // and through every count of an engine's held blocks.
    const CollisionFile attack = Files(true).front();
    const Sha1Suspect nearCollision = Suspects(attack.data, 5).back();
    ASSERT_TRUE(Sha1CheckSuspects(detector(), &nearCollision, 1));
    const size_t kBlocks = 5 * 64 + 3;
    std::vector<unsigned char> honest(64 * kBlocks);
    RandomStream(17).Fill(honest.data(), honest.size());
    size_t count = 0;
    const Sha1Backend& portable = Sha1Backends(&count)[count - 1];
    // Each block's chaining value before it, and after the last.
    std::vector<uint32_t> honestChains(5 * (kBlocks + 1));
    const auto rows = [](std::vector<uint32_t>& words) {
        return reinterpret_cast<uint32_t(*)[5]>(words.data());
    };
    uint32_t state[5];
    std::memcpy(state, kSha1InitialState, sizeof state);
    std::memcpy(rows(honestChains)[0], state, sizeof state);
    uint32_t workspace[16];
    portable.compressChained(state, workspace, honest.data(), kBlocks, rows(honestChains) + 1);
    ASSERT_FALSE(Sha1CheckChained(detector(), honest.data(), rows(honestChains), kBlocks));
    for (size_t at = 0; at < kBlocks; ++at) {
        std::vector<unsigned char> blocks = honest;
        std::memcpy(blocks.data() + 64 * at, nearCollision.block, 64);
        std::vector<uint32_t> chains = honestChains;
        std::memcpy(rows(chains)[at], nearCollision.input, sizeof nearCollision.input);
        std::memcpy(rows(chains)[at + 1], nearCollision.output, sizeof nearCollision.output);
        EXPECT_TRUE(Sha1CheckChained(detector(), blocks.data(), rows(chains), kBlocks))
            << "chained, the near-collision block at " << at << " of " << kBlocks;
    }
    const size_t kHeld = 16;  // the most blocks an engine holds for one check
    uint32_t held[kHeld][2][5];
    for (size_t k = 0; k < kHeld; ++k) {
        std::memcpy(held[k][0], rows(honestChains)[k], sizeof held[k][0]);
        std::memcpy(held[k][1], rows(honestChains)[k + 1], sizeof held[k][1]);
    }
    for (size_t heldCount = 1; heldCount <= kHeld; ++heldCount) {
        EXPECT_FALSE(Sha1CheckBlocks(detector(), honest.data(), held, heldCount))
            << heldCount << " honest blocks held";
        for (size_t at = 0; at < heldCount; ++at) {
            std::vector<unsigned char> blocks(honest.begin(), honest.begin() + 64 * kHeld);
            std::memcpy(blocks.data() + 64 * at, nearCollision.block, 64);
            uint32_t chains[kHeld][2][5];
            std::memcpy(chains, held, sizeof chains);
            std::memcpy(chains[at][0], nearCollision.input, sizeof chains[at][0]);
            std::memcpy(chains[at][1], nearCollision.output, sizeof chains[at][1]);
            EXPECT_TRUE(Sha1CheckBlocks(detector(), blocks.data(), chains, heldCount))
                << "held, the near-collision block at " << at << " of " << heldCount;
        }
    }
}

std::string DetectorName(const ::testing::TestParamInfo<size_t>& info) {
    size_t count = 0;
    return Sha1DetectorBackends(&count)[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(Sha1, Sha1DetectorCheckTest, ::testing::Range<size_t>(0, DetectorCount()),
                         DetectorName);

// The engine, with the backend and detector the dispatch chose.

TEST(Sha1Collision, FoundHoweverTheFileIsCut) {
    if (!kEngineDetects) {
        GTEST_SKIP() << kEngineDetectsNothing;
    }
    Sha1 engine;
    for (const CollisionFile& file : Files(true)) {
        SCOPED_TRACE(file.name);
        const Outcome expected = Reference(Whole(file.data, file.size));
        ASSERT_TRUE(expected.collision);
        // One cut at every place of the first ten blocks, which hold the near-collision
        // blocks: before, within and after each.
        for (size_t cut = 0; cut <= 640; ++cut) {
            const Pieces pieces = Cut(file.data, file.size, {cut});
            ASSERT_EQ(Engine(engine, pieces), expected) << "cut at " << cut;
            ASSERT_EQ(EngineApart(engine, pieces), expected) << "cut at " << cut << ", apart";
        }
        // Pieces of one size throughout, block boundaries falling anywhere in them.
        for (size_t piece : {1, 7, 63, 64, 65, 100, 4095, 4097}) {
            std::vector<size_t> cuts;
            for (size_t at = piece; at < file.size; at += piece) {
                cuts.push_back(at);
            }
            const Pieces pieces = Cut(file.data, file.size, cuts);
            ASSERT_EQ(Engine(engine, pieces), expected) << "pieces of " << piece;
            ASSERT_EQ(EngineApart(engine, pieces), expected) << "pieces of " << piece << ", apart";
        }
        // The verdict is the message's: the next one starts without it.
        const unsigned char honest[] = "abc";
        EXPECT_FALSE(Engine(engine, Whole(honest, 3)).collision);
        EXPECT_FALSE(EngineApart(engine, Whole(honest, 3)).collision);
    }
}

TEST(Sha1Collision, FoundBeforeARandomSuffixFedAsTheListingFeedsALargeFile) {
    if (!kEngineDetects) {
        GTEST_SKIP() << kEngineDetectsNothing;
    }
    // Each twin's colliding prefix (up to the end of the last block in which the twins differ)
    // and the same random suffix: the two files still have one SHA-1. The file is larger than
    // the read limit, so the listing maps it a window at a time and feeds each window in
    // pieces of 4 MiB; it ends past the first window's edge, partway into a block.
    const uint64_t kListingPiece = 4u << 20;
    const uint64_t size = MappedFile::kWindowBytes + MappedFile::kReadLimit + 1234;
    const std::vector<CollisionFile> attacks = Files(true);
    ASSERT_EQ(attacks.size() % 2, 0u);
    Sha1 engine;
    for (size_t pair = 0; pair < attacks.size(); pair += 2) {
        const CollisionFile& first = attacks[pair];
        const CollisionFile& second = attacks[pair + 1];
        ASSERT_EQ(first.size, second.size);
        size_t prefix = first.size;
        while (prefix > 0 && first.data[prefix - 1] == second.data[prefix - 1]) {
            --prefix;
        }
        prefix = (prefix + 63) / 64 * 64;
        std::vector<unsigned char> piece(static_cast<size_t>(kListingPiece));
        std::vector<Outcome> outcomes;
        for (const CollisionFile* twin : {&first, &second}) {
            SCOPED_TRACE(std::string(twin->name) + "'s first " + std::to_string(prefix) + " bytes");
            RandomStream suffix(3);
            ReferenceDetector reference;
            engine.Init();
            for (uint64_t window = 0; window < size; window += MappedFile::kWindowBytes) {
                const uint64_t end = std::min(size, window + MappedFile::kWindowBytes);
                for (uint64_t at = window; at < end; at += kListingPiece) {
                    const size_t length = static_cast<size_t>(std::min(end - at, kListingPiece));
                    const size_t fromTwin =
                        at < prefix ? std::min(static_cast<size_t>(prefix - at), length) : 0;
                    std::memcpy(piece.data(), twin->data + at, fromTwin);
                    suffix.Fill(piece.data() + fromTwin, length - fromTwin);
                    engine.Update(piece.data(), static_cast<uint32_t>(length));
                    reference.Update(piece.data(), length);
                }
            }
            unsigned char digest[20];
            engine.Final(digest);
            const Outcome ours = {ToHex(digest, sizeof digest), engine.CollisionFound()};
            const bool referenceFound = reference.Final(digest);
            const Outcome expected = {ToHex(digest, sizeof digest), referenceFound};
            EXPECT_TRUE(expected.collision);
            EXPECT_EQ(ours, expected);
            outcomes.push_back(ours);
        }
        EXPECT_EQ(outcomes[0].digest, outcomes[1].digest) << "the suffix keeps the collision";
    }
}

TEST(Sha1Collision, HonestMessagesAreNeverNamed) {
    Sha1 engine;
    auto expectHonest = [&engine](const Pieces& pieces, const std::string& what) {
        const Outcome expected = Reference(pieces);
        EXPECT_FALSE(expected.collision) << what << ", by the reference";
        EXPECT_EQ(Engine(engine, pieces), expected) << what;
        EXPECT_EQ(EngineApart(engine, pieces), expected) << what << ", apart";
    };

    for (auto vectors : {ShortMsgVectors, LongMsgVectors}) {
        size_t count = 0;
        const Sha1Vector* v = vectors(&count);
        for (size_t k = 0; k < count; ++k) {
            const std::vector<unsigned char> message = FromHex(v[k].message);
            expectHonest(Whole(message.data(), message.size()),
                         "NIST message of " + std::to_string(v[k].size) + " bytes");
        }
    }
    // The Monte Carlo test's hundred thousand messages of three digests each.
    size_t checkpoints = 0;
    MonteCheckpoints(&checkpoints);
    std::vector<unsigned char> seed = FromHex(MonteSeed());
    for (size_t j = 0; j < checkpoints; ++j) {
        std::vector<unsigned char> md(seed);
        md.insert(md.end(), seed.begin(), seed.end());
        md.insert(md.end(), seed.begin(), seed.end());
        for (int i = 3; i < 1003; ++i) {
            const Outcome outcome = Engine(engine, Whole(md.data(), 60));
            ASSERT_FALSE(outcome.collision) << "Monte Carlo message " << j << ", " << i;
            std::memmove(md.data(), md.data() + 20, 40);
            const std::vector<unsigned char> next = FromHex(outcome.digest.c_str());
            std::memcpy(md.data() + 40, next.data(), 20);
        }
        seed.assign(md.begin() + 40, md.end());
    }

    const std::vector<unsigned char> millionA(1000000, 'a');
    expectHonest(Whole(millionA.data(), millionA.size()), "a million 'a'");
    for (unsigned char fill : {0x00, 0xFF}) {
        const std::vector<unsigned char> run(16u << 20, fill);
        expectHonest(Whole(run.data(), run.size()), "16 MiB of " + std::to_string(fill));
    }
    // One 64-byte block over and over: the same message words in every block.
    std::vector<unsigned char> block(64);
    RandomStream(5).Fill(block.data(), block.size());
    const std::vector<unsigned char> patterns[] = {block, std::vector<unsigned char>(64, 'a'),
                                                   std::vector<unsigned char>(64, 0x80)};
    for (const std::vector<unsigned char>& pattern : patterns) {
        std::vector<unsigned char> repeated;
        for (int k = 0; k < 4096; ++k) {
            repeated.insert(repeated.end(), pattern.begin(), pattern.end());
        }
        expectHonest(Whole(repeated.data(), repeated.size()),
                     "a block of " + ToHex(pattern.data(), 4) + "... 4096 times");
    }
    for (const CollisionFile& file : Files(false)) {
        expectHonest(Whole(file.data, file.size), file.name);
    }
}

TEST(Sha1Collision, KeptThroughFinalUntilInit) {
    if (!kEngineDetects) {
        GTEST_SKIP() << kEngineDetectsNothing;
    }
    const CollisionFile file = Files(true).front();
    Sha1 engine;
    EXPECT_FALSE(engine.CollisionFound());
    engine.Update(file.data, static_cast<uint32_t>(file.size));
    char text[41];
    engine.FinalHex(text);
    EXPECT_TRUE(engine.CollisionFound());
    EXPECT_TRUE(engine.CollisionFound()) << "asked twice";
    engine.Init();
    EXPECT_FALSE(engine.CollisionFound());
}

}  // namespace
