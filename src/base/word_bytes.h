// Eight bytes of text in one 64-bit word, and sixteen in a vector, for
// scans, compares and short copies: the one place that loads words, finds
// bytes in a word or a chunk, compares texts, folds ASCII letters and
// packs ASCII UTF-16 units, so that the rooms above hold no such tricks
// of their own. The vector code is for SSE2 (every x86-64 has it), with a
// word fallback for other machines. No C library call, but the copy of a
// chunk shorter than 16 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the lowest byte comes first");

constexpr uint64_t word_ones = 0x0101010101010101u;
constexpr uint64_t word_highs = 0x8080808080808080u;

// The eight bytes at p as a word, the first lowest: a copy of a constant
// size, which is one load, wherever p lies.
inline uint64_t word_load(const void *p)
{
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    return w;
}

// The word w as the eight bytes at p, the lowest first.
inline void word_store(void *p, uint64_t w)
{
    __builtin_memcpy(p, &w, 8);
}

// The eight bytes from at of a text of length bytes (at most 8 past at),
// as a word: where fewer than eight are left, the last eight of the text
// shifted down, the rest 0, or byte by byte in a text shorter than a word;
// and *present the high bits of the bytes that came.
inline uint64_t word_load_part(const char *p, size_t at, size_t length, uint64_t *present)
{
    uint64_t w = 0;
    const size_t n = length - at;
    if (n >= 8) {
        *present = word_highs;
        return word_load(p + at);
    }
    if (length >= 8) {
        w = word_load(p + length - 8) >> 8 * (8 - n);
    } else {
        for (size_t i = 0; i < n; i++)
            w |= static_cast<uint64_t>(static_cast<uint8_t>(p[at + i])) << 8 * i;
    }
    *present = word_highs & ((1ull << 8 * n) - 1);
    return w;
}

// Whether every byte of w is ASCII, its high bit clear.
inline bool word_ascii(uint64_t w)
{
    return (w & word_highs) == 0;
}

// The bytes of a word before the lowest whose high bit marked has: 8
// where none has it.
inline size_t word_unmarked_bytes(uint64_t marked)
{
    return marked == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(marked)) / 8;
}

// The high bit of each byte of x above its own limit, where room holds
// 0x7F less each byte's limit (the sums carry into no other byte); a byte
// with its high bit set is above any.
inline uint64_t word_bytes_above(uint64_t x, uint64_t room)
{
    return (((x & ~word_highs) + room) | x) & word_highs;
}

// x with bit 5 of every byte set: the cases of the ASCII letters as one,
// and of a few other pairs ('[' and '{'), in one step.
inline uint64_t word_case_blind(uint64_t x)
{
    return x | word_ones * 0x20;
}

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

// The ASCII small letters of x in upper case, other bytes as they are,
// by the same marks.
inline uint64_t word_upper_ascii(uint64_t x)
{
    const uint64_t low = x & ~word_highs;
    const uint64_t at_least_a = low + word_ones * (0x80 - 'a');
    const uint64_t above_z = low + word_ones * (0x7F - 'z');
    return x & ~((at_least_a & ~above_z & ~x & word_highs) >> 2);
}

// Whether n bytes at a are those at b, eight at a time, the last eight
// overlapping the ones before where n is no multiple of 8: a short compare
// that is one load per word (the C library's may go byte by byte).
inline bool words_equal(const char *a, const char *b, size_t n)
{
    if (n < 8) {
        for (size_t i = 0; i < n; i++)
            if (a[i] != b[i])
                return false;
        return true;
    }
    for (size_t at = 0;; at = at + 16 <= n ? at + 8 : n - 8) {
        if (word_load(a + at) != word_load(b + at))
            return false;
        if (at == n - 8)
            return true;
    }
}

// How many bytes two texts of n bytes or more begin with alike, a word at
// a time while eight are left.
inline size_t matching_bytes(const char *a, const char *b, size_t n)
{
    size_t i = 0;
    while (i + 8 <= n && word_load(a + i) == word_load(b + i))
        i += 8;
    while (i < n && a[i] == b[i])
        i++;
    return i;
}

// The n bytes at from copied to to (apart), eight at a time, the last
// eight overlapping the ones before where n is no multiple of 8: for the
// short copies of a listing's fields, which the C library's copy may make
// as a string move, slow to start.
inline void words_copy(char *to, const char *from, size_t n)
{
    if (n < 8) {
        for (size_t i = 0; i < n; i++)
            to[i] = from[i];
        return;
    }
    for (size_t at = 0;; at = at + 16 <= n ? at + 8 : n - 8) {
        word_store(to + at, word_load(from + at));
        if (at == n - 8)
            return;
    }
}

// The ASCII digits that begin the eight bytes of w, the first lowest:
// their count (8 when all are), and *value the number they make. A byte
// is a digit where its bits xor '0' are at most 9, each byte tested on
// its own (the sums carry into no other byte); the digits' values, moved
// up over the bytes after them, are then joined in three multiplies.
inline int word_digits(uint64_t w, uint64_t *value)
{
    const uint64_t x = w ^ word_ones * '0';
    const uint64_t other = word_bytes_above(x, word_ones * (0x7F - 9));
    const int count = other == 0 ? 8 : __builtin_ctzll(other) / 8;
    if (count == 0) {
        *value = 0;
        return 0;
    }
    uint64_t d = x << (64 - 8 * count);
    d = d * 10 + (d >> 8);
    d = ((d & 0x000000FF000000FFu) * (100 + (1000000ull << 32)) +
         ((d >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32))) >>
        32;
    *value = d;
    return count;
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

// The eight bytes of w as eight UTF-16 units at out, the first lowest,
// each byte a unit's low half.
inline void word_bytes_as_units(uint64_t w, void *out)
{
    const auto spread = [](uint64_t four) {
        four = (four | four << 16) & 0x0000FFFF0000FFFFu;
        return (four | four << 8) & 0x00FF00FF00FF00FFu;
    };
    word_store(out, spread(w & 0xFFFFFFFFu));
    word_store(static_cast<char *>(out) + 8, spread(w >> 32));
}

// Four UTF-16 units at p, the first lowest, as four bytes into out when
// each is an ASCII character (out untouched otherwise).
inline bool four_ascii_units(const void *p, char *out)
{
    uint32_t bytes;
    if (!word_ascii_units(word_load(p), &bytes))
        return false;
    __builtin_memcpy(out, &bytes, 4);
    return true;
}

// Eight UTF-16 units at p, the first lowest, as eight bytes into out when
// each is 1 to 0x7F, an ASCII character (out untouched otherwise): SSE2's
// compares where the machine has them (every x86-64 does), else two words
// of four.
inline bool eight_ascii_units(const void *p, char *out)
{
#if defined(__SSE2__)
    const __m128i units = _mm_loadu_si128(static_cast<const __m128i *>(p));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ascii =
        _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
    const __m128i nul = _mm_cmpeq_epi16(units, zero);
    if (_mm_movemask_epi8(_mm_andnot_si128(nul, ascii)) != 0xFFFF)
        return false;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(units, units));
    return true;
#else
    uint64_t words[2];
    uint32_t bytes[2];
    __builtin_memcpy(words, p, sizeof words);
    if (!word_ascii_units(words[0], &bytes[0]) || !word_ascii_units(words[1], &bytes[1]))
        return false;
    __builtin_memcpy(out, bytes, sizeof bytes);
    return true;
#endif
}

// Eight UTF-16 units at p, the first lowest: how many from the first are
// 1 to 0x7F, ASCII characters (8 when all are), with those as the low
// bytes of *bytes (the bytes above them hold nothing of use).
inline int ascii_unit_run(const void *p, uint64_t *bytes)
{
#if defined(__SSE2__)
    const __m128i units = _mm_loadu_si128(static_cast<const __m128i *>(p));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ascii =
        _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))), zero);
    const __m128i nul = _mm_cmpeq_epi16(units, zero);
    const unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(nul, ascii)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(bytes), _mm_packus_epi16(units, units));
    return __builtin_ctz(~marks | 0x10000u) / 2;
#else
    uint16_t units[8];
    __builtin_memcpy(units, p, sizeof units);
    *bytes = 0;
    int n = 0;
    while (n < 8 && units[n] - 1u < 0x7Fu) {
        *bytes |= static_cast<uint64_t>(units[n]) << 8 * n;
        n++;
    }
    return n;
#endif
}

// The n lowest bytes of w (n at most 8), the rest 0.
inline uint64_t word_low_bytes(uint64_t w, size_t n)
{
    return n >= 8 ? w : w & ((1ull << 8 * n) - 1);
}

// Sixteen bytes of a line, at most, for finding the bytes that are a given
// byte, as bits from bit 0: SSE2's compare where the machine has it (every
// x86-64 does), else eight bytes at a time, exact for every byte.
#if defined(__SSE2__)
struct word_chunk {
    __m128i bytes;
};

// The n bytes at p (16 where n is 16 or more), padded with bytes that no
// search looks for.
inline word_chunk load_word_chunk(const char *p, size_t n)
{
    if (n >= 16)
        return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))};
    char padded[16];
    __builtin_memset(padded, 'x', sizeof padded);
    __builtin_memcpy(padded, p, n);
    return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(padded))};
}

inline uint32_t word_chunk_bytes_of(const word_chunk &c, char b)
{
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c.bytes, _mm_set1_epi8(b))));
}
#else
struct word_chunk {
    uint64_t words[2];
};

inline word_chunk load_word_chunk(const char *p, size_t n)
{
    char padded[16];
    __builtin_memset(padded, 'x', sizeof padded);
    __builtin_memcpy(padded, p, n < 16 ? n : 16);
    word_chunk c;
    __builtin_memcpy(c.words, padded, sizeof c.words);
    return c;
}

// The high bit of each zero byte of x, and of no other; then one bit per
// byte.
inline uint32_t word_zero_bits(uint64_t x)
{
    constexpr uint64_t lows = ~word_highs;
    const uint64_t zero = ~(((x & lows) + lows) | x | lows);
    return static_cast<uint32_t>(((zero >> 7) * 0x0102040810204080u) >> 56);
}

inline uint32_t word_chunk_bytes_of(const word_chunk &c, char b)
{
    const uint64_t all = word_ones * static_cast<uint8_t>(b);
    return word_zero_bits(c.words[0] ^ all) | word_zero_bits(c.words[1] ^ all) << 8;
}
#endif

// The first byte b (not the padding's 'x') from p on, before end, or
// null: 64 bytes a step while they last, as most lines are shorter, then
// 16.
inline const char *chunks_find_byte(const char *p, const char *end, char b)
{
    for (; end - p >= 64; p += 64) {
        uint64_t found = 0;
        for (int i = 0; i < 4; i++)
            found |= static_cast<uint64_t>(word_chunk_bytes_of(load_word_chunk(p + 16 * i, 16), b))
                     << 16 * i;
        if (found != 0)
            return p + __builtin_ctzll(found);
    }
    for (; p < end; p += 16) {
        const uint32_t found =
            word_chunk_bytes_of(load_word_chunk(p, static_cast<size_t>(end - p)), b);
        if (found != 0)
            return p + __builtin_ctz(found);
    }
    return nullptr;
}

// Whether the n bytes at a are those at b, none of them a control byte,
// DEL, a backslash or a slash, where the machine has SSE2's compares
// (every x86-64 does) and n is at least 16: 16 at a time, the last 16
// overlapping the ones before. False otherwise, when the caller compares
// in its own way.
inline bool chunks_plain_equal(const char *a, const char *b, size_t n)
{
#if defined(__SSE2__)
    if (n < 16)
        return false;
    for (size_t at = 0;; at = at + 32 <= n ? at + 16 : n - 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + at));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + at));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
        const __m128i special =
            _mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F))),
                         _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')),
                                      _mm_cmpeq_epi8(x, _mm_set1_epi8('/'))));
        if (_mm_movemask_epi8(_mm_andnot_si128(special, _mm_cmpeq_epi8(x, y))) != 0xFFFF)
            return false;
        if (at == n - 16)
            return true;
    }
#else
    (void)a;
    (void)b;
    (void)n;
    return false;
#endif
}
