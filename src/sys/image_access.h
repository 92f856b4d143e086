// A disk image as bytes at offsets: the only code of the image tools that
// calls the file services.
// Filled by: posix/, windows/. Used by: datomark-fat, datomark-zip, datomark-cab.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sys/sys_error.h"
#include "system_handle.h"

struct image_file {
    system_handle handle;
    uint64_t size;
    // Bytes from this offset on cannot be written: the process's file-size
    // limit (POSIX RLIMIT_FSIZE; none, UINT64_MAX, on Windows), 0 when the
    // image was opened for reading only. A writer compares the end of the
    // last byte it will write with it before its first write.
    uint64_t write_limit;
};

enum image_result {
    image_ok = 0,
    image_cannot_open = -1, // the sys_error says why
    image_read_only = -2,   // opened for writing, and no write permission bit at all
    image_failed = -3,      // a read, write or sync failed, or a read ran past the end
    image_in_use = -4,      // held by another program (the system's own sharing rules)
};

// Opens the image named by the first length bytes of name, a file or (on
// Linux) a block device: image_ok, image_cannot_open with the reason in
// error, image_read_only (root included), or image_in_use: on Windows an
// image another program has open for writing, when writing was asked for;
// on Linux a device that is mounted, or one of whose partitions is, or
// that another program holds exclusively, for reading too. On POSIX it
// also sets SIGXFSZ to be ignored, so that a write past the file-size
// limit (to the image or to standard output) fails instead of ending the
// process.
[[nodiscard]] image_result open_image(const char *name, size_t length, bool writable,
                                      image_file *image, sys_error *error) noexcept;

// The whole length at offset: image_ok, or image_failed.
[[nodiscard]] image_result read_image(const image_file &image, uint64_t offset, void *buffer,
                                      size_t length) noexcept;

// The whole length at offset: image_ok, or image_failed. A write that
// would end past the image's write_limit fails whole, writing nothing, so
// that no header is left half new.
[[nodiscard]] image_result write_image(const image_file &image, uint64_t offset, const void *data,
                                       size_t length) noexcept;

// Everything written is on the disk: image_ok, or image_failed.
[[nodiscard]] image_result sync_image(const image_file &image) noexcept;

// Only read from, or synced already, so a failed close loses nothing.
void close_image(const image_file &image) noexcept;
