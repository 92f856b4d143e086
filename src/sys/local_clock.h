// What the system knows of local time: the offset from UTC in force at a
// moment, a moment's local wall-clock fields, and where a month starts on
// the linear (UTC) scale. Each system has its own file behind this.
#pragma once

#include <time.h>

#include "stamp/stamp_number.h"

// The offset of local time from UTC at that moment, in seconds east. 0, or -1.
[[nodiscard]] int utc_offset_at(time_t when, long *offset) noexcept;

// The local wall-clock fields of a moment. 0, or -1.
[[nodiscard]] int local_fields(time_t when, stamp_fields *fields) noexcept;

// Seconds from 1970-01-01 00:00:00 to 00:00:00 on the first of a valid
// month, counting every day as 86400 seconds. 0, or -1.
[[nodiscard]] int month_start(int year, int month, time_t *start) noexcept;
