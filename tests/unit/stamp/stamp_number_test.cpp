// Reading the special number: the fixed cases, then random texts against
// a model that computes the same value a different way.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "stamp/stamp_number.h"

namespace
{

struct parse_case {
    const char *text;
    uint32_t bits;
};

const parse_case parse_cases[] = {
    {"", 0},
    {"abc", 0},
    {"-", 0},
    {"+", 0},
    {"471949312", 471949312},
    {"12abc", 12},
    {"1e3", 1},
    {"0x1C216000", 0},
    {"+5", 5},
    {"-0", 0},
    {"--5", 0},
    {"+-5", 0},
    {"-+5", 0},
    {"- 5", 0},
    {"+ 5", 0},
    {" \t\n\v\f\r-5", 0xFFFFFFFBu},
    {"\t  +7 8", 7},
    {"\xA0"
     "5",
     0}, // a non-breaking space is not a blank here
    {"5 ", 5},
    {"-1", 0xFFFFFFFFu},
    {"4294967295", 0xFFFFFFFFu},
    {"4294967296", 0},
    {"4294967297", 1},
    {"2149646336", 2149646336u},
    {"-2145320960", 2149646336u},
    {"4288659325", 4288659325u},
    {"-6307971", 4288659325u},
    {"2147483648", 0x80000000u},
    {"-2147483648", 0x80000000u},
    {"00000000000000000000471949312", 471949312},
    {"99999999999999999999", 1661992959u}, // 10^20 - 1 mod 2^32
};

TEST(parse_stamp_number, fixed_cases)
{
    for (const parse_case &c : parse_cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
        EXPECT_EQ(static_cast<uint32_t>(parse_stamp_number(c.text)), c.bits);
    }
}

// Horner from the least significant digit, with powers of ten reduced
// mod 2^32 in 64-bit arithmetic: a different road to the same value.
uint32_t model_parse(const std::string &text)
{
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos)
        return 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        i++;
    }
    size_t end = text.find_first_not_of("0123456789", i);
    if (end == std::string::npos)
        end = text.size();
    const uint64_t mod = 1ull << 32;
    uint64_t value = 0;
    uint64_t power = 1;
    for (size_t k = end; k > i; k--) {
        value = (value + static_cast<uint64_t>(text[k - 1] - '0') * power) % mod;
        power = power * 10 % mod;
    }
    return static_cast<uint32_t>(negative ? (mod - value) % mod : value);
}

TEST(parse_stamp_number, matches_model_on_random_texts)
{
    const std::string alphabet =
        "0123456789012345678901234567890123456789+-+- \t\n\v\f\rx.e\xA0\x01";
    std::mt19937 random(20261222);
    std::uniform_int_distribution<size_t> length(0, 30);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int n = 0; n < 200000; n++) {
        std::string text(length(random), ' ');
        for (char &c : text)
            c = alphabet[pick(random)];
        ASSERT_EQ(static_cast<uint32_t>(parse_stamp_number(text.c_str())), model_parse(text))
            << "text \"" << text << "\"";
    }
}

TEST(stamp_from_number, splits_low_and_high_words)
{
    const file_stamp s = stamp_from_number(471949312);
    EXPECT_EQ(s.time_word, 0x6000);
    EXPECT_EQ(s.date_word, 0x1C21);

    const file_stamp all = stamp_from_number(-1);
    EXPECT_EQ(all.time_word, 0xFFFF);
    EXPECT_EQ(all.date_word, 0xFFFF);

    const file_stamp last = stamp_from_number(-6307971);
    EXPECT_EQ(last.time_word, 0xBF7D);
    EXPECT_EQ(last.date_word, 0xFF9F);
}

TEST(stamp_from_number, has_the_bytes_of_the_number_in_little_endian_order)
{
    const file_stamp s = stamp_from_number(0x1C216000);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&s);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x60);
    EXPECT_EQ(bytes[2], 0x21);
    EXPECT_EQ(bytes[3], 0x1C);
}

TEST(fields_from_stamp, unpacks_without_checking_ranges)
{
    const stamp_fields f = fields_from_stamp(stamp_from_number(471949312));
    EXPECT_EQ(f.year, 1994);
    EXPECT_EQ(f.month, 1);
    EXPECT_EQ(f.day, 1);
    EXPECT_EQ(f.hour, 12);
    EXPECT_EQ(f.minute, 0);
    EXPECT_EQ(f.second, 0);

    const stamp_fields top = fields_from_stamp(stamp_from_number(-1));
    EXPECT_EQ(top.year, 2107);
    EXPECT_EQ(top.month, 15);
    EXPECT_EQ(top.day, 31);
    EXPECT_EQ(top.hour, 31);
    EXPECT_EQ(top.minute, 63);
    EXPECT_EQ(top.second, 62);
}

} // namespace
