// Moments as Windows counts them: 100-nanosecond ticks since 1601-01-01 UTC.
#pragma once

#include <time.h>
#include <windows.h>

// Shifts the epoch and scales the unit to turn time_t into FILETIME and back, dropping fractions
// of a second.
constexpr long long ticks_per_second = 10000000;
constexpr long long seconds_1601_to_1970 = 11644473600;

inline FILETIME filetime_from_time(time_t when)
{
    const auto ticks =
        static_cast<unsigned long long>((when + seconds_1601_to_1970) * ticks_per_second);
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Whole seconds, rounded down.
inline time_t time_from_filetime(FILETIME ft)
{
    // Widened first, since shifting a 32-bit DWORD by 32 is undefined.
    const auto ticks = static_cast<long long>(
        static_cast<unsigned long long>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
    // Dividing before subtracting rounds moments before 1970 down too: half a second before it
    // gives 11644473599 - 11644473600 = -1, not 0.
    return static_cast<time_t>(ticks / ticks_per_second - seconds_1601_to_1970);
}
