// The text pieces of ZIP listings: UTF-8 checked character by character
// (what is printed as is and what as \ooo), code page 437 to UTF-8, and UTC
// moments by arithmetic.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <time.h>

#include "base/code_page_437.h"
#include "time/utc_text.h"

namespace
{

// Checks three text helpers against tables of known answers, and the UTC text also against
// gmtime_r. The loops add the row's name or input value to a failed check, so a failure points to
// its row. The tests share no state: results go into local buffers that are filled anew for the
// next value.
size_t first_length(const std::string &bytes)
{
    // The byte count goes along, so a lone NUL counts as one byte of input and \xE6\x97 as a
    // character cut short.
    return utf8_character_length(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

TEST(utf8_characters, well_formed_and_ill_formed_sequences)
{
    const struct {
        const char *name;
        std::string bytes;
        size_t length;
    } cases[] = {
        {"ASCII", "a", 1},
        {"NUL", std::string(1, '\0'), 0},
        {"two bytes", "\xC3\xA9", 2},
        {"three bytes", "\xE6\x97\xA5", 3},
        {"four bytes", "\xF0\x9F\x98\x80", 4},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"overlong 2", "\xC0\xAF", 0},
        {"overlong 3", "\xE0\x80\xAF", 0},
        {"overlong 4", "\xF0\x80\x80\xAF", 0},
        {"surrogate", "\xED\xA0\x80", 0},
        {"lone continuation", "\x80", 0},
        {"cut short", "\xE6\x97", 0},
        {"continuation missing", "\xC3(", 0},
        {"0xFF", "\xFF", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(first_length(c.bytes), c.length) << c.name;
}

TEST(code_page_437, bytes_to_utf8)
{
    const struct {
        uint8_t byte;
        const char *utf8;
    } cases[] = {
        {'A', "A"},         {0x82, "\xC3\xA9"}, {0x9E, "\xE2\x82\xA7"},
        {0xE1, "\xC3\x9F"}, {0xFF, "\xC2\xA0"},
    };
    for (const auto &c : cases) {
        // Four bytes hold the longest UTF-8 character but no NUL after it, so the text is built
        // from the returned count: 0x9E gives E2 82 A7 and a count of 3.
        char bytes[4];
        const int n = encode_utf8(code_point_437(c.byte), bytes);
        EXPECT_EQ(std::string(bytes, static_cast<size_t>(n)), c.utf8) << int(c.byte);
    }
}

// Against the C library's gmtime over days that test the calendar.
TEST(utc_text, agrees_with_gmtime)
{
    // 951782400 and 951868799 are the first and last second of 2000-02-29, a leap day in a century
    // year; the last two values are the first second of year 0 and the last of year 9999.
    const int64_t moments[] = {0,          -1,           951782400,   951868799,
                               1714910401, 2147483647,   4102444800,  4354819199,
                               315532800,  -62167219200, 253402300799};
    for (const int64_t m : moments) {
        const time_t t = static_cast<time_t>(m);
        struct tm tm;
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        char expected[64];
        snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        char text[utc_text_size];
        // A fraction of -1 prints none, whereas 0 prints seven zeros.
        format_utc_time(m, -1, text);
        EXPECT_STREQ(text, expected) << m;
    }
}

TEST(utc_text, fractions_and_what_no_year_of_four_digits_holds)
{
    char text[utc_text_size];
    format_utc_time(1500000000, 1234567, text);
    EXPECT_STREQ(text, "2017-07-14T02:40:00.1234567Z");
    format_utc_time(1500000000, 0, text);
    EXPECT_STREQ(text, "2017-07-14T02:40:00.0000000Z");
    // One second past the end of year 9999.
    format_utc_time(253402300800, -1, text);
    EXPECT_STREQ(text, "-");
    format_utc_time(-62167219201, -1, text);
    EXPECT_STREQ(text, "-");
}

} // namespace
