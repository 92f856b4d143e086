// Dates and times as text: what is accepted, and text to number and back
// for every date the format holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "stamp/stamp_number.h"
#include "time/stamp_text.h"

namespace
{

struct text_case {
    const char *text;
    bool valid;
};

using text_reader = int (*)(const char *, stamp_fields *) noexcept;

// A refused text must leave every field as it was.
void expect_reads(text_reader read, std::initializer_list<text_case> cases)
{
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.text);
        const stamp_fields before = {1, 2, 3, 4, 5, 6};
        stamp_fields f = before;
        EXPECT_EQ(read(c.text, &f) == 0, c.valid);
        if (!c.valid) {
            EXPECT_TRUE(f == before);
        }
    }
}

TEST(read_stamp_date, accepts_only_real_dates_in_range)
{
    expect_reads(read_stamp_date,
                 {
                     {"1980-01-01", true},  {"2107-12-31", true},   {"2024-02-29", true},
                     {"2000-02-29", true},  {"1979-12-31", false},  {"2108-01-01", false},
                     {"2023-02-29", false}, {"2100-02-29", false},  {"2024-04-31", false},
                     {"2024-13-01", false}, {"2024-00-10", false},  {"2024-01-00", false},
                     {"2024-1-01", false},  {"2024-01-1", false},   {"2024-01-01x", false},
                     {"2024/01/01", false}, {" 2024-01-01", false}, {"", false},
                     {"+024-01-01", false},
                 });
}

TEST(read_stamp_time, accepts_only_real_times_of_day)
{
    expect_reads(read_stamp_time, {
                                      {"00:00", true},
                                      {"23:59:59", true},
                                      {"12:00:00", true},
                                      {"24:00", false},
                                      {"12:60", false},
                                      {"12:00:60", false},
                                      {"1:00", false},
                                      {"12:00:", false},
                                      {"12:00:00:00", false},
                                      {"12", false},
                                      {"12-00", false},
                                      {"", false},
                                      {"12:0a", false},
                                  });
}

TEST(read_stamp_text, reads_the_worked_examples)
{
    struct example {
        const char *date, *time;
        uint32_t number;
    };
    const example examples[] = {
        {"1994-01-01", "12:00", 471949312},
        {"2044-01-01", "00:00:00", 2149646336u},
        {"2107-12-31", "23:59:58", 4288659325u},
        {"2107-12-31", "23:59:59", 4288659325u}, // an odd second rounds down
    };
    for (const example &e : examples) {
        SCOPED_TRACE(testing::Message() << e.date << " " << e.time);
        stamp_fields f = {};
        ASSERT_EQ(read_stamp_date(e.date, &f), 0);
        ASSERT_EQ(read_stamp_time(e.time, &f), 0);
        EXPECT_EQ(number_from_stamp(stamp_from_fields(f)), e.number);
    }
}

TEST(format_stamp_fields, shows_fields_as_stored)
{
    char text[stamp_text_size];
    format_stamp_fields(fields_from_stamp(stamp_from_number(-1)), text);
    EXPECT_STREQ(text, "2107-15-31 31:63:62");
    format_stamp_fields(fields_from_stamp(stamp_from_number(0)), text);
    EXPECT_STREQ(text, "1980-00-00 00:00:00");
}

TEST(read_stamp_text, every_date_goes_to_its_number_and_back)
{
    const char *times[] = {"00:00:00", "12:34:56", "23:59:58"};
    int dates = 0;
    for (int year = 1980; year <= 2107; year++)
        for (int month = 1; month <= 12; month++)
            for (int day = 1; day <= 31; day++) {
                char date[16];
                snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
                stamp_fields f = {};
                if (read_stamp_date(date, &f) != 0)
                    continue; // not a calendar date; the tables above cover refusals
                dates++;
                for (const char *time : times) {
                    ASSERT_EQ(read_stamp_time(time, &f), 0);
                    const uint32_t number = number_from_stamp(stamp_from_fields(f));
                    char back[stamp_text_size];
                    format_stamp_fields(
                        fields_from_stamp(stamp_from_number(static_cast<int32_t>(number))), back);
                    ASSERT_EQ(std::string(back), std::string(date) + " " + time);
                }
            }
    EXPECT_EQ(dates, 46751) << "every day from 1980-01-01 to 2107-12-31";
}

} // namespace
