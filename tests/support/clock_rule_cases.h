// Wall-clock times near changes of offset, and the moments they set. Each
// expected moment is worked out by hand from the zone's published rules:
// the wall-clock time read with the offset in force before the change, or
// after it once the change is past.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <time.h>

#include "packed_stamp.h"

struct wall_time {
    int year, month, day, hour, minute, second;
};

struct rule_case {
    const char *zone;
    wall_time wall;
    time_t utc;       // the moment set
    const char *sets; // what -d says it sets, when that differs from the fields
};

// clang-format off
inline const rule_case rule_cases[] = {
    // Berlin, 2024-03-31: 01:00 UTC, CET +1 becomes CEST +2; 02:00-02:59 skipped.
    {"Europe/Berlin", {2024, 3, 31, 1, 59, 58}, 1711846798, nullptr},  // 00:59:58 UTC
    {"Europe/Berlin", {2024, 3, 31, 2, 30, 0}, 1711848600, "2024-03-31 03:30:00"}, // 01:30 UTC
    {"Europe/Berlin", {2024, 3, 31, 3, 0, 0}, 1711846800, nullptr},    // 01:00 UTC
    {"Europe/Berlin", {2024, 3, 31, 2, 59, 60}, 1711846800, "2024-03-31 03:00:00"}, // carries to 03:00
    {"Europe/Berlin", {2024, 3, 30, 26, 30, 0}, 1711848600, "2024-03-31 03:30:00"}, // hour 26: 02:30
    // Berlin, 2018-10-28: 01:00 UTC, CEST +2 becomes CET +1; 02:00-02:59 twice.
    {"Europe/Berlin", {2018, 10, 28, 1, 59, 58}, 1540684798, nullptr}, // 10-27 23:59:58 UTC
    {"Europe/Berlin", {2018, 10, 28, 2, 30, 0}, 1540686600, nullptr},  // first: 00:30 UTC
    {"Europe/Berlin", {2018, 10, 28, 2, 59, 58}, 1540688398, nullptr}, // first: 00:59:58 UTC
    {"Europe/Berlin", {2018, 10, 28, 3, 0, 0}, 1540692000, nullptr},   // 02:00 UTC
    {"Europe/Berlin", {2018, 10, 27, 26, 30, 0}, 1540686600, "2018-10-28 02:30:00"}, // 00:30 UTC
    // New York, 2021-03-14: 07:00 UTC, EST -5 becomes EDT -4; 02:00-02:59 skipped.
    {"America/New_York", {2021, 3, 14, 1, 59, 58}, 1615705198, nullptr}, // 06:59:58 UTC
    {"America/New_York", {2021, 3, 14, 2, 30, 0}, 1615707000, "2021-03-14 03:30:00"}, // 07:30 UTC
    {"America/New_York", {2021, 3, 14, 3, 0, 0}, 1615705200, nullptr},   // 07:00 UTC
    // New York, 2021-11-07: 06:00 UTC, EDT -4 becomes EST -5; 01:00-01:59 twice.
    {"America/New_York", {2021, 11, 7, 0, 59, 58}, 1636261198, nullptr}, // 04:59:58 UTC
    {"America/New_York", {2021, 11, 7, 1, 30, 0}, 1636263000, nullptr},  // first: 05:30 UTC
    {"America/New_York", {2021, 11, 7, 2, 0, 0}, 1636268400, nullptr},   // 07:00 UTC
    {"America/New_York", {2021, 11, 6, 25, 30, 0}, 1636263000, "2021-11-07 01:30:00"}, // 05:30 UTC
    // Lord Howe, 1981-03-01: 1981-02-28 14:00 UTC, +10 becomes +10:30; 00:00-00:29 skipped.
    {"Australia/Lord_Howe", {1981, 2, 28, 23, 59, 58}, 352216798, nullptr}, // 13:59:58 UTC
    {"Australia/Lord_Howe", {1981, 3, 1, 0, 0, 0}, 352216800, "1981-03-01 00:30:00"}, // 14:00 UTC
    {"Australia/Lord_Howe", {1981, 3, 1, 0, 20, 0}, 352218000, "1981-03-01 00:50:00"}, // 14:20 UTC
    {"Australia/Lord_Howe", {1981, 3, 1, 0, 30, 0}, 352216800, nullptr},    // 14:00 UTC
    {"Australia/Lord_Howe", {1981, 2, 29, 0, 10, 0}, 352217400, "1981-03-01 00:40:00"}, // day 29: 03-01
    // Lord Howe, 2022-04-03: 04-02 15:00 UTC, +11 becomes +10:30; 01:30-01:59 twice.
    {"Australia/Lord_Howe", {2022, 4, 3, 1, 29, 58}, 1648909798, nullptr}, // 14:29:58 UTC
    {"Australia/Lord_Howe", {2022, 4, 3, 1, 45, 0}, 1648910700, nullptr},  // first: 14:45 UTC
    {"Australia/Lord_Howe", {2022, 4, 3, 2, 0, 0}, 1648913400, nullptr},   // 15:30 UTC
    // Dublin, 1980-03-16: 02:00 UTC, GMT 0 (the database's "daylight" time) becomes IST +1.
    {"Europe/Dublin", {1980, 3, 16, 1, 59, 58}, 322019998, nullptr},  // 01:59:58 UTC
    {"Europe/Dublin", {1980, 3, 16, 2, 30, 0}, 322021800, "1980-03-16 03:30:00"}, // 02:30 UTC
    {"Europe/Dublin", {1980, 3, 16, 3, 0, 0}, 322020000, nullptr},    // 02:00 UTC
    {"Europe/Dublin", {1980, 3, 15, 26, 30, 0}, 322021800, "1980-03-16 03:30:00"}, // 02:30 UTC
    // Dublin, 1980-10-26: 02:00 UTC, IST +1 becomes GMT; 02:00-02:59 twice.
    {"Europe/Dublin", {1980, 10, 26, 2, 30, 0}, 341371800, nullptr},  // first: 01:30 UTC
    {"Europe/Dublin", {1980, 10, 26, 3, 0, 0}, 341377200, nullptr},   // 03:00 UTC
    // Apia, 2011-12-30 10:00 UTC: -10 becomes +14; the whole of 12-30 skipped.
    {"Pacific/Apia", {2011, 12, 29, 23, 59, 58}, 1325239198, nullptr}, // 12-30 09:59:58 UTC
    {"Pacific/Apia", {2011, 12, 30, 12, 0, 0}, 1325282400, "2011-12-31 12:00:00"}, // 22:00 UTC
    {"Pacific/Apia", {2011, 12, 31, 0, 0, 0}, 1325239200, nullptr},    // 12-30 10:00 UTC
    {"Pacific/Apia", {2011, 12, 29, 30, 0, 0}, 1325260800, "2011-12-31 06:00:00"}, // 16:00 UTC
    // Kathmandu, 1985-12-31 18:30 UTC: +5:30 becomes +5:45; 00:00-00:14 skipped.
    {"Asia/Kathmandu", {1985, 12, 31, 23, 59, 58}, 504901798, nullptr}, // 18:29:58 UTC
    {"Asia/Kathmandu", {1986, 1, 1, 0, 10, 0}, 504902400, "1986-01-01 00:25:00"}, // 18:40 UTC
    {"Asia/Kathmandu", {1986, 1, 1, 0, 16, 0}, 504901860, nullptr},     // 18:31 UTC
    {"Asia/Kathmandu", {1985, 13, 1, 0, 10, 0}, 504902400, "1986-01-01 00:25:00"}, // month 13
    // London, 2024-03-31: 01:00 UTC, GMT becomes BST +1; 01:00-01:59 skipped.
    {"Europe/London", {2024, 3, 31, 0, 59, 58}, 1711846798, nullptr},  // 00:59:58 UTC
    {"Europe/London", {2024, 3, 31, 1, 30, 0}, 1711848600, "2024-03-31 02:30:00"}, // 01:30 UTC
    {"Europe/London", {2024, 3, 31, 2, 0, 0}, 1711846800, nullptr},    // 01:00 UTC
    // London, 2024-10-27: 01:00 UTC, BST becomes GMT; 01:00-01:59 twice.
    {"Europe/London", {2024, 10, 27, 1, 30, 0}, 1729989000, nullptr},  // first: 00:30 UTC
    {"Europe/London", {2024, 10, 27, 2, 0, 0}, 1729994400, nullptr},   // 02:00 UTC
    // Sydney, 2024-04-07: 04-06 16:00 UTC, AEDT +11 becomes AEST +10; 02:00-02:59 twice.
    {"Australia/Sydney", {2024, 4, 7, 2, 30, 0}, 1712417400, nullptr}, // first: 04-06 15:30 UTC
    {"Australia/Sydney", {2024, 4, 7, 3, 0, 0}, 1712422800, nullptr},  // 04-06 17:00 UTC
    // Sydney, 2024-10-06: 10-05 16:00 UTC, AEST becomes AEDT; 02:00-02:59 skipped.
    {"Australia/Sydney", {2024, 10, 6, 1, 59, 58}, 1728143998, nullptr}, // 10-05 15:59:58 UTC
    {"Australia/Sydney", {2024, 10, 6, 2, 30, 0}, 1728145800, "2024-10-06 03:30:00"}, // 16:30 UTC
    {"Australia/Sydney", {2024, 10, 6, 3, 0, 0}, 1728144000, nullptr},   // 10-05 16:00 UTC
    // Past 2038, which a 32-bit time_t cannot hold.
    {"UTC", {2044, 1, 1, 0, 0, 0}, 2335219200, nullptr},
    {"UTC", {2100, 7, 1, 0, 0, 0}, 4118083200, nullptr},
    {"Europe/Berlin", {2100, 7, 1, 0, 0, 0}, 4118076000, nullptr},    // CEST: 06-30 22:00 UTC
    {"UTC", {2107, 12, 31, 23, 59, 58}, 4354819198, nullptr},
};
// clang-format on

inline std::string number_of(const wall_time &w)
{
    const file_stamp s = pack(w.year, w.month, w.day, w.hour, w.minute, w.second);
    return std::to_string(static_cast<uint32_t>(s.date_word) << 16 | s.time_word);
}

// As datomark-number -d shows the case.
inline std::string shown_by_decode(const rule_case &c)
{
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.wall.year, c.wall.month,
             c.wall.day, c.wall.hour, c.wall.minute, c.wall.second);
    std::string shown = text;
    if (c.sets != nullptr)
        shown += std::string(" (sets ") + c.sets + ")";
    return shown;
}
