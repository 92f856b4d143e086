// Local time through Windows' own zone rules for each year. Not the C
// runtime's (msvcrt misreads a TZ such as Europe/Berlin), and not the
// LocalFileTime calls, which apply today's offset to every date. TZ is
// read for one purpose only: TZ=UTC (or UTC0, Etc/UTC) means UTC, so that
// reproducible builds get the same words on Windows as elsewhere.
#include "time/local_clock.h"

#include "filetime.h"

namespace
{

// The zone's rules for a year. Windows reads them from the registry at
// every call (under wine, a round trip to its server each), and a listing
// asks for the same year thousands of times: the last year's are kept.
bool zone_of_year(WORD year, TIME_ZONE_INFORMATION *zone)
{
    static WORD kept_year = 0;
    static TIME_ZONE_INFORMATION kept;
    if (year != kept_year) {
        if (!GetTimeZoneInformationForYear(year, nullptr, &kept) &&
            GetTimeZoneInformation(&kept) == TIME_ZONE_ID_INVALID)
            return false;
        kept_year = year;
    }
    *zone = kept;
    return true;
}

bool asked_for_utc()
{
    wchar_t tz[16];
    const DWORD n = GetEnvironmentVariableW(L"TZ", tz, sizeof tz / sizeof tz[0]);
    return n > 0 && n < sizeof tz / sizeof tz[0] &&
           (lstrcmpW(tz, L"UTC") == 0 || lstrcmpW(tz, L"UTC0") == 0 ||
            lstrcmpW(tz, L"Etc/UTC") == 0);
}

// The local reading of a moment, by the zone's rules for that year.
bool local_system_time(time_t when, SYSTEMTIME *local)
{
    const FILETIME ft = filetime_from_time(when);
    SYSTEMTIME utc;
    if (!FileTimeToSystemTime(&ft, &utc))
        return false;
    if (asked_for_utc()) {
        *local = utc;
        return true;
    }
    TIME_ZONE_INFORMATION zone;
    if (!zone_of_year(utc.wYear, &zone))
        return false;
    return SystemTimeToTzSpecificLocalTime(&zone, &utc, local) != 0;
}

} // namespace

clock_result utc_offset_at(time_t when, long *offset) noexcept
{
    SYSTEMTIME local;
    FILETIME ft;
    if (!local_system_time(when, &local) || !SystemTimeToFileTime(&local, &ft))
        return clock_failed;
    *offset = static_cast<long>(time_from_filetime(ft) - when);
    return clock_ok;
}

clock_result local_fields(time_t when, stamp_fields *fields) noexcept
{
    SYSTEMTIME local;
    if (!local_system_time(when, &local))
        return clock_failed;
    *fields = {.year = local.wYear,
               .month = local.wMonth,
               .day = local.wDay,
               .hour = local.wHour,
               .minute = local.wMinute,
               .second = local.wSecond};
    return clock_ok;
}

clock_result month_start(int year, int month, time_t *start) noexcept
{
    SYSTEMTIME first = {};
    first.wYear = static_cast<WORD>(year);
    first.wMonth = static_cast<WORD>(month);
    first.wDay = 1;
    FILETIME ft;
    if (!SystemTimeToFileTime(&first, &ft))
        return clock_failed;
    *start = time_from_filetime(ft);
    return clock_ok;
}
