// The word and vector helpers against plain byte loops, at every length
// and place around the word's and the chunk's edges: the vector paths
// where the build has SSE2, the word fallbacks where it has not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/word_bytes.h"

namespace
{

// Bytes that are no escape and no ASCII letter, so that nothing folds.
std::string plain_text(size_t n)
{
    // The bytes run '0', '_', 0xC3, '3', '_', 0xC3, '6' and so on, each digit being the last one
    // of its index (index 12 gives '2'). None is a line feed, a slash, a backslash or an 'x',
    // which the tests below plant.
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += static_cast<char>(i % 3 == 0 ? '0' + i % 10 : i % 3 == 1 ? '_' : '\xC3');
    return s;
}

TEST(word_bytes, a_part_word_holds_the_bytes_left_and_marks_them)
{
    // The place steps by whole words, so the last load of a text holds what is left, 1 to 8 bytes.
    // Length 11 at 8 leaves three: they fill the low three bytes, the rest is zero, and present is
    // 0x808080.
    for (size_t length = 1; length <= 24; length++) {
        const std::string text = plain_text(length);
        for (size_t at = 0; at < length; at += 8) {
            uint64_t expected = 0;
            uint64_t expected_present = 0;
            for (size_t i = at; i < length && i < at + 8; i++) {
                // Without the cast to uint8_t first, 0xC3 would be negative where char is signed,
                // and its sign bits would fill every higher byte.
                expected |= static_cast<uint64_t>(static_cast<uint8_t>(text[i])) << 8 * (i - at);
                expected_present |= 0x80ull << 8 * (i - at);
            }
            uint64_t present;
            EXPECT_EQ(word_load_part(text.data(), at, length, &present), expected)
                << length << " " << at;
            EXPECT_EQ(present, expected_present) << length << " " << at;
        }
    }
}

TEST(word_bytes, bytes_above_their_limits_are_marked_each_on_its_own)
{
    const uint8_t limits[] = {0, 9, 0x40, 0x7F};
    for (uint8_t limit : limits) {
        for (int value = 0; value < 256; value++) {
            for (int place = 0; place < 8; place++) {
                // The other bytes at their limit, the most that is not above it.
                uint64_t x = word_ones * limit;
                x = (x & ~(0xFFull << 8 * place)) | static_cast<uint64_t>(value) << 8 * place;
                const uint64_t expected = value > limit ? 0x80ull << 8 * place : 0;
                // The second argument is the distance from the limit to 0x7F, in each byte. For
                // limit 9 it is 0x76: 9 + 0x76 is 0x7F, high bit clear, and 10 + 0x76 is 0x80,
                // high bit set. Values from 0x80 up must be marked too, with no carry into the
                // byte above.
                EXPECT_EQ(word_bytes_above(x, word_ones * (0x7F - limit)), expected)
                    << int(limit) << " " << value << " " << place;
            }
        }
    }
}

TEST(word_bytes, marks_give_the_bytes_before_the_first)
{
    EXPECT_EQ(word_unmarked_bytes(0), 8u);
    for (int place = 0; place < 8; place++) {
        EXPECT_EQ(word_unmarked_bytes(0x80ull << 8 * place), static_cast<size_t>(place));
        // Marks in the higher bytes as well change nothing: the lowest one decides.
        EXPECT_EQ(word_unmarked_bytes(word_highs << 8 * place), static_cast<size_t>(place));
        EXPECT_FALSE(word_ascii(0x80ull << 8 * place));
    }
    EXPECT_TRUE(word_ascii(0x7F7F7F7F7F7F7F7Fu));
}

TEST(word_bytes, texts_match_up_to_their_first_difference)
{
    for (size_t n = 0; n <= 40; n++) {
        const std::string a = plain_text(n);
        EXPECT_EQ(matching_bytes(a.data(), a.data(), n), n);
        for (size_t k = 0; k < n; k++) {
            std::string b = a;
            // Flipping one bit gives a different byte whatever was there, so k is the one place
            // where the texts differ.
            b[k] = static_cast<char>(b[k] ^ 0x40);
            EXPECT_EQ(matching_bytes(a.data(), b.data(), n), k) << n << " " << k;
        }
    }
}

TEST(word_bytes, four_units_are_ascii_only_from_1_to_0x7f)
{
    struct unit_case {
        uint16_t unit;
        bool ascii;
    };
    const unit_case cases[] = {{'a', true},   {1, true},       {0x7F, true},
                               {0, false},    {0x80, false},   {0x100, false},
                               {0xFF, false}, {0x4100, false}, {0xFFFF, false}};
    for (const unit_case &c : cases) {
        for (int place = 0; place < 4; place++) {
            uint16_t units[4] = {'W', 'o', 'r', 'd'};
            units[place] = c.unit;
            // The dots show whether out was touched: a refused group of four leaves them all in
            // place, even for the units before the bad one.
            char out[5] = "....";
            EXPECT_EQ(four_ascii_units(units, out), c.ascii) << c.unit << " " << place;
            std::string expected = "....";
            if (c.ascii) {
                expected = "Word";
                expected[place] = static_cast<char>(c.unit);
            }
            EXPECT_EQ(std::string(out, 4), expected) << c.unit << " " << place;
        }
    }
}

// The run of ASCII units that eight start with ends at the first unit that
// is none, wherever it lies, and the bytes of the run are the units'.
TEST(word_bytes, an_ascii_run_of_eight_units_ends_at_the_first_unit_past_it)
{
    const uint16_t stops[] = {0, 0x80, 0x100, 0xFF, 0x4100, 0xFFFF};
    for (const uint16_t stop : stops) {
        // Place 8 plants no stop, so the run is all eight units, the last of them 0x7F, the
        // highest that still counts.
        for (int place = 0; place <= 8; place++) {
            uint16_t units[8] = {'A', 'b', 'c', 'd', 'e', 'f', 'g', 0x7F};
            if (place < 8)
                units[place] = stop;
            uint64_t bytes;
            const int run = ascii_unit_run(units, &bytes);
            EXPECT_EQ(run, place) << stop;
            for (int i = 0; i < run; i++)
                EXPECT_EQ(bytes >> 8 * i & 0xFF, units[i]) << stop << " " << place;
        }
    }
    EXPECT_EQ(word_low_bytes(0x1122334455667788u, 3), 0x667788u);
    // The whole word and none of it are the edges, as a shift by all 64 bits is undefined in C++.
    EXPECT_EQ(word_low_bytes(0x1122334455667788u, 8), 0x1122334455667788u);
    EXPECT_EQ(word_low_bytes(0x1122334455667788u, 0), 0u);
}

TEST(word_bytes, the_first_byte_sought_is_found_in_every_place)
{
    for (size_t n = 0; n <= 200; n++) {
        // A line feed just past the n bytes is never looked at.
        std::string text = plain_text(n) + "\n";
        EXPECT_EQ(chunks_find_byte(text.data(), text.data() + n, '\n'), nullptr) << n;
        for (size_t k = 0; k < n; k++) {
            std::string t = text;
            t[k] = '\n';
            if (k + 1 < n)
                t[n - 1] = '\n'; // a later one too
            EXPECT_EQ(chunks_find_byte(t.data(), t.data() + n, '\n'), t.data() + k)
                << n << " " << k;
        }
    }
}

#if defined(__SSE2__)
constexpr bool vector_compare = true;
#else
constexpr bool vector_compare = false;
#endif

TEST(word_bytes, plain_chunks_are_equal_only_when_every_byte_is_and_none_is_special)
{
    const char special[] = {'\0', '\x01', '\x1F', '\x7F', '\\', '/'};
    const char ordinary[] = {' ', '\x80', '\xFF', '.', 'A'};
    for (size_t n = 0; n <= 70; n++) {
        const std::string a = plain_text(n);
        // False does not mean that the texts differ: under 16 bytes, or without SSE2, equal texts
        // give it too, so only true settles anything.
        EXPECT_EQ(chunks_plain_equal(a.data(), a.data(), n), vector_compare && n >= 16) << n;
        for (size_t k = 0; k < n; k++) {
            std::string b = a;
            b[k] = 'x';
            EXPECT_FALSE(chunks_plain_equal(a.data(), b.data(), n)) << n << " " << k;
            // Both arguments are the same text, so the special byte alone must cause the false.
            for (char c : special) {
                std::string s = a;
                s[k] = c;
                EXPECT_FALSE(chunks_plain_equal(s.data(), s.data(), n)) << n << " " << k;
            }
            // A space is one past 0x1F, '.' is one before '/', and 0x80 and 0xFF are negative as
            // signed chars, so a limit off by one or a signed comparison would show here.
            for (char c : ordinary) {
                std::string s = a;
                s[k] = c;
                EXPECT_EQ(chunks_plain_equal(s.data(), s.data(), n), vector_compare && n >= 16)
                    << n << " " << k << " " << int(c);
            }
        }
    }
}

} // namespace
