// The tools' only contact with a file's stamp: open a file, give it its
// new date and time of last write, close it; read a file's stamp.
// Filled by: posix/ and windows/ (all four); dos/ (open, apply, close:
// DATOMARK.COM reads no stamp). Used by: datomark (open, apply, close),
// datomark-number (read).
#pragma once

#include "stamp/stamp_number.h"
#include "sys/sys_error.h"
#include "system_handle.h"

struct stamp_file {
    system_handle handle;
};

// Failures are negative, as a failed open has always been.
enum file_result {
    file_ok = 0,
    file_cannot_open = -1,  // cannot be opened for writing, or read-only
    file_refused = -2,      // the system refuses to set the time (the caller does not own it)
    file_cannot_read = -3,  // the file cannot be looked at; the sys_error says why
    file_out_of_range = -4, // its date lies outside 1980 to 2107
    file_failed = -5,       // a close failed
};

// Opens an existing file for writing only, never creating or truncating
// it; file_cannot_open also when it has no write permission bit at all
// (the read-only attribute on this system).
[[nodiscard]] file_result open_for_stamp(const char *name, stamp_file *file) noexcept;

// Sets the last-modification time from the stamp; the access time stays.
// file_ok, or file_refused.
[[nodiscard]] file_result apply_file_stamp(stamp_file file, file_stamp stamp) noexcept;

// file_ok, or file_failed.
file_result close_stamp_file(stamp_file file) noexcept;

// The stamp of a file's last-modification time: file_ok,
// file_cannot_read with the reason in error, or file_out_of_range.
[[nodiscard]] file_result read_file_stamp(const char *name, file_stamp *stamp,
                                          sys_error *error) noexcept;
