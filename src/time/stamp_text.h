// Dates and times as people write them, for the stamp's fields.
#pragma once

#include "stamp/stamp_number.h"

// Reads YYYY-MM-DD, a real calendar date from 1980-01-01 to 2107-12-31,
// into the date fields. 0, or -1 with the fields untouched.
[[nodiscard]] int read_stamp_date(const char *text, stamp_fields *fields) noexcept;

// Reads HH:MM or HH:MM:SS, a real time of day, into the time fields.
// 0, or -1 with the fields untouched.
[[nodiscard]] int read_stamp_time(const char *text, stamp_fields *fields) noexcept;

// "YYYY-MM-DD HH:MM:SS" and its NUL, whatever the fields hold.
constexpr int stamp_text_size = 32;
void format_stamp_fields(const stamp_fields &fields, char (&text)[stamp_text_size]) noexcept;

// The number as the unsigned decimal of its 32 bits, and its NUL.
constexpr int number_text_size = 11;
void format_stamp_number(file_stamp stamp, char (&text)[number_text_size]) noexcept;
