// The tools' only contact with the file system: open a file, give it its
// new date and time of last write, close it; read a file's stamp.
// Each system has its own file behind this.
#pragma once

#include "stamp/stamp_number.h"

// A handle, or -1 when the file cannot be opened for writing or has no
// write permission bit at all (the read-only attribute on this system).
[[nodiscard]] int open_for_stamp(const char *name) noexcept;

// Sets the last-modification time from the stamp; the access time stays.
// 0, or -1 when the system refuses (the caller does not own the file).
[[nodiscard]] int apply_file_stamp(int handle, file_stamp stamp) noexcept;

// 0, or -1.
int close_stamp_file(int handle) noexcept;

// The stamp of a file's last-modification time: 0; -1 when the file
// cannot be looked at (errno tells why); -2 when its date lies outside
// 1980 to 2107.
[[nodiscard]] int stamp_of_file(const char *name, file_stamp *stamp) noexcept;
