// A TZ value that names no zone file, read as glibc 2.36 reads it, for C
// libraries that read it otherwise; pure code, the caller brings the files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "time/tz_file.h"

enum zone_rule_kind {
    zone_rule_none,     // no standard time glibc can read: UTC
    zone_rule_fixed,    // a standard time alone
    zone_rule_dateless, // standard and daylight time, no dates of change
    zone_rule_dated,    // dates follow, well formed or not: the C library reads them
};

struct zone_rule {
    zone_rule_kind kind;
    long standard, daylight; // seconds east of UTC
};

[[nodiscard]] zone_rule zone_rule_read(const char *text) noexcept;

// The same offsets as a rule every C library reads alike: a fixed offset,
// or for a date-less rule glibc's dates when it has no posixrules file
// (M3.2.0 and M11.1.0, at 02:00). False when text cannot hold it.
[[nodiscard]] bool zone_rule_text(const zone_rule &rule, char *text, size_t size) noexcept;

// A date-less rule over the transitions of a posixrules file, moved to the
// rule's offsets as glibc moves them when it first loads the file in a
// process. Past the last transition the file's footer rule applies.
struct zone_change {
    int64_t at;
    long offset;
};
struct zone_table {
    const zone_change *changes;
    size_t count;
    long standard;
    bool footer_after_last;
};

// changes holds rules.transition_count entries. False when glibc would not
// use the file (fewer than two types).
[[nodiscard]] bool zone_table_build(const tz_file &rules, const zone_rule &rule,
                                    zone_change *changes, zone_table *table) noexcept;

enum zone_reading { zone_read_offset, zone_read_by_footer };

[[nodiscard]] zone_reading zone_table_offset(const zone_table &table, int64_t when,
                                             long *offset) noexcept;
