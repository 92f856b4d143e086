// The one rule that turns a stamp's local wall-clock time into a moment,
// and the way back, over the system's local clock.
#pragma once

#include <time.h>

#include "stamp/stamp_number.h"

// The moment a stamp names in the current zone. Out-of-range fields carry
// linearly into the larger ones first (day 0 is the last day of the month
// before, hour 24 the next day's midnight). The wall-clock time is then
// read with the UTC offset in force just before any change of offset: a
// time the change skips moves forward by the gap, a time it repeats names
// its first occurrence. (time_t)-1 when the system cannot hold the moment.
[[nodiscard]] time_t stamp_to_time(file_stamp stamp) noexcept;

// The stamp of a moment in local time, seconds rounded down to even;
// false when the moment lies outside 1980 to 2107, which stamps cannot hold.
[[nodiscard]] bool stamp_from_time(time_t when, file_stamp *stamp) noexcept;

// The moment a stamp's words name at a fixed offset from UTC (seconds
// east), out-of-range fields carried as stamp_to_time carries them: for a
// file system that stores the offset beside the words. False when the
// system cannot hold the moment.
[[nodiscard]] bool stamp_at_offset(file_stamp stamp, long offset, time_t *when) noexcept;

// The offset from UTC (seconds east) in force at a moment.
[[nodiscard]] bool utc_offset_of(time_t when, long *offset) noexcept;
