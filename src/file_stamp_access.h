// The tool's only contact with the file system: open the file, give it
// its new date and time of last write, close it.
#pragma once

#include <ctime>

#include "stamp_number.h"

// A handle, or -1 when the file cannot be opened for writing or has no
// write permission bit at all (the read-only attribute on this system).
[[nodiscard]] int open_for_stamp(const char *name) noexcept;

// Sets the last-modification time from the stamp; the access time stays.
// 0, or -1 when the system refuses (the caller does not own the file).
[[nodiscard]] int apply_file_stamp(int handle, file_stamp stamp) noexcept;

// 0, or -1.
int close_stamp_file(int handle) noexcept;

// The moment a stamp names, read as local wall-clock time in the current
// TZ. Out-of-range fields carry into the next larger one (day 0 is the
// last day of the month before, hour 24 the next day's midnight).
// (time_t)-1 when the system cannot represent that moment.
[[nodiscard]] time_t stamp_to_time(file_stamp stamp) noexcept;

// The local wall-clock fields of a moment. 0, or -1.
[[nodiscard]] int local_fields(time_t when, stamp_fields *fields) noexcept;

// The stamp of a moment in local time, seconds rounded down to even;
// -1 when the moment lies outside 1980 to 2107, which stamps cannot hold.
[[nodiscard]] int stamp_from_time(time_t when, file_stamp *stamp) noexcept;

// The stamp of a file's last-modification time: 0; -1 when the file
// cannot be looked at (errno tells why); -2 when its date lies outside
// 1980 to 2107.
[[nodiscard]] int stamp_of_file(const char *name, file_stamp *stamp) noexcept;
