// datomark-number run as a child process: encoding, decoding, reading a
// file's date, and the way through datomark and back.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"

namespace
{

// Runs the datomark-number program as a child process and checks its exit status, standard output
// and standard error exactly. Each call goes through one helper that passes the time zone, UTC
// unless a test names another, so expected numbers do not depend on the machine's own zone.
// Successful calls are checked from tables of arguments and output, while refusals are checked in
// loops of their own. The last tests work on a real file in a scratch directory, and the final one
// feeds each program's result into the next.
run_result number_tool(const std::vector<std::string> &args, const char *zone = "UTC")
{
    return run_program(DATOMARK_NUMBER_PATH, args, zone);
}

struct output_case {
    std::vector<std::string> args;
    std::string out;
};

// Success also means a silent stderr, so a note such as "(sets ...)" has to arrive on stdout.
void expect_outputs(const std::vector<output_case> &cases, const char *zone = "UTC")
{
    for (const output_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "arguments " << testing::PrintToString(c.args));
        const run_result r = number_tool(c.args, zone);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(number_program, encodes_local_dates_and_times)
{
    // The date fills the high 16 bits and the time the low 16: 1994-01-01 is (14 << 9 | 1 << 5 |
    // 1) = 7201, and 7201 * 65536 + (12 << 11) = 471949312. Seconds are stored halved, so 12:00:01
    // gives the same number. From 2044 the top bit is set, and the number is still printed
    // unsigned.
    expect_outputs({
        {{"1994-01-01", "12:00"}, "471949312\n"},
        {{"1994-01-01", "12:00:01"}, "471949312\n"},
        {{"2044-01-01"}, "2149646336\n"},
        {{"2107-12-31", "23:59:58"}, "4288659325\n"},
        {{"1980-01-01", "00:00:00"}, "2162688\n"},
    });
}

TEST(number_program, encodes_unix_times_in_the_local_zone)
{
    expect_outputs({
        {{"@757425600"}, "471949312\n"},   // 1994-01-01 12:00:00 UTC
        {{"@757425601"}, "471949312\n"},   // an odd second rounds down
        {{"@315532800"}, "2162688\n"},     // 1980-01-01 00:00:00
        {{"@4354819199"}, "4288659325\n"}, // 2107-12-31 23:59:59
    });
    expect_outputs({{{"@757425600"}, "471951360\n"}}, "Europe/Berlin"); // 13:00 there
    // The first two lie one second outside the range at either end; the last is too large for 64
    // bits.
    for (const char *bad : {"@315532799", "@4354819200", "@", "@abc", "@12x", "@ 5", "@+5",
                            "@99999999999999999999"}) {
        SCOPED_TRACE(bad);
        const run_result r = number_tool({bad});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  std::string("datomark-number: not a Unix time from 1980 to 2107: ") + bad + "\n");
    }
    EXPECT_EQ(number_tool({"@757425600", "12:00"}).status, 1) << "a Unix time takes no TIME";
}

TEST(number_program, refuses_impossible_dates_and_times)
{
    const std::vector<std::vector<std::string>> calls = {
        {"2023-02-29"},
        {"2024-13-01"},
        {"1979-12-31"},
        {"2108-01-01"},
        {"2024-1-1"},
        {""},
        {"1994-01-01", "24:00"},
        {"1994-01-01", "12:60"},
        {"1994-01-01", "12:00:60"},
        {"1994-01-01", "noon"},
    };
    for (const auto &args : calls) {
        // In the two-argument calls the date is valid, so the message must name the time.
        const std::string &bad = args.size() == 2 ? args[1] : args[0];
        SCOPED_TRACE(testing::Message() << "bad argument \"" << bad << "\"");
        const run_result r = number_tool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // On an empty string find() gives npos and size() - 1 wraps to the same value, so the next
        // check would pass without this one.
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
        EXPECT_EQ(r.err.substr(r.err.size() - bad.size() - 3), ": " + bad + "\n");
    }
}

TEST(number_program, decodes_as_stored_and_as_set)
{
    // Negative input is the same 32 bits read as signed: 4288659325 - 4294967296 = -6307971.
    // Fields out of range are shown as stored, then carried over: month 0, day 0 of 1980 becomes
    // 1979-11-30. In "12abc" the leading 12 counts, giving 24 seconds.
    expect_outputs({
        {{"-d", "471949312"}, "1994-01-01 12:00:00\n"},
        {{"-d", "-6307971"}, "2107-12-31 23:59:58\n"},
        {{"-d", "0"}, "1980-00-00 00:00:00 (sets 1979-11-30 00:00:00)\n"},
        {{"-d", "-1"}, "2107-15-31 31:63:62 (sets 2108-04-01 08:04:02)\n"},
        {{"-d", "12abc"}, "1980-00-00 00:00:24 (sets 1979-11-30 00:00:24)\n"},
    });
    // 02:30 does not exist on the day summer time starts.
    expect_outputs({{{"-d", "1484723136"}, "2024-03-31 02:30:00 (sets 2024-03-31 03:30:00)\n"}},
                   "Europe/Berlin");
}

class number_of_file : public scratch_dir
{
};

TEST_F(number_of_file, reads_the_modification_time)
{
    const std::string file = make_file("f", 0644);
    // The two times differ, so a number taken from the access time would not match.
    set_times(file, 1000000000, 757425601); // 1994-01-01 12:00:01 UTC
    expect_outputs({{{"-f", file}, "471949312\n"}});
    expect_outputs({{{"-f", file}, "471951360\n"}}, "Europe/Berlin"); // 13:00:01 there

    set_times(file, 1000000000, 315532799); // 1979-12-31 23:59:59 UTC
    const std::string missing = dir + "/missing";
    for (const std::string &name : {file, missing}) {
        SCOPED_TRACE(name);
        const run_result r = number_tool({"-f", name});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    }
}

// Date to number, datomark stamps a file, the file's number, and the
// number's date, for dates spread over the whole range.
TEST_F(number_of_file, round_trips_through_datomark)
{
    const std::string file = make_file("f", 0644);
    const time_t first = 315532800; // 1980-01-01 UTC
    const time_t last = 4354732800; // 2107-12-31 UTC
    std::vector<time_t> days;
    // The loop stops short of the last day, which is then added once, so both ends of the range
    // are tested.
    for (time_t day = first; day < last; day += 211 * 86400)
        days.push_back(day);
    days.push_back(last);
    // Even seconds survive the halving, and neither time falls in Berlin's skipped hour, so -d
    // must return the exact text with no "(sets ...)" note.
    for (const char *zone : {"UTC", "Europe/Berlin"})
        for (const time_t day : days)
            for (const char *time : {"00:00:00", "13:37:42"}) {
                struct tm tm;
                // The date is only a calendar label here, so it is made in UTC whatever zone the
                // child gets.
                gmtime_r(&day, &tm);
                char date[16];
                strftime(date, sizeof date, "%Y-%m-%d", &tm);
                SCOPED_TRACE(testing::Message() << zone << " " << date << " " << time);

                const run_result number = number_tool({date, time}, zone);
                ASSERT_EQ(number.status, 0);
                const std::string n = number.out.substr(0, number.out.size() - 1);
                // The file is reused and still holds the previous round's time, so a failed stamp
                // ends the test before that is read back.
                ASSERT_EQ(run_program(DATOMARK_PATH, {file, n}, zone).status, 0);
                EXPECT_EQ(number_tool({"-f", file}, zone).out, number.out);
                EXPECT_EQ(number_tool({"-d", n}, zone).out, std::string(date) + " " + time + "\n");
            }
}

} // namespace
