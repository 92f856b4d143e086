// What the system knows of local time: the offset from UTC in force at a
// moment, a moment's local wall-clock fields, and where a month starts on
// the linear (UTC) scale.
// Filled by: posix/ (the C library's zone rules, TZ read as glibc 2.36 reads
// it), windows/ (Windows' own rules per year); DOS keeps wall-clock words
// and has no clock. Used by: the clock rule in time/, so every program.
#pragma once

#include <time.h>

#include "stamp/stamp_number.h"

enum clock_result { clock_ok = 0, clock_failed = -1 };

// The offset of local time from UTC at that moment, in seconds east.
[[nodiscard]] clock_result utc_offset_at(time_t when, long *offset) noexcept;

// The local wall-clock fields of a moment.
[[nodiscard]] clock_result local_fields(time_t when, stamp_fields *fields) noexcept;

// Seconds from 1970-01-01 00:00:00 to 00:00:00 on the first of a valid
// month, counting every day as 86400 seconds.
[[nodiscard]] clock_result month_start(int year, int month, time_t *start) noexcept;
