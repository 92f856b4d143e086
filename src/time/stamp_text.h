// Dates, times and Unix times as people write them, for the stamp's
// fields; stamps as text. Strict: fixed forms, nothing left over.
#pragma once

#include <time.h>

#include "stamp/stamp_number.h"

// Reads YYYY-MM-DD, a real calendar date from 1980-01-01 to 2107-12-31,
// into the date fields. 0, or -1 with the fields untouched.
[[nodiscard]] int read_stamp_date(const char *text, stamp_fields *fields) noexcept;

// Reads HH:MM or HH:MM:SS, a real time of day, into the time fields.
// 0, or -1 with the fields untouched.
[[nodiscard]] int read_stamp_time(const char *text, stamp_fields *fields) noexcept;

// Reads the digits of @EPOCH (the text after the @): decimal digits with
// an optional minus sign, nothing else. A value beyond what time_t holds
// reads as its nearest end, which no stamp holds. false when not a number.
[[nodiscard]] bool read_epoch(const char *text, time_t *when) noexcept;

// "YYYY-MM-DD HH:MM:SS" and its NUL, whatever fields of 0 to 9999 hold.
constexpr int stamp_text_size = 32;
void format_stamp_fields(const stamp_fields &fields, char (&text)[stamp_text_size]) noexcept;

// The number as the unsigned decimal of its 32 bits, and its NUL.
constexpr int number_text_size = 11;
void format_stamp_number(file_stamp stamp, char (&text)[number_text_size]) noexcept;
