// Out-of-range fields carry into the next larger field, in the zone the
// test runs in (ctest runs it in UTC and in Europe/Berlin), on every system.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string>

#include "packed_stamp.h"
#include "stamp/stamp_number.h"
#include "time/local_clock.h"
#include "time/local_time.h"
#include "time/stamp_text.h"

namespace
{

struct carry_case {
    file_stamp stamp;
    const char *sets;
};

TEST(stamp_to_time, out_of_range_fields_carry_into_the_next_field)
{
    const carry_case cases[] = {
        {pack(1994, 3, 0, 12, 0, 0), "1994-02-28 12:00:00"},  // day 0
        {pack(1996, 3, 0, 12, 0, 0), "1996-02-29 12:00:00"},  // day 0, leap year
        {pack(1994, 4, 31, 12, 0, 0), "1994-05-01 12:00:00"}, // day 31 of a short month
        {pack(1995, 2, 29, 12, 0, 0), "1995-03-01 12:00:00"},
        {pack(1994, 0, 15, 12, 0, 0), "1993-12-15 12:00:00"}, // month 0
        {pack(1994, 13, 1, 12, 0, 0), "1995-01-01 12:00:00"},
        {pack(1994, 15, 31, 12, 0, 0), "1995-03-31 12:00:00"},
        {pack(1994, 1, 1, 24, 0, 0), "1994-01-02 00:00:00"},
        {pack(1994, 12, 31, 31, 0, 0), "1995-01-01 07:00:00"},
        {pack(1994, 1, 1, 12, 60, 0), "1994-01-01 13:00:00"},
        {pack(1994, 1, 1, 12, 63, 0), "1994-01-01 13:03:00"},
        {pack(1994, 1, 1, 12, 59, 60), "1994-01-01 13:00:00"}, // seconds field 30
        {pack(1994, 1, 1, 12, 59, 62), "1994-01-01 13:00:02"}, // seconds field 31
        {stamp_from_number(0), "1979-11-30 00:00:00"},
        {stamp_from_number(-1), "2108-04-01 08:04:02"},
    };
    for (const carry_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "expecting " << c.sets);
        stamp_fields fields;
        ASSERT_EQ(local_fields(stamp_to_time(c.stamp), &fields), clock_ok);
        char text[stamp_text_size];
        format_stamp_fields(fields, text);
        EXPECT_EQ(std::string(text), c.sets);
    }
}

} // namespace
