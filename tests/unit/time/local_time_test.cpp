// From stamp to moment: exact results in two zones, the carry rule for
// out-of-range fields, and a round trip over every valid date.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "packed_stamp.h"
#include "stamp/stamp_number.h"
#include "time/local_clock.h"
#include "time/local_time.h"

namespace
{

void use_zone(const char *zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

std::string local_text(time_t t)
{
    struct tm tm;
    char text[32];
    localtime_r(&t, &tm);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

time_t from_number(int32_t number)
{
    return stamp_to_time(stamp_from_number(number));
}

struct moment_case {
    int32_t number;
    time_t in_utc;
    time_t in_berlin;
};

// A test may clear the whole environment (glibc and musl then make environ
// null): TZ is unset then, /etc/localtime, and TZ set again is followed.
TEST(local_clock, follows_an_environment_cleared_and_set_again)
{
    std::vector<std::string> saved;
    for (char **e = environ; *e != nullptr; e++)
        saved.emplace_back(*e);
    long offset = 1;
    use_zone("Asia/Kolkata");
    ASSERT_EQ(utc_offset_at(1700000000, &offset), clock_ok);
    EXPECT_EQ(offset, 19800);
    ASSERT_EQ(clearenv(), 0);
    tzset();
    const time_t when = 1700000000;
    struct tm tm;
    ASSERT_NE(localtime_r(&when, &tm), nullptr);
    EXPECT_EQ(utc_offset_at(when, &offset), clock_ok);
    EXPECT_EQ(offset, tm.tm_gmtoff);
    use_zone("America/New_York");
    EXPECT_EQ(utc_offset_at(when, &offset), clock_ok);
    EXPECT_EQ(offset, -18000);
    clearenv();
    for (const std::string &entry : saved) {
        const size_t eq = entry.find('=');
        if (eq != std::string::npos)
            setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
}

// TZ changed without a call of tzset, as a test or a caller may: the next
// reading is in the new zone, a zone file's name or a rule, as the C
// library alone would read it only after tzset.
TEST(local_clock, follows_tz_set_without_tzset)
{
    const struct {
        const char *tz;
        long offset; // at 2023-11-14 22:13:20 UTC
    } zones[] = {{"Asia/Kolkata", 19800}, {"America/New_York", -18000},
                 {"XXX-3:30", 12600},     {"UTC", 0},
                 {"Europe/Berlin", 3600}, {"EST5EDT", -18000}};
    use_zone("UTC");
    for (const auto &z : zones) {
        SCOPED_TRACE(z.tz);
        setenv("TZ", z.tz, 1);
        long offset = 1;
        EXPECT_EQ(utc_offset_at(1700000000, &offset), clock_ok);
        EXPECT_EQ(offset, z.offset);
    }
}

TEST(stamp_to_time, exact_moments_in_two_zones)
{
    const moment_case cases[] = {
        {471949312, 757425600, 757422000}, // 1994-01-01 12:00:00
        {static_cast<int32_t>(0x1CE16000), 773064000,
         773056800},                           // 1994-07-01 12:00:00, summer time
        {-2145320960, 2335219200, 2335215600}, // 2044-01-01 00:00:00
        {-6307971, 4354819198, 4354815598},    // 2107-12-31 23:59:58
        {0, 312768000, 312764400},             // 1979-11-30 00:00:00
        {-1, 4362710642, 4362703442},          // 2108-04-01 08:04:02
    };
    for (const moment_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "number " << c.number);
        use_zone("UTC");
        EXPECT_EQ(from_number(c.number), c.in_utc);
        use_zone("Europe/Berlin");
        EXPECT_EQ(from_number(c.number), c.in_berlin);
    }
}

TEST(stamp_from_time, holds_1980_to_2107_and_rounds_seconds_down)
{
    use_zone("UTC");
    struct edge {
        time_t when;
        bool held;
        uint32_t number;
    };
    const edge edges[] = {
        {315532799, false, 0},           // 1979-12-31 23:59:59
        {315532800, true, 0x00210000u},  // 1980-01-01 00:00:00
        {757425601, true, 471949312u},   // 1994-01-01 12:00:01
        {4354819199, true, 4288659325u}, // 2107-12-31 23:59:59
        {4354819200, false, 0},          // 2108-01-01 00:00:00
    };
    for (const edge &e : edges) {
        SCOPED_TRACE(testing::Message() << "time " << e.when);
        file_stamp stamp = {};
        EXPECT_EQ(stamp_from_time(e.when, &stamp), e.held);
        if (e.held) {
            EXPECT_EQ(number_from_stamp(stamp), e.number);
        }
    }
}

int days_in_month(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// A clock change lies within two hours of t.
bool near_clock_change(time_t t)
{
    struct tm before, after;
    const time_t earlier = t - 7200;
    const time_t later = t + 7200;
    localtime_r(&earlier, &before);
    localtime_r(&later, &after);
    return before.tm_isdst != after.tm_isdst;
}

TEST(stamp_to_time, round_trips_every_valid_date)
{
    struct clock {
        int hour, minute, second;
    };
    const clock times[] = {{0, 0, 0}, {2, 30, 0}, {12, 34, 56}, {23, 59, 58}};
    for (const char *zone : {"UTC", "Europe/Berlin"}) {
        use_zone(zone);
        int skipped = 0;
        for (int year = 1980; year <= 2107; year++)
            for (int month = 1; month <= 12; month++)
                for (int day = 1; day <= days_in_month(year, month); day++)
                    for (const clock &c : times) {
                        const file_stamp stamp = pack(year, month, day, c.hour, c.minute, c.second);
                        const time_t t = stamp_to_time(stamp);
                        struct tm tm;
                        ASSERT_NE(localtime_r(&t, &tm), nullptr);
                        const bool same = tm.tm_year + 1900 == year && tm.tm_mon + 1 == month &&
                                          tm.tm_mday == day && tm.tm_hour == c.hour &&
                                          tm.tm_min == c.minute && tm.tm_sec == c.second;
                        if (!same && near_clock_change(t)) {
                            skipped++; // that wall-clock time does not exist there
                            continue;
                        }
                        ASSERT_TRUE(same) << zone << ": " << year << "-" << month << "-" << day
                                          << " " << c.hour << ":" << c.minute << ":" << c.second
                                          << " came back as " << local_text(t);
                        file_stamp back;
                        ASSERT_TRUE(stamp_from_time(t, &back));
                        ASSERT_EQ(number_from_stamp(back), number_from_stamp(stamp));
                    }
        if (std::string(zone) == "UTC") {
            EXPECT_EQ(skipped, 0);
        } else
            EXPECT_GT(skipped, 0) << "spring-forward gaps exist in " << zone;
    }
}

} // namespace
