// Moments in UTC as text, worked out by arithmetic alone (no zone, no
// system clock): the times that ZIP extra fields and file systems store.
#pragma once

#include <stdint.h>

// "YYYY-MM-DDTHH:MM:SSZ", or with steps >= 0 "YYYY-MM-DDTHH:MM:SS.fffffffZ"
// (steps: the 100 ns steps within the second), and its NUL. Years before 0
// or after 9999 come out as "-" alone.
constexpr int utc_text_size = 32;
void format_utc_time(int64_t seconds, int32_t steps, char (&text)[utc_text_size]) noexcept;

// The same with nine digits of nanoseconds (0 to 999999999), as a file
// system's mtime: "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ", or "-".
void format_utc_nanoseconds(int64_t seconds, int32_t nanoseconds,
                            char (&text)[utc_text_size]) noexcept;
