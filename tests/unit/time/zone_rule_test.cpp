// TZ values read as glibc 2.36 reads them, the TZif reader's checks, and
// a date-less rule over a posixrules file moved as glibc moves it.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "time/tz_file.h"
#include "time/zone_rule.h"

namespace
{

struct rule_case {
    const char *text;
    zone_rule_kind kind;
    long standard, daylight; // seconds east
};

// clang-format off
const rule_case rule_cases[] = {
    {"EST5EDT", zone_rule_dateless, -18000, -14400},
    {"CET-1CEST", zone_rule_dateless, 3600, 7200},
    {"CET-1CEST,", zone_rule_dateless, 3600, 7200},        // a lone comma: still no dates
    {"EST5EDT4", zone_rule_dateless, -18000, -14400},
    {"EST5EDT+3", zone_rule_dateless, -18000, -10800},
    {"EST5EDT-", zone_rule_dateless, -18000, -14400},       // a sign alone: an hour ahead
    {"<+0330>-3:30<+0430>", zone_rule_dateless, 12600, 16200},
    {"AAA1:02:03BBB", zone_rule_dateless, -3723, -123},
    {"EST5EDT,M3.2.0,M11.1.0", zone_rule_dated, -18000, -14400},
    {"EST5EDT,,", zone_rule_dated, -18000, -14400},
    {"EST5x", zone_rule_dated, -18000, -18000},
    {"EST5", zone_rule_fixed, -18000, -18000},
    {"AAA25", zone_rule_fixed, -86400, -86400},             // hours capped at 24
    {"AAA1:99:99", zone_rule_fixed, -7199, -7199},          // minutes and seconds at 59
    {"AAA 5", zone_rule_none, 0, 0},                        // the offset must follow the name
    {"UTC", zone_rule_none, 0, 0},
    {"A5", zone_rule_none, 0, 0},                           // names have three letters or more
    {"<AB>5", zone_rule_none, 0, 0},
    {"Europe/Nowhere", zone_rule_none, 0, 0},
    {"", zone_rule_none, 0, 0},
};
// clang-format on

TEST(zone_rule, reads_names_offsets_and_whether_dates_follow_as_glibc_does)
{
    for (const rule_case &c : rule_cases) {
        SCOPED_TRACE(c.text);
        const zone_rule r = zone_rule_read(c.text);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == zone_rule_dated)
            continue; // the C library reads the rest
        EXPECT_EQ(r.standard, c.standard);
        EXPECT_EQ(r.daylight, c.daylight);
    }
}

TEST(zone_rule, writes_a_rule_every_c_library_reads_alike)
{
    char text[96];
    ASSERT_TRUE(zone_rule_text(zone_rule_read("CET-1CEST"), text, sizeof text));
    EXPECT_STREQ(text, "STD-1:00:00DST-2:00:00,M3.2.0/2,M11.1.0/2");
    ASSERT_TRUE(zone_rule_text(zone_rule_read("AAA1:02:03BBB"), text, sizeof text));
    EXPECT_STREQ(text, "STD+1:02:03DST+0:02:03,M3.2.0/2,M11.1.0/2");
    ASSERT_TRUE(zone_rule_text(zone_rule_read("<+0330>-3:30"), text, sizeof text));
    EXPECT_STREQ(text, "STD-3:30:00");
    ASSERT_TRUE(zone_rule_text(zone_rule_read("Europe/Nowhere"), text, sizeof text));
    EXPECT_STREQ(text, "UTC0");
    EXPECT_FALSE(zone_rule_text(zone_rule_read("EST5EDT,M3.2.0,M11.1.0"), text, sizeof text));
    EXPECT_FALSE(zone_rule_text(zone_rule_read("CET-1CEST"), text, 20)); // too small
}

std::vector<uint8_t> zone_file(const char *name)
{
    const std::string bytes = contents_of(std::string("/usr/share/zoneinfo/") + name);
    return {bytes.begin(), bytes.end()};
}

TEST(tz_file, reads_a_zone_of_the_database_with_its_footer)
{
    const std::vector<uint8_t> ny = zone_file("America/New_York");
    ASSERT_GT(ny.size(), 1000u) << "tzdata must be installed";
    tz_file f;
    ASSERT_EQ(tz_file_read(ny.data(), ny.size(), &f), tz_file_ok);
    EXPECT_EQ(f.time_width, 8);
    EXPECT_GT(f.transition_count, 200u);
    ASSERT_NE(f.footer, nullptr);
    EXPECT_EQ(std::string(f.footer, f.footer_length), "EST5EDT,M3.2.0,M11.1.0");
    // 2021-03-14 07:00 UTC, EST becomes EDT.
    bool found = false;
    for (size_t i = 0; i < f.transition_count; i++)
        if (tz_file_transition(f, i) == 1615705200) {
            found = true;
            const tz_file_type t = tz_file_type_at(f, f.type_of[i]);
            EXPECT_EQ(t.offset, -14400);
            EXPECT_TRUE(t.is_dst);
        }
    EXPECT_TRUE(found);
}

TEST(tz_file, refuses_what_glibc_refuses)
{
    const std::vector<uint8_t> ny = zone_file("America/New_York");
    ASSERT_GT(ny.size(), 1000u) << "tzdata must be installed";
    tz_file f;
    // Cut short anywhere before the footer's two bytes: refused.
    for (size_t size = 0; size < ny.size() - 24; size += 7)
        EXPECT_EQ(tz_file_read(ny.data(), size, &f), tz_file_bad) << size;

    std::vector<uint8_t> bad = ny;
    bad[0] = 'X';
    EXPECT_EQ(tz_file_read(bad.data(), bad.size(), &f), tz_file_bad);

    // The first transition of the 64-bit block made to start a type that
    // is not there.
    ASSERT_EQ(tz_file_read(ny.data(), ny.size(), &f), tz_file_ok);
    bad = ny;
    bad[f.type_of - ny.data()] = static_cast<uint8_t>(f.type_count);
    EXPECT_EQ(tz_file_read(bad.data(), bad.size(), &f), tz_file_bad);

    // A daylight flag of 2.
    ASSERT_EQ(tz_file_read(ny.data(), ny.size(), &f), tz_file_ok);
    bad = ny;
    bad[f.types - ny.data() + 4] = 2;
    EXPECT_EQ(tz_file_read(bad.data(), bad.size(), &f), tz_file_bad);

    // A footer that does not open with a newline is no footer.
    bad = ny;
    bad[ny.size() - 24] = 'X';
    ASSERT_EQ(tz_file_read(bad.data(), bad.size(), &f), tz_file_ok);
    EXPECT_EQ(f.footer, nullptr);
}

TEST(tz_file, reads_a_version_1_file_without_footer)
{
    // Header, one transition at 1000 to type 1, two types, "AB\0CD\0".
    std::vector<uint8_t> v1 = {'T', 'Z', 'i', 'f', 0};
    v1.resize(20, 0);
    const uint8_t counts[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 6};
    v1.insert(v1.end(), counts, counts + 24);
    const uint8_t body[] = {0, 0,  3,  232, 1, 0,   0,   0, 0,   0,   0, 0,
                            0, 14, 16, 1,   3, 'A', 'B', 0, 'C', 'D', 0};
    v1.insert(v1.end(), body, body + sizeof body);
    tz_file f;
    ASSERT_EQ(tz_file_read(v1.data(), v1.size(), &f), tz_file_ok);
    EXPECT_EQ(f.time_width, 4);
    ASSERT_EQ(f.transition_count, 1u);
    EXPECT_EQ(tz_file_transition(f, 0), 1000);
    EXPECT_EQ(tz_file_type_at(f, 1).offset, 3600);
    EXPECT_TRUE(tz_file_type_at(f, 1).is_dst);
    EXPECT_EQ(f.footer, nullptr);
    EXPECT_EQ(tz_file_read(v1.data(), v1.size() - 1, &f), tz_file_bad);
}

TEST(zone_table, moves_posixrules_transitions_as_glibc_does)
{
    const std::vector<uint8_t> ny = zone_file("America/New_York");
    tz_file f;
    ASSERT_EQ(tz_file_read(ny.data(), ny.size(), &f), tz_file_ok);
    std::vector<zone_change> changes(f.transition_count);
    zone_table t;
    ASSERT_TRUE(zone_table_build(f, zone_rule_read("CET-1CEST"), changes.data(), &t));

    // New York's 1980 changes, 04-27 07:00 and 10-26 06:00 UTC: glibc moves
    // the one into summer time by standard times, +1 against -5, and the one
    // out of it by the summer offset alone (the offset it kept is 0), which
    // is what date(1) shows for TZ=CET-1CEST.
    const struct {
        int64_t when;
        long offset;
    } readings[] = {
        {0, 3600},           {325688400 - 1, 3600}, {325688400, 7200}, {341395200 - 1, 7200},
        {341395200, 3600},   {1615726800, 7200}, // 2021-03-14 13:00 UTC
        {1636272000, 3600},                      // 2021-11-07 08:00 UTC
        {-5000000000, 3600},                     // before the first transition: standard time
    };
    for (const auto &r : readings) {
        long offset = 0;
        ASSERT_EQ(zone_table_offset(t, r.when, &offset), zone_read_offset) << r.when;
        EXPECT_EQ(offset, r.offset) << r.when;
    }
    long offset = 0;
    EXPECT_EQ(zone_table_offset(t, 2200000000, &offset), zone_read_by_footer); // 2039
}

// A hostile posixrules under TZDIR: transitions at the ends of time stay
// there when moved by the rule's offsets, instead of wrapping around.
TEST(zone_table, moves_transitions_at_the_ends_of_time_no_further)
{
    // INT64_MIN into daylight time, INT64_MAX back into standard time.
    const uint8_t times[16] = {0x80, 0,    0,    0,    0,    0,    0,    0,
                               0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t type_of[2] = {1, 0};
    const uint8_t types[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x0E, 0x10, 1, 0};
    tz_file f = {};
    f.times = times;
    f.type_of = type_of;
    f.types = types;
    f.transition_count = 2;
    f.type_count = 2;
    f.time_width = 8;
    zone_change changes[2];
    zone_table t;
    ASSERT_TRUE(zone_table_build(f, zone_rule_read("EST5EDT"), changes, &t));
    EXPECT_EQ(changes[0].at, INT64_MIN); // moved by -5 hours
    ASSERT_TRUE(zone_table_build(f, zone_rule_read("CET-1CEST"), changes, &t));
    EXPECT_EQ(changes[1].at, INT64_MAX); // moved by +2 hours
    long offset = 0;
    ASSERT_EQ(zone_table_offset(t, 0, &offset), zone_read_offset);
    EXPECT_EQ(offset, 7200);
}

TEST(zone_table, needs_two_types)
{
    const std::vector<uint8_t> utc = zone_file("Etc/UTC");
    tz_file f;
    ASSERT_EQ(tz_file_read(utc.data(), utc.size(), &f), tz_file_ok);
    zone_change none[1];
    zone_table t;
    EXPECT_FALSE(zone_table_build(f, zone_rule_read("CET-1CEST"), none, &t));
}

} // namespace
