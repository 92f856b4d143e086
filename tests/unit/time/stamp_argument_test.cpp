// NUMBER as the image tools read it: strict decimal or @EPOCH, and what
// each form gives as words and as a moment.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include "time/stamp_argument.h"
#include "time/stamp_text.h"

namespace
{

struct argument_case {
    const char *text;
    argument_result result;
    uint32_t number; // the words, when read
    time_t moment;   // in UTC, when read
};

TEST(read_stamp_argument, takes_decimal_or_epoch_and_nothing_else)
{
    setenv("TZ", "UTC", 1);
    tzset();
    const argument_case cases[] = {
        {"471949312", argument_ok, 471949312u, 757425600},
        {"+471949312", argument_ok, 471949312u, 757425600},
        {"-2145320960", argument_ok, 2149646336u, 2335219200}, // 2044-01-01, as datomark wraps
        {"4294967296", argument_ok, 0u, 312768000},            // wraps to 0: 1979-11-30
        {"0", argument_ok, 0u, 312768000},
        {"@757425600", argument_ok, 471949312u, 757425600},
        {"@757425601", argument_ok, 471949312u, 757425601}, // words round down, the moment stays
        {"@315532800", argument_ok, 0x00210000u, 315532800},
        {"@4354819199", argument_ok, 4288659325u, 4354819199},
        {"@315532799", argument_out_of_range, 0, 0},
        {"@4354819200", argument_out_of_range, 0, 0},
        {"@-1", argument_out_of_range, 0, 0},
        {"@99999999999999999999", argument_out_of_range, 0, 0},
        {"@-99999999999999999999", argument_out_of_range, 0, 0},
        {"", argument_not_a_number, 0, 0},
        {"+", argument_not_a_number, 0, 0},
        {"-", argument_not_a_number, 0, 0},
        {"--5", argument_not_a_number, 0, 0},
        {" 5", argument_not_a_number, 0, 0},
        {"5 ", argument_not_a_number, 0, 0},
        {"12abc", argument_not_a_number, 0, 0},
        {"abc", argument_not_a_number, 0, 0},
        {"0x1C216000", argument_not_a_number, 0, 0},
        {"1e3", argument_not_a_number, 0, 0},
        {"@", argument_not_a_number, 0, 0},
        {"@-", argument_not_a_number, 0, 0},
        {"@+5", argument_not_a_number, 0, 0},
        {"@ 5", argument_not_a_number, 0, 0},
        {"@12x", argument_not_a_number, 0, 0},
        {"@@5", argument_not_a_number, 0, 0},
    };
    for (const argument_case &c : cases) {
        SCOPED_TRACE(c.text);
        stamp_argument a = {{0x1111, 0x2222}, 42};
        EXPECT_EQ(read_stamp_argument(c.text, &a), c.result);
        if (c.result == argument_ok) {
            EXPECT_EQ(number_from_stamp(a.stamp), c.number);
            EXPECT_EQ(a.moment, c.moment);
        }
    }
}

TEST(read_stamp_argument, reads_epoch_in_the_local_zone)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    stamp_argument a;
    ASSERT_EQ(read_stamp_argument("@757425600", &a), argument_ok);
    EXPECT_EQ(number_from_stamp(a.stamp), 471951360u); // 13:00 there
    EXPECT_EQ(a.moment, 757425600);
    ASSERT_EQ(read_stamp_argument("471951360", &a), argument_ok);
    EXPECT_EQ(a.moment, 757425600);
}

// LIMIT as a date: packed as datomark-number packs DATE and TIME, seconds
// down to even, its moment that number's; NUMBER and @EPOCH as before.
TEST(read_stamp_limit, takes_a_date_and_time_besides_number_and_epoch)
{
    setenv("TZ", "UTC", 1);
    tzset();
    const argument_case cases[] = {
        {"2000-06-15 12:34:57", argument_ok, 684680284u, 961072496},
        {"2000-06-15 12:34", argument_ok, 684680256u, 961072440},
        {"2024-02-29", argument_ok, 1482489856u, 1709164800},
        {"1980-01-01", argument_ok, 0x00210000u, 315532800},
        {"2107-12-31 23:59:59", argument_ok, 4288659325u, 4354819198},
        {"471949312", argument_ok, 471949312u, 757425600},
        {"@757425601", argument_ok, 471949312u, 757425601},
        {"@315532799", argument_out_of_range, 0, 0},
        {"1979-12-31", argument_not_a_date, 0, 0},
        {"2108-01-01 00:00", argument_not_a_date, 0, 0},
        {"2023-02-29", argument_not_a_date, 0, 0},
        {"2020-01-01 23:60", argument_not_a_time, 0, 0},
        {"2020-01-01 24:00:00", argument_not_a_time, 0, 0},
        {"2020-01-01 ", argument_not_a_number, 0, 0},
        {"2020-01-01 12:00:", argument_not_a_number, 0, 0},
        {"2020-01-01 12:00:00:00", argument_not_a_number, 0, 0},
        {"2020-01-01x", argument_not_a_number, 0, 0},
        {"2020-01", argument_not_a_number, 0, 0},
    };
    for (const argument_case &c : cases) {
        SCOPED_TRACE(c.text);
        stamp_argument a = {{0x1111, 0x2222}, 42};
        EXPECT_EQ(read_stamp_limit(c.text, &a), c.result);
        if (c.result == argument_ok) {
            EXPECT_EQ(number_from_stamp(a.stamp), c.number);
            EXPECT_EQ(a.moment, c.moment);
        }
    }
}

TEST(format_stamp_number, is_the_unsigned_decimal)
{
    const struct {
        int32_t number;
        const char *text;
    } cases[] = {{0, "0"},
                 {9, "9"},
                 {471949312, "471949312"},
                 {-1, "4294967295"},
                 {-2145320960, "2149646336"}};
    for (const auto &c : cases) {
        char text[number_text_size];
        format_stamp_number(stamp_from_number(c.number), text);
        EXPECT_STREQ(text, c.text);
    }
}

} // namespace
