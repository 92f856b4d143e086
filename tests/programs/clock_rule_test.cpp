// The clock-change table through the built programs: the moment datomark
// gives a real file and what datomark-number -d says it sets; and TZ values
// named like rules, or with TZDIR, read as glibc reads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "clock_rule_cases.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace
{

class clock_rule : public scratch_dir
{
};

TEST_F(clock_rule, stamps_and_decodes_by_the_offset_before_a_change)
{
    const std::string file = make_file("f", 0644);
    for (const rule_case &c : rule_cases) {
        const std::string number = number_of(c.wall);
        SCOPED_TRACE(testing::Message()
                     << c.zone << " " << shown_by_decode(c) << " (" << number << ")");

        const run_result stamp = run_program(DATOMARK_PATH, {file, number}, c.zone);
        EXPECT_EQ(stamp.status, 0);
        EXPECT_EQ(stat_of(file).st_mtim.tv_sec, c.utc);

        const run_result decode = run_program(DATOMARK_NUMBER_PATH, {"-d", number}, c.zone);
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.out, shown_by_decode(c) + "\n");
    }
}

} // namespace

namespace
{

// TZ values, and zone folders, that musl and glibc read differently unless
// the programs read them as glibc does.
class zone_names : public scratch_dir
{
  protected:
    void SetUp() override
    {
        scratch_dir::SetUp();
        // A folder with zones of these names holding other zones' data, a
        // folder with nothing, and one whose posixrules is Berlin's (its
        // transitions are given in UTC).
        with_zones = dir + "/with-zones";
        empty = dir + "/empty";
        berlin_rules = dir + "/berlin-rules";
        for (const std::string &d : {with_zones, with_zones + "/Europe", empty, berlin_rules})
            std::filesystem::create_directory(d);
        copy_zone("America/Chicago", with_zones + "/EST5EDT");
        copy_zone("Europe/Lisbon", with_zones + "/Europe/Berlin");
        copy_zone("America/New_York", with_zones + "/posixrules");
        copy_zone("Europe/Berlin", berlin_rules + "/posixrules");
    }

    static void copy_zone(const std::string &zone, const std::string &to)
    {
        std::filesystem::copy_file("/usr/share/zoneinfo/" + zone, to);
    }

    std::string with_zones, empty, berlin_rules;
};

// 12:00 UTC on the 15th of January, April, July and October: a day or more
// from every change these zones make, so each moment's wall-clock time
// names that moment alone. From before the US rules of 1987 and 2007 to
// past 2037, where the tz database's files hand over to their footer rule.
std::vector<time_t> moments_to_read()
{
    std::vector<time_t> moments;
    for (int year : {1980, 1986, 1990, 2006, 2021, 2037, 2038, 2040, 2075, 2107})
        for (int month : {1, 4, 7, 10}) {
            struct tm tm = {};
            tm.tm_year = year - 1900;
            tm.tm_mon = month - 1;
            tm.tm_mday = 15;
            tm.tm_hour = 12;
            moments.push_back(timegm(&tm));
        }
    return moments;
}

// The wall-clock fields glibc gives each moment in a fresh process: a child
// of this test, which has read no zone yet. (glibc keeps an offset from one
// reading of a rule without dates to the next, so a second reading in one
// process can differ from the first, which is what a program run sees.)
std::vector<struct tm> read_by_glibc(const char *zone, const char *tzdir,
                                     const std::vector<time_t> &moments)
{
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        setenv("TZ", zone, 1);
        if (tzdir != nullptr)
            setenv("TZDIR", tzdir, 1);
        else
            unsetenv("TZDIR");
        tzset();
        for (time_t t : moments) {
            struct tm tm = {};
            localtime_r(&t, &tm);
            if (write(p[1], &tm, sizeof tm) != sizeof tm)
                _exit(1);
        }
        _exit(0);
    }
    close(p[1]);
    std::vector<struct tm> fields(moments.size());
    size_t got = 0;
    const size_t want = fields.size() * sizeof(struct tm);
    for (ssize_t n; got < want && (n = read(p[0], reinterpret_cast<char *>(fields.data()) + got,
                                            want - got)) > 0;)
        got += static_cast<size_t>(n);
    close(p[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(status, 0);
    return fields;
}

// Every two hours through the days of change: New York's (and so those
// of posixrules) in 1980, 2021 and 2040, where its file hands over to its
// footer, and Berlin's in 2021. Read one way only: near a change a
// wall-clock time may name two moments.
std::vector<time_t> moments_near_changes()
{
    std::vector<time_t> moments;
    for (time_t change :
         std::initializer_list<time_t>{325666800, 341388000, 1615705200, 1636264800, 2215062000,
                                       2235621600, 1616893200, 1635642000})
        for (time_t t = change - 12 * 3600; t <= change + 12 * 3600; t += 2 * 3600)
            moments.push_back(t);
    return moments;
}

std::string at_epoch(time_t t)
{
    std::string at = std::to_string(t);
    at.insert(0, 1, '@');
    return at;
}

TEST_F(zone_names, read_as_glibc_reads_them_in_both_directions)
{
    const struct {
        const char *zone;
        const std::string *tzdir; // nullptr: the system's zone folder
    } zones[] = {
        {"EST5EDT", nullptr}, // files of the tz database
        {"CST6CDT", nullptr},
        {"MST7MDT", nullptr},
        {"PST8PDT", nullptr},
        {":EST5EDT", nullptr},
        {"CET-1CEST", nullptr}, // no file: posixrules, moved to these offsets
        {"CET-1CEST,", nullptr},
        {"XYZ3ABC", nullptr},
        {"<+0330>-3:30<+0430>", nullptr},
        {"EST5EDT,M3.2.0,M11.1.0", nullptr}, // a rule with dates
        {"EST5", nullptr},
        {"America/New_York", nullptr},
        {"Europe/Berlin", nullptr},
        {"UTC", nullptr},
        {"", nullptr},             // glibc reads Universal
        {"Nowhere/Zone", nullptr}, // no file anywhere, no rule: UTC
        {"EST5EDT", &with_zones},  // TZDIR's file of that name, for every name
        {"Europe/Berlin", &with_zones},
        {"CET-1CEST", &with_zones},
        {"CET-1CEST", &empty}, // no posixrules: M3.2.0 and M11.1.0
        {"EST5EDT", &empty},
        {"Europe/Berlin", &empty}, // no file: UTC, where musl alone finds one
        {"CST6CDT", &berlin_rules},
    };
    const std::vector<time_t> moments = moments_to_read();
    const std::string file = make_file("f", 0644);
    for (const auto &z : zones) {
        const char *tzdir = z.tzdir != nullptr ? z.tzdir->c_str() : nullptr;
        const std::vector<struct tm> glibc = read_by_glibc(z.zone, tzdir, moments);
        for (size_t i = 0; i < moments.size(); i++) {
            const struct tm &tm = glibc[i];
            const std::string number = number_of(
                {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
            SCOPED_TRACE(testing::Message() << "TZ=" << z.zone << " TZDIR="
                                            << (tzdir != nullptr ? "(scratch)" : "(unset)") << " @"
                                            << moments[i] << " offset " << tm.tm_gmtoff);

            const run_result stamp =
                run_program(DATOMARK_PATH, {file, number}, z.zone, static_cast<uid_t>(-1), tzdir);
            EXPECT_EQ(stamp.status, 0);
            EXPECT_EQ(stat_of(file).st_mtim.tv_sec, moments[i]);

            const run_result back = run_program(DATOMARK_NUMBER_PATH, {at_epoch(moments[i])},
                                                z.zone, static_cast<uid_t>(-1), tzdir);
            EXPECT_EQ(back.status, 0);
            EXPECT_EQ(back.out, number + "\n");
        }

        const std::vector<time_t> near = moments_near_changes();
        const std::vector<struct tm> glibc_near = read_by_glibc(z.zone, tzdir, near);
        for (size_t i = 0; i < near.size(); i++) {
            const struct tm &tm = glibc_near[i];
            const run_result back = run_program(DATOMARK_NUMBER_PATH, {at_epoch(near[i])}, z.zone,
                                                static_cast<uid_t>(-1), tzdir);
            EXPECT_EQ(back.out, number_of({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                           tm.tm_min, tm.tm_sec}) +
                                    "\n")
                << "TZ=" << z.zone << (tzdir != nullptr ? " with TZDIR" : "") << " @" << near[i]
                << " offset " << tm.tm_gmtoff;
        }
    }
}

} // namespace
