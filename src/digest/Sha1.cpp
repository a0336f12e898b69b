// SHA-1 engine: buffering, 32-bit bit count, padding and the block compression.
#include "Sha1.h"

#include <cstdio>
#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

}  // namespace

Sha1::Sha1()
{
    Init();
}

Sha1::~Sha1() = default;

void Sha1::Init()
{
    state_[0] = 0x67452301u;
    state_[1] = 0xEFCDAB89u;
    state_[2] = 0x98BADCFEu;
    state_[3] = 0x10325476u;
    state_[4] = 0xC3D2E1F0u;
    count_[0] = 0;
    count_[1] = 0;
}

void Sha1::Update(const void* data, uint32_t length)
{
    // No bytes change nothing. Returning here also keeps a null data pointer, which is all an
    // empty piece may have, away from memcpy, whose arguments must never be null.
    if (length == 0) {
        return;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint32_t j = (count_[0] >> 3) & 63;

    const uint32_t bits = length << 3;
    count_[0] += bits;
    if (count_[0] < bits) {
        ++count_[1];
    }
    count_[1] += length >> 29;

    // Positions are 64-bit so that j + length and i + 63 cannot wrap, even for lengths
    // beyond the documented 2^32 - 64.
    uint64_t i = 0;
    if (j + static_cast<uint64_t>(length) > 63) {
        i = 64 - j;
        std::memcpy(buffer_ + j, bytes, static_cast<size_t>(i));
        Transform(buffer_);
        for (; i + 63 < length; i += 64) {
            Transform(bytes + i);
        }
        j = 0;
    }
    std::memcpy(buffer_ + j, bytes + i, static_cast<size_t>(length - i));
}

void Sha1::Final(unsigned char* digest)
{
    unsigned char lengthBlock[8];
    for (int k = 0; k < 4; ++k) {
        lengthBlock[k] = static_cast<unsigned char>(count_[1] >> (24 - 8 * k));
        lengthBlock[4 + k] = static_cast<unsigned char>(count_[0] >> (24 - 8 * k));
    }

    const unsigned char marker = 0x80;
    const unsigned char zero = 0;
    Update(&marker, 1);
    while ((count_[0] & 504) != 448) {
        Update(&zero, 1);
    }
    Update(lengthBlock, 8);

    for (int k = 0; k < 20; ++k) {
        digest[k] = static_cast<unsigned char>(state_[k / 4] >> (8 * (3 - k % 4)));
    }

    // volatile stores so that the wipe survives as dead-store elimination would
    // otherwise remove it.
    volatile unsigned char* wipe = buffer_;
    for (size_t k = 0; k < sizeof buffer_; ++k) {
        wipe[k] = 0;
    }
    volatile uint32_t* words = state_;
    for (int k = 0; k < 5; ++k) {
        words[k] = 0;
    }
    words = count_;
    words[0] = 0;
    words[1] = 0;
    wipe = lengthBlock;
    for (size_t k = 0; k < sizeof lengthBlock; ++k) {
        wipe[k] = 0;
    }
}

void Sha1::FinalHex(char* text)
{
    unsigned char digest[20];
    Final(digest);
    for (int k = 0; k < 20; ++k) {
        std::snprintf(text + 2 * k, 3, "%02X", digest[k]);
    }
}

void Sha1::Transform(const unsigned char* block)
{
    std::memcpy(workspace_, block, 64);

    uint32_t a = state_[0];
    uint32_t b = state_[1];
    uint32_t c = state_[2];
    uint32_t d = state_[3];
    uint32_t e = state_[4];

    // Each step updates its second and fifth argument; the next step takes the five
    // values rotated one place to the right, so five steps bring them back in order.
    for (int t = 0; t < 15; t += 5) {
        StepA(a, b, c, d, e, t);
        StepA(e, a, b, c, d, t + 1);
        StepA(d, e, a, b, c, t + 2);
        StepA(c, d, e, a, b, t + 3);
        StepA(b, c, d, e, a, t + 4);
    }
    StepA(a, b, c, d, e, 15);
    StepB(e, a, b, c, d, 16);
    StepB(d, e, a, b, c, 17);
    StepB(c, d, e, a, b, 18);
    StepB(b, c, d, e, a, 19);
    for (int t = 20; t < 40; t += 5) {
        StepC(a, b, c, d, e, t);
        StepC(e, a, b, c, d, t + 1);
        StepC(d, e, a, b, c, t + 2);
        StepC(c, d, e, a, b, t + 3);
        StepC(b, c, d, e, a, t + 4);
    }
    for (int t = 40; t < 60; t += 5) {
        StepD(a, b, c, d, e, t);
        StepD(e, a, b, c, d, t + 1);
        StepD(d, e, a, b, c, t + 2);
        StepD(c, d, e, a, b, t + 3);
        StepD(b, c, d, e, a, t + 4);
    }
    for (int t = 60; t < 80; t += 5) {
        StepE(a, b, c, d, e, t);
        StepE(e, a, b, c, d, t + 1);
        StepE(d, e, a, b, c, t + 2);
        StepE(c, d, e, a, b, t + 3);
        StepE(b, c, d, e, a, t + 4);
    }

    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
}

uint32_t Sha1::LoadWord(int t)
{
    // Byte by byte, so the result is big-endian whatever the host's byte order.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&workspace_[t]);
    const uint32_t w = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                       (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    workspace_[t] = w;
    return w;
}

uint32_t Sha1::ExpandWord(int t)
{
    uint32_t* ws = workspace_;
    const uint32_t w =
        Rotl(ws[(t + 13) & 15] ^ ws[(t + 8) & 15] ^ ws[(t + 2) & 15] ^ ws[t & 15], 1);
    ws[t & 15] = w;
    return w;
}

void Sha1::StepA(uint32_t v, uint32_t& w, uint32_t x, uint32_t y, uint32_t& z, int t)
{
    z += Rotl(v, 5) + ((w & (x ^ y)) ^ y) + LoadWord(t) + 0x5A827999u;
    w = Rotl(w, 30);
}

void Sha1::StepB(uint32_t v, uint32_t& w, uint32_t x, uint32_t y, uint32_t& z, int t)
{
    z += Rotl(v, 5) + ((w & (x ^ y)) ^ y) + ExpandWord(t) + 0x5A827999u;
    w = Rotl(w, 30);
}

void Sha1::StepC(uint32_t v, uint32_t& w, uint32_t x, uint32_t y, uint32_t& z, int t)
{
    z += Rotl(v, 5) + (w ^ x ^ y) + ExpandWord(t) + 0x6ED9EBA1u;
    w = Rotl(w, 30);
}

void Sha1::StepD(uint32_t v, uint32_t& w, uint32_t x, uint32_t y, uint32_t& z, int t)
{
    z += Rotl(v, 5) + (((w | x) & y) | (w & x)) + ExpandWord(t) + 0x8F1BBCDCu;
    w = Rotl(w, 30);
}

void Sha1::StepE(uint32_t v, uint32_t& w, uint32_t x, uint32_t y, uint32_t& z, int t)
{
    z += Rotl(v, 5) + (w ^ x ^ y) + ExpandWord(t) + 0xCA62C1D6u;
    w = Rotl(w, 30);
}
