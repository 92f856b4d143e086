// The one rule that turns a stamp's local wall-clock time into a moment,
// and the way back, over the system's local clock.
#pragma once

#include <stdint.h>
#include <time.h>

#include "stamp/stamp_number.h"

// The moment a stamp names in the current zone. Out-of-range fields carry
// linearly into the larger ones first (day 0 is the last day of the month
// before, hour 24 the next day's midnight). The wall-clock time is then
// read with the UTC offset in force just before any change of offset: a
// time the change skips moves forward by the gap, a time it repeats names
// its first occurrence. (time_t)-1 when the system cannot hold the moment.
[[nodiscard]] time_t stamp_to_time(file_stamp stamp) noexcept;

// The reading of a day kept for the next stamp of the same day, for a
// tool that reads many stamps. Offsets never change twice within two days
// (the premise of stamp_to_time), so where the offset is the same a day
// before the day, in its middle and a day after its end, it holds all
// through: each time of the day reads at it, as stamp_to_time reads it.
struct kept_day {
    uint16_t date_word; // of the day kept; 0 (no date) for none
    bool steady;        // one offset from a day before to a day after
    time_t midnight;    // the day's 00:00:00 read at that offset
};

// stamp_moment_kept for a stamp of another day than the one kept, or of
// a day that is not steady: that day kept in its place.
[[nodiscard]] bool stamp_moment_new_day(file_stamp stamp, kept_day *day, time_t *when) noexcept;

// The moment stamp_to_time gives a stamp whose fields are all in range,
// by the day kept in *day, which then holds the stamp's day; false for a
// field out of range or a moment the system cannot hold.
[[nodiscard]] inline bool stamp_moment_kept(file_stamp stamp, kept_day *day, time_t *when) noexcept
{
    const unsigned hour = stamp.time_word >> 11, minute = stamp.time_word >> 5 & 63,
                   halves = stamp.time_word & 31;
    if (hour > 23 || minute > 59 || halves > 29)
        return false;
    if (day->date_word != stamp.date_word || !day->steady)
        return stamp_moment_new_day(stamp, day, when);
    *when = day->midnight + hour * 3600L + minute * 60L + halves * 2L;
    return true;
}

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
