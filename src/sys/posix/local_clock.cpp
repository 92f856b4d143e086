// Local time through the C library's zone rules (TZ, or the system's zone).
#include "sys/local_clock.h"

clock_result utc_offset_at(time_t when, long *offset) noexcept
{
    struct tm tm;
    if (localtime_r(&when, &tm) == nullptr)
        return clock_failed;
    *offset = tm.tm_gmtoff;
    return clock_ok;
}

clock_result local_fields(time_t when, stamp_fields *fields) noexcept
{
    struct tm tm;
    if (localtime_r(&when, &tm) == nullptr)
        return clock_failed;
    *fields = {.year = tm.tm_year + 1900,
               .month = tm.tm_mon + 1,
               .day = tm.tm_mday,
               .hour = tm.tm_hour,
               .minute = tm.tm_min,
               .second = tm.tm_sec};
    return clock_ok;
}

clock_result month_start(int year, int month, time_t *start) noexcept
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = 1;
    const time_t t = timegm(&tm);
    if (t == static_cast<time_t>(-1))
        return clock_failed;
    *start = t;
    return clock_ok;
}
