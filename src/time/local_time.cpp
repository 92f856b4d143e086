// Wall-clock time to moment by one rule on every system, whatever the
// system's own conversion would guess for skipped and repeated times.
#include "time/local_time.h"

#include "time/local_clock.h"

namespace
{

constexpr long day_seconds = 86400;

// Seconds on the linear local scale: what the wall clock would read if it
// never changed offset, counted like UTC.
int wall_seconds(const stamp_fields &f, time_t *wall)
{
    // Month 0 is December of the year before, 13 to 15 the next year's first
    // months; the smaller fields are plain amounts added to the month's start.
    const int months = f.year * 12 + f.month - 1;
    time_t start;
    if (month_start(months / 12, months % 12 + 1, &start) != clock_ok)
        return -1;
    *wall = start + static_cast<time_t>(f.day - 1) * day_seconds + f.hour * 3600L + f.minute * 60L +
            f.second;
    return 0;
}

bool offset_holds(time_t when, long offset)
{
    long actual;
    return utc_offset_at(when, &actual) == clock_ok && actual == offset;
}

} // namespace

time_t stamp_to_time(file_stamp stamp) noexcept
{
    time_t wall;
    if (wall_seconds(fields_from_stamp(stamp), &wall) < 0)
        return -1;

    // Offsets change at most by a day and never twice within two days, so
    // the offsets a day either side are the ones before and after any
    // change that could touch this wall-clock time.
    long before, after;
    if (utc_offset_at(wall - day_seconds, &before) != clock_ok ||
        utc_offset_at(wall + day_seconds, &after) != clock_ok)
        return -1;
    const time_t by_before = wall - before;
    if (before == after)
        return by_before;

    // Near a change: the reading that holds; of two (a repeated time) the
    // earlier; of none (a skipped time) the one with the offset before.
    const time_t by_after = wall - after;
    const bool before_holds = offset_holds(by_before, before);
    if (offset_holds(by_after, after) && (!before_holds || by_after < by_before))
        return by_after;
    return by_before;
}

bool stamp_moment_new_day(file_stamp stamp, kept_day *day, time_t *when) noexcept
{
    if (!date_word_in_range(stamp.date_word) || !time_word_in_range(stamp.time_word))
        return false;
    if (day->date_word != stamp.date_word) {
        day->date_word = stamp.date_word;
        day->steady = false;
        time_t wall;
        long before, middle, after;
        if (wall_seconds(fields_from_stamp({0, stamp.date_word}), &wall) == 0 &&
            utc_offset_at(wall - day_seconds, &before) == clock_ok &&
            utc_offset_at(wall + day_seconds / 2, &middle) == clock_ok &&
            utc_offset_at(wall + 2 * day_seconds, &after) == clock_ok) {
            // Two changes between these would lie within two days.
            day->steady = before == middle && middle == after;
            day->midnight = wall - before;
        }
    }
    if (day->steady) {
        const stamp_fields f = fields_from_stamp(stamp);
        *when = day->midnight + f.hour * 3600L + f.minute * 60L + f.second;
        return true;
    }
    *when = stamp_to_time(stamp);
    return *when != static_cast<time_t>(-1);
}

bool stamp_from_time(time_t when, file_stamp *stamp) noexcept
{
    stamp_fields fields;
    if (local_fields(when, &fields) != clock_ok || fields.year < 1980 || fields.year > 2107)
        return false;
    *stamp = stamp_from_fields(fields);
    return true;
}

bool stamp_at_offset(file_stamp stamp, long offset, time_t *when) noexcept
{
    time_t wall;
    if (wall_seconds(fields_from_stamp(stamp), &wall) < 0)
        return false;
    *when = wall - offset;
    return true;
}

bool utc_offset_of(time_t when, long *offset) noexcept
{
    return utc_offset_at(when, offset) == clock_ok;
}
