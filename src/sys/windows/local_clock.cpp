// Local time through Windows' own zone rules for each year. Not the C
// runtime's (msvcrt misreads a TZ such as Europe/Berlin), and not the
// LocalFileTime calls, which apply today's offset to every date.
#include "sys/local_clock.h"

#include "filetime.h"

namespace
{

// The local reading of a moment, by the zone's rules for that year.
int local_system_time(time_t when, SYSTEMTIME *local)
{
    const FILETIME ft = filetime_from_time(when);
    SYSTEMTIME utc;
    if (!FileTimeToSystemTime(&ft, &utc))
        return -1;
    TIME_ZONE_INFORMATION zone;
    if (!GetTimeZoneInformationForYear(utc.wYear, nullptr, &zone) &&
        GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID)
        return -1;
    return SystemTimeToTzSpecificLocalTime(&zone, &utc, local) ? 0 : -1;
}

} // namespace

int utc_offset_at(time_t when, long *offset) noexcept
{
    SYSTEMTIME local;
    FILETIME ft;
    if (local_system_time(when, &local) < 0 || !SystemTimeToFileTime(&local, &ft))
        return -1;
    *offset = static_cast<long>(time_from_filetime(ft) - when);
    return 0;
}

int local_fields(time_t when, stamp_fields *fields) noexcept
{
    SYSTEMTIME local;
    if (local_system_time(when, &local) < 0)
        return -1;
    *fields = {.year = local.wYear,
               .month = local.wMonth,
               .day = local.wDay,
               .hour = local.wHour,
               .minute = local.wMinute,
               .second = local.wSecond};
    return 0;
}

int month_start(int year, int month, time_t *start) noexcept
{
    SYSTEMTIME first = {};
    first.wYear = static_cast<WORD>(year);
    first.wMonth = static_cast<WORD>(month);
    first.wDay = 1;
    FILETIME ft;
    if (!SystemTimeToFileTime(&first, &ft))
        return -1;
    *start = time_from_filetime(ft);
    return 0;
}
