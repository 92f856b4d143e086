// Eight bytes of text in one 64-bit word, for scans and compares a word
// at a time: the one place that finds bytes in a word, folds its ASCII
// letters, reads its ASCII digits and packs ASCII UTF-16 units. No C
// library call.
#pragma once

#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the lowest byte comes first");

constexpr uint64_t word_ones = 0x0101010101010101u;
constexpr uint64_t word_highs = 0x8080808080808080u;

// The high bit of each byte of x below n (n at most 0x80): exact for the
// lowest such byte, and so for whether there is one.
inline uint64_t word_bytes_below(uint64_t x, uint8_t n)
{
    return (x - word_ones * n) & ~x & word_highs;
}

// Likewise for the bytes of x that are b.
inline uint64_t word_bytes_of(uint64_t x, uint8_t b)
{
    return word_bytes_below(x ^ word_ones * b, 1);
}

// The ASCII capitals of x in lower case, other bytes as they are: a
// byte's high bit marks a capital where its low seven bits are at least
// 'A' and not above 'Z' (the sums carry into no other byte) and its own
// high bit is clear.
inline uint64_t word_lower_ascii(uint64_t x)
{
    const uint64_t low = x & ~word_highs;
    const uint64_t at_least_a = low + word_ones * (0x80 - 'A');
    const uint64_t above_z = low + word_ones * (0x7F - 'Z');
    return x | ((at_least_a & ~above_z & ~x & word_highs) >> 2);
}

// How many of x's bytes, from the lowest, are ASCII digits before any
// other byte: 0 to 8. Exact for every byte, as no sum carries out of one.
inline int word_digit_run(uint64_t x)
{
    const uint64_t low = x & ~word_highs;
    const uint64_t digits =
        (low + word_ones * (0x80 - '0')) & ~(low + word_ones * (0x80 - '9' - 1)) & ~x & word_highs;
    const uint64_t others = ~digits & word_highs;
    return others == 0 ? 8 : __builtin_ctzll(others) / 8;
}

// The value of the decimal number that x's lowest n bytes (1 to 8, ASCII
// digits, the first the most significant) write: the digits moved to the
// top, then pairs, fours and the eight joined by three multiplies.
inline uint64_t word_digits_value(uint64_t x, int n)
{
    x = (x & 0x0F0F0F0F0F0F0F0Fu) << (64 - 8 * n);
    x = (x * 2561) >> 8;
    x = ((x & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
    return ((x & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

// Four UTF-16 units, the first in the low bits, as four bytes where each
// is 1 to 0x7F (an ASCII character); false otherwise.
inline bool word_ascii_units(uint64_t units, uint32_t *bytes)
{
    constexpr uint64_t lanes = 0x0001000100010001u;
    // A zero unit borrows from the one above it: only for whether one is 0.
    if ((units & 0xFF80FF80FF80FF80u) != 0 || ((units - lanes) & ~units & lanes << 15) != 0)
        return false;
    *bytes = static_cast<uint32_t>((units & 0xFF) | (units >> 8 & 0xFF00) |
                                   (units >> 16 & 0xFF0000) | (units >> 24 & 0xFF000000));
    return true;
}
