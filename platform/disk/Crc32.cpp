#include "platform/disk/Crc32.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_acle.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>

#endif

namespace {

// The tables of slicing by eight: table[k][b] is the CRC register of byte b
// followed by k zero bytes.
using TSliceTables = std::array<std::array<quint32, 256>, 8>;

constexpr TSliceTables MakeSliceTables()
{
    TSliceTables table {};
    for (quint32 b = 0; b < 256; ++b) {
        quint32 crc = b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        table[0][b] = crc;
    }
    for (int k = 1; k < 8; ++k)
        for (int b = 0; b < 256; ++b)
            table[k][b] = (table[k - 1][b] >> 8) ^ table[0][table[k - 1][b] & 0xFF];
    return table;
}

constexpr TSliceTables sliceTables = MakeSliceTables();

// Eight bytes a step through tables: where the processor offers nothing
// better (32-bit ARM), and for the last few bytes on x86-64.
quint32 TableCrc32(quint32 crc, const unsigned char* bytes, qint64 size)
{
    const TSliceTables& t = sliceTables;
    quint32 state = ~crc;
    for (; size >= 8; size -= 8, bytes += 8) {
        std::uint32_t low, high;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + 4, 4);
        if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
            low = __builtin_bswap32(low);
            high = __builtin_bswap32(high);
        }
        low ^= state;
        state = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24]
            ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; size > 0; --size)
        state = (state >> 8) ^ t[0][(state ^ *bytes++) & 0xFF];
    return ~state;
}

#if defined(__x86_64__)

inline __m128i Load(const unsigned char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// A 128-bit lane carried `k`'s distance forward, onto the `next` 16 bytes.
__attribute__((target("pclmul"), always_inline)) inline __m128i Fold(__m128i lane, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)), next);
}

// Folding by carry-less multiplication, as Intel's paper "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction" gives it
// for reflected polynomials: four 128-bit lanes folded 64 bytes at a time,
// then into one lane, then 128 to 64 bits, then Barrett's reduction to 32.
// `state` is the CRC's inner register (the CRC inverted); `size` is at least
// 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) quint32 FoldCrc32(quint32 state, const unsigned char* bytes, qint64 size)
{
    // x^(4*128+32) and x^(4*128-32) mod P, x^(128+32) and x^(128-32), x^64,
    // and P itself with Barrett's mu: each bit-reflected and shifted by one.
    const __m128i fold4 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i fold1 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i fold64 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    __m128i x1 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = Load(bytes + 16), x3 = Load(bytes + 32), x4 = Load(bytes + 48);
    bytes += 64;
    size -= 64;
    for (; size >= 64; bytes += 64, size -= 64) {
        x1 = Fold(x1, fold4, Load(bytes));
        x2 = Fold(x2, fold4, Load(bytes + 16));
        x3 = Fold(x3, fold4, Load(bytes + 32));
        x4 = Fold(x4, fold4, Load(bytes + 48));
    }
    x1 = Fold(x1, fold1, x2);
    x1 = Fold(x1, fold1, x3);
    x1 = Fold(x1, fold1, x4);
    for (; size >= 16; bytes += 16, size -= 16)
        x1 = Fold(x1, fold1, Load(bytes));

    // 128 bits to 64.
    __m128i x2b = _mm_clmulepi64_si128(x1, fold1, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold64, 0x00), x2b);
    // Barrett's reduction to 32 bits.
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, low32), barrett, 0x00);
    x1 = _mm_xor_si128(x1, x2b);
    return static_cast<quint32>(_mm_extract_epi32(x1, 1));
}

bool HasPclmul()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

#elif defined(__aarch64__)

// ARMv8's CRC32 instructions (every 64-bit Raspberry Pi has them): eight
// bytes an instruction, where zlib's tables take about one a cycle.
__attribute__((target("+crc"))) quint32 ArmCrc32(quint32 crc, const unsigned char* bytes, qint64 size)
{
    quint32 state = ~crc;
    for (; size > 0 && (reinterpret_cast<std::uintptr_t>(bytes) & 7) != 0; --size)
        state = __crc32b(state, *bytes++);
    for (; size >= 8; size -= 8, bytes += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        state = __crc32d(state, word);
    }
    for (; size > 0; --size)
        state = __crc32b(state, *bytes++);
    return ~state;
}

bool HasArmCrc()
{
    static const bool has = (::getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
    return has;
}

#endif

} // namespace

quint32 Crc32(quint32 crc, const unsigned char* bytes, qint64 size)
{
#if defined(__x86_64__)
    if (size >= 64 && HasPclmul()) {
        const qint64 folded = size & ~qint64(15);
        crc = ~FoldCrc32(~crc, bytes, folded);
        bytes += folded;
        size -= folded;
    }
#elif defined(__aarch64__)
    if (HasArmCrc())
        return ArmCrc32(crc, bytes, size);
#endif
    return TableCrc32(crc, bytes, size);
}
